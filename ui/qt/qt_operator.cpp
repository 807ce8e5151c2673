// SPDX-License-Identifier: Apache-2.0
// The operator at the screen on the Qt backend: Qt's message boxes, file dialogs and modal
// event loops.
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "ui/dialog.h"
#include "ui/operator.h"
#include "ui/qt/file_filter.h"
#include "ui/qt/message_box.h"
#include "ui/qt/qt_window.h"

namespace glyphon {
namespace {

// Answers message, file name and modal dialog requests by running a Qt window's exec(), which
// blocks the caller until the user closes that window. An owner's Qt window becomes the parent of
// a message box or file dialog, and a null owner leaves it without one. Opening and saving share
// one routine steered by a flag, and callers reach the single operator object, which keeps no
// state between requests, through SystemOperator.
QWidget* OwnerWindow(Dialog* owner) {
    return owner == nullptr ? nullptr : QtWindowOf(*owner);
}

std::optional<std::string> RunFileDialog(Dialog* owner, const FileDialogRequest& request,
                                         bool save) {
    QFileDialog dialog(OwnerWindow(owner),
                       save ? QStringLiteral("Save As") : QStringLiteral("Open"),
                       QString::fromStdString(request.initialFolder),
                       QString::fromStdString(QtFileFilter(request.filter)));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Only an open request with mustExist set insists on an existing file; every other request may
    // return a name that is not on disk yet.
    dialog.setFileMode(save || !request.mustExist ? QFileDialog::AnyFile
                                                  : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    // QFileDialog asks before overwriting by default, so only the request to skip that question
    // needs an option.
    if (save && !request.confirmOverwrite) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front().toStdString();
}

class QtOperator final : public Operator {
  public:
    MessageAnswer ShowMessage(Dialog* owner, const std::string& text, MessageIcon icon,
                              MessageButtons buttons, const std::string& details) override {
        const std::unique_ptr<QMessageBox> box =
            MakeMessageBox(OwnerWindow(owner), text, icon, buttons, details);
        box->exec();
        return box->clickedButton() == box->button(QMessageBox::Ok) ? MessageAnswer::Ok
                                                                    : MessageAnswer::Cancel;
    }

    std::optional<std::string> OpenFile(Dialog* owner, const FileDialogRequest& request) override {
        return RunFileDialog(owner, request, false);
    }

    std::optional<std::string> SaveFile(Dialog* owner, const FileDialogRequest& request) override {
        return RunFileDialog(owner, request, true);
    }

    int RunModal(Dialog& dialog) override {
        // Create must come first, since it can already end the dialog. The stored result is then
        // returned without exec(), which would show the window and wait for an end that has
        // already happened.
        dialog.Create();
        if (dialog.IsEnded()) {
            return dialog.Result();
        }
        return QtWindowOf(dialog)->exec();
    }
};

}  // namespace

Operator& SystemOperator() {
    static QtOperator instance;
    return instance;
}

}  // namespace glyphon
