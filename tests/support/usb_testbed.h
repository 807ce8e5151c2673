// SPDX-License-Identifier: Apache-2.0
// An emulated USB bus for the real libusb backend: umockdev presents printer-class devices in
// a private sysfs and /dev, and our ioctl handler answers the usbdevfs requests that libusb
// makes on their device nodes. Behind the bulk endpoints sits the simulator's printer model, so
// the same protocol runs as over TCP.
//
// Works only in a process that runs with umockdev's preload (umockdev-wrapper, or
// LD_PRELOAD=libumockdev-preload.so.0): InMockEnvironment() tells. A child process started with
// the same environment sees the same bus (the testbed's folder is in $UMOCKDEV_DIR) and its
// requests reach the handler in this process.
//
// The handler runs on umockdev's own thread; every printer's state is guarded by the bus's
// mutex, and the accessors below take it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_printer.h"

namespace glyphon::test {

struct EmulatedPrinterSpec {
    uint16_t vendorId = 0x1a2b;
    uint16_t productId = 0x00ff;
    std::string serialNumber = "AB12";  // empty: the device has no serial-number string
    int busNumber = 1;
    int port = 3;  // on the root hub: bus position "1-3"
    // A kernel printer driver is bound to the interface until someone detaches it.
    bool kernelDriver = false;
    uint16_t inPacketBytes = 64;
    sim::PrinterBehaviour behaviour;
};

struct EmulatedPrinterState;

class EmulatedPrinter {
  public:
    // What the printer should do next.
    void StallNextOut();             // the next bulk OUT ends with a stall (EPIPE)
    void NeverAnswerIn(bool never);  // bulk IN transfers stay pending until discarded
    // Once the printer has taken n bytes it is gone for libusb: transfers in flight fail,
    // later requests find no device (its sysfs record stays until EmulatedUsbBus::Unplug).
    void UnplugAfterBytes(int64_t n);
    // Bytes the printer sends as one transfer of its own, cut into the IN endpoint's packets;
    // a read that asks for less than a whole number of packets overflows on it.
    void Send(const std::vector<uint8_t>& bytes);

    // What happened so far.
    std::vector<uint8_t> Received() const;               // every byte of every bulk OUT
    std::vector<std::vector<uint8_t>> Payloads() const;  // download files the model accepted
    int DownloadsAccepted() const;
    bool KernelDriverBound() const;
    int Detaches() const;  // times the kernel driver was taken off
    int Claims() const;    // interface claims by a program
    int Releases() const;
    int ClearedHalts() const;
    int DiscardedUrbs() const;
    int SubmittedInUrbs() const;
    int UrbsInFlight() const;  // submitted and not yet reaped
    bool Unplugged() const;

    const std::string& BusPosition() const { return position_; }
    const std::string& DeviceNode() const { return node_; }

  private:
    friend class EmulatedUsbBus;
    EmulatedPrinter() = default;
    class EmulatedUsbBus* bus_ = nullptr;
    std::shared_ptr<EmulatedPrinterState> state_;
    std::string position_;
    std::string node_;
    std::string sysfsPath_;
};

class EmulatedUsbBus {
  public:
    // True when this process runs with umockdev's preload; else `why` says what is missing.
    static bool InMockEnvironment(std::string* why = nullptr);
    // Whether a test without the preload should fail rather than skip: CI sets
    // GLYPHON_REQUIRE_EMULATED_USB=1, so that the USB tests cannot pass by not running.
    static bool Required();

    EmulatedUsbBus();
    ~EmulatedUsbBus();
    EmulatedUsbBus(const EmulatedUsbBus&) = delete;
    EmulatedUsbBus& operator=(const EmulatedUsbBus&) = delete;

    // Plugs in a printer. Addresses stay valid as long as the bus lives.
    EmulatedPrinter& Add(const EmulatedPrinterSpec& spec);
    // Pulls it out now: transfers in flight fail, later requests find no device.
    void Unplug(EmulatedPrinter& printer);

    // The testbed's folder ($UMOCKDEV_DIR for child processes).
    std::string RootDir() const;

  private:
    friend class EmulatedPrinter;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<std::unique_ptr<EmulatedPrinter>> printers_;
};

}  // namespace glyphon::test
