// SPDX-License-Identifier: Apache-2.0
// The simulator's flash: each accepted download as DIR/download-N.zef.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_io.h"
#include "sim/sim_printer.h"

namespace glyphon::sim {

// Writes a download's bytes as they arrive into a temporary file beside DIR/download-N.zef,
// which takes that name only once the download is accepted; a refused or abandoned one leaves
// nothing behind, and an earlier file of the same name stays until then. Logs each file kept
// or not kept. With no folder it keeps nothing and accepts every download.
class FolderStore final : public PayloadSink {
  public:
    // Into `folder`, each event line starting with `logPrefix`.
    void Place(std::string folder, std::string logPrefix);

    void Begin(int32_t number) override;
    void Append(const uint8_t* bytes, std::size_t count) override;
    bool Keep() override;
    void Discard() override;

  private:
    std::string folder_;
    std::string prefix_;
    std::string path_;
    std::unique_ptr<ReplacingFile> file_;
    int64_t bytes_ = 0;
    bool failed_ = false;
};

// Readies the folder a run stores into (DIR of --store, made already): true when a file can be
// written there, else false with `problem` saying why. Removes the temporaries that a killed run
// left there and in its printers' folders (DIR/PORT).
bool PrepareStoreFolder(const std::string& folder, std::string& problem);

}  // namespace glyphon::sim
