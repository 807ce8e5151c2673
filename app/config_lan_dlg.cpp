// SPDX-License-Identifier: Apache-2.0
#include "app/config_lan_dlg.h"

#include "app/network_endpoint.h"

namespace glyphon {
namespace {
constexpr int kPortTextLimit = 5;
}

CConfigLANDlg::CConfigLANDlg(AppSettings& app, Operator& op, Dialog* owner)
    : Dialog(kIddConfigLan, op, owner), app_(app) {
    MapNotification(kIdPortNumber, Notification::EditChange, [this] { OnPortChange(); });
    MapNotification(kIdPortNumber, Notification::KillFocus, [this] { OnPortKillFocus(); });
}

bool CConfigLANDlg::OnInitDialog() {
    SetTextLimit(kIdPortNumber, kPortTextLimit);
    const EndpointParts parts = SplitEndpoint(app_.networkEndpoint);
    uint32_t address = 0;
    for (const uint8_t field : parts.address) {
        address = (address << 8) | field;
    }
    SetAddress(kIdIpAddress, address);
    SetControlText(kIdPortNumber, parts.port);
    return true;
}

void CConfigLANDlg::OnPortChange() {
    const std::string text = ControlText(kIdPortNumber);
    // Every character before the first other one is a digit, one byte long: the byte's index
    // is the character's position in the edit.
    const std::size_t other = text.find_first_not_of("0123456789");
    if (other != std::string::npos) {
        // Deleting changes the text again, which brings the next character here.
        ReplaceControlText(kIdPortNumber, static_cast<int>(other), 1, "");
    }
}

void CConfigLANDlg::OnPortKillFocus() {
    SetControlText(kIdPortNumber, NormalisePortText(ControlText(kIdPortNumber)));
}

void CConfigLANDlg::OnOK() {
    app_.networkEndpoint = FormatEndpoint(Address(kIdIpAddress), ControlText(kIdPortNumber));
    EndDialog(kIdOk);
}

}  // namespace glyphon
