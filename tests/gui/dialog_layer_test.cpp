// SPDX-License-Identifier: Apache-2.0
// The dialog layer: templates become windows in the dialog font's units with nothing clipped or
// overlapping, the cancel command's three ways in, timers by identifier, menus greyed by
// command and by position, and the file dialog filter.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/about_dlg.h"
#include "gui/gui_test_support.h"
#include "res/dialog_templates.h"
#include "res/menu_resource.h"
#include "ui/qt/file_filter.h"
#include "ui/qt/ip_address_edit.h"
#include "ui/qt/menu_bar.h"
#include "ui/qt/message_box.h"
#include "ui/qt/qt_dialog_window.h"
#include "ui/qt/qt_window.h"

namespace glyphon::test {
namespace {

// The About template with a timer and a command of its own.
class ProbeDialog : public Dialog {
  public:
    explicit ProbeDialog(Operator& op) : Dialog(kIddAboutBox, op) {}
    using Dialog::MapCommand;
    std::vector<int> ticks;
    int cancels = 0;

  protected:
    void OnTimer(int id) override { ticks.push_back(id); }
    void OnCancel() override {
        ++cancels;
        Dialog::OnCancel();
    }
};

TEST(DialogLayerTest, BaseUnitsComeFromTheTahomaMetrics) {
    if (!std::filesystem::exists("/usr/share/wine/fonts/tahoma.ttf")) {
        GTEST_SKIP() << "Tahoma is not installed";
    }
    ScriptedOperator op;
    CAboutDlg about(op);
    const QDialog& window = *QtWindowOf(about);
    EXPECT_EQ(QFontInfo(window.font()).family(), "Tahoma");
    EXPECT_EQ(window.font().pixelSize(), 11);  // 8 points at 96 dots per inch
    // The average width of the 52 letters, rounded, and the character height.
    const QFontMetrics metrics(window.font());
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    EXPECT_EQ(QtBaseUnits(about).cx, (letters / 26 + 1) / 2);
    EXPECT_EQ(QtBaseUnits(about).cy, metrics.height());
    EXPECT_EQ(QtBaseUnits(about).cx, 6);
    // 162 x 129 dialog units.
    EXPECT_EQ(window.width(), (162 * 6 + 2) / 4);
    EXPECT_EQ(window.height(), (129 * metrics.height() + 4) / 8);
}

TEST(DialogLayerTest, TemplatesBecomeWindowsWithNothingClippedOrOverlapping) {
    ScriptedOperator op;
    for (int id :
         {kIddMainDialog, kIddConfigLan, kIddAboutBox, kIddChangeBlocks, kIddSelectFiles}) {
        SCOPED_TRACE(id);
        const DialogTemplate& t = *FindDialogTemplate(id);
        Dialog dialog(id, op);
        const QDialog& window = *QtWindowOf(dialog);
        const DialogBaseUnits units = QtBaseUnits(dialog);
        EXPECT_EQ(window.windowTitle().toStdString(), t.caption);
        const QRect client = DialogUnitsToPixels(QRect(0, 0, t.width, t.height), units);
        const int menuHeight = QtMenuOf(dialog) == nullptr ? 0 : QtMenuOf(dialog)->height();
        EXPECT_EQ(window.size(), QSize(client.width(), client.height() + menuHeight));
        // A control's size through the Qt-free call is its widget's.
        for (const ControlTemplate& c : t.controls) {
            if (c.id != kIdStatic) {
                const PixelSize size = dialog.ControlSize(c.id);
                EXPECT_EQ(QSize(size.width, size.height), QtControl(dialog, c.id)->size());
            }
        }

        std::vector<QRect> placed;
        for (const ControlTemplate& c : t.controls) {
            const QRect expected = DialogUnitsToPixels(QRect(c.x, c.y, c.width, c.height), units);
            EXPECT_TRUE(client.contains(expected)) << c.text;
            QRect actual = expected;
            if (c.id != kIdStatic) {
                QWidget* widget = QtControl(dialog, c.id);
                ASSERT_NE(widget, nullptr) << c.id;
                EXPECT_EQ(widget->pos(), expected.topLeft()) << c.id;
                EXPECT_EQ(widget->width(), expected.width()) << c.id;
                // A drop-down list's template height holds its open list; closed it is lower.
                EXPECT_LE(widget->height(), expected.height()) << c.id;
                actual = widget->geometry();
            }
            // The two-area remainder field shares its place with the external characters list;
            // only one of them is ever shown.
            if (c.kind != ControlKind::EtchedFrame && c.id != kIdExternalBlocksField) {
                placed.push_back(actual);
            }
            // Every caption fits its control.
            const QString text = QString::fromUtf8(c.text).remove(QLatin1Char('&'));
            if (c.kind == ControlKind::Label || c.kind == ControlKind::PushButton) {
                const int room =
                    c.kind == ControlKind::PushButton ? expected.width() - 6 : expected.width();
                EXPECT_LE(window.fontMetrics().horizontalAdvance(text), room) << c.text;
                EXPECT_LE(window.fontMetrics().height(), expected.height()) << c.text;
            }
        }
        for (std::size_t a = 0; a < placed.size(); ++a) {
            for (std::size_t b = a + 1; b < placed.size(); ++b) {
                EXPECT_FALSE(placed[a].intersects(placed[b])) << a << " and " << b;
            }
        }
    }
}

TEST(DialogLayerTest, LabelMnemonicsFocusTheNextControl) {
    ScriptedOperator op;
    Dialog dialog(kIddConfigLan, op);
    int buddies = 0;
    for (QLabel* label : QtWindowOf(dialog)->findChildren<QLabel*>()) {
        if (label->text() == "&Port Number:") {
            EXPECT_EQ(label->buddy(), QtControl(dialog, kIdPortNumber));
            ++buddies;
        }
    }
    EXPECT_EQ(buddies, 1);
}

TEST(DialogLayerTest, EscapeCloseBoxAndButtonTwoReachTheCancelCommand) {
    ScriptedOperator op;
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        ProbeDialog dialog(op);
        dialog.Create();
        ShowActive(dialog);
        if (way == 0) {
            PressKey(QtControl(dialog, kIdOk), Qt::Key_Escape);
        } else if (way == 1) {
            QtWindowOf(dialog)->close();
        } else {
            dialog.SendCommand(kIdCancel);
        }
        EXPECT_EQ(dialog.cancels, 1);
        EXPECT_TRUE(dialog.IsEnded());
        EXPECT_EQ(dialog.Result(), kIdCancel);
        EXPECT_FALSE(dialog.IsVisible());
    }
    // Enter presses the default button.
    ProbeDialog dialog(op);
    dialog.Create();
    ShowActive(dialog);
    PressKey(QtWindowOf(dialog), Qt::Key_Return);
    EXPECT_EQ(dialog.Result(), kIdOk);
    // Commands after the end go nowhere.
    bool reached = false;
    dialog.MapCommand(kIdOk, [&] { reached = true; });
    dialog.SendCommand(kIdOk);
    EXPECT_FALSE(reached);
}

TEST(DialogLayerTest, TimersTickByIdentifierUntilKilled) {
    ScriptedOperator op;
    ProbeDialog dialog(op);
    dialog.Create();
    dialog.SetTimer(7, 10);
    dialog.SetTimer(9, 10);
    ASSERT_TRUE(PumpUntil([&] { return dialog.ticks.size() >= 4; }));
    dialog.KillTimer(7);
    EXPECT_FALSE(dialog.IsTimerSet(7));
    EXPECT_TRUE(dialog.IsTimerSet(9));
    dialog.ticks.clear();
    Pump(60);
    EXPECT_FALSE(dialog.ticks.empty());
    for (int id : dialog.ticks) {
        EXPECT_EQ(id, 9);
    }
    dialog.EndDialog(kIdOk);  // an ended dialog keeps no timer
    EXPECT_FALSE(dialog.IsTimerSet(9));
}

TEST(DialogLayerTest, MenuGreysItemsByCommandAndPopupsByPosition) {
    std::vector<int> sent;
    MenuBar menu(*FindMenuTemplate(kIdrMainMenu), [&](int command) { sent.push_back(command); });
    EXPECT_EQ(menu.PopupCount(), 3);
    menu.Choose(kCmdChangeBlocks);
    menu.EnableCommand(kCmdChangeBlocks, false);
    menu.Choose(kCmdChangeBlocks);
    menu.EnablePopup(0, false);
    EXPECT_FALSE(menu.IsPopupEnabled(0));
    menu.Choose(kCmdFileOpen);
    menu.EnablePopup(0, true);
    menu.Choose(kCmdFileOpen);
    menu.Choose(kCmdAbout);
    EXPECT_EQ(sent, (std::vector<int>{kCmdChangeBlocks, kCmdFileOpen, kCmdAbout}));
}

TEST(DialogLayerTest, DialogsAndMessageBoxesAskForACloseBoxOnly) {
    ScriptedOperator op;
    const Qt::WindowFlags minMax = Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    for (int id :
         {kIddConfigLan, kIddAboutBox, kIddMainDialog, kIddChangeBlocks, kIddSelectFiles}) {
        SCOPED_TRACE(id);
        Dialog dialog(id, op);
        const Qt::WindowFlags flags = QtWindowOf(dialog)->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));  // nothing added by default
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        // Only the main window, whose template asks for it, can be minimised.
        EXPECT_EQ(flags.testFlag(Qt::WindowMinimizeButtonHint), id == kIddMainDialog);
    }
    const std::unique_ptr<QMessageBox> box =
        MakeMessageBox(nullptr, "Done.", MessageIcon::Information, MessageButtons::Ok);
    EXPECT_EQ(box->windowTitle(), "Glyphon");
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(box->windowFlags() & minMax);
}

