/*
 * Walks the chunks of a RIFF file in order, remembering the block size from "fmt " until "data"
 * gives the byte count to divide by it. Sample data is never read.
 */
#include "tools/render/wav_header.h"

#include <cstring>
#include <fstream>

namespace render {

namespace {

uint32_t le32(const unsigned char* b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }

}  // namespace

int64_t wavDeclaredFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return -1;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return -1;
    uint32_t blockAlign = 0;
    unsigned char chunk[8];
    while (in.read(reinterpret_cast<char*>(chunk), sizeof chunk)) {
        const uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            // Zero means no usable "fmt " chunk came before the data.
            if (blockAlign == 0 || size == 0xFFFFFFFFu) return -1;
            // With 6-byte blocks, 600 bytes make 100 frames; a trailing partial block is dropped.
            return size / blockAlign;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (!in.read(reinterpret_cast<char*>(fmt), sizeof fmt)) return -1;
            blockAlign = fmt[12] | fmt[13] << 8;
            // 16 bytes are already consumed, so an 18-byte chunk leaves 2 to skip.
            in.seekg(size - 16 + (size & 1), std::ios::cur);
        } else {
            in.seekg(size + (size & 1), std::ios::cur);  // chunks are padded to an even size
        }
    }
    return -1;
}

}  // namespace render
