/*
 * Assembles a complete PNG in memory and hands it to the file system in one write. write_png lays
 * out the signature, header, palette and rows, chunk wraps each part with its length and checksum,
 * and zlib packs the rows through the bits writer, with literal and match choosing the codes. The
 * checksum table is shared state and has to be filled before the first chunk, which is why
 * write_png begins with it.
 */
#include "png.h"

#include <cstdio>

namespace status_png {
namespace {

uint32_t crc_table[256];

// Entry N is the remainder of the single byte N after eight shift steps, so crc can take a whole
// byte per lookup. For N = 0x80 the bit falls out at the eighth step and leaves 0xEDB88320.
void make_crc_table()
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

uint32_t crc(const std::vector<uint8_t> &bytes, size_t from)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < bytes.size(); i++)
        c = crc_table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void chunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &data)
{
    // The length counts the data alone while the checksum covers type and data, so START is taken
    // after the length has been written.
    put32(png, static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, crc(png, start));
}

// Deflate's bit stream: least significant bit first.
struct bits {
    std::vector<uint8_t> out;
    // ACC holds the N bits (0 to 7) that do not fill a byte yet; the next bit goes in at position
    // N.
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t v, int count)
    {
        for (int i = 0; i < count; i++) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                n = 0;
            }
        }
    }
    // A Huffman code goes most significant bit first.
    void code(uint32_t v, int count)
    {
        for (int i = count - 1; i >= 0; i--)
            put((v >> i) & 1u, 1);
    }
    // Pads the last byte with zero bits, so that whole bytes such as the checksum can be appended
    // to OUT afterwards.
    void flush()
    {
        if (n)
            out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        n = 0;
    }
};

// The fixed code table: symbol 65 becomes 0x71 in 8 bits, 200 becomes 0x1C8 in 9 bits, and 256,
// the end of the block, is seven zero bits.
void literal(bits &b, int sym)
{
    if (sym < 144)
        b.code(0x30 + sym, 8);
    else if (sym < 256)
        b.code(0x190 + sym - 144, 9);
    else if (sym < 280)
        b.code(sym - 256, 7);
    else
        b.code(0xC0 + sym - 280, 8);
}

const int len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// LENGTH must be 3 to 258 and DISTANCE 1 to 32768. Length 20 at distance 301 gives symbol 269 with
// 1 in two extra bits, then distance code 16 with 44 in seven extra bits.
void match(bits &b, int length, int distance)
{
    // Searching from the top finds the entry for 258 first, so that length gets its own symbol and
    // not 227 plus extra bits.
    int l = 28;
    while (len_base[l] > length)
        l--;
    literal(b, 257 + l);
    b.put(static_cast<uint32_t>(length - len_base[l]), len_extra[l]);
    int d = 29;
    while (dist_base[d] > distance)
        d--;
    b.code(static_cast<uint32_t>(d), 5);
    b.put(static_cast<uint32_t>(distance - dist_base[d]), dist_extra[d]);
}

// A zlib stream of DATA, STRIDE bytes a row (matches with the row above).
std::vector<uint8_t> zlib(const std::vector<uint8_t> &data, int stride)
{
    bits b;
    b.out = {0x78, 0x01};
    b.put(1, 1);  // the last block
    b.put(1, 2);  // fixed Huffman codes
    const size_t n = data.size();
    size_t i = 0;
    while (i < n) {
        int best = 0, best_d = 0;
        // On a tie the distance 1 wins, as a later candidate must be strictly longer, and it needs
        // no extra bits.
        for (int d : {1, stride}) {
            if (d <= 0 || static_cast<size_t>(d) > i || d > 32768)
                continue;
            int len = 0;
            // The copy may overlap what it produces: ten equal bytes at the start become one
            // literal and a match of length 9 at distance 1.
            while (len < 258 && i + static_cast<size_t>(len) < n && data[i + len] == data[i + len - d])
                len++;
            if (len > best) {
                best = len;
                best_d = d;
            }
        }
        if (best >= 3) {
            match(b, best, best_d);
            i += static_cast<size_t>(best);
        } else {
            literal(b, data[i]);
            i++;
        }
    }
    literal(b, 256);
    b.flush();
    // Adler-32 of the uncompressed bytes, stored high byte first behind the deflate data.
    uint32_t s1 = 1, s2 = 0;
    for (uint8_t c : data) {
        s1 = (s1 + c) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    put32(b.out, (s2 << 16) | s1);
    return b.out;
}

}  // namespace

// PIXELS must hold at least WIDTH * HEIGHT entries; the order of PALETTE gives the colours their
// indices.
bool write_png(const std::string &path, int width, int height, const std::vector<uint8_t> &pixels,
               const std::vector<rgb> &palette)
{
    make_crc_table();
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> head;
    put32(head, static_cast<uint32_t>(width));
    put32(head, static_cast<uint32_t>(height));
    head.insert(head.end(), {8, 3, 0, 0, 0});  // 8 bits, palette, deflate, filter 0, no interlace
    chunk(png, "IHDR", head);
    std::vector<uint8_t> plte;
    for (const rgb &c : palette)
        plte.insert(plte.end(), {c.r, c.g, c.b});
    chunk(png, "PLTE", plte);
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) + 1));
    for (int y = 0; y < height; y++) {
        raw.push_back(0);  // no filter
        raw.insert(raw.end(), pixels.begin() + static_cast<long>(y) * width,
                   pixels.begin() + static_cast<long>(y + 1) * width);
    }
    // A row is one byte longer than WIDTH because of its filter byte, so the row above lies WIDTH
    // + 1 bytes back.
    chunk(png, "IDAT", zlib(raw, width + 1));
    chunk(png, "IEND", {});
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // Closing comes first in the expression so that the file is closed after a short write too,
    // and an error that shows up only at closing also counts as failure.
    return std::fclose(f) == 0 && ok;
}

}  // namespace status_png
