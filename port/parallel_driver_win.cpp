// SPDX-License-Identifier: Apache-2.0
// Windows form of parallel_driver.cpp: the printer port's handle, written with overlapped
// writes under Asio's stream_handle. A piece that moves nothing within its time-out is
// cancelled (CancelIoEx underneath), with the bytes that went before the cancel counted.
#include "port/parallel_driver.h"

#include <windows.h>

#include <cerrno>

#include <asio/this_coro.hpp>
#include <asio/windows/stream_handle.hpp>

#include "platform/win32_text.h"
#include "port/file_port_io.h"
#include "port/numbered_device.h"

namespace glyphon {

struct ParallelDriver::Stream {
    explicit Stream(const asio::any_io_executor& executor) : handle(executor) {}
    asio::windows::stream_handle handle;
};

ParallelDriver::ParallelDriver() = default;

ParallelDriver::ParallelDriver(int32_t pieceTimeoutMs) : pieceTimeoutMs_(pieceTimeoutMs) {}

ParallelDriver::~ParallelDriver() {
    CloseDevice();
}

void ParallelDriver::CloseDevice() {
    if (stream_) {
        asio::error_code ignored;
        stream_->handle.close(ignored);
        stream_.reset();
    }
}

asio::awaitable<bool> ParallelDriver::Open(PortSession& port) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    CloseDevice();  // a driver opened twice holds one port
    HANDLE handle = OpenNumberedDevice(port, kMaxParallelDeviceNumber, false);
    if (handle == nullptr) {
        co_return false;
    }
    // The port's own write time-out, where it has one: none, the piece's timer bounds each
    // write (wine's ports refuse the call, which changes nothing).
    COMMTIMEOUTS timeouts{};
    ::SetCommTimeouts(handle, &timeouts);
    auto stream = std::make_unique<Stream>(executor);
    asio::error_code assigned;
    stream->handle.assign(handle, assigned);
    if (assigned) {
        ::CloseHandle(handle);
        co_return FailOpen(port, ErrnoFromWin32(static_cast<uint32_t>(assigned.value())));
    }
    stream_ = std::move(stream);
    co_return true;
}

asio::awaitable<bool> ParallelDriver::Write(PortSession& port, const uint8_t* data, int32_t length,
                                            int32_t timeoutMs) {
    if (!stream_) {
        port.bytesWritten = 0;
        co_return FailStep(port, PortStatus::kWriteFailed, EBADF);
    }
    asio::windows::stream_handle& device = stream_->handle;
    const int32_t pieceMs = pieceTimeoutMs_;
    const bool written = co_await WriteInPieces(
        port, data, length, timeoutMs, [&device, pieceMs](const uint8_t* piece, int32_t size) {
            return WritePieceWaiting(device, piece, size, pieceMs);
        });
    co_return written;
}

asio::awaitable<bool> ParallelDriver::Read(PortSession& port, uint8_t*, int32_t, int32_t& received,
                                           int32_t) {
    received = 0;
    port.lastSystemError = EBADF;  // opened for writing only
    port.status = PortStatus::kReadFailed;
    co_return false;
}

asio::awaitable<void> ParallelDriver::Close(PortSession& /*port*/) {
    CloseDevice();
    co_return;
}

}  // namespace glyphon
