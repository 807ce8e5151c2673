// SPDX-License-Identifier: Apache-2.0
#include "ui/qt/dialog_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

namespace glyphon {
namespace {

constexpr const char* kTahomaFiles[] = {"/usr/share/wine/fonts/tahoma.ttf",
                                        "/usr/share/wine/fonts/tahomabd.ttf"};

// Rounded a * b / c, as the window system's MulDiv.
int MulDiv(int a, int b, int c) {
    // The product is widened before multiplying so that it cannot overflow an int. Half the
    // divisor is added away from zero, which expects a positive c: -5 * 1 / 2 gives -3.
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

bool LoadDialogFonts() {
    // The static initializer registers the files on the first call only. A file that fails to load
    // is passed over; the family lookup alone decides the result.
    static const bool loaded = [] {
        for (const char* file : kTahomaFiles) {
            QFontDatabase::addApplicationFont(QString::fromUtf8(file));
        }
        return QFontDatabase::hasFamily(QStringLiteral("Tahoma"));
    }();
    return loaded;
}

QFont DialogFont(const char* family, int pointSize) {
    LoadDialogFonts();
    QFont font;
    // Tahoma's metric-compatible stand-ins, nearest first.
    font.setFamilies({QString::fromUtf8(family), QStringLiteral("Tahoma"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    // Used when there is no primary screen.
    int dpi = 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
        dpi = static_cast<int>(screen->logicalDotsPerInchY() + 0.5);
    }
    // 8 points at 96 dpi are 10.67 pixels, rounded to 11.
    font.setPixelSize(MulDiv(pointSize, dpi, 72));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The string has 52 letters, so width / 26 is twice the average; adding 1 before halving
    // rounds it. A width of 320 gives 12, then 6.
    return DialogBaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

QRect DialogUnitsToPixels(const QRect& units, const DialogBaseUnits& base) {
    // With base units of 6 by 13, a size of 50 by 14 units becomes 75 by 23 pixels.
    return QRect(MulDiv(units.x(), base.cx, 4), MulDiv(units.y(), base.cy, 8),
                 MulDiv(units.width(), base.cx, 4), MulDiv(units.height(), base.cy, 8));
}

}  // namespace glyphon
