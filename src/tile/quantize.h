// Colour reduction of one tile to a 16-colour ARGB4444 palette.
//
// QuantizeTile takes the tile's pixels inside the image, row after row,
// `width` x `height` of them (at most 32 x 32), and picks at most 16
// colours and an index per pixel. TilePsnr measures how close the result
// is: each 4-bit channel widened to 8 bits (x 17), the mean squared error
// over all four channels of `count` pixels, 10 log10(255^2 / MSE), and
// +infinity when every pixel is reproduced exactly.
#ifndef TIMTEX_TILE_QUANTIZE_H
#define TIMTEX_TILE_QUANTIZE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::size_t kTilePaletteColours = 16;

struct QuantizedTile {
  std::array<std::uint16_t, kTilePaletteColours> palette{};  // ARGB4444; unused entries 0
  std::vector<std::uint8_t> indices;                         // width * height, each < 16
};

// Reduces the tile's colours to at most 16; `dither` asks for error
// diffusion. False when the tile cannot be reduced (no pixels, too large,
// or out of memory); `out` is then unspecified.
bool QuantizeTile(const std::uint16_t* colours, std::size_t width, std::size_t height, bool dither,
                  QuantizedTile& out);

// The peak signal-to-noise ratio of `count` pixels shown through
// `palette` and `indices` against `source`.
double TilePsnr(const std::uint16_t* source,
                const std::array<std::uint16_t, kTilePaletteColours>& palette,
                const std::uint8_t* indices, std::size_t count);

#endif  // TIMTEX_TILE_QUANTIZE_H
