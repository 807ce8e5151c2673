// SPDX-License-Identifier: Apache-2.0
// The application object: start-up in its fixed order, then the main dialog, run modally
// until it closes, which ends the program. It holds AppSettings for the run.
#pragma once

#include <string>

#include "app/app_settings.h"
#include "protocol/download_session.h"

namespace glyphon {

class Operator;

inline constexpr const char* kCreateFolderQuestion = "Create \"%s\" folder ?";

class CGlyphonApp {
  public:
    struct Options {
        std::string workingFolder;  // empty: WorkingFolderPath()
        std::string settingsPath;   // empty: Glyphon.ini beside the executable
        SessionEnvironment environment;
    };

    explicit CGlyphonApp(Operator& op);
    CGlyphonApp(Operator& op, Options options);

    // Start-up and the main dialog's whole run; false once it has closed (the program ends).
    bool InitInstance();

    AppSettings settings;

  private:
    Operator& operator_;
    Options options_;
};

// The folder question for `folder`.
std::string CreateFolderQuestion(const std::string& folder);

}  // namespace glyphon
