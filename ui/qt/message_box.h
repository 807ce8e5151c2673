// SPDX-License-Identifier: Apache-2.0
// The Qt message boxes the system operator shows: captioned "Glyphon", the icon asked for, the
// cause of a failure in the details, and never narrower than the caption needs.
#pragma once

#include <QtCore/qnamespace.h>
#include <memory>
#include <string>

#include "ui/operator.h"

class QMessageBox;
class QString;
class QWidget;

namespace glyphon {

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

}  // namespace glyphon
