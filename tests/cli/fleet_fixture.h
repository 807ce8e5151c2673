// SPDX-License-Identifier: Apache-2.0
// The folder, settings and download file the fleet tests of glyphon-cli share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/download_bytes.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace glyphon::test {

// Gives each fleet test a fresh folder with printer settings and a two-block download file, and a
// Download helper that runs the command for model LX-200 on device LAN.
inline constexpr const char* kFleetIni =
    "[Printer]\n1=LX-200\n[LX-200]\nUnit=64\nHead=65536\nTimeout=3000\nWCB_0=24\n";

class FleetDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        ini = dir.Write("Glyphon.ini", kFleetIni);
        std::string content(131072, '\0');  // two blocks of 64 KB
        for (std::size_t i = 0; i < content.size(); ++i) {
            // i * 13 alone repeats every 256 bytes and would make both blocks equal; with i / 509
            // added, offset 0 gives 0 and offset 65536 gives 128.
            content[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
        }
        file = dir.Write("fonts.zef", WithOffsetTable(content));
    }
    CliRun Download(const std::vector<std::string>& more) {
        std::vector<std::string> args{"download", "--ini",    ini,  "--printer",
                                      "LX-200",   "--device", "LAN"};
        args.insert(args.end(), more.begin(), more.end());
        // The default endpoint refuses connections, so a run that ignored its --endpoint could not
        // succeed.
        return RunCli(dir.path(), args, {{"GLYPHON_ENDPOINT", DeadEndpoint()}});
    }

    TempDir dir;
    std::string ini;
    std::string file;
};

}  // namespace glyphon::test
