// A minimal PNG writer for palette images: one IDAT of deflate with the fixed
// Huffman codes and two kinds of match (the byte before, the row above),
// enough for flat pictures such as a drawn window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace status_png {

struct rgb {
    uint8_t r, g, b;
};

// Writes WIDTH x HEIGHT palette indices (row-major, top row first) with
// PALETTE (at most 256 colours) to PATH. Returns false when the file cannot
// be written.
bool write_png(const std::string &path, int width, int height, const std::vector<uint8_t> &pixels,
               const std::vector<rgb> &palette);

}  // namespace status_png
