// SPDX-License-Identifier: Apache-2.0
#include "app/glyphon_app_gui.h"

#include "app/glyphon_dlg.h"
#include "platform/paths.h"
#include "ui/operator.h"

namespace glyphon {

// Starts the windowed program and runs its main dialog until it closes. The constructor fills in
// an empty folder or settings path, so InitInstance can rely on both. InitInstance then offers to
// create a missing folder, builds the start settings and shows the dialog.
std::string CreateFolderQuestion(const std::string& folder) {
    const std::string format = kCreateFolderQuestion;
    // The format must hold "%s": its two characters are cut out and the folder put in their place,
    // so a percent sign in the folder's name has no effect.
    const std::size_t at = format.find("%s");
    return format.substr(0, at) + folder + format.substr(at + 2);
}

CGlyphonApp::CGlyphonApp(Operator& op) : CGlyphonApp(op, Options{}) {}

CGlyphonApp::CGlyphonApp(Operator& op, Options options)
    : operator_(op), options_(std::move(options)) {
    if (options_.workingFolder.empty()) {
        options_.workingFolder = WorkingFolderPath();
    }
    if (options_.settingsPath.empty()) {
        options_.settingsPath = DefaultSettingsPath();
    }
}

bool CGlyphonApp::InitInstance() {
    const std::string& folder = options_.workingFolder;
    // The question is asked only when the folder is missing, and declining it does not stop the
    // start-up.
    if (!FolderExists(folder) &&
        operator_.ShowMessage(nullptr, CreateFolderQuestion(folder), MessageIcon::Question,
                              MessageButtons::OkCancel, {}) == MessageAnswer::Ok) {
        CreateFolder(folder);  // a failure shows later, as file dialogs that start elsewhere
    }
    settings = StartSettings(options_.settingsPath);
    CGlyphonDlg dialog(settings, operator_, options_.environment, folder);
    operator_.RunModal(dialog);
    return false;
}

}  // namespace glyphon
