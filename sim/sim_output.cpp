#include "sim/sim_output.h"

#include <fstream>
#include <iostream>
#include <iterator>

namespace glyphon::sim {
namespace {

const uint8_t kNoise[] = {0x2A, 0x00, 0xFF};

}  // namespace

void Log(const std::string& line) {
    std::cout << line << std::endl;
}

Bytes ReplyBytes(const SimOptions& options, int32_t status, char type) {
    Bytes reply = BuildStatusReply(status, type);
    if (options.noise) {
        reply.insert(reply.begin(), std::begin(kNoise), std::end(kNoise));
    }
    return reply;
}

void StorePayload(const SimOptions& options, int32_t number, const std::vector<uint8_t>& payload) {
    if (options.storeDir.empty()) {
        return;
    }
    const std::string path = options.storeDir + "/download-" + std::to_string(number) + ".zef";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(payload.data()),
               static_cast<std::streamsize>(payload.size()));
    file.close();
    if (!file) {
        Log("cannot store " + path);
        return;
    }
    Log("stored " + path + " (" + std::to_string(payload.size()) + " bytes)");
}

}  // namespace glyphon::sim
