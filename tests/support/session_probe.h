// SPDX-License-Identifier: Apache-2.0
// Read access to a download session's own state, for the tests that watch the exchange.
#pragma once

#include <cstdint>
#include <vector>

#include "port/port_session.h"
#include "protocol/download_session.h"

namespace glyphon {

struct SessionProbe {
    // Empty when the session holds no prepared download.
    static const std::vector<uint8_t>& DataFrame(const DownloadSession& s) {
        static const std::vector<uint8_t> none;
        return s.prepared ? s.prepared->dataFrame : none;
    }
    static const PreparedDownload* Prepared(const DownloadSession& s) { return s.prepared.get(); }
    static int32_t DataFrameLength(const DownloadSession& s) { return s.dataFrameLength; }
    static const PortSession* Port(const DownloadSession& s) { return s.port.get(); }
};

}  // namespace glyphon