TEST(DialogLayerTest, AMessageBoxIsAtLeastAsWideAsItsCaption) {
    struct Case {
        const char* text;
        MessageIcon icon;
    };
    // The short result boxes among them: a title bar 131 to 155 px wide cut their caption.
    const Case cases[] = {{"", MessageIcon::None},
                          {"Done.", MessageIcon::None},
                          {"COMPLETED", MessageIcon::Information},
                          {"OPEN ERROR", MessageIcon::Error},
                          {"TIME OUT !", MessageIcon::Error},
                          {"PRINTER ERROR", MessageIcon::Error},
                          {"A message long enough to make the box far wider.", MessageIcon::None}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::unique_ptr<QMessageBox> box =
            MakeMessageBox(nullptr, c.text, c.icon, MessageButtons::Ok);
        box->show();
        QApplication::processEvents();
        EXPECT_GE(box->width(), MessageBoxMinimumWidth("Glyphon"));
        // Room for a title bar's own bold font, its icon and three buttons beside "Glyphon".
        EXPECT_GE(box->width(), 260);
        EXPECT_GE(MessageBoxMinimumWidth("Glyphon"),
                  2 * box->fontMetrics().horizontalAdvance("Glyphon"));
        // Still centred on the screen.
        const QPoint middle = box->screen()->availableGeometry().center();
        EXPECT_LE(std::abs(box->geometry().center().x() - middle.x()), 2);
        // A new text lays the box out again; it stays as wide.
        box->setText("OK");
        QApplication::processEvents();
        EXPECT_GE(box->width(), MessageBoxMinimumWidth("Glyphon"));
        box->hide();
    }
}

