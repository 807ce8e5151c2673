// SPDX-License-Identifier: Apache-2.0
#include "app/about_dlg.h"

namespace glyphon {

CAboutDlg::CAboutDlg(Operator& op, QWidget* owner) : Dialog(kIddAboutBox, op, owner) {}

}  // namespace glyphon
