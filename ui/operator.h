// SPDX-License-Identifier: Apache-2.0
// The one seam between the dialogs and the person at the screen: every message box, file
// dialog and modal child dialog goes through an Operator. The program uses the system one;
// tests put a script of answers in its place and read the texts shown.
#pragma once

#include <QtCore/qnamespace.h>
#include <memory>
#include <optional>
#include <string>

#include "ui/message_icon.h"

class QMessageBox;
class QString;
class QWidget;

namespace glyphon {

class Dialog;

inline constexpr const char* kMessageCaption = "Glyphon";

enum class MessageButtons { Ok, OkCancel };
enum class MessageAnswer { Ok, Cancel };

struct FileDialogRequest {
    std::string filter;  // "Description (*.ext)|*.ext||" pairs
    std::string defaultExtension;
    std::string initialFolder;
    bool mustExist = false;         // open: only an existing file can be chosen
    bool confirmOverwrite = false;  // save: ask before replacing an existing file
};

class Operator {
  public:
    virtual ~Operator() = default;

    // A message box captioned "Glyphon"; `owner` is nullptr for a box without an owner window.
    // `details`, when not empty, is what the box shows on asking for details (the cause of a
    // failure, so that the operator can act), the text itself staying exact.
    virtual MessageAnswer MessageBox(QWidget* owner, const std::string& text, MessageIcon icon,
                                     MessageButtons buttons, const std::string& details) = 0;
    // The chosen path, or nothing when the dialog was cancelled.
    virtual std::optional<std::string> OpenFile(QWidget* owner,
                                                const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> SaveFile(QWidget* owner,
                                                const FileDialogRequest& request) = 0;
    // Creates the dialog (its OnInitDialog runs), lets the operator work in it until it ends,
    // and returns the code it ended with.
    virtual int RunModal(Dialog& dialog) = 0;
};

// The operator at the screen: Qt's message boxes, file dialogs and modal event loops.
Operator& SystemOperator();

// The window flags of a message box: a caption and a close box, no minimise or maximise box.
Qt::WindowFlags MessageBoxWindowFlags();
// The least width of any message box: narrower, a window manager's title bar with its icon and
// three buttons cuts even "Glyphon" short.
inline constexpr int kMessageBoxFloorWidth = 260;
// The least width of a message box whose title bar shows `caption` whole.
int MessageBoxMinimumWidth(const QString& caption);
// The message box that the system operator shows, built but not shown; shown, it is at least
// MessageBoxMinimumWidth wide, also after a change of its text.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* owner, const std::string& text,
                                            MessageIcon icon, MessageButtons buttons,
                                            const std::string& details = {});

// The file dialog filter of a "Description|pattern|...|" text in Qt's "Description (pattern)"
// form, one filter per line pair, separated by ";;".
std::string QtFileFilter(const std::string& filter);

}  // namespace glyphon
