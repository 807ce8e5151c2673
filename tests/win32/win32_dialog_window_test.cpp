// SPDX-License-Identifier: Apache-2.0
// The Win32 dialog window under wine: every template becomes a hidden window whose controls
// sit where the template places them, and dialogs are driven by identifier as the program
// drives them: texts, states, drop-down items, sorted list rows, progress, addresses, menus
// greyed by command and by position, timers, pictures, warnings, Enter and Escape, the modal
// run.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32_text.h"
#include "res/dialog_templates.h"
#include "res/menu_resource.h"
#include "ui/dialog.h"
#include "ui/win32/app_icon_image.h"
#include "ui/win32/file_filter.h"
#include "ui/win32/win32_dialog_window.h"

namespace glyphon::test {
namespace {

// An operator that shows nothing: the tests here look at windows, not at boxes.
class SilentOperator final : public Operator {
  public:
    // Answers Ok at once whichever buttons are offered, so no test stops at a box; only the text
    // is kept, and the owner, icon and details are dropped.
    MessageAnswer ShowMessage(Dialog*, const std::string& text, MessageIcon, MessageButtons,
                              const std::string&) override {
        messages.push_back(text);
        return MessageAnswer::Ok;
    }
    // An empty optional means that no path was chosen, so code asking for a file gets none and no
    // system dialog opens.
    std::optional<std::string> OpenFile(Dialog*, const FileDialogRequest&) override {
        return std::nullopt;
    }
    std::optional<std::string> SaveFile(Dialog*, const FileDialogRequest&) override {
        return std::nullopt;
    }
    // The one call passed on to the real operator: the modal test needs the true message loop,
    // with its owner disabled and timers running.
    int RunModal(Dialog& dialog) override { return SystemOperator().RunModal(dialog); }
    std::vector<std::string> messages;
};

// A dialog of any template that records what reaches it.
class ProbeDialog : public Dialog {
  public:
    ProbeDialog(int templateId, Operator& op, Dialog* owner = nullptr)
        : Dialog(templateId, op, owner) {}
    using Dialog::MapCommand;
    using Dialog::MapNotification;
    // Filled by OnOK and OnCancel alone, in the order they are called.
    std::vector<int> commands;  // OK and Cancel as 1 and 2
    // One entry for each firing, holding the timer's identifier, so tests can count the firings of
    // a single timer with std::count.
    std::vector<int> ticks;
    // May stay empty. It runs inside OnInitDialog, so a test can set a timer or even end the
    // dialog before the modal run has shown it.
    std::function<void()> onInit;
    std::function<void(int)> onTimer;

  protected:
    // Returns true whether or not a hook is set; the hook can influence the run only through the
    // dialog's own calls, such as EndDialog.
    bool OnInitDialog() override {
        if (onInit) {
            onInit();
        }
        return true;
    }
    // The command is recorded before the base class acts on it, so the entry is there even though
    // the base call ends the dialog.
    void OnOK() override {
        commands.push_back(kIdOk);
        Dialog::OnOK();
    }
    void OnCancel() override {
        commands.push_back(kIdCancel);
        Dialog::OnCancel();
    }
    // The tick is noted before the hook runs, because the hook may end the dialog.
    void OnTimer(int id) override {
        ticks.push_back(id);
        if (onTimer) {
            onTimer(id);
        }
    }
};

// Works without a prior Create: the mnemonic test asks for the windows of dialogs it has only
// constructed.
HWND WindowOf(Dialog& dialog) {
    return Win32DialogWindow::Of(dialog).Handle();
}

// Gives null for an identifier that the dialog does not hold, as GetDlgItem does.
HWND ControlWindow(Dialog& dialog, int id) {
    return GetDlgItem(WindowOf(dialog), id);
}

// Runs the thread's messages until `done` or the time is up; whether `done` came true.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // The deadline is fixed once on the steady clock, so neither the number of messages handled
    // nor a change of the system time moves it.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the time, so one that already holds gives true even with a
    // limit of zero, and one met by the last message still counts.
    while (!done()) {
        // The rest is cut to whole milliseconds, so less than one millisecond counts as time up.
        // Returning at zero or below also keeps a negative rest from becoming a huge DWORD wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // There are no handles to wait for, only messages, timers included. The call wakes for
        // input that is new since the queue was last looked at, which is why the loop below must
        // empty the queue before the next wait.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

// Handles what is queued now, including messages posted while it runs, and returns as soon as the
// queue is empty. It never waits, so it suits posted reports but not timers that are yet to fall
// due.
void PumpPending() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// A key as the modal loop hands it to the dialog manager.
void PressKey(Dialog& dialog, HWND target, WPARAM key) {
    // The message is built by hand and not posted, so it needs no keyboard focus. IsDialogMessageW
    // turns Enter and Escape into a WM_COMMAND that it sends before returning, so callers can
    // check the outcome without pumping.
    MSG message{};
    message.hwnd = target;
    message.message = WM_KEYDOWN;
    message.wParam = key;
    IsDialogMessageW(WindowOf(dialog), &message);
}

// The layout test walks exactly this list, so a new template is covered by it only once it is
// added here.
constexpr int kTemplateIds[] = {kIddAboutBox, kIddMainDialog, kIddChangeBlocks, kIddSelectFiles,
                                kIddConfigLan};

// Every template: caption, hidden until run, every control at its place in dialog units with
// its text, and the drop-down items the template lists.
TEST(Win32DialogWindowTest, EveryTemplateBecomesAHiddenWindowWithItsControlsInPlace) {
    SilentOperator op;
    for (const int templateId : kTemplateIds) {
        SCOPED_TRACE(templateId);
        ProbeDialog dialog(templateId, op);
        dialog.Create();
        const DialogTemplate& tmpl = dialog.Template();
        HWND window = WindowOf(dialog);
        EXPECT_FALSE(dialog.IsVisible());
        // GetWindowTextW cuts at 127 characters plus the terminator, so a longer caption would
        // fail the comparison below.
        wchar_t caption[128] = {};
        GetWindowTextW(window, caption, 128);
        EXPECT_EQ(Narrow(caption), tmpl.caption);

        // The client area is the template's size in the template's font's dialog units.
        RECT size{0, 0, tmpl.width, tmpl.height};
        // The conversion depends on the font of this very window, so it must be asked of the
        // dialog itself. With left and top at 0, the right and bottom values are the width and
        // height in pixels.
        MapDialogRect(window, &size);
        RECT client{};
        // The client area leaves out the title bar and the menu bar, so the window as a whole has
        // to be larger than the template's size.
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);

        for (const ControlTemplate& control : tmpl.controls) {
            // The checks below find controls by identifier alone, so those carrying kIdStatic are
            // passed over.
            if (control.id == kIdStatic) {
                continue;
            }
            SCOPED_TRACE(control.id);
            // The steps below need the control's window. A failed ASSERT leaves the whole test, so
            // the remaining templates are not looked at either.
            ASSERT_TRUE(dialog.HasControl(control.id));
            HWND child = ControlWindow(dialog, control.id);
            // The position and the size are each converted, as the dialog manager does.
            RECT origin{control.x, control.y, 0, 0};
            MapDialogRect(window, &origin);
            // Converting the right edge and subtracting could differ by a pixel. With a base width
            // of 7 pixels for 4 units, x = 2 gives 3.5, rounded to 4, and width 1 gives 1.75,
            // rounded to 2; but the right edge 3 gives 5.25, rounded to 5, which would leave a
            // width of 1.
            RECT extent{0, 0, control.width, control.height};
            MapDialogRect(window, &extent);
            RECT placed{};
            GetWindowRect(child, &placed);
            // GetWindowRect answers in screen coordinates while the template counts from the
            // dialog's client corner. The null window stands for the screen, and the rectangle is
            // passed as its two corner points.
            MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&placed), 2);
            EXPECT_EQ(placed.left, origin.left);
            EXPECT_EQ(placed.top, origin.top);
            EXPECT_EQ(placed.right - placed.left, extent.right);
            if (control.kind != ControlKind::DropDownList) {  // its height is the open list's
                EXPECT_EQ(placed.bottom - placed.top, extent.bottom);
            }
            // The dialog itself is still hidden here, so IsControlShown has to tell the control's
            // own state and not whether it can be seen on the screen.
            EXPECT_EQ(dialog.IsControlShown(control.id),
                      (control.styles & ControlStyle::kHidden) == 0);
            // Only these kinds have their text or items compared; for the others the checks of
            // place, size and visibility above are all.
            switch (control.kind) {
                case ControlKind::Label:
                case ControlKind::PushButton:
                case ControlKind::Edit:
                    EXPECT_EQ(dialog.ControlText(control.id), control.text);
                    break;
                case ControlKind::DropDownList: {
                    const std::string items = control.text;
                    // Items are separated by line breaks, so their count is one more than the
                    // breaks: "a\nb\nc" has two breaks and three items. Empty text needs its own
                    // case, or it would count as one item.
                    const int count =
                        items.empty()
                            ? 0
                            : 1 + static_cast<int>(std::count(items.begin(), items.end(), '\n'));
                    EXPECT_EQ(dialog.ItemCount(control.id), count);
                    break;
                }
                default:
                    break;
            }
        }
        // The icon in both sizes.
        EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0);
        EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), 0);
    }
}