// The text stays exact; the cause goes into the details, which the operator opens on request.
TEST(DialogLayerTest, AMessageBoxKeepsItsTextAndShowsTheCauseAsDetails) {
    const std::unique_ptr<QMessageBox> box =
        MakeMessageBox(nullptr, "OPEN ERROR", MessageIcon::Error, MessageButtons::Ok,
                       "connection refused by 127.0.0.1,9");
    EXPECT_EQ(box->text(), "OPEN ERROR");
    EXPECT_EQ(box->detailedText(), "connection refused by 127.0.0.1,9");
    const std::unique_ptr<QMessageBox> plain =
        MakeMessageBox(nullptr, "COMPLETED", MessageIcon::Information, MessageButtons::Ok);
    EXPECT_EQ(plain->detailedText(), "");
}

// The Select Files template's list view, driven through the dialog's identifier-based calls.
class ListProbe : public Dialog {
  public:
    explicit ListProbe(Operator& op) : Dialog(kIddSelectFiles, op) {
        MapNotification(kIdFileList, Notification::Click,
                        [this] { clicks.push_back(ClickedRow()); });
    }
    void MapRowSelectionChange(std::function<void()> handler) {
        MapNotification(kIdFileList, Notification::RowSelectionChange, std::move(handler));
    }
    std::vector<int> clicks;
};

