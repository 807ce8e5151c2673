// SPDX-License-Identifier: Apache-2.0
// Lets a test watch a FileBuildJob's build from inside.
#pragma once

#include "builder/build_observer.h"
#include "builder/file_build_job.h"

namespace glyphon {

struct FileBuildJobProbe {
    // Call before Start; `observer` must outlive the job.
    static void Observe(FileBuildJob& job, const BuildObserver& observer) {
        job.observer_ = &observer;
    }
};

}  // namespace glyphon
