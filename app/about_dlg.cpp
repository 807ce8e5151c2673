// SPDX-License-Identifier: Apache-2.0
#include "app/about_dlg.h"

namespace glyphon {

// Shows the program's version in the About box, set as the dialog opens from a fixed prefix and
// GLYPHON_VERSION.
std::string AboutVersionText() {
    return std::string("Version ") + GLYPHON_VERSION;
}

CAboutDlg::CAboutDlg(Operator& op, Dialog* owner) : Dialog(kIddAboutBox, op, owner) {}

bool CAboutDlg::OnInitDialog() {
    SetControlText(kIdAboutVersion, AboutVersionText());
    return true;
}

}  // namespace glyphon
