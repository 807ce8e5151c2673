// SPDX-License-Identifier: Apache-2.0
// The network configuration dialog (template 133): the printer's address and TCP port, kept
// together in AppSettings::networkEndpoint as "a.b.c.d,port" for the rest of the run.
#pragma once

#include "app/app_settings.h"
#include "ui/dialog.h"

namespace glyphon {

class CConfigLANDlg : public Dialog {
  public:
    CConfigLANDlg(AppSettings& app, Operator& op, Dialog* owner = nullptr);

    // The port field keeps digits only: the first other character is deleted, and the change
    // that makes runs this again until none is left.
    void OnPortChange();
    // Leaving the port field: no leading zeros, "0" for nothing, at most "65535".
    void OnPortKillFocus();

  protected:
    bool OnInitDialog() override;
    // Stores the endpoint from the fields as they are; Cancel leaves it unchanged.
    void OnOK() override;

  private:
    AppSettings& app_;
};

}  // namespace glyphon
