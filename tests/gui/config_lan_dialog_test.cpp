// SPDX-License-Identifier: Apache-2.0
// The network configuration dialog: the endpoint it opens with, the port field's rules as the
// operator types and leaves it, and the endpoint that OK forms or Cancel leaves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <vector>

#include "app/app_settings.h"
#include "app/config_lan_dlg.h"
#include "app/network_endpoint.h"
#include "gui/gui_test_support.h"
#include "ui/qt/ip_address_edit.h"

namespace glyphon::test {
namespace {

// Types each character into whatever has the focus then, as a keyboard does.
void TypeAtFocus(const QString& text) {
    for (const QChar c : text) {
        TypeText(QApplication::focusWidget(), QString(c));
    }
}

class ConfigLanTest : public ::testing::Test {
  protected:
    CConfigLANDlg& OpenDialog(const std::string& endpoint) {
        settings.networkEndpoint = endpoint;
        lan = std::make_unique<CConfigLANDlg>(settings, op);
        lan->Create();
        ShowActive(*lan);
        return *lan;
    }
    QLineEdit* Port() const { return QtControlAs<QLineEdit>(*lan, kIdPortNumber); }
    QLineEdit* Field(int i) const {
        return QtControlAs<IpAddressEdit>(*lan, kIdIpAddress)->Field(i);
    }