TEST(DialogLayerTest, ListViewKeepsRowsSortedAndTellsWhichRowAClickHit) {
    ScriptedOperator op;
    ListProbe dialog(op);
    EXPECT_EQ(dialog.InsertRow(kIdFileList, "no columns yet"), -1);
    dialog.InsertColumn(kIdFileList, 0, "Key", 50);
    dialog.InsertColumn(kIdFileList, 1, "Value", 80);
    for (const char* key : {"25", "03", "10", "b", "A", "10"}) {
        const int row = dialog.InsertRow(kIdFileList, key);
        dialog.SetCellText(kIdFileList, row, 1, std::string("v") + key);
    }
    std::vector<std::string> keys;
    for (int row = 0; row < dialog.RowCount(kIdFileList); ++row) {
        keys.push_back(dialog.CellText(kIdFileList, row, 0));
    }
    // Ascending, letter case ignored; an equal key goes after the one listed before it.
    EXPECT_EQ(keys, (std::vector<std::string>{"03", "10", "10", "25", "A", "b"}));
    EXPECT_EQ(dialog.FindRow(kIdFileList, "25"), 3);
    EXPECT_EQ(dialog.FindRow(kIdFileList, "a"), -1);  // found by the exact text
    EXPECT_EQ(dialog.CellText(kIdFileList, 3, 1), "v25");
    EXPECT_EQ(dialog.CellText(kIdFileList, 9, 1), "");
    dialog.SetCellText(kIdFileList, 9, 1, "ignored");  // no such row: nothing happens
    EXPECT_EQ(dialog.RowCount(kIdFileList), 6);

    ShowActive(dialog);
    ASSERT_TRUE(ClickListRow(dialog, kIdFileList, 1));
    EXPECT_EQ(dialog.SelectedRow(kIdFileList), 1);
    dialog.DeleteRow(kIdFileList, 0);
    EXPECT_EQ(dialog.SelectedRow(kIdFileList), 0);  // the chosen row moved up with the rest
    EXPECT_EQ(dialog.CellText(kIdFileList, 0, 1), "v10");
    ASSERT_TRUE(ClickListRow(dialog, kIdFileList, -1));
    EXPECT_EQ(dialog.SelectedRow(kIdFileList), -1);
    EXPECT_EQ(dialog.clicks, (std::vector<int>{1, -1}));
    dialog.SelectRow(kIdFileList, 2);
    EXPECT_EQ(dialog.SelectedRow(kIdFileList), 2);
    dialog.DeleteAllRows(kIdFileList);
    EXPECT_EQ(dialog.RowCount(kIdFileList), 0);
    EXPECT_EQ(dialog.SelectedRow(kIdFileList), -1);
    EXPECT_FALSE(ClickListRow(dialog, kIdFileList, 0));
}

