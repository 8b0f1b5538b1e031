// Writes docs/tile-source.png: a 96 x 64 RGBA picture of gradients and
// shapes, the source of the README's timtex-tile example. Its sky is a
// smooth gradient (tiles that need quantizing), its shapes flat colours
// (tiles that fit 16 colours exactly), and a corner is transparent.
//
//   make_tile_source path/to/picture.png
//
// The committed picture is this program's output; a test rebuilds it and
// compares the two.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "picture_file.h"
#include "preview/preview.h"

namespace {

constexpr std::size_t kWidth = 96;
constexpr std::size_t kHeight = 64;

// The colour of pixel (x, y): red, green, blue, alpha.
Rgba PixelAt(std::size_t x, std::size_t y) {
  // A transparent corner, so the preview shows alpha.
  if (x + y < 10) {
    return {0, 0, 0, 0};
  }
  // A house: red wall, dark door.
  if (x >= 21 && x < 27 && y >= 44 && y < 54) {
    return {60, 30, 20, 255};
  }
  if (x >= 12 && x < 36 && y >= 34 && y < 54) {
    return {200, 40, 40, 255};
  }
  // Hills: two greens in a checker below a zigzag.
  const std::size_t step = (x * 7) % 24;
  const std::size_t hill = 44 + (step < 12 ? step % 12 : 12 - step % 12);
  if (y >= hill) {
    return {30, static_cast<std::uint8_t>((x / 8 + y / 8) % 2 == 0 ? 150 : 110), 50, 255};
  }
  // Sun: a yellow disc.
  const long dx = static_cast<long>(x) - 70;
  const long dy = static_cast<long>(y) - 18;
  if (dx * dx + dy * dy <= 100) {
    return {255, 220, 40, 255};
  }
  // Sky: blue to orange from top to bottom, lighter to the right.
  const std::size_t t = y * 255 / (kHeight - 1);
  const std::size_t s = x * 96 / (kWidth - 1);
  return {static_cast<std::uint8_t>(std::min<std::size_t>(255, 40 + t * 200 / 255 + s)),
          static_cast<std::uint8_t>(60 + t * 80 / 255 + s / 2),
          static_cast<std::uint8_t>(220 - t * 150 / 255), 255};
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
      const Rgba colour = PixelAt(x, y);
      std::copy(colour.begin(), colour.end(), &rgba[(y * kWidth + x) * kRgbaBytes]);
    }
  }
  return WritePicture("make_tile_source", argv[1], rgba, kWidth, kHeight);
}
