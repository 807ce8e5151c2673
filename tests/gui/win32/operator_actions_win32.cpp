// SPDX-License-Identifier: Apache-2.0
// The operator's actions on the Win32 backend: the thread's message loop, and clicks, choices and
// keys sent to the controls as the window system sends them.
#include <windows.h>

#include <chrono>

#include "gui/operator_actions.h"
#include "platform/win32_text.h"
#include "ui/dialog.h"
#include "ui/win32/win32_dialog_window.h"

namespace glyphon::test {
namespace {

HWND WindowOf(const Dialog& dialog) {
    return Win32DialogWindow::Of(const_cast<Dialog&>(dialog)).Handle();
}

void DispatchPending() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

void ShowActive(Dialog& dialog) {
    // Shown as the modal run shows it (its owner disabled until it ends), then activated.
    Win32DialogWindow& window = Win32DialogWindow::Of(dialog);
    window.ShowModal();
    SetForegroundWindow(window.Handle());
    SetActiveWindow(window.Handle());
    DispatchPending();
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        // Work on other threads reports through the window's poll, so the loop looks again
        // at once and only yields the processor meanwhile: under wine even a wait of 1 ms
        // lasts far longer, and a download on virtual time would take minutes of real time.
        SwitchToThread();
        DispatchPending();
    }
    return true;
}

void ClickButton(Dialog& dialog, int id) {
    HWND button = GetDlgItem(WindowOf(dialog), id);
    if (button == nullptr || IsWindowEnabled(button) == FALSE) {
        return;
    }
    // The press takes the focus; the release sends the click to the dialog.
    SetFocus(button);
    SendMessageW(WindowOf(dialog), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

bool ChooseItem(Dialog& dialog, int id, const std::string& text) {
    HWND list = GetDlgItem(WindowOf(dialog), id);
    // The operator cannot choose in a list that is disabled.
    if (list == nullptr || IsWindowEnabled(list) == FALSE) {
        return false;
    }
    const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
    for (int index = 0; index < count; ++index) {
        const auto length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
        if (length < 0) {
            continue;
        }
        std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(item.data()));
        item.resize(static_cast<std::size_t>(length));
        if (Narrow(item) == text) {
            SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
            SendMessageW(WindowOf(dialog), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(list));
            return true;
        }
    }
    return false;
}

void PressDialogKey(Dialog& dialog, int id, DialogKey key) {
    HWND control = GetDlgItem(WindowOf(dialog), id);
    if (control == nullptr) {
        return;
    }
    SetFocus(control);
    // The key as the modal loop hands it to the dialog manager.
    MSG message{};
    message.hwnd = control;
    message.message = WM_KEYDOWN;
    message.wParam = key == DialogKey::Enter ? VK_RETURN : VK_ESCAPE;
    IsDialogMessageW(WindowOf(dialog), &message);
    DispatchPending();
}

void CloseWindow(Dialog& dialog) {
    SendMessageW(WindowOf(dialog), WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool HasWindowIcon(const Dialog& dialog) {
    return SendMessageW(WindowOf(dialog), WM_GETICON, ICON_BIG, 0) != 0 &&
           SendMessageW(WindowOf(dialog), WM_GETICON, ICON_SMALL, 0) != 0;
}

}  // namespace glyphon::test
