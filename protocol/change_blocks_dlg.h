// SPDX-License-Identifier: Apache-2.0
// The Change Blocks dialog (template 130): how many flash blocks each area of the chosen printer
// gets, and Allocate... that sends the one allocation command. The send runs off the window's
// thread, with a wait cursor, so that the window keeps painting while a connection is set up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/allocation_run.h"
#include "app/app_settings.h"
#include "protocol/block_allocation.h"
#include "ui/dialog.h"

namespace glyphon {

inline constexpr int kSendPollTimerId = 1;
inline constexpr int kSendPollIntervalMs = 50;

// What the dialog shows while a send runs: "Connecting to the printer on LAN...".
std::string ConnectingText(const std::string& deviceName);

class CChangeBlocksDlg : public Dialog {
  public:
    // Reads printerModel, deviceName, the port settings and frameCodes from `app`; `environment`
    // is what the send uses of the system.
    CChangeBlocksDlg(const AppSettings& app, Operator& op, SessionEnvironment environment = {},
                     Dialog* owner = nullptr);
    // A send still under way is waited for: it ends within its open and its 1000 ms write.
    ~CChangeBlocksDlg() override;

    void OnKanjiEjectChange();
    void OnTrueTypeBlocksChange();
    void OnOtherBlocksChange();
    void OnAllocate();

    // True from a confirmed Allocate... until its port is closed again.
    bool IsSending() const { return send_ != nullptr; }

    // The block total of the current Kanji eject choice, and whether it has four areas (1).
    int32_t totalBlocks = 0;
    int32_t fourAreas = 0;

  protected:
    bool OnInitDialog() override;
    // Exit, Escape and the close box end the dialog; during a send they stop a connection still
    // being set up, and the dialog ends once the port is free again.
    void OnCancel() override;
    // The dialog has no OK command: Enter alone ends nothing.
    void OnOK() override {}
    // One look at the running send.
    void OnTimer(int id) override;

  private:
    void FillList(int id, int32_t max);
    int KanjiEjectIndex() const;
    void ShowRemainder();
    void SetSending(bool sending);

    const AppSettings& app_;
    SessionEnvironment environment_;
    AllocationLimits limits_;
    std::unique_ptr<RunningAllocation> send_;  // its record is appended when it has ended
    bool endAfterSend_ = false;
    // The control that had the focus when the send started, kIdStatic for none.
    int focusBeforeSend_ = kIdStatic;
};

}  // namespace glyphon
