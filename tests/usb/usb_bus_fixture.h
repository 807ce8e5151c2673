// SPDX-License-Identifier: Apache-2.0
// A test on the emulated USB bus: skipped, with the reason, outside umockdev's preload. The
// port steps run in real time on `io`, on the test's thread (RunStep).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "support/fake_usb.h"
#include "support/step_runner.h"
#include "support/temp_dir.h"
#include "support/usb_testbed.h"

namespace glyphon::test {

class EmulatedBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!EmulatedUsbBus::InMockEnvironment(&why)) {
            if (EmulatedUsbBus::Required()) {
                FAIL() << why;
            }
            GTEST_SKIP() << why;
        }
        bus = std::make_unique<EmulatedUsbBus>();
        settingsPath = dir.Write("Glyphon.ini", "[USB]\nVendor=1a2b\n");
    }

    EmulatedPrinterSpec Spec(const std::string& serial, int port, uint16_t product = 0x00ff,
                             uint16_t vendor = 0x1a2b) {
        EmulatedPrinterSpec spec;
        spec.serialNumber = serial;
        spec.port = port;
        spec.productId = product;
        spec.vendorId = vendor;
        spec.behaviour.unitKB = 64;
        return spec;
    }

    UsbVendorEnvironment fromSettingsOnly;  // $GLYPHON_USB_VENDOR does not leak in
    asio::io_context io;                    // outlives the tests' port records
    TempDir dir;
    std::string settingsPath;
    std::unique_ptr<EmulatedUsbBus> bus;
};

}  // namespace glyphon::test
