// SPDX-License-Identifier: Apache-2.0
// The About box (template 100): the program's name and version, and OK.
#pragma once

#include <string>

#include "ui/dialog.h"

namespace glyphon {

class CAboutDlg : public Dialog {
  public:
    explicit CAboutDlg(Operator& op, Dialog* owner = nullptr);

  protected:
    bool OnInitDialog() override;
};

// "Version " and the program's version.
std::string AboutVersionText();

}  // namespace glyphon