TEST(Win32DialogWindowTest, ControlsByIdentifier) {
    SilentOperator op;
    ProbeDialog dialog(kIddMainDialog, op);
    dialog.Create();
    // UTF-8 both ways.
    dialog.SetControlText(kIdFileName, "C:\\Schriften\\Größe 10 µm.zef");
    EXPECT_EQ(dialog.ControlText(kIdFileName), "C:\\Schriften\\Größe 10 µm.zef");
    dialog.EnableControl(kIdDownload, false);
    EXPECT_FALSE(dialog.IsControlEnabled(kIdDownload));
    dialog.EnableControl(kIdDownload, true);
    EXPECT_TRUE(dialog.IsControlEnabled(kIdDownload));
    dialog.ShowControl(kIdProgress, false);
    EXPECT_FALSE(dialog.IsControlShown(kIdProgress));
    dialog.ShowControl(kIdProgress, true);
    EXPECT_TRUE(dialog.IsControlShown(kIdProgress));
    // Read-only fields as the template says.
    EXPECT_NE(GetWindowLongPtrW(ControlWindow(dialog, kIdFileSize), GWL_STYLE) & ES_READONLY, 0);

    // An identifier the template does not hold: nothing, and empty answers.
    constexpr int kNone = 4242;
    dialog.SetControlText(kNone, "x");
    dialog.EnableControl(kNone, true);
    EXPECT_FALSE(dialog.HasControl(kNone));
    EXPECT_EQ(dialog.ControlText(kNone), "");
    EXPECT_FALSE(dialog.IsControlEnabled(kNone));
    EXPECT_EQ(dialog.ItemCount(kNone), 0);
    // No selection is -1 because 0 is a valid row.
    EXPECT_EQ(dialog.SelectedRow(kNone), -1);
    EXPECT_EQ(dialog.Progress(kNone), 0);
    // A call of the wrong kind is ignored too.
    dialog.SetProgress(kIdFileName, 50);
    EXPECT_EQ(dialog.ControlText(kIdFileName), "C:\\Schriften\\Größe 10 µm.zef");

    // Progress from 0 to 100.
    dialog.SetProgress(kIdProgress, 40);
    EXPECT_EQ(dialog.Progress(kIdProgress), 40);
    dialog.SetProgress(kIdProgress, 150);
    // Values outside the range are moved to its nearer end: 150 becomes 100, and below, -3 becomes
    // 0.
    EXPECT_EQ(dialog.Progress(kIdProgress), 100);
    dialog.SetProgress(kIdProgress, -3);
    EXPECT_EQ(dialog.Progress(kIdProgress), 0);
}

