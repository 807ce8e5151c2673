// SPDX-License-Identifier: Apache-2.0
// Writes the application icon as PNG files for the desktop's icon theme, one per size:
//
//   make_icons OUTPUT-FOLDER
//
// makes OUTPUT-FOLDER/SIZExSIZE/apps/glyphon.png for 16, 22, 24, 32, 48, 64, 128 and 256.
// The icon is pixel art: each size comes from the drawing made for that size or from the
// nearest drawing scaled up by whole pixels, so that the edges stay sharp; only the sizes that
// no whole factor reaches (22, 24, 48) are scaled smoothly.
#include <QDir>
#include <QImage>
#include <cstdio>

#include "res/app_icon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const QImage small(glyphon::kAppIconSmallXpm);  // 16 x 16
    const QImage large(glyphon::kAppIconXpm);       // 32 x 32
    if (small.isNull() || large.isNull()) {
        std::fprintf(stderr, "make_icons: the icon data does not read as an image\n");
        return 1;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage image;
        if (size == 16) {
            image = small;
        } else if (size % 32 == 0) {
            image = large.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        } else {
            image = large.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        const QString folder = root + QStringLiteral("/%1x%1/apps").arg(size);
        const QString path = folder + QStringLiteral("/glyphon.png");
        if (!QDir().mkpath(folder) ||
            !image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
