// SPDX-License-Identifier: Apache-2.0
#include "protocol/unfinished_downloads.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "port/numbered_device.h"

namespace glyphon {
namespace {

// Keeps a set of port names as bits in an array of atomic words. BitOf turns a name into a word
// and a mask; remembering sets that bit, forgetting clears it and the query tests it. Each call
// does one atomic operation on one word, so no lock is needed. A name BitOf rejects is ignored,
// and the query answers false for it.
constexpr int kWordBits = 64;
// Rounds up to whole words: 256 serial ports take (256 + 63) / 64 = 4.
constexpr int kSerialWords = (kMaxSerialDeviceNumber + kWordBits - 1) / kWordBits;
constexpr int kParallelWord = kSerialWords;  // LPT1 to LPT9 fit in one word
constexpr int kWords = kSerialWords + 1;

// One bit per port; a few words for the whole run.
std::array<std::atomic<uint64_t>, kWords> gPorts{};

struct Bit {
    int word = 0;
    uint64_t mask = 0;
};

// The bit of "COM<n>" or "LPT<n>" with n in the kind's range, written without leading zeros.
std::optional<Bit> BitOf(const std::string& deviceName) {
    const std::string prefix = deviceName.substr(0, 3);
    const bool serial = prefix == "COM";
    if (!serial && prefix != "LPT") {
        return std::nullopt;
    }
    const std::string digits = deviceName.substr(3);
    // Refusing a leading zero also rules out number 0, which would make the index below negative;
    // three digits at most keep the number from overflowing.
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') {
        return std::nullopt;
    }
    int number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + (c - '0');
    }
    const int limit = serial ? kMaxSerialDeviceNumber : kMaxParallelDeviceNumber;
    if (number > limit) {
        return std::nullopt;
    }
    const int index = number - 1;
    if (!serial) {
        return Bit{kParallelWord, uint64_t{1} << index};
    }
    // COM65 has index 64, which is word 1, bit 0; COM256 is word 3, bit 63.
    return Bit{index / kWordBits, uint64_t{1} << (index % kWordBits)};
}

}  // namespace

void RememberUnfinishedDownload(const std::string& deviceName) {
    if (const std::optional<Bit> bit = BitOf(deviceName)) {
        gPorts[static_cast<std::size_t>(bit->word)].fetch_or(bit->mask);
    }
}

void ForgetUnfinishedDownload(const std::string& deviceName) {
    if (const std::optional<Bit> bit = BitOf(deviceName)) {
        gPorts[static_cast<std::size_t>(bit->word)].fetch_and(~bit->mask);
    }
}

bool HasUnfinishedDownload(const std::string& deviceName) {
    const std::optional<Bit> bit = BitOf(deviceName);
    return bit && (gPorts[static_cast<std::size_t>(bit->word)].load() & bit->mask) != 0;
}

}  // namespace glyphon
