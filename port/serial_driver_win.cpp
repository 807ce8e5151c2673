// SPDX-License-Identifier: Apache-2.0
// Windows form of serial_driver.cpp: the COM port's handle under Asio's serial_port, the line
// set through its DCB.
#include "port/serial_driver.h"

#include <windows.h>

#include <cerrno>
#include <optional>

#include <asio/serial_port.hpp>
#include <asio/this_coro.hpp>

#include "platform/win32_text.h"
#include "port/numbered_device.h"
#include "port/serial_line.h"
#include "port/serial_settings.h"
#include "port/timed_step.h"

namespace glyphon {
namespace {

constexpr int32_t kReadTurnMs = 100;
constexpr int32_t kPieceMs = 1000;
constexpr char kXonChar = 0x11;
constexpr char kXoffChar = 0x13;
constexpr char kEventChar = 0x0A;
constexpr DWORD kInQueueBytes = 10060;
constexpr DWORD kOutQueueBytes = 4096;
constexpr WORD kXonLimit = 100;
constexpr WORD kXoffLimit = 500;

// The DCB the settings text stands for, from the port's own: binary, the text's speed,
// character size, parity and stop bits, and the flow-control number's lines (see
// serial_settings.cpp for the table; Windows can set each of them as asked):
//   mode   DTR        RTS        output waits for CTS and DSR   XON/XOFF both ways
//   0      handshake  on         yes                            yes
//   1, 3   on         on         yes                            yes
//   2      on         handshake  no                             no
//   4      handshake  on         no                             no
//   other  on         on         no                             no
DCB BuildSerialDcb(const SerialSettings& settings, const DCB& current) {
    DCB dcb = current;
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(settings.baud);
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity != 'N';
    dcb.Parity = settings.parity == 'E'   ? EVENPARITY
                 : settings.parity == 'O' ? ODDPARITY
                                          : NOPARITY;
    dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
    dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    const int32_t mode = settings.flowControl;
    const bool handshakes = mode == 0 || mode == 1 || mode == 3;
    dcb.fOutxCtsFlow = handshakes;
    dcb.fOutxDsrFlow = handshakes;
    dcb.fOutX = handshakes;
    dcb.fInX = handshakes;
    dcb.fDtrControl = mode == 0 || mode == 4 ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
    dcb.fRtsControl = mode == 2 ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.XonChar = kXonChar;
    dcb.XoffChar = kXoffChar;
    dcb.XonLim = kXonLimit;
    dcb.XoffLim = kXoffLimit;
    dcb.EofChar = handshakes ? kEventChar : 0;
    dcb.EvtChar = handshakes ? kEventChar : 0;
    return dcb;
}

// Sets the line from the settings text. Returns 0, or the errno-style error that ends the open
// (the record's openCause set where no code tells it).
int32_t SetUpLine(PortSession& port, HANDLE handle, SerialSettings& settings) {
    const std::optional<SerialSettings> parsed = ParseSerialSettings(port.settingsText);
    if (!parsed) {
        port.openCause = "the serial settings \"" + port.settingsText +
                         "\" are not of the form BAUD,PARITY,DATA,STOP,FLOW (9600,N,8,1,0)";
        return EINVAL;
    }
    settings = *parsed;
    DCB current{};
    current.DCBlength = sizeof current;
    if (!::GetCommState(handle, &current)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
            port.openCause = port.openTarget + " is not a serial port";
            return ENOTTY;
        }
        return ErrnoFromWin32(error);
    }
    // The queue sizes are a request the driver may ignore (some do).
    ::SetupComm(handle, kInQueueBytes, kOutQueueBytes);
    DCB line = BuildSerialDcb(settings, current);
    if (!::SetCommState(handle, &line)) {
        // A port without modem lines (a pseudo-terminal behind it, some adapters) refuses to
        // drive them; it carries data all the same, so the lines are left alone.
        line.fDtrControl = DTR_CONTROL_DISABLE;
        line.fRtsControl = RTS_CONTROL_DISABLE;
        if (!::SetCommState(handle, &line)) {
            return ErrnoFromWin32(::GetLastError());
        }
    }
    // A read returns as soon as a byte is there (and waits for the first one); a write has no
    // time-out of its own. Every wait is raced with a timer on the session clock.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = MAXDWORD - 1;
    if (!::SetCommTimeouts(handle, &timeouts)) {
        return ErrnoFromWin32(::GetLastError());
    }
    return 0;
}

}  // namespace

void SerialDriver::CloseDevice() {
    if (!line_) {
        return;
    }
    asio::error_code ignored;
    line_->port.close(ignored);
    line_.reset();
}

asio::awaitable<bool> SerialDriver::Open(PortSession& port) {
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    CloseDevice();  // a driver opened twice holds one line
    HANDLE handle = OpenNumberedDevice(port, kMaxSerialDeviceNumber, true);
    if (handle == nullptr) {
        co_return false;
    }
    line_ = std::make_unique<Line>(executor);
    asio::error_code assigned;
    line_->port.assign(handle, assigned);
    if (assigned) {
        ::CloseHandle(handle);
        line_.reset();
        co_return FailOpen(port, ErrnoFromWin32(static_cast<uint32_t>(assigned.value())));
    }
    SerialSettings settings;
    const int32_t refused = SetUpLine(port, handle, settings);
    if (refused != 0) {
        CloseDevice();
        co_return FailOpen(port, refused);
    }
    if (!fixedTimeouts_) {
        timeouts_.readTurnMs = kReadTurnMs;
        timeouts_.pieceMs = kPieceMs;
    }
    timeouts_.gapMs = InterByteGapMs(settings.baud);

    // Let the line settle, then start clean in both directions.
    bool settled = false;
    if (!StepCancelled(cancel)) {
        settled = co_await PauseMs(kSettleMs);
    }
    if (!settled) {
        CloseDevice();
        co_return FailOpen(port, ECANCELED);
    }
    if (!::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT)) {
        const int32_t error = ErrnoFromWin32(::GetLastError());
        CloseDevice();
        co_return FailOpen(port, error);
    }
    co_return true;
}

void SerialDriver::DropQueuedOutput() {
    ::PurgeComm(line_->port.native_handle(), PURGE_TXABORT | PURGE_TXCLEAR);
}

}  // namespace glyphon
