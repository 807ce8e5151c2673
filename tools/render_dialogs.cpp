// SPDX-License-Identifier: Apache-2.0
// Renders the program's dialogs to PNG files without a display (run it on the offscreen
// platform): the main window idle with a file chosen, the main window during a download, the
// network configuration dialog, the About box, the Select Files dialog with a few fonts listed
// (one selected, with its preview) and during a build, the Change Blocks dialog with four areas and
// with two, and the application icon. Each picture gets a drawn window frame with the caption and
// the window icon, as a window manager would add.
//
//   render_dialogs OUTPUT_FOLDER
#include <sys/stat.h>
#include <utime.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include "app/about_dlg.h"
#include "app/app_settings.h"
#include "app/config_lan_dlg.h"
#include "app/glyphon_dlg.h"
#include "app/main_dialog_logic.h"
#include "builder/select_files_dlg.h"
#include "builder/select_files_logic.h"
#include "protocol/change_blocks_dlg.h"
#include "ui/operator.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/dialog_font.h"
#include "ui/qt/qt_window.h"

namespace {

using namespace glyphon;

// Answers nothing and opens nothing, except the one file the main window is shown with.
class PictureOperator final : public Operator {
  public:
    std::string fileToOpen;
    MessageAnswer ShowMessage(Dialog*, const std::string&, MessageIcon, MessageButtons,
                              const std::string&) override {
        return MessageAnswer::Cancel;
    }
    std::optional<std::string> OpenFile(Dialog*, const FileDialogRequest&) override {
        return fileToOpen;
    }
    std::optional<std::string> SaveFile(Dialog*, const FileDialogRequest&) override {
        return std::nullopt;
    }
    int RunModal(Dialog& dialog) override {
        dialog.Create();
        return kIdCancel;
    }
};

void DrawBevel(QPainter& painter, const QRect& rect, bool raised) {
    const QColor light(255, 255, 255);
    const QColor dark(64, 64, 64);
    const QColor shade(128, 128, 128);
    painter.setPen(raised ? light : dark);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(raised ? dark : light);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
    painter.setPen(shade);
    painter.drawLine(rect.bottomLeft() + QPoint(1, -1), rect.bottomRight() + QPoint(-1, -1));
    painter.drawLine(rect.topRight() + QPoint(-1, 1), rect.bottomRight() + QPoint(-1, -1));
}

// The caption button glyphs: a bar for minimise, a cross for close.
void DrawCaptionButton(QPainter& painter, const QRect& rect, bool close) {
    painter.fillRect(rect, QColor(212, 208, 200));
    DrawBevel(painter, rect, true);
    painter.setPen(QPen(Qt::black, 2));
    const QRect glyph = rect.adjusted(4, 4, -5, -5);
    if (close) {
        painter.drawLine(glyph.topLeft(), glyph.bottomRight());
        painter.drawLine(glyph.topRight(), glyph.bottomLeft());
    } else {
        painter.drawLine(glyph.bottomLeft(), glyph.bottomRight() - QPoint(2, 0));
    }
}

QImage Framed(QWidget& window, bool minimizeBox) {
    const QPixmap client = window.grab();
    constexpr int kBorder = 4;
    constexpr int kCaption = 22;
    QImage image(client.width() + 2 * kBorder, client.height() + 2 * kBorder + kCaption,
                 QImage::Format_RGB32);
    image.fill(QColor(212, 208, 200));
    QPainter painter(&image);
    DrawBevel(painter, image.rect().adjusted(0, 0, -1, -1), true);
    const QRect caption(kBorder, kBorder, client.width(), kCaption - 1);
    QLinearGradient gradient(caption.topLeft(), caption.topRight());
    gradient.setColorAt(0, QColor(10, 36, 106));
    gradient.setColorAt(1, QColor(166, 202, 240));
    painter.fillRect(caption, gradient);
    window.windowIcon().paint(&painter, QRect(caption.x() + 3, caption.y() + 3, 16, 16));
    QFont font = window.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(caption.adjusted(23, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     window.windowTitle());
    const int size = kCaption - 6;
    QRect button(caption.right() - size - 2, caption.y() + 3, size + 2, size - 2);
    DrawCaptionButton(painter, button, true);
    if (minimizeBox) {
        button.translate(-(size + 4), 0);
        DrawCaptionButton(painter, button, false);
    }
    painter.drawPixmap(kBorder, kBorder + kCaption, client);
    return image;
}

bool Save(Dialog& dialog, bool minimizeBox, const QDir& folder, const char* name) {
    QWidget& window = *QtWindowOf(dialog);
    window.show();
    QApplication::processEvents();
    const QString path = folder.filePath(QString::fromUtf8(name));
    const bool saved = Framed(window, minimizeBox).save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", path.toUtf8().constData());
    window.hide();
    return saved;
}

// Copies a system font into the scratch folder with a fixed date, so that the picture does not
// change with the day the fonts were installed. Empty when the font is not there.
std::string ScratchFont(const QString& scratch, const char* name) {
    const QString from = QStringLiteral("/usr/share/fonts/truetype/dejavu/") + name;
    const QString to = QDir(scratch).filePath(QString::fromUtf8(name));
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        std::fprintf(stderr, "missing %s (fonts-dejavu-core)\n", from.toUtf8().constData());
        return {};
    }
    tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 1;
    when.tm_hour = 9;
    when.tm_min = 30;
    when.tm_isdst = -1;
    utimbuf times{};
    times.actime = times.modtime = std::mktime(&when);
    utime(to.toLocal8Bit().constData(), &times);
    return to.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setFont(DialogFont("Tahoma", 8));
    QApplication::setWindowIcon(AppIcon());
    if (argc < 2) {
        std::fprintf(stderr, "usage: render_dialogs OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    // A download file of three 64 KB blocks and a bit, in a scratch folder.
    const QString scratch = QDir::temp().filePath(QStringLiteral("glyphon-render"));
    QDir().mkpath(scratch);
    const std::string file =
        QDir(scratch).filePath(QStringLiteral("Fonts-LX200.zef")).toStdString();
    std::ofstream(file, std::ios::binary) << std::string(3 * 65536 + 4000, '\0');

    AppSettings settings = StartSettings(DefaultSettingsPath());
    settings.networkEndpoint = "127.0.0.1,8000";
    PictureOperator op;
    op.fileToOpen = file;
    bool ok = true;
    {
        CGlyphonDlg main(settings, op, {}, scratch.toStdString());
        main.Create();
        main.OnOpen();
        ok &= Save(main, true, folder, "main-window.png");
        main.SetUiState(CGlyphonDlg::UiState::Downloading);
        main.SetProgress(kIdProgress, 37);
        main.SetControlText(kIdProgressText, ProgressText(main.fileSize, 37));
        ok &= Save(main, true, folder, "main-window-downloading.png");
        main.SetUiState(CGlyphonDlg::UiState::Idle);
    }
    {
        CConfigLANDlg lan(settings, op);
        lan.Create();
        ok &= Save(lan, false, folder, "lan-configuration.png");
    }
    {
        CAboutDlg about(op);
        about.Create();
        ok &= Save(about, false, folder, "about.png");
    }
    {
        // Four fonts bound to slots 01, 02, 05 and 12, chosen out of order.
        settings.unitKB = 64;
        CSelectFilesDlg files(settings, op, scratch.toStdString());
        files.Create();
        const std::pair<int, const char*> fonts[] = {{5, "DejaVuSerif.ttf"},
                                                     {1, "DejaVuSans.ttf"},
                                                     {12, "DejaVuSansMono.ttf"},
                                                     {2, "DejaVuSans-Bold.ttf"}};
        for (const auto& [slot, name] : fonts) {
            op.fileToOpen = ScratchFont(scratch, name);
            files.ChooseFontForSlot(slot);
        }
        // Slot 02 selected: its font named and drawn below the list.
        files.SelectRow(kIdFileList, 1);
        ok &= Save(files, false, folder, "select-files.png");
        files.SetUiState(CSelectFilesDlg::UiState::Building);
        const int64_t written = files.totalFontBytes * 3 / 5;
        files.SetProgress(kIdBuildProgress, BuildProgressPercent(written, files.totalFontBytes));
        files.SetControlText(kIdBuildProgressText,
                             BuildProgressText(written, files.totalFontBytes));
        ok &= Save(files, false, folder, "select-files-building.png");
        files.SetUiState(CSelectFilesDlg::UiState::Idle);
    }
    {
        // A model with four areas and Kanji eject, then one with two areas.
        settings.printerModel = "LX-600K";
        CChangeBlocksDlg blocks(settings, op);
        blocks.Create();
        const auto choose = [&blocks](int id, int index) {
            blocks.SelectItem(id, index);
            blocks.SendNotification(id, Notification::SelectionChange);
        };
        choose(kIdKanjiEject, 1);
        choose(kIdTrueTypeBlocks, 20);
        choose(kIdExternalBlocks, 24);
        choose(kIdBasicFileBlocks, 8);
        ok &= Save(blocks, false, folder, "change-blocks.png");
        settings.printerModel = "LX-200";
        CChangeBlocksDlg two(settings, op);
        two.Create();
        two.SelectItem(kIdTrueTypeBlocks, 6);
        two.SendNotification(kIdTrueTypeBlocks, Notification::SelectionChange);
        ok &= Save(two, false, folder, "change-blocks-two-areas.png");
    }
    const QString iconPath = folder.filePath(QStringLiteral("app-icon.png"));
    const bool iconSaved = AppIcon().pixmap(32, 32).save(iconPath);
    std::printf("%s %s\n", iconSaved ? "wrote" : "FAILED", iconPath.toUtf8().constData());
    ok &= iconSaved;
    QDir(scratch).removeRecursively();
    return ok ? 0 : 1;
}