// "&" marks a mnemonic in the labels whose template marks one; elsewhere it is a character
// (a font named "AT&T Sans" shows as such).
TEST(Win32DialogWindowTest, OnlyLabelsWithAMnemonicReadTheAmpersand) {
    SilentOperator op;
    ProbeDialog files(kIddSelectFiles, op);
    // SS_NOPREFIX makes a label draw "&" as it stands, which this label needs because it shows
    // font names.
    EXPECT_NE(GetWindowLongPtrW(ControlWindow(files, kIdFontName), GWL_STYLE) & SS_NOPREFIX, 0);
    ProbeDialog blocks(kIddChangeBlocks, op);
    // Without SS_NOPREFIX the label underlines the letter after "&" and takes it as its Alt key.
    EXPECT_EQ(GetWindowLongPtrW(ControlWindow(blocks, kIdKanjiEjectLabel), GWL_STYLE) & SS_NOPREFIX,
              0);
}

TEST(Win32DialogWindowTest, EditsLimitTheirTextAndReportChanges) {
    SilentOperator op;
    ProbeDialog dialog(kIddConfigLan, op);
    int changes = 0;
    int focusLost = 0;
    // Both handlers are mapped before Create, so they are in place for any notification that the
    // controls send from then on.
    dialog.MapNotification(kIdPortNumber, Notification::EditChange, [&] { ++changes; });
    dialog.MapNotification(kIdPortNumber, Notification::KillFocus, [&] { ++focusLost; });
    dialog.Create();
    dialog.SetTextLimit(kIdPortNumber, 5);
    // The limit is read back from the edit control itself, so the test sees what typing will be
    // held to.
    EXPECT_EQ(SendMessageW(ControlWindow(dialog, kIdPortNumber), EM_GETLIMITTEXT, 0, 0), 5);
    dialog.SetControlText(kIdPortNumber, "9100");
    // Unlike a drop-down's selection, text set by the program is reported as a change, since an
    // edit control sends EN_CHANGE for it too.
    EXPECT_EQ(changes, 1);
    // The hidden window never has the focus to lose, so the notification is sent by hand in the
    // form an edit uses: identifier in the low word, code in the high word, control handle in
    // lParam.
    SendMessageW(WindowOf(dialog), WM_COMMAND, MAKEWPARAM(kIdPortNumber, EN_KILLFOCUS),
                 reinterpret_cast<LPARAM>(ControlWindow(dialog, kIdPortNumber)));
    EXPECT_EQ(focusLost, 1);
}

TEST(Win32DialogWindowTest, ReplacingEditTextWorksAsTypingOverASelection) {
    SilentOperator op;
    ProbeDialog dialog(kIddConfigLan, op);
    int changes = 0;
    dialog.MapNotification(kIdPortNumber, Notification::EditChange, [&] { ++changes; });
    dialog.Create();
    dialog.SetControlText(kIdPortNumber, "9100");
    // Start 1 and length 2 pick out "10" in "9100", so the result is "9" + "55" + "0".
    dialog.ReplaceControlText(kIdPortNumber, 1, 2, "55");
    EXPECT_EQ(dialog.ControlText(kIdPortNumber), "9550");
    // One change for the text set first and one for the replacement: the removal and the insertion
    // are not told separately.
    EXPECT_EQ(changes, 2);
    dialog.ReplaceControlText(kIdPortNumber, 9, 0, "1");  // beyond the text: nothing
    dialog.ReplaceControlText(kIdPortNumber, -1, 0, "1");
    dialog.ReplaceControlText(kIdPortNumber, 0, -1, "1");
    EXPECT_EQ(dialog.ControlText(kIdPortNumber), "9550");
    // The three refused calls must not report a change either, so the count stays at 2.
    EXPECT_EQ(changes, 2);
    // The edit's limit holds as it does for typing.
    dialog.SetTextLimit(kIdPortNumber, 5);
    // The text has four characters and the limit is five, so of "123" only the "1" still fits at
    // the end.
    dialog.ReplaceControlText(kIdPortNumber, 4, 0, "123");
    EXPECT_EQ(dialog.ControlText(kIdPortNumber), "95501");
}

TEST(Win32DialogWindowTest, TheWaitCursorStandsWhileAsked) {
    SilentOperator op;
    ProbeDialog dialog(kIddMainDialog, op);
    dialog.Create();
    HWND window = WindowOf(dialog);
    // Asks as the system does when the mouse moves over the client area: the hit code is in the
    // low word and the mouse message in the high word. A result of TRUE means the dialog has set
    // the cursor itself.
    const auto setCursor = [&] {
        return SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                            MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    };
    dialog.SetWaitCursor(true);
    EXPECT_EQ(setCursor(), TRUE);
    // System cursors are shared, so loading the same one again gives the same handle and the two
    // can be compared directly.
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
    dialog.SetWaitCursor(false);
    // With the wait over, the dialog no longer claims the message, which leaves the choice of
    // cursor to the default handling.
    EXPECT_EQ(setCursor(), FALSE);
}

