// SPDX-License-Identifier: Apache-2.0
#include "sim/folder_store.h"

#include "sim/sim_output.h"

namespace glyphon::sim {

void FolderStore::Place(std::string folder, std::string logPrefix) {
    folder_ = std::move(folder);
    prefix_ = std::move(logPrefix);
}

void FolderStore::Begin(int32_t number) {
    Discard();
    if (folder_.empty()) {
        return;
    }
    path_ = folder_ + "/download-" + std::to_string(number) + ".zef";
    file_ = std::make_unique<ReplacingFile>();
    failed_ = !file_->Create(path_);
}

void FolderStore::Append(const uint8_t* bytes, std::size_t count) {
    if (!file_ || failed_ || count == 0) {
        return;
    }
    failed_ = !WriteAll(file_->fd(), bytes, static_cast<int64_t>(count));
    bytes_ += static_cast<int64_t>(count);
}

bool FolderStore::Keep() {
    if (!file_) {
        return true;  // nothing is stored
    }
    // Not flushed to disk: a simulated flash need not outlive the machine's power.
    const bool kept = !failed_ && file_->Commit();
    Log(prefix_ + (kept ? "stored " + path_ + " (" + std::to_string(bytes_) + " bytes)"
                        : "cannot store " + path_));
    Discard();
    return kept;
}

void FolderStore::Discard() {
    file_.reset();  // an uncommitted temporary is removed
    path_.clear();
    bytes_ = 0;
    failed_ = false;
}

}  // namespace glyphon::sim
