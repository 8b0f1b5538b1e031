// Images of the tile-set tests built from blocks of pixels: patterns that
// no flip leaves as they are, their flips, and blocks put side by side.
#ifndef TIMTEX_TESTS_TILE_BLOCKS_H
#define TIMTEX_TESTS_TILE_BLOCKS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace timtest {

constexpr std::uint32_t kBlockFlipH = 0x80000000U;  // as in a map entry
constexpr std::uint32_t kBlockFlipV = 0x40000000U;

// A block of pixels, at most 32 x 32: ARGB4444 colours, or CLUT indices.
struct Block {
  std::size_t width = 32;
  std::size_t height = 32;
  std::vector<std::uint16_t> pixels;
};

// An asymmetric pattern of four values `step` apart from `base` on (no flip
// of it is itself), whose left column is one value, so that flipped
// vertically its first colour, the padding's, stays the same.
inline Block Pattern(std::uint16_t base, std::size_t width = 32, std::size_t height = 32,
                     std::uint16_t step = 1) {
  Block block{width, height, {}};
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      unsigned shade = (x > 2 * y ? 1U : 0U) + (x < 5 && y < 3 ? 2U : 0U);
      shade = x == 0 ? 3U : shade;
      block.pixels.push_back(static_cast<std::uint16_t>(base + shade * step));
    }
  }
  return block;
}

// A block of 256 colours, which is quantized.
inline Block Gradient(std::uint16_t base) {
  Block block{32, 32, {}};
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 32; ++x) {
      block.pixels.push_back(static_cast<std::uint16_t>(base | ((x / 2) << 4U) | (y / 2)));
    }
  }
  return block;
}

inline Block Flipped(const Block& block, std::uint32_t flips) {
  Block out = block;
  for (std::size_t y = 0; y < block.height; ++y) {
    for (std::size_t x = 0; x < block.width; ++x) {
      const std::size_t fx = (flips & kBlockFlipH) != 0 ? block.width - 1 - x : x;
      const std::size_t fy = (flips & kBlockFlipV) != 0 ? block.height - 1 - y : y;
      out.pixels[y * block.width + x] = block.pixels[fy * block.width + fx];
    }
  }
  return out;
}

// Blocks put side by side, row after row.
struct Layout {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint16_t> pixels;
};

// Every block of a column is as wide as the first row's, every block of a
// row as tall as the row's first.
inline Layout Compose(const std::vector<std::vector<Block>>& blocks) {
  Layout out;
  for (const Block& block : blocks[0]) {
    out.width += block.width;
  }
  for (const std::vector<Block>& row : blocks) {
    out.height += row[0].height;
  }
  out.pixels.resize(out.width * out.height);
  std::size_t top = 0;
  for (const std::vector<Block>& row : blocks) {
    std::size_t left = 0;
    for (const Block& block : row) {
      for (std::size_t y = 0; y < block.height; ++y) {
        std::copy_n(block.pixels.begin() + static_cast<std::ptrdiff_t>(y * block.width),
                    block.width,
                    out.pixels.begin() + static_cast<std::ptrdiff_t>((top + y) * out.width + left));
      }
      left += block.width;
    }
    top += row[0].height;
  }
  return out;
}

}  // namespace timtest

#endif  // TIMTEX_TESTS_TILE_BLOCKS_H