// The calls by identifier that the dialogs make instead of reaching into Qt: each reaches its
// control, and an identifier the template does not hold is ignored.
TEST(DialogLayerTest, EditsAddressesListsAndBarsAnswerCallsByIdentifier) {
    ScriptedOperator op;
    Dialog lan(kIddConfigLan, op);
    lan.SetTextLimit(kIdPortNumber, 5);
    lan.SetControlText(kIdPortNumber, "1234567");
    EXPECT_EQ(lan.ControlText(kIdPortNumber), "12345");
    lan.ReplaceControlText(kIdPortNumber, 1, 2, "9");
    EXPECT_EQ(lan.ControlText(kIdPortNumber), "1945");
    lan.ReplaceControlText(kIdPortNumber, 0, 1, "");
    EXPECT_EQ(lan.ControlText(kIdPortNumber), "945");
    lan.ReplaceControlText(kIdPortNumber, 9, 1, "");  // beyond the text: nothing
    lan.ReplaceControlText(999, 0, 1, "");
    EXPECT_EQ(lan.ControlText(kIdPortNumber), "945");
    lan.SetAddress(kIdIpAddress, 0xC0A80A02);
    EXPECT_EQ(lan.Address(kIdIpAddress), 0xC0A80A02u);
    EXPECT_EQ(lan.FilledFields(kIdIpAddress), 4);
    EXPECT_EQ(lan.ControlText(kIdIpAddress), "192.168.10.2");
    EXPECT_EQ(lan.Address(999), 0u);
    EXPECT_EQ(lan.ControlSize(999).width, 0);

    Dialog blocks(kIddChangeBlocks, op);
    for (const char* item : {"0", "1", "2"}) {
        blocks.AddItem(kIdTrueTypeBlocks, item);
    }
    EXPECT_EQ(blocks.SelectedItem(kIdTrueTypeBlocks), -1);  // adding chooses nothing
    blocks.SelectItem(kIdTrueTypeBlocks, 1);
    EXPECT_EQ(blocks.ControlText(kIdTrueTypeBlocks), "1");
    blocks.ClearItems(kIdTrueTypeBlocks);
    EXPECT_EQ(blocks.ItemCount(kIdTrueTypeBlocks), 0);
    EXPECT_EQ(blocks.SelectedItem(kIdTrueTypeBlocks), -1);

    Dialog main(kIddMainDialog, op);
    for (const auto& [set, shown] : {std::pair{37, 37}, {150, 100}, {-5, 0}}) {
        main.SetProgress(kIdProgress, set);
        EXPECT_EQ(main.Progress(kIdProgress), shown) << set;
    }
    EXPECT_EQ(main.Progress(999), 0);
}

TEST(DialogLayerTest, FocusIsTakenAndGivenByIdentifier) {
    ScriptedOperator op;
    Dialog lan(kIddConfigLan, op);
    lan.Create();
    ShowActive(lan);
    lan.SetFocus(kIdPortNumber);
    EXPECT_EQ(lan.FocusedControl(), kIdPortNumber);
    EXPECT_EQ(QApplication::focusWidget(), QtControl(lan, kIdPortNumber));
    // The focus in one of the address control's fields is the address control's.
    QtControlAs<IpAddressEdit>(lan, kIdIpAddress)->Field(2)->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(lan.FocusedControl(), kIdIpAddress);
    // A disabled or hidden control does not take it.
    lan.EnableControl(kIdPortNumber, false);
    lan.SetFocus(kIdPortNumber);
    EXPECT_EQ(lan.FocusedControl(), kIdIpAddress);
    lan.EnableControl(kIdPortNumber, true);
    lan.ShowControl(kIdPortNumber, false);
    lan.SetFocus(kIdPortNumber);
    EXPECT_EQ(lan.FocusedControl(), kIdIpAddress);
    lan.SetFocus(999);
    EXPECT_EQ(lan.FocusedControl(), kIdIpAddress);
}