TEST(Win32DialogWindowTest, DropDownListsKeepTheirItemsAndReportTheOperatorsChoice) {
    SilentOperator op;
    ProbeDialog dialog(kIddMainDialog, op);
    int chosen = 0;
    dialog.MapNotification(kIdDevice, Notification::SelectionChange, [&] { ++chosen; });
    dialog.Create();
    // The items come from the template's text; nothing has been added by the test at this point.
    ASSERT_EQ(dialog.ItemCount(kIdDevice), 6);
    EXPECT_EQ(dialog.SelectedItem(kIdDevice), -1);
    dialog.SelectItem(kIdDevice, 1);
    EXPECT_EQ(dialog.SelectedItem(kIdDevice), 1);
    EXPECT_EQ(dialog.ControlText(kIdDevice), "LAN");
    EXPECT_EQ(chosen, 0);  // the program's choice is not the operator's
    dialog.SelectItem(kIdDevice, 5);
    EXPECT_EQ(dialog.ControlText(kIdDevice), "FILE");
    // An index beyond the six items clears the selection; it neither keeps item 5 nor moves to the
    // last one.
    dialog.SelectItem(kIdDevice, 9);
    EXPECT_EQ(dialog.SelectedItem(kIdDevice), -1);

    dialog.AddItem(kIdPrinter, "LX-200");
    dialog.AddItem(kIdPrinter, "AX-10");
    EXPECT_EQ(dialog.ItemCount(kIdPrinter), 2);
    dialog.SelectItem(kIdPrinter, 0);
    // The list is cleared while its first item is selected, to show that the selection goes with
    // the items.
    dialog.ClearItems(kIdPrinter);
    EXPECT_EQ(dialog.ItemCount(kIdPrinter), 0);
    EXPECT_EQ(dialog.SelectedItem(kIdPrinter), -1);

    // The operator's choice arrives as the list's selection change.
    SendMessageW(WindowOf(dialog), WM_COMMAND, MAKEWPARAM(kIdDevice, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(ControlWindow(dialog, kIdDevice)));
    // The count is still 1, so none of the SelectItem calls above was reported, only the message
    // sent by hand.
    EXPECT_EQ(chosen, 1);
}

// Gives each list test a fresh dialog whose file list already has its two columns, since the list
// takes no rows without one.
class ListViewTest : public testing::Test {
  protected:
    void SetUp() override {
        dialog.Create();
        // The widths matter to the click test: the first column spans 0 to 120 and the second 120
        // to 180, in pixels from the row's left edge.
        dialog.InsertColumn(kIdFileList, 0, "File Name", 120);
        dialog.InsertColumn(kIdFileList, 1, "Size", 60);
    }
    // The first column from the top.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (int row = 0; row < dialog.RowCount(kIdFileList); ++row) {
            rows.push_back(dialog.CellText(kIdFileList, row, 0));
        }
        return rows;
    }
    // Must be declared before the dialog, which is constructed with it. Members are built in this
    // order and destroyed in reverse, so the operator outlives the dialog.
    SilentOperator op;
    ProbeDialog dialog{kIddSelectFiles, op};
};

TEST_F(ListViewTest, RowsAreSortedByTheFirstColumnIgnoringCase) {
    HWND list = ControlWindow(dialog, kIdFileList);
    // A list view keeps these extended styles to itself; they are read with its own message and
    // are not part of the window's extended style.
    const auto extended = SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    EXPECT_NE(extended & LVS_EX_GRIDLINES, 0);
    EXPECT_NE(extended & LVS_EX_FULLROWSELECT, 0);
    EXPECT_NE(GetWindowLongPtrW(list, GWL_STYLE) & LVS_SINGLESEL, 0);

    // Traced row by row: "b.ttf" is alone, "A.ttf" goes before it, "c.ttf" goes last, "a.ttf" goes
    // behind its equal "A.ttf", and "B.TTF" goes behind "b.ttf".
    for (const char* name : {"b.ttf", "A.ttf", "c.ttf", "a.ttf", "B.TTF"}) {
        dialog.InsertRow(kIdFileList, name);
    }
    // Equal names ignoring case keep the order they came in.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"A.ttf", "a.ttf", "b.ttf", "B.TTF", "c.ttf"}));
    // InsertRow returns the index where the row ended up. Five rows stand before this one, so it
    // is 5.
    EXPECT_EQ(dialog.InsertRow(kIdFileList, "Ä.ttf"), 5);  // after the ASCII letters
    // Row 2 is "b.ttf" here; its size cell is followed through the deletion further down.
    dialog.SetCellText(kIdFileList, 2, 1, "12 KB");
    EXPECT_EQ(dialog.CellText(kIdFileList, 2, 1), "12 KB");
    // A column or a row that does not exist reads as empty text.
    EXPECT_EQ(dialog.CellText(kIdFileList, 2, 7), "");
    EXPECT_EQ(dialog.CellText(kIdFileList, 99, 0), "");
    // Sorting treats "b.ttf" in row 2 as equal to this name, but the search passes over it and
    // finds row 3.
    EXPECT_EQ(dialog.FindRow(kIdFileList, "B.TTF"), 3);
    EXPECT_EQ(dialog.FindRow(kIdFileList, "b.TTF"), -1);  // finding is exact
    dialog.DeleteRow(kIdFileList, 0);
    // There is no row 42, so the call does nothing: of six rows only the one deleted before it is
    // gone, which leaves five.
    dialog.DeleteRow(kIdFileList, 42);
    EXPECT_EQ(dialog.RowCount(kIdFileList), 5);
    EXPECT_EQ(dialog.CellText(kIdFileList, 1, 1), "12 KB");  // the row moved up whole
    dialog.DeleteAllRows(kIdFileList);
    EXPECT_EQ(dialog.RowCount(kIdFileList), 0);
}

TEST_F(ListViewTest, ARowWhoseTextIsLongerThanAnyBufferReadsWhole) {
    // A list view cuts an item's text to the buffer it is given without reporting an error, so
    // 1000 characters come back whole only if the reading allows for their length.
    const std::string longName(1000, 'x');
    dialog.InsertRow(kIdFileList, longName);
    EXPECT_EQ(dialog.CellText(kIdFileList, 0, 0), longName);
}

TEST(Win32ListViewWithoutColumnsTest, TakesNoRows) {
    SilentOperator op;
    ProbeDialog dialog(kIddSelectFiles, op);
    // With no column in place InsertRow answers -1, which is no valid row index, and the count
    // below shows that nothing was added.
    EXPECT_EQ(dialog.InsertRow(kIdFileList, "a.ttf"), -1);
    EXPECT_EQ(dialog.RowCount(kIdFileList), 0);
}

