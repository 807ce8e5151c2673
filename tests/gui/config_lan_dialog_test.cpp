// The network configuration dialog: the endpoint it opens with, the port field's rules as the
// operator types and leaves it, and the endpoint that OK forms or Cancel leaves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include "app/app_settings.h"
#include "app/config_lan_dlg.h"
#include "app/network_endpoint.h"
#include "gui/gui_test_support.h"
#include "ui/ip_address_edit.h"

namespace glyphon::test {
namespace {

class ConfigLanTest : public ::testing::Test {
  protected:
    CConfigLANDlg& OpenDialog(const std::string& endpoint) {
        settings.networkEndpoint = endpoint;
        lan = std::make_unique<CConfigLANDlg>(settings, op);
        lan->Create();
        ShowActive(*lan);
        return *lan;
    }
    QLineEdit* Port() const { return lan->ControlAs<QLineEdit>(kIdPortNumber); }
    QLineEdit* Field(int i) const { return lan->AddressControl()->Field(i); }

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
    Click(lan->Control(kIdOk));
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
            Click(lan->Control(kIdCancel));
        } else if (way == 1) {
            PressKey(Port(), Qt::Key_Escape);
        } else {
            lan->close();
        }
        EXPECT_TRUE(lan->IsEnded());
        EXPECT_EQ(lan->Result(), kIdCancel);
        EXPECT_EQ(settings.networkEndpoint, "127.0.0.1,9100");
    }
}

TEST(IpAddressEditTest, FieldsHoldZeroTo255AndMoveOnLikeOneAddress) {
    IpAddressEdit edit;
    edit.resize(150, 24);
    ShowActive(edit);
    edit.SetAddress(0xC0A80164u);
    EXPECT_EQ(edit.Address(), 0xC0A80164u);
    EXPECT_EQ(edit.FilledFields(), 4);

    edit.Clear();
    EXPECT_EQ(edit.Address(), 0u);
    EXPECT_EQ(edit.FilledFields(), 0);
    edit.Field(0)->setFocus();
    TypeText(edit.Field(0), "300");  // too big: 255, and the third digit moves on
    EXPECT_EQ(edit.Field(0)->text(), "255");
    EXPECT_TRUE(edit.Field(1)->hasFocus());
    TypeText(edit.Field(1), "7.");  // a dot moves on too
    EXPECT_TRUE(edit.Field(2)->hasFocus());
    TypeText(edit.Field(2), "x1");  // letters are not taken
    EXPECT_EQ(edit.Field(2)->text(), "1");
    EXPECT_EQ(edit.Address(), 0xFF070100u);
    EXPECT_EQ(edit.FilledFields(), 3);
}

}  // namespace
}  // namespace glyphon::test
