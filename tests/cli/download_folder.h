// SPDX-License-Identifier: Apache-2.0
// The folder the download tests of glyphon-cli work in: a settings file with the model LX-200
// (64 KB blocks) and a download file of two blocks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/download_bytes.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace glyphon::test {

inline constexpr const char* kDownloadIni =
    "[Printer]\n1=LX-200\n[LX-200]\nUnit=64\nHead=65536\nTimeout=3000\nWCB_0=24\n";

class DownloadFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        ini = dir.Write("Glyphon.ini", kDownloadIni);
        std::string content(131072, '\0');  // two blocks of 64 KB
        for (std::size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
        }
        file = dir.Write("fonts.zef", WithOffsetTable(content));
    }

    TempDir dir;
    std::string ini;
    std::string file;
};

class FleetDownload : public DownloadFolder {
  protected:
    CliRun Download(const std::vector<std::string>& more) {
        std::vector<std::string> args{"download", "--ini",    ini,  "--printer",
                                      "LX-200",   "--device", "LAN"};
        args.insert(args.end(), more.begin(), more.end());
        return RunCli(dir.path(), args, {{"GLYPHON_ENDPOINT", DeadEndpoint()}});
    }
};

}  // namespace glyphon::test
