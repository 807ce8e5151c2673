// SPDX-License-Identifier: Apache-2.0
// A printer on 127.0.0.1 that misbehaves in one chosen way, for tests that hold the program's
// commands and download session to their time limits. It runs on a thread of its own, serves
// one connection at a time and knows just enough of the printer's language (default frame
// codes) to get a download to the stage where it fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "protocol/frames.h"
#include "sim/status_reply.h"

namespace glyphon::test {

enum class Hostility {
    Silent,            // reads everything, answers nothing
    Garbage,           // answers every status request with bytes that are no reply
    PartialThenStall,  // sends the first half of a ready reply, then nothing more
    Drip,              // sends each reply one byte every 100 ms
    CloseAtOnce,       // closes each connection as soon as it is accepted
    Reset,             // resets each connection as soon as it is accepted
    NeverRead,         // accepts, never reads (small receive buffer), never answers
    Megabytes,         // sends megabytes of garbage as soon as a connection opens
    FloodReady,        // sends ready replies as fast as they are taken
    // Stages of a download; before its stage the printer behaves well.
    NoAnnounceReply,     // no reply to the announcement
    StopReadingMidData,  // stops reading after 64 KB of data (small receive buffer)
    CloseMidData,        // closes the connection after 64 KB of data
    NoCompletion,        // takes all the data, never reports completion
    RefuseReconnect,     // after the download, nobody listens any more
    IgnoreReconnect,     // after the download, accepts but never answers
};

const char* HostilityName(Hostility hostility);

class HostilePeer {
  public:
    // `dataLength`: the bytes that follow the data frame's head (the file, end codes and
    // checksum), for the stages of a download.
    explicit HostilePeer(Hostility hostility, int64_t dataLength = 0);
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    uint16_t port() const { return port_; }
    std::string endpoint() const { return "127.0.0.1," + std::to_string(port_); }
    int connections() const { return connections_.load(); }

  private:
    void Run();
    void Serve(int fd, int number);

    Hostility hostility_;
    int64_t dataLength_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    Bytes flood_;  // Megabytes: what it sends
    std::thread thread_;
};

}  // namespace glyphon::test
