// SPDX-License-Identifier: Apache-2.0
#include "sim/folder_store.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/replace_target.h"
#include "sim/sim_output.h"

namespace glyphon::sim {

bool PrepareStoreFolder(const std::string& folder, std::string& problem) {
    // Written and removed at once: only a write tells, whoever runs the simulator.
    std::string probe = folder + "/.glyphon-sim-probe-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    RemoveStaleTemporariesIn(folder);
    std::vector<std::string> printerFolders;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
                printerFolders.push_back(folder + "/" + name);
            }
        }
        closedir(dir);
    }
    for (const std::string& printerFolder : printerFolders) {
        RemoveStaleTemporariesIn(printerFolder);  // nothing happens for a file of that name
    }
    return true;
}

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
