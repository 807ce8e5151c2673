// SPDX-License-Identifier: Apache-2.0
// The operator at the screen on Windows: the system's message boxes (a task dialog when there
// are details to show on request), the common file dialogs, and the modal run of a dialog.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include <string>
#include <vector>

#include "platform/win32_text.h"
#include "ui/dialog.h"
#include "ui/operator.h"
#include "ui/win32/file_filter.h"
#include "ui/win32/win32_dialog_window.h"

namespace glyphon {
namespace {

HWND WindowOf(Dialog* dialog) {
    return dialog != nullptr ? Win32DialogWindow::Of(*dialog).Handle() : nullptr;
}

UINT MessageBoxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return MB_ICONINFORMATION;
        case MessageIcon::Error:
            return MB_ICONERROR;
        case MessageIcon::Question:
            return MB_ICONQUESTION;
        case MessageIcon::None:
            break;
    }
    return 0;
}

// A box with the text exact and a "Show Details..." switch that opens the details below it.
// Returns false when the system has no task dialog (then the caller shows a plain box).
bool DetailsBox(HWND owner, const std::wstring& text, MessageIcon icon, MessageButtons buttons,
                const std::wstring& details, int* pressed) {
    const std::wstring caption = Widen(kMessageCaption);
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = owner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.dwCommonButtons =
        TDCBF_OK_BUTTON | (buttons == MessageButtons::OkCancel ? TDCBF_CANCEL_BUTTON : 0);
    config.pszWindowTitle = caption.c_str();
    config.pszContent = text.c_str();
    config.pszExpandedInformation = details.c_str();
    config.pszCollapsedControlText = L"Show Details...";
    config.pszExpandedControlText = L"Hide Details";
    config.nDefaultButton = IDOK;
    switch (icon) {
        case MessageIcon::Information:
            config.pszMainIcon = TD_INFORMATION_ICON;
            break;
        case MessageIcon::Error:
            config.pszMainIcon = TD_ERROR_ICON;
            break;
        case MessageIcon::Question:
            // The task dialog has no question icon of its own: the system's is used.
            config.dwFlags |= TDF_USE_HICON_MAIN;
            config.hMainIcon = LoadIconW(nullptr, IDI_QUESTION);
            break;
        case MessageIcon::None:
            break;
    }
    return SUCCEEDED(TaskDialogIndirect(&config, pressed, nullptr, nullptr));
}

std::optional<std::string> RunFileDialog(HWND owner, const FileDialogRequest& request, bool save) {
    const std::wstring filter = CommonDialogFilter(request.filter);
    std::wstring extension = Widen(request.defaultExtension);
    if (!extension.empty() && extension.front() == L'.') {
        extension.erase(0, 1);
    }
    const std::wstring folder = Widen(request.initialFolder);
    std::vector<wchar_t> path(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.size() > 1 ? filter.c_str() : nullptr;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (request.mustExist) {
        dialog.Flags |= OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    }
    if (request.confirmOverwrite) {
        dialog.Flags |= OFN_OVERWRITEPROMPT;
    }
    const BOOL chosen = save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    if (chosen == FALSE) {
        return std::nullopt;
    }
    return Narrow(path.data());
}

class Win32Operator final : public Operator {
  public:
    MessageAnswer ShowMessage(Dialog* owner, const std::string& text, MessageIcon icon,
                              MessageButtons buttons, const std::string& details) override {
        HWND window = WindowOf(owner);
        const std::wstring wideText = Widen(text);
        int pressed = IDCANCEL;
        if (details.empty() ||
            !DetailsBox(window, wideText, icon, buttons, Widen(details), &pressed)) {
            UINT style =
                MessageBoxIcon(icon) | (buttons == MessageButtons::OkCancel ? MB_OKCANCEL : MB_OK);
            if (window == nullptr) {
                style |= MB_TASKMODAL;
            }
            pressed =
                ::MessageBoxW(window, wideText.c_str(), Widen(kMessageCaption).c_str(), style);
            if (!details.empty()) {
                // No task dialog: the details follow in a box of their own.
                ::MessageBoxW(window, Widen(details).c_str(), Widen(kMessageCaption).c_str(),
                              MB_ICONINFORMATION | MB_OK | (window == nullptr ? MB_TASKMODAL : 0));
            }
        }
        // A box with OK alone answers OK however it is closed.
        if (buttons == MessageButtons::Ok) {
            return MessageAnswer::Ok;
        }
        return pressed == IDOK ? MessageAnswer::Ok : MessageAnswer::Cancel;
    }

    std::optional<std::string> OpenFile(Dialog* owner, const FileDialogRequest& request) override {
        return RunFileDialog(WindowOf(owner), request, false);
    }

    std::optional<std::string> SaveFile(Dialog* owner, const FileDialogRequest& request) override {
        return RunFileDialog(WindowOf(owner), request, true);
    }

    int RunModal(Dialog& dialog) override {
        dialog.Create();
        if (dialog.IsEnded()) {
            return dialog.Result();
        }
        Win32DialogWindow& window = Win32DialogWindow::Of(dialog);
        window.ShowModal();
        MSG message{};
        while (!dialog.IsEnded()) {
            const BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got == 0 || got == -1) {
                // The program is quitting: the dialog ends as cancelled, and the quit goes on
                // to the loops further out.
                if (got == 0) {
                    PostQuitMessage(static_cast<int>(message.wParam));
                }
                dialog.EndDialog(kIdCancel);
                break;
            }
            if (IsDialogMessageW(window.Handle(), &message) == FALSE) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        window.HideModal();
        return dialog.Result();
    }
};

}  // namespace

Operator& SystemOperator() {
    static Win32Operator instance;
    return instance;
}

}  // namespace glyphon