TEST_F(ListViewTest, SelectionClicksAndKeys) {
    for (const char* name : {"a.ttf", "b.ttf", "c.ttf"}) {
        dialog.InsertRow(kIdFileList, name);
    }
    EXPECT_EQ(dialog.SelectedRow(kIdFileList), -1);
    dialog.SelectRow(kIdFileList, 1);
    EXPECT_EQ(dialog.SelectedRow(kIdFileList), 1);
    dialog.SelectRow(kIdFileList, 2);
    EXPECT_EQ(dialog.SelectedRow(kIdFileList), 2);
    dialog.SelectRow(kIdFileList, -1);
    EXPECT_EQ(dialog.SelectedRow(kIdFileList), -1);

    // A click tells the row it hit, whichever column; beside the rows it hit none.
    std::vector<int> clicked;
    // The clicked row is read inside the handler, while the click is being reported.
    dialog.MapNotification(kIdFileList, Notification::Click,
                           [&] { clicked.push_back(dialog.ClickedRow()); });
    HWND list = ControlWindow(dialog, kIdFileList);
    // Sends the click notification as the list view would. The item is left at -1, so the dialog
    // can learn the row only from the point, by asking the list what lies there.
    const auto click = [&](POINT at) {
        NMITEMACTIVATE notice{};
        notice.hdr.hwndFrom = list;
        notice.hdr.idFrom = kIdFileList;
        notice.hdr.code = NM_CLICK;
        notice.iItem = -1;
        notice.ptAction = at;
        SendMessageW(WindowOf(dialog), WM_NOTIFY, kIdFileList, reinterpret_cast<LPARAM>(&notice));
    };
    RECT row1{};
    // The message takes its request through the same rectangle it fills: left says on input which
    // part of the row is wanted, here the whole row across its columns.
    row1.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row1));
    // 150 pixels from the row's left edge is past the first column's 120, and the height is the
    // middle of row 1.
    click({row1.left + 150, (row1.top + row1.bottom) / 2});  // in the second column
    RECT client{};
    GetClientRect(list, &client);
    // Three pixels above the bottom edge lies below the three short rows, so the expected row is
    // -1.
    click({5, client.bottom - 3});
    EXPECT_EQ(clicked, (std::vector<int>{1, -1}));

    // A key that moves the selection tells so once the list has moved it; one that does not,
    // does not.
    std::vector<int> keyed;
    dialog.MapNotification(kIdFileList, Notification::KeySelect,
                           [&] { keyed.push_back(dialog.SelectedRow(kIdFileList)); });
    // Selecting by program does not count as a key: the list of reports below starts with the
    // key's own row 1 and holds no 0.
    dialog.SelectRow(kIdFileList, 0);
    // The list view announces a key before acting on it, so a report made at once would still read
    // row 0. The pump lets the report arrive after the move, when row 1 is selected.
    SendMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
    PumpPending();
    EXPECT_EQ(keyed, (std::vector<int>{1}));
    // Shift alone moves nothing, so no second entry may appear.
    SendMessageW(list, WM_KEYDOWN, VK_SHIFT, 0);
    PumpPending();
    EXPECT_EQ(keyed, (std::vector<int>{1}));
}

// Once for each change of the selected row, by the program at once, by the operator once the
// list has settled (it deselects the old row before it selects the new one).
TEST_F(ListViewTest, EachChangeOfTheSelectedRowIsToldOnce) {
    for (const char* name : {"a.ttf", "b.ttf", "c.ttf"}) {
        dialog.InsertRow(kIdFileList, name);
    }
    std::vector<int> told;
    dialog.MapNotification(kIdFileList, Notification::RowSelectionChange,
                           [&] { told.push_back(dialog.SelectedRow(kIdFileList)); });
    dialog.SelectRow(kIdFileList, 1);
    // Checked before any pumping, because a change made by the program must be told within the
    // call itself.
    EXPECT_EQ(told, (std::vector<int>{1}));
    // Pumping here would bring out a second, delayed report of the same change, if one were
    // queued.
    PumpPending();
    // Row 1 is selected already, so this is no change and nothing is told.
    dialog.SelectRow(kIdFileList, 1);
    PumpPending();
    EXPECT_EQ(told, (std::vector<int>{1}));
    // The list goes from row 1 to none and then to row 2, but only the settled state is told: a
    // single 2, without a -1 before it.
    SendMessageW(ControlWindow(dialog, kIdFileList), WM_KEYDOWN, VK_DOWN, 0);
    PumpPending();
    EXPECT_EQ(told, (std::vector<int>{1, 2}));
    // Row 2 is the selected one, so deleting it leaves no selection, and that counts as a change
    // to -1.
    dialog.DeleteRow(kIdFileList, 2);
    PumpPending();
    EXPECT_EQ(told, (std::vector<int>{1, 2, -1}));
}

TEST(Win32DialogWindowTest, TheAddressControlHoldsFourFields) {
    SilentOperator op;
    ProbeDialog dialog(kIddConfigLan, op);
    dialog.Create();
    HWND fields = ControlWindow(dialog, kIdIpAddress);
    wchar_t className[64] = {};
    GetClassNameW(fields, className, 64);
    EXPECT_EQ(std::wstring(className), WC_IPADDRESSW);
    // A new control has all four fields blank, which is not the same as four zeros.
    EXPECT_EQ(dialog.FilledFields(kIdIpAddress), 0);
    dialog.SetAddress(kIdIpAddress, 0x7F000001);  // 127.0.0.1
    EXPECT_EQ(dialog.Address(kIdIpAddress), 0x7F000001u);
    EXPECT_EQ(dialog.FilledFields(kIdIpAddress), 4);
    // The first field is the highest byte. Here it is 0xC0, so the top bit is set, and the value
    // must come back unsigned.
    dialog.SetAddress(kIdIpAddress, 0xC0A80A01);
    EXPECT_EQ(dialog.Address(kIdIpAddress), 0xC0A80A01u);
    SendMessageW(fields, IPM_CLEARADDRESS, 0, 0);
    EXPECT_EQ(dialog.FilledFields(kIdIpAddress), 0);
    // Blank fields read as 0, just as four zeros would; FilledFields, with 0 against 4, tells the
    // two apart.
    EXPECT_EQ(dialog.Address(kIdIpAddress), 0u);
}

