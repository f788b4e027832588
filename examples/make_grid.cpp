// Writes the sample picture: a coloured chequerboard with dark grid lines, as an
// uncompressed 24-bit bottom-up BMP, so that the warp's bulge is plain to see.
//
//   make-grid OUTPUT [WIDTH HEIGHT]     (default 320 x 240)

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace {

void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The colour (blue, green, red) of picture point (x, y), y counted from the top.
void GridColour(int x, int y, uint8_t bgr[3]) {
    constexpr int kCell = 20;
    if (x % kCell == 0 || y % kCell == 0) {
        bgr[0] = bgr[1] = bgr[2] = 30;
        return;
    }
    const int cx = x / kCell, cy = y / kCell;
    const bool light = (cx + cy) % 2 == 0;
    // Hue steps across the columns, brightness down the rows.
    const uint8_t r = uint8_t(light ? 255 - cx * 9 : 60 + cy * 8);
    const uint8_t g = uint8_t(light ? 120 + cy * 9 : 40 + cx * 6);
    const uint8_t b = uint8_t(light ? 60 + cx * 12 : 200 - cy * 10);
    bgr[0] = b;
    bgr[1] = g;
    bgr[2] = r;
}

} // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage = "usage: make-grid OUTPUT.bmp [WIDTH HEIGHT]\n"
                                   "Draws the sample grid picture, 320 x 240 unless given.\n";
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if ((argc != 2 && argc != 4) || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const int width = argc == 4 ? std::atoi(argv[2]) : 320;
    const int height = argc == 4 ? std::atoi(argv[3]) : 240;
    if (width <= 0 || height <= 0 || width > 20000 || height > 20000) {
        std::fprintf(stderr, "make-grid: WIDTH and HEIGHT must be 1 to 20000\n");
        return 2;
    }
    const uint32_t stride = (uint32_t(width) * 3 + 3) / 4 * 4;
    const uint32_t block = stride * uint32_t(height);

    std::vector<uint8_t> file;
    Put16(file, 0x4D42); // "BM"
    Put32(file, 54 + block);
    Put32(file, 0);
    Put32(file, 54);
    Put32(file, 40);
    Put32(file, uint32_t(width));
    Put32(file, uint32_t(height));
    Put16(file, 1);
    Put16(file, 24);
    Put32(file, 0);
    Put32(file, block);
    Put32(file, 2835);
    Put32(file, 2835);
    Put32(file, 0);
    Put32(file, 0);
    file.resize(54 + block, 0);
    for (int row = 0; row < height; ++row) {
        uint8_t* line = file.data() + 54 + std::size_t(row) * stride;
        for (int x = 0; x < width; ++x) GridColour(x, height - 1 - row, line + 3 * x);
    }

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) != 0 || !ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
