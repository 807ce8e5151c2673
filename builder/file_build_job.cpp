// SPDX-License-Identifier: Apache-2.0
#include "builder/file_build_job.h"

#include "builder/build_observer.h"

namespace glyphon {

// Runs one build on a worker thread and reports through atomics. Start stores the paths before the
// thread exists, Run hands them to the builder, and the destructor waits for Run to return.
FileBuildJob::FileBuildJob(int32_t unitKB, ThreadStarter& threads)
    : unitKB_(unitKB), threads_(threads) {}

FileBuildJob::~FileBuildJob() {
    // Not joinable when Start was never called or no thread started; join would throw then.
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool FileBuildJob::Start(const std::string& output, const std::vector<std::string>& slots) {
    if (started_) {
        return false;
    }
    started_ = true;
    outputPath = output;
    slotPaths = slots;
    finished.store(0);
    if (!threads_.Start(worker_, [this] { Run(); })) {
        status.store(kResultSystemFailure);
        finished.store(1);
        return false;
    }
    return true;
}

void FileBuildJob::Run() {
    const ResultCode result = BuildDownloadFileObserved(outputPath, slotPaths, unitKB_,
                                                        bytesWritten, cancelRequested, observer_);
    // bytesWritten is final before the status that ends the build is stored.
    status.store(result);
    finished.store(1);
}

}  // namespace glyphon
