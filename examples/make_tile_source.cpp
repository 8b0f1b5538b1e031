// Writes docs/tile-source.png: a 96 x 64 RGBA picture of gradients and
// shapes, the source of the README's timtex-tile example. Its sky is a
// smooth gradient (tiles that need quantizing), its shapes flat colours
// (tiles that fit 16 colours exactly), and a corner is transparent.
//
//   make_tile_source path/to/picture.png
//
// The committed picture is this program's output; a test rebuilds it and
// compares the two.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "preview/preview.h"

namespace {

constexpr std::size_t kWidth = 96;
constexpr std::size_t kHeight = 64;

void Put(std::vector<std::uint8_t>& rgba, std::size_t x, std::size_t y, unsigned red,
         unsigned green, unsigned blue, unsigned alpha) {
  std::uint8_t* pixel = &rgba[(y * kWidth + x) * kRgbaBytes];
  pixel[0] = static_cast<std::uint8_t>(red);
  pixel[1] = static_cast<std::uint8_t>(green);
  pixel[2] = static_cast<std::uint8_t>(blue);
  pixel[3] = static_cast<std::uint8_t>(alpha);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Usage: make_tile_source output.png\n");
    return 1;
  }
  std::vector<std::uint8_t> rgba(kWidth * kHeight * kRgbaBytes);
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      // Sky: blue to orange from top to bottom, lighter to the right.
      const auto t = static_cast<unsigned>(y * 255 / (kHeight - 1));
      const auto s = static_cast<unsigned>(x * 96 / (kWidth - 1));
      unsigned red = (40 + t * 200 / 255 + s) > 255 ? 255 : 40 + t * 200 / 255 + s;
      unsigned green = 60 + t * 80 / 255 + s / 2;
      unsigned blue = 220 - t * 150 / 255;
      unsigned alpha = 255;
      // Sun: a yellow disc.
      const long dx = static_cast<long>(x) - 70;
      const long dy = static_cast<long>(y) - 18;
      if (dx * dx + dy * dy <= 100) {
        red = 255;
        green = 220;
        blue = 40;
      }
      // Hills: two greens below a wave.
      const long hill =
          44 + static_cast<long>((x * 7) % 24 < 12 ? (x * 7) % 12 : 12 - (x * 7) % 12);
      if (static_cast<long>(y) >= hill) {
        red = 30;
        green = (x / 8 + y / 8) % 2 == 0 ? 150 : 110;
        blue = 50;
      }
      // A house: red wall, dark door.
      if (x >= 12 && x < 36 && y >= 34 && y < 54) {
        red = 200;
        green = 40;
        blue = 40;
        if (x >= 21 && x < 27 && y >= 44) {
          red = 60;
          green = 30;
          blue = 20;
        }
      }
      // A transparent corner, so the preview shows alpha.
      if (x + y < 10) {
        alpha = 0;
      }
      Put(rgba, x, y, red, green, blue, alpha);
    }
  }
  std::vector<std::uint8_t> png;
  if (EncodePng(rgba, kWidth, kHeight, png) != 0) {
    std::printf("make_tile_source: cannot encode the picture\n");
    return 1;
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::printf("make_tile_source: cannot open %s\n", argv[1]);
    return 1;
  }
  const bool wrote = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  if (std::fclose(file) != 0 || !wrote) {
    std::printf("make_tile_source: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
