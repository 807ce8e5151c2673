// SPDX-License-Identifier: Apache-2.0
// Asio's own code, compiled once for the whole program (ASIO_SEPARATE_COMPILATION) rather than
// in every file that uses it.
#include <asio/impl/src.hpp>