TEST(DialogLayerTest, LabelsShowWarningsAndPicturesAsPlainText) {
    ScriptedOperator op;
    Dialog files(kIddSelectFiles, op);
    auto* warning = QtControlAs<QLabel>(files, kIdBlockWarning);
    files.SetWarningText(kIdBlockWarning, true);
    files.SetControlText(kIdBlockWarning, "<b>Too many blocks</b>");
    EXPECT_EQ(warning->textFormat(), Qt::PlainText);  // a model name is never markup
    EXPECT_EQ(warning->palette().color(QPalette::WindowText), QColor(Qt::darkRed));
    EXPECT_EQ(warning->toolTip(), "<b>Too many blocks</b>");  // the whole text at hand
    files.SetWarningText(kIdBlockWarning, false);
    EXPECT_NE(warning->palette().color(QPalette::WindowText), QColor(Qt::darkRed));
    EXPECT_EQ(warning->toolTip(), "");

    // Gray levels become dark ink on white paper, in the picture's own size.
    GrayBitmap picture{3, 2, {255, 0, 0, 0, 0, 128}};
    files.SetPicture(kIdFontPreview, picture);
    const QImage shown = QtControlAs<QLabel>(files, kIdFontPreview)->pixmap().toImage();
    ASSERT_EQ(shown.size(), QSize(3, 2));
    EXPECT_EQ(qGray(shown.pixel(0, 0)), 0);
    EXPECT_EQ(qGray(shown.pixel(1, 0)), 255);
    EXPECT_EQ(qGray(shown.pixel(2, 1)), 127);
    // An empty picture, or one whose levels do not fill it, shows nothing.
    files.SetPicture(kIdFontPreview, {});
    EXPECT_TRUE(QtControlAs<QLabel>(files, kIdFontPreview)->pixmap().isNull());
    files.SetPicture(kIdFontPreview, GrayBitmap{4, 4, {1, 2}});
    EXPECT_TRUE(QtControlAs<QLabel>(files, kIdFontPreview)->pixmap().isNull());
}

TEST(DialogLayerTest, TheWaitCursorIsTakenDownAtTheLatestWithItsDialog) {
    ScriptedOperator op;
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    {
        Dialog blocks(kIddChangeBlocks, op);
        blocks.SetWaitCursor(true);
        blocks.SetWaitCursor(true);  // once is enough
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        blocks.SetWaitCursor(false);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        blocks.SetWaitCursor(true);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(DialogLayerTest, AListViewTellsEveryChangeOfItsSelectedRow) {
    ScriptedOperator op;
    ListProbe dialog(op);
    int changes = 0;
    dialog.MapRowSelectionChange([&] { ++changes; });
    dialog.InsertColumn(kIdFileList, 0, "Key", 50);
    for (const char* key : {"01", "02", "03"}) {
        dialog.InsertRow(kIdFileList, key);
    }
    dialog.SelectRow(kIdFileList, 1);
    EXPECT_EQ(changes, 1);
    dialog.DeleteRow(kIdFileList, 1);  // the next row takes its place, chosen
    EXPECT_GE(changes, 2);
    const int before = changes;
    dialog.DeleteAllRows(kIdFileList);
    EXPECT_GT(changes, before);
    EXPECT_EQ(dialog.SelectedRow(kIdFileList), -1);
}

TEST(DialogLayerTest, FileFiltersTakeQtsForm) {
    EXPECT_EQ(QtFileFilter("Glyphon-File (*.zef)|*.zef||"), "Glyphon-File (*.zef)");
    EXPECT_EQ(QtFileFilter("Fonts|*.ttf;*.otf|All Files (*.*)|*.*||"),
              "Fonts (*.ttf *.otf);;All Files (*.*)");
    EXPECT_EQ(QtFileFilter(""), "");
}

}  // namespace
}  // namespace glyphon::test
