// SPDX-License-Identifier: Apache-2.0
#include "ui/qt/app_icon.h"

#include <QPixmap>

#include "res/app_icon.h"

namespace glyphon {

// Carrying both sizes lets Qt choose the pixmap nearest to the size it needs.
QIcon AppIcon() {
    QIcon icon;
    icon.addPixmap(QPixmap(kAppIconXpm));
    icon.addPixmap(QPixmap(kAppIconSmallXpm));
    return icon;
}

}  // namespace glyphon