TEST(Win32DialogWindowTest, MenusGreyByCommandAndByPosition) {
    SilentOperator op;
    ProbeDialog dialog(kIddMainDialog, op);
    std::vector<int> chosen;
    for (const int command : {kCmdFileOpen, kCmdSelectFiles, kCmdChangeBlocks, kCmdAbout}) {
        // The command is captured by value because the loop variable is gone by the time the
        // handler runs, while the list of choices is shared by reference.
        dialog.MapCommand(command, [&chosen, command] { chosen.push_back(command); });
    }
    dialog.Create();
    HMENU bar = GetMenu(WindowOf(dialog));
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(dialog.MenuPopupCount(), 3);
    wchar_t text[64] = {};
    // A popup in the bar has no command identifier, so it is named by its place, counted from 0.
    // Items inside a popup are found by command, as below, and the search goes through the popups.
    GetMenuStringW(bar, 1, text, 64, MF_BYPOSITION);
    EXPECT_EQ(Narrow(text), "&Tool");
    GetMenuStringW(bar, kCmdChangeBlocks, text, 64, MF_BYCOMMAND);
    EXPECT_EQ(Narrow(text), "&Change Blocks...");

    EXPECT_TRUE(dialog.IsMenuCommandEnabled(kCmdSelectFiles));
    dialog.EnableMenuCommand(kCmdSelectFiles, false);
    dialog.RedrawMenu();
    EXPECT_FALSE(dialog.IsMenuCommandEnabled(kCmdSelectFiles));
    EXPECT_TRUE(dialog.IsMenuCommandEnabled(kCmdChangeBlocks));
    // The handler is mapped, but the item is grey, so the choice is dropped and only the next one
    // arrives.
    dialog.ChooseMenuCommand(kCmdSelectFiles);
    dialog.ChooseMenuCommand(kCmdChangeBlocks);
    EXPECT_EQ(chosen, (std::vector<int>{kCmdChangeBlocks}));

    // A greyed popup hides its items; the others stay.
    dialog.EnableMenuPopup(1, false);
    EXPECT_FALSE(dialog.IsMenuPopupEnabled(1));
    EXPECT_TRUE(dialog.IsMenuPopupEnabled(0));
    // The bar has popups 0 to 2; a position beyond them answers false.
    EXPECT_FALSE(dialog.IsMenuPopupEnabled(3));
    // The item itself is still enabled; it is its popup at position 1 that blocks it. The About
    // command lies in another popup and goes through.
    dialog.ChooseMenuCommand(kCmdChangeBlocks);
    dialog.ChooseMenuCommand(kCmdAbout);
    EXPECT_EQ(chosen, (std::vector<int>{kCmdChangeBlocks, kCmdAbout}));
    dialog.EnableMenuPopup(1, true);
    dialog.EnableMenuCommand(kCmdSelectFiles, true);
    // The menu item's own message, as the window system sends it.
    SendMessageW(WindowOf(dialog), WM_COMMAND, MAKEWPARAM(kCmdSelectFiles, 0), 0);
    EXPECT_EQ(chosen, (std::vector<int>{kCmdChangeBlocks, kCmdAbout, kCmdSelectFiles}));

    // A dialog without a menu has none, and its client area is still the template's.
    ProbeDialog about(kIddAboutBox, op);
    EXPECT_EQ(about.MenuPopupCount(), 0);
    EXPECT_FALSE(about.IsMenuCommandEnabled(kCmdAbout));
    RECT client{};
    // Measured on the main dialog, since its menu bar takes height of its own, which must be added
    // to the window and not taken from the client area.
    GetClientRect(WindowOf(dialog), &client);
    RECT size{0, 0, dialog.Template().width, dialog.Template().height};
    MapDialogRect(WindowOf(dialog), &size);
    EXPECT_EQ(client.bottom, size.bottom);
}

TEST(Win32DialogWindowTest, TimersFireByIdentifierUntilKilledOrEnded) {
    SilentOperator op;
    ProbeDialog dialog(kIddAboutBox, op);
    dialog.Create();
    dialog.SetTimer(7, 10);
    dialog.SetTimer(9, 10);
    EXPECT_TRUE(dialog.IsTimerSet(7));
    // Two firings of timer 7 show that it repeats, and one of timer 9 that both run side by side.
    // Five seconds is only the upper limit; the pump returns as soon as the counts are reached.
    ASSERT_TRUE(PumpUntil(
        [&] {
            return std::count(dialog.ticks.begin(), dialog.ticks.end(), 7) >= 2 &&
                   std::count(dialog.ticks.begin(), dialog.ticks.end(), 9) >= 1;
        },
        std::chrono::seconds(5)));
    dialog.KillTimer(7);
    EXPECT_FALSE(dialog.IsTimerSet(7));
    // Cleared after the timer is killed, so that only firings from here on are counted.
    dialog.ticks.clear();
    // The condition never holds, so this pumps for the full 100 ms, long enough for a 10 ms timer
    // to fire several times.
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(std::count(dialog.ticks.begin(), dialog.ticks.end(), 7), 0);
    // Timer 9 must still fire, which shows that killing one timer leaves the other alone.
    EXPECT_GT(std::count(dialog.ticks.begin(), dialog.ticks.end(), 9), 0);
    // Timer 9 is never killed by name; ending the dialog has to stop it.
    dialog.EndDialog(kIdOk);
    EXPECT_FALSE(dialog.IsTimerSet(9));
    dialog.ticks.clear();
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(dialog.ticks.empty());
}

TEST(Win32DialogWindowTest, EnterPressesTheDefaultButtonAndEscapeCancels) {
    SilentOperator op;
    {
        // The About box: OK is its default button.
        ProbeDialog about(kIddAboutBox, op);
        about.Create();
        PressKey(about, WindowOf(about), VK_RETURN);
        EXPECT_EQ(about.commands, (std::vector<int>{kIdOk}));
        EXPECT_TRUE(about.IsEnded());
        EXPECT_EQ(about.Result(), kIdOk);
    }
    {
        // The main dialog has no default button: Enter is command 1; Escape is command 2, as
        // is its close box.
        ProbeDialog main(kIddMainDialog, op);
        std::vector<int> seen;
        // The mapped handlers only record, so the same dialog can take all three inputs in turn.
        main.MapCommand(kIdOk, [&] { seen.push_back(kIdOk); });
        main.MapCommand(kIdCancel, [&] { seen.push_back(kIdCancel); });
        main.Create();
        PressKey(main, ControlWindow(main, kIdFileName), VK_RETURN);
        PressKey(main, ControlWindow(main, kIdFileName), VK_ESCAPE);
        // The close box arrives as WM_CLOSE and must lead to the same Cancel command as Escape,
        // hence the second kIdCancel below.
        SendMessageW(WindowOf(main), WM_CLOSE, 0, 0);
        EXPECT_EQ(seen, (std::vector<int>{kIdOk, kIdCancel, kIdCancel}));
    }
    {
        ProbeDialog lan(kIddConfigLan, op);
        lan.Create();
        // The key is aimed at an edit field, but the dialog manager takes Escape before the field
        // sees it.
        PressKey(lan, ControlWindow(lan, kIdPortNumber), VK_ESCAPE);
        EXPECT_EQ(lan.commands, (std::vector<int>{kIdCancel}));
        EXPECT_EQ(lan.Result(), kIdCancel);
    }
}

