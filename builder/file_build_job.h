// SPDX-License-Identifier: Apache-2.0
// One download-file build in progress: the record that its owner polls and its worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "builder/download_file.h"
#include "platform/thread_starter.h"

namespace glyphon {

struct BuildObserver;

// The owner creates the record, calls Start once, reads `status` and `bytesWritten` whenever it
// likes, may set `cancelRequested` to 1, and destroys the record after `status` is non-zero.
// The destructor joins the worker, so the worker never outlives the record.
class FileBuildJob {
  public:
    // `unitKB` is the printer's unit size ("Unit"); a unit below 1 ends the build with
    // kResultSystemFailure before any file is touched.
    explicit FileBuildJob(int32_t unitKB, ThreadStarter& threads = SystemThreads());
    ~FileBuildJob();
    FileBuildJob(const FileBuildJob&) = delete;
    FileBuildJob& operator=(const FileBuildJob&) = delete;

    // Copies the paths, starts the worker and returns at once. When no thread can be started the
    // build has ended with kResultSystemFailure (and `finished` is 1) and Start returns false; it
    // also returns false, doing nothing, when called a second time.
    bool Start(const std::string& outputPath, const std::vector<std::string>& slotPaths);

    const int32_t slotCount = kSlotCount;
    std::atomic<int32_t> status{kResultRunning};  // a ResultCode, final once non-zero
    std::atomic<int32_t> bytesWritten{0};         // font bytes copied, whole fonts only
    std::atomic<int32_t> cancelRequested{0};      // set by the owner only
    std::atomic<int32_t> finished{0};             // 1 once the worker no longer uses the record
    std::string outputPath;
    std::vector<std::string> slotPaths;

  private:
    friend struct FileBuildJobProbe;  // lets a test watch the build (tests/support)

    void Run();

    const BuildObserver* observer_ = nullptr;  // none in the program

    const int32_t unitKB_;
    ThreadStarter& threads_;
    bool started_ = false;
    std::thread worker_;
};

}  // namespace glyphon