    AppSettings settings;
    ScriptedOperator op;
    std::unique_ptr<CConfigLANDlg> lan;
};

TEST_F(ConfigLanTest, ShowsTheEndpointItOpensWith) {
    // A fresh start's endpoint (the dialog only shows it; nothing connects).
    const EndpointParts start = SplitEndpoint(DefaultNetworkEndpoint());
    OpenDialog(DefaultNetworkEndpoint());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Field(i)->text().toInt(), start.address[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(Port()->text().toStdString(), start.port);

    OpenDialog("10.1.2.3,");
    EXPECT_EQ(lan->ControlText(kIdIpAddress), "10.1.2.3");
    EXPECT_EQ(Port()->text(), "");
    EXPECT_EQ(Port()->maxLength(), 5);
}

TEST_F(ConfigLanTest, TypedNonDigitsAreDeleted) {
    OpenDialog("127.0.0.1,");
    Port()->setFocus();
    TypeText(Port(), "8a0");
    EXPECT_EQ(Port()->text(), "80");
    // A paste of several at once loses every one of them.
    Port()->setText("1-2x3");
    EXPECT_EQ(Port()->text(), "123");
}

TEST_F(ConfigLanTest, LeavingThePortFieldNormalisesIt) {
    struct Case {
        const char* typed;
        const char* shown;
    };
    for (const Case& c : {Case{"00080", "80"}, Case{"000", "0"}, Case{"", "0"},
                          Case{"70000", "65535"}, Case{"65535", "65535"}, Case{"8000", "8000"}}) {
        SCOPED_TRACE(c.typed);
        OpenDialog("127.0.0.1,1");
        Port()->setFocus();
        Port()->clear();
        TypeText(Port(), c.typed);
        Field(0)->setFocus();  // the focus moves on
        QApplication::processEvents();
        EXPECT_EQ(Port()->text(), c.shown);
    }
}

TEST_F(ConfigLanTest, OkByMouseAppliesTheLeaveRuleButEnterTakesTheTextAsTyped) {
    OpenDialog("127.0.0.1,8000");
    Port()->setFocus();
    Port()->clear();
    TypeText(Port(), "00080");
    Click(QtControl(*lan, kIdOk));
    EXPECT_TRUE(lan->IsEnded());
    EXPECT_EQ(lan->Result(), kIdOk);
    EXPECT_EQ(settings.networkEndpoint, "127.0.0.1,80");

    for (const char* typed : {"00080", "70000", ""}) {
        SCOPED_TRACE(typed);
        OpenDialog("127.0.0.1,8000");
        Port()->setFocus();
        Port()->clear();
        TypeText(Port(), typed);
        PressKey(Port(), Qt::Key_Return);
        EXPECT_EQ(lan->Result(), kIdOk);
        EXPECT_EQ(settings.networkEndpoint, std::string("127.0.0.1,") + typed);
    }
}

TEST_F(ConfigLanTest, OkFormsTheAddressFromTheFieldsAndCancelLeavesIt) {
    OpenDialog("127.0.0.1,9100");
    Field(0)->setFocus();
    Field(0)->selectAll();
    TypeText(Field(0), "10");
    Field(3)->clear();  // a blank field counts as 0
    lan->SendCommand(kIdOk);
    EXPECT_EQ(settings.networkEndpoint, "10.0.0.0,9100");

    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        OpenDialog("127.0.0.1,9100");
        Port()->setFocus();
        TypeText(Port(), "5");
        Field(1)->setText("99");
        if (way == 0) {
            Click(QtControl(*lan, kIdCancel));
        } else if (way == 1) {
            PressKey(Port(), Qt::Key_Escape);
        } else {
            QtWindowOf(*lan)->close();
        }
        EXPECT_TRUE(lan->IsEnded());
        EXPECT_EQ(lan->Result(), kIdCancel);
        EXPECT_EQ(settings.networkEndpoint, "127.0.0.1,9100");
    }
}

TEST_F(ConfigLanTest, TypingAnAddressOverTheShownOneReplacesIt) {
    struct Case {
        const char* typed;
        const char* shown;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"192.168.1.20", "192.168.1.20", {}},
        // A third digit moves on; the dot typed next is taken as that move, not a second one.
        {"10.200.3.4", "10.200.3.4", {}},
        {"1.2.3.4", "1.2.3.4", {}},
        // Above 255: corrected to 255 without a box, and the rest of the typing goes on.
        {"256.1.1.1", "255.1.1.1", {}},
        {"999888777666", "255.255.255.255", {}},
        {"3001.2.3", "255.1.2.3", {}},
        // Without dots, three digits at a time.
        {"010020030040", "010.020.030.040", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        op.messages.clear();
        OpenDialog("127.0.0.1,9100");
        // The dialog opens in the first address field, its text selected.
        ASSERT_EQ(QApplication::focusWidget(), Field(0));
        EXPECT_EQ(Field(0)->selectedText(), "127");
        TypeAtFocus(c.typed);
        EXPECT_EQ(lan->ControlText(kIdIpAddress), c.shown);
        EXPECT_EQ(op.MessageTexts(), c.messages);
        for (const ShownMessage& message : op.messages) {
            EXPECT_EQ(message.owner, lan.get());
            EXPECT_EQ(message.icon, MessageIcon::Error);
        }
    }
}

// A value above 255 typed into the middle of a field is corrected where it stands.
TEST_F(ConfigLanTest, ACorrectedValueInTheMiddleOfAFieldKeepsTheFocusThere) {
    OpenDialog("127.0.0.1,9100");
    TypeText(Field(0), "10.");
    TypeText(Field(1), "99");
    Field(1)->setCursorPosition(0);
    TypeText(Field(1), "9");
    EXPECT_TRUE(op.messages.empty());
    EXPECT_TRUE(Field(1)->hasFocus());
    EXPECT_EQ(Field(1)->text(), "255");
    Field(1)->selectAll();
    TypeText(Field(1), "42");  // typing again replaces it
    EXPECT_EQ(Field(1)->text(), "42");
    lan->SendCommand(kIdOk);
    EXPECT_EQ(settings.networkEndpoint, "10.42.0.1,9100");
}

TEST_F(ConfigLanTest, BackspaceAtAFieldsStartMovesBack) {
    OpenDialog("127.0.0.1,9100");
    TypeText(Field(0), "10.");
    ASSERT_TRUE(Field(1)->hasFocus());
    PressKey(Field(1), Qt::Key_Backspace);  // deletes the selected "0"
    EXPECT_EQ(Field(1)->text(), "");
    EXPECT_TRUE(Field(1)->hasFocus());
    PressKey(Field(1), Qt::Key_Backspace);  // at the start: back to the end of the first
    EXPECT_TRUE(Field(0)->hasFocus());
    EXPECT_EQ(Field(0)->cursorPosition(), 2);
    PressKey(Field(0), Qt::Key_Backspace);
    EXPECT_EQ(Field(0)->text(), "1");
}

TEST_F(ConfigLanTest, TheFourFieldsAreOneTabStop) {
    OpenDialog("127.0.0.1,9100");
    for (int from = 0; from < 4; ++from) {
        SCOPED_TRACE(from);
        Field(from)->setFocus(Qt::MouseFocusReason);
        PressKey(Field(from), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Port());
    }
    // Back from the port field: into the first address field, selected.
    PressKey(Port(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), Field(0));
    EXPECT_EQ(Field(0)->selectedText(), "127");
    // Back again leaves the address control for the control before it in the cycle.
    Field(2)->setFocus(Qt::MouseFocusReason);
    PressKey(Field(2), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), QtControl(*lan, kIdCancel));
    // Around the cycle from Cancel: the address control once, then the port field.
    PressKey(QtControl(*lan, kIdCancel), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Field(0));
    PressKey(Field(0), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Port());
}

TEST(IpAddressEditTest, FieldsHoldZeroTo255AndMoveOnLikeOneAddress) {
    IpAddressEdit edit;
    edit.resize(150, 24);
    ShowActive(edit);
    edit.SetAddress(0xC0A80164u);
    EXPECT_EQ(edit.Address(), 0xC0A80164u);
    EXPECT_EQ(edit.FilledFields(), 4);

    std::vector<int> corrected;
    QObject::connect(&edit, &IpAddressEdit::EntryCorrected,
                     [&](int value) { corrected.push_back(value); });
    edit.Clear();
    EXPECT_EQ(edit.Address(), 0u);
    EXPECT_EQ(edit.FilledFields(), 0);
    edit.Field(0)->setFocus();
    // Too big: 255, and the typing goes on in the next field as after any third digit.
    TypeText(edit.Field(0), "300");
    EXPECT_EQ(edit.Field(0)->text(), "255");
    EXPECT_EQ(corrected, std::vector<int>{300});
    EXPECT_TRUE(edit.Field(1)->hasFocus());
    TypeAtFocus(".7.");  // the dot right after the move is done already; the next moves on
    EXPECT_TRUE(edit.Field(2)->hasFocus());
    TypeText(edit.Field(2), "x1");  // letters are not taken
    EXPECT_EQ(edit.Field(2)->text(), "1");
    EXPECT_EQ(edit.Address(), 0xFF070100u);
    EXPECT_EQ(edit.FilledFields(), 3);
    TypeAtFocus(".123.");  // the last field keeps the focus
    EXPECT_TRUE(edit.Field(3)->hasFocus());
    EXPECT_EQ(edit.Address(), 0xFF07017Bu);
}

}  // namespace
}  // namespace glyphon::test