TEST(Win32DialogWindowTest, WarningTextIsDarkRed) {
    SilentOperator op;
    ProbeDialog dialog(kIddSelectFiles, op);
    dialog.Create();
    HWND label = ControlWindow(dialog, kIdBlockWarning);
    HDC dc = GetDC(label);
    // Asks the dialog for the label's colour as a static control does before painting: the parent
    // sets the text colour on the device context it is handed. The colour is set to RGB(1, 2, 3)
    // first, so a colour left by an earlier call cannot pass for a new answer.
    const auto colourOf = [&] {
        SetTextColor(dc, RGB(1, 2, 3));
        SendMessageW(WindowOf(dialog), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(label));
        return GetTextColor(dc);
    };
    const COLORREF usual = colourOf();  // the system's
    EXPECT_NE(usual, RGB(0x80, 0, 0));
    dialog.SetWarningText(kIdBlockWarning, true);
    EXPECT_EQ(colourOf(), RGB(0x80, 0, 0));
    dialog.SetWarningText(kIdBlockWarning, false);
    // Turning the warning off has to bring back the very colour measured before it was turned on.
    EXPECT_EQ(colourOf(), usual);
    ReleaseDC(label, dc);
}

TEST(Win32DialogWindowTest, APictureFillsItsLabelAndAnEmptyOneClearsIt) {
    SilentOperator op;
    ProbeDialog dialog(kIddSelectFiles, op);
    dialog.Create();
    const PixelSize size = dialog.ControlSize(kIdFontPreview);
    ASSERT_GT(size.width, 0);
    ASSERT_GT(size.height, 0);
    GrayBitmap picture;
    picture.width = size.width + 40;  // wider than the label: cut at its edge
    // Half the label's height, so the picture is too small in one direction and too large in the
    // other.
    picture.height = size.height / 2;
    // One level for each pixel, so the count must be width times height.
    picture.ink.assign(static_cast<std::size_t>(picture.width * picture.height), 255);
    HWND label = ControlWindow(dialog, kIdFontPreview);
    for (int round = 0; round < 2; ++round) {  // a second picture replaces the first
        dialog.SetPicture(kIdFontPreview, picture);
        EXPECT_EQ(GetWindowLongPtrW(label, GWL_STYLE) & SS_TYPEMASK, SS_BITMAP);
        // The message lends the bitmap that the label currently holds, so it is only looked at
        // here and not deleted.
        const auto shown =
            reinterpret_cast<HBITMAP>(SendMessageW(label, STM_GETIMAGE, IMAGE_BITMAP, 0));
        ASSERT_NE(shown, nullptr);
        BITMAP info{};
        GetObjectW(shown, sizeof(info), &info);
        // The bitmap is made to the label's size and not the picture's: the 40 extra columns are
        // gone and the missing half of the height is filled up.
        EXPECT_EQ(info.bmWidth, size.width);
        EXPECT_EQ(info.bmHeight, size.height);
        // A static control with SS_BITMAP takes on the size of its image, so a bitmap of any other
        // size would change the label and the room for the next picture.
        EXPECT_EQ(dialog.ControlSize(kIdFontPreview).width, size.width);
        EXPECT_EQ(dialog.ControlSize(kIdFontPreview).height, size.height);
    }
    dialog.SetPicture(kIdFontPreview, GrayBitmap{});
    EXPECT_EQ(SendMessageW(label, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
    // Clearing also turns the label back from a bitmap into a left-aligned text label.
    EXPECT_EQ(GetWindowLongPtrW(label, GWL_STYLE) & SS_TYPEMASK, SS_LEFT);
    // A picture whose levels are fewer than its size says is refused, not read past its end.
    GrayBitmap broken;
    broken.width = 10;
    broken.height = 10;
    // 10 by 10 pixels need 100 levels and only 5 are given.
    broken.ink.assign(5, 255);
    dialog.SetPicture(kIdFontPreview, broken);
    EXPECT_EQ(SendMessageW(label, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
}

// The modal run: shown with its owner disabled, its timers fire, it ends, the owner comes back.
TEST(Win32DialogWindowTest, AModalRunShowsTheDialogOverItsDisabledOwnerUntilItEnds) {
    SilentOperator op;
    ProbeDialog owner(kIddMainDialog, op);
    owner.Create();
    // Shown without being activated, so that there is a visible owner for the modal run to
    // disable.
    ShowWindow(WindowOf(owner), SW_SHOWNA);
    ProbeDialog child(kIddConfigLan, op, &owner);
    // The owner is tied to the window before any modal run starts.
    EXPECT_EQ(GetWindow(WindowOf(child), GW_OWNER), WindowOf(owner));
    bool ownerWasDisabled = false;
    bool childWasShown = false;
    // RunModal does not return until the dialog ends, so the test needs a timer to act during the
    // run.
    child.onInit = [&] { child.SetTimer(1, 20); };
    // Both states are noted here, during the run, because the owner is enabled and the dialog
    // hidden again by the time RunModal returns. EndDialog is what lets the run finish.
    child.onTimer = [&](int) {
        ownerWasDisabled = IsWindowEnabled(WindowOf(owner)) == FALSE;
        childWasShown = child.IsVisible();
        child.EndDialog(kIdOk);
    };
    EXPECT_EQ(op.RunModal(child), kIdOk);
    EXPECT_TRUE(ownerWasDisabled);
    EXPECT_TRUE(childWasShown);
    EXPECT_FALSE(child.IsVisible());
    EXPECT_TRUE(IsWindowEnabled(WindowOf(owner)));

    // A dialog that ends in its own initialisation is never shown.
    ProbeDialog quick(kIddAboutBox, op, &owner);
    quick.onInit = [&] { quick.EndDialog(kIdCancel); };
    EXPECT_EQ(op.RunModal(quick), kIdCancel);
    // The owner must be usable after this short path as well, where the dialog ended before its
    // loop had anything to do.
    EXPECT_TRUE(IsWindowEnabled(WindowOf(owner)));
}

// What the operator sees in a box of this process captioned "Glyphon": the texts of its
// controls. The box is answered with `button` once seen.
std::vector<std::string> AnswerBox(int button) {
    std::vector<std::string> texts;
    // 100 tries with 50 ms between them: the search gives up after about five seconds.
    for (int tries = 0; tries < 100; ++tries) {
        // "#32770" is the window class of the system's dialogs, message boxes included.
        HWND box = FindWindowW(L"#32770", L"Glyphon");
        DWORD process = 0;
        // A box of another process may bear the same caption. The comma expression first has the
        // process filled in and then compares it; if it is not this one, the search goes on.
        if (box != nullptr && IsWindowVisible(box) &&
            (GetWindowThreadProcessId(box, &process), process == GetCurrentProcessId())) {
            Sleep(100);
            for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
                 child = GetWindow(child, GW_HWNDNEXT)) {
                // The box belongs to another thread, so reading a control's text sends it a
                // message; this works because that thread is handling messages in the box's own
                // loop.
                wchar_t text[512] = {};
                GetWindowTextW(child, text, 512);
                if (text[0] != L'\0') {
                    texts.push_back(Narrow(text));
                }
            }
            // Posted and not sent, so this thread goes on without waiting for the box to act on
            // the press.
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
            return texts;
        }
        Sleep(50);
    }
    // No box was seen in time, so the list is empty and the caller's search for the message text
    // fails.
    return texts;
}

// Compares whole texts, so a message that is cut or altered on the screen does not count as found.
bool Holds(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The system's boxes: the text exact under the caption "Glyphon", the answer as pressed, and
// the details behind a "Show Details..." switch of their own.
TEST(Win32OperatorTest, MessageBoxesShowTheTextExactAndAnswerAsPressed) {
    struct Case {
        MessageButtons buttons;
        std::string details;
        int pressed;
        MessageAnswer answer;
    };
    const Case cases[] = {
        {MessageButtons::Ok, "", IDOK, MessageAnswer::Ok},
        {MessageButtons::OkCancel, "", IDCANCEL, MessageAnswer::Cancel},
        {MessageButtons::OkCancel, "", IDOK, MessageAnswer::Ok},
        {MessageButtons::Ok, "the port is held by another program", IDOK, MessageAnswer::Ok},
        {MessageButtons::OkCancel, "cause", IDCANCEL, MessageAnswer::Cancel},
    };
    // The line break has to survive too: the text is looked for as one control's whole text.
    const std::string text = "Make sure the printer is ready.\nAre you sure to start downloading?";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.details + " " + std::to_string(c.pressed));
        std::vector<std::string> seen;
        // Started before the box is opened, because ShowMessage holds this thread until someone
        // answers.
        std::thread operatorAtTheScreen([&] { seen = AnswerBox(c.pressed); });
        const MessageAnswer answer = SystemOperator().ShowMessage(
            nullptr, text, MessageIcon::Question, c.buttons, c.details);
        // The other thread writes the list of texts, so it may be read only after the join.
        operatorAtTheScreen.join();
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(Holds(seen, text));
        // The switch must appear when there are details and be absent when there are none.
        EXPECT_EQ(Holds(seen, "Show Details..."), !c.details.empty());
    }
}

TEST(Win32FileFilterTest, PairsBecomeNulSeparated) {
    using namespace std::string_literals;
    // Each bar becomes a NUL, and the closing pair gives the double NUL that ends the list. The
    // literals need the s suffix: it keeps the embedded NULs, where a plain wide string would end
    // at the first one.
    EXPECT_EQ(CommonDialogFilter("Download Files (*.zef)|*.zef||"),
              L"Download Files (*.zef)\0*.zef\0\0"s);
    EXPECT_EQ(CommonDialogFilter("Fonts (*.ttf)|*.ttf;*.ttc|All Files (*.*)|*.*||"),
              L"Fonts (*.ttf)\0*.ttf;*.ttc\0All Files (*.*)\0*.*\0\0"s);
    // An empty filter gives a single NUL.
    EXPECT_EQ(CommonDialogFilter(""), L"\0"s);
    // Without the closing bars the result still ends in two NULs, so the common dialog finds the
    // end of the list.
    EXPECT_EQ(CommonDialogFilter("Schriften (*.ttf)|*.ttf"), L"Schriften (*.ttf)\0*.ttf\0\0"s);
}

TEST(Win32AppIconTest, BothSizesReadWithTransparency) {
    for (const int size : {16, 32}) {
        const IconImage image = AppIconImage(size);
        ASSERT_EQ(image.size, size);
        // Asserted and not just expected, because the first pixel is read next and there has to be
        // one.
        ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(size * size));
        // The top byte of a pixel is its alpha: 0 is fully transparent and 0xFF, counted below,
        // fully opaque.
        EXPECT_EQ(image.pixels.front() >> 24, 0u);  // the corner is transparent
        EXPECT_NE(std::count_if(image.pixels.begin(), image.pixels.end(),
                                [](uint32_t pixel) { return (pixel >> 24) == 0xFF; }),
                  0);
    }
    // A size for which there is no icon gives an image of size 0, not a scaled one.
    EXPECT_EQ(AppIconImage(48).size, 0);
}

}  // namespace
}  // namespace glyphon::test
