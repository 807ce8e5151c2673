// SPDX-License-Identifier: Apache-2.0
// The subcommands of glyphon-cli. Each Add... registers one subcommand on the app; when that
// subcommand runs, its callback stores the process exit code in `exitCode`.
#pragma once

#include <CLI/CLI.hpp>

namespace glyphon::cli {

// Exit codes shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadArguments = 2;
inline constexpr int kExitInterrupted = 130;

void AddBuildCommand(CLI::App& app, int& exitCode);
void AddDownloadCommand(CLI::App& app, int& exitCode);
void AddAllocateCommand(CLI::App& app, int& exitCode);
void AddStatusCommand(CLI::App& app, int& exitCode);
void AddUsbCommand(CLI::App& app, int& exitCode);
void AddInfoCommand(CLI::App& app, int& exitCode);
void AddHistoryCommand(CLI::App& app, int& exitCode);

}  // namespace glyphon::cli
