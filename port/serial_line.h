// SPDX-License-Identifier: Apache-2.0
// The serial driver's line: the part of its state both systems' forms of the driver share.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/serial_port.hpp>

#include "port/serial_driver.h"

namespace glyphon {

struct SerialDriver::Line {
    explicit Line(const asio::any_io_executor& executor) : port(executor) {}
    asio::serial_port port;
};

}  // namespace glyphon
