// SPDX-License-Identifier: Apache-2.0
#include "app/config_lan_dlg.h"

#include <QLineEdit>

#include "app/network_endpoint.h"
#include "ui/ip_address_edit.h"

namespace glyphon {
namespace {
constexpr int kPortTextLimit = 5;
}

CConfigLANDlg::CConfigLANDlg(AppSettings& app, Operator& op, QWidget* owner)
    : Dialog(kIddConfigLan, op, owner), app_(app) {
    MapNotification(kIdPortNumber, Notification::EditChange, [this] { OnPortChange(); });
    MapNotification(kIdPortNumber, Notification::KillFocus, [this] { OnPortKillFocus(); });
}

IpAddressEdit* CConfigLANDlg::AddressControl() const {
    return ControlAs<IpAddressEdit>(kIdIpAddress);
}

bool CConfigLANDlg::OnInitDialog() {
    ControlAs<QLineEdit>(kIdPortNumber)->setMaxLength(kPortTextLimit);
    const EndpointParts parts = SplitEndpoint(app_.networkEndpoint);
    uint32_t address = 0;
    for (const uint8_t field : parts.address) {
        address = (address << 8) | field;
    }
    AddressControl()->SetAddress(address);
    SetControlText(kIdPortNumber, parts.port);
    return true;
}

void CConfigLANDlg::OnPortChange() {
    auto* port = ControlAs<QLineEdit>(kIdPortNumber);
    const QString text = port->text();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) {
            // Deleting changes the text again, which brings the next character here.
            port->setSelection(static_cast<int>(i), 1);
            port->del();
            return;
        }
    }
}

void CConfigLANDlg::OnPortKillFocus() {
    SetControlText(kIdPortNumber, NormalisePortText(ControlText(kIdPortNumber)));
}

void CConfigLANDlg::OnOK() {
    app_.networkEndpoint = FormatEndpoint(AddressControl()->Address(), ControlText(kIdPortNumber));
    EndDialog(kIdOk);
}

}  // namespace glyphon
