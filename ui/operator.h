// SPDX-License-Identifier: Apache-2.0
// The one seam between the dialogs and the person at the screen: every message box, file
// dialog and modal child dialog goes through an Operator. The program uses the system one (the
// backend's); tests put a script of answers in its place and read the texts shown.
#pragma once

#include <optional>
#include <string>

#include "ui/message_icon.h"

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

    // A message box captioned "Glyphon" over `owner`'s window; `owner` is nullptr for a box
    // without an owner window. `details`, when not empty, is what the box shows on asking for
    // details (the cause of a failure, so that the operator can act), the text itself staying
    // exact.
    virtual MessageAnswer ShowMessage(Dialog* owner, const std::string& text, MessageIcon icon,
                                      MessageButtons buttons, const std::string& details) = 0;
    // The chosen path, or nothing when the dialog was cancelled.
    virtual std::optional<std::string> OpenFile(Dialog* owner,
                                                const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> SaveFile(Dialog* owner,
                                                const FileDialogRequest& request) = 0;
    // Creates the dialog (its OnInitDialog runs), lets the operator work in it until it ends,
    // and returns the code it ended with.
    virtual int RunModal(Dialog& dialog) = 0;
};

// The operator at the screen, through the backend compiled into the program.
Operator& SystemOperator();

}  // namespace glyphon
