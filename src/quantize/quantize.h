// Tile quantizer: a block of ARGB4444 pixels to a 16-colour palette and a 4-bit index per pixel.
//
// Pixels are ARGB4444: alpha in bits 15-12, red 11-8, green 7-4, blue 3-0. The caller has made
// every pixel with alpha 0 the single colour 0x0000.
//
// How a palette is found, when the tile has more than 16 distinct colours:
//   1. libimagequant, limited to 4 bits per channel, gives a first palette;
//   2. a median cut and a farthest-point seeding of our own give two more;
//   3. each is refined in the 4-bit space on the tile's distinct colours weighted by count:
//      Lloyd iterations (entries are the rounded weighted means of their colours), a local
//      search of every +-1 step per channel per entry, and relocation of an entry onto a
//      badly served colour, keeping a change only when the exact squared error drops;
//   4. the palette with the lowest exact squared error wins (the earliest one on a tie).
// The error is the plain sum of squared channel differences, all four channels alike, which is
// what TilePsnr measures. When the tile holds transparent pixels, 0x0000 is kept as an entry of
// its own, so that they stay fully transparent.
// A tile of at most 16 distinct colours keeps them exactly, as its exact palette
// (exact_palette.h).
#ifndef TIMTEX_QUANTIZE_QUANTIZE_H
#define TIMTEX_QUANTIZE_QUANTIZE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "texture/texture_format.h"

constexpr std::size_t kTilePaletteColours = 16;
// The largest tile side.
constexpr std::size_t kTileMaxSide = 32;
static_assert(kTilePaletteColours == kPaletteColours, "a palette is a texture's palette");
static_assert(kTileMaxSide == kTextureSide, "a tile is at most one texture");

struct QuantizedTile {
  std::array<std::uint16_t, kTilePaletteColours> palette{};  // ARGB4444; unused entries 0
  std::vector<std::uint8_t> indices;                         // width * height, each < 16
};

// Reduces a width x height block of ARGB4444 pixels (row-major, 1 <= width, height <= 32) that may
// hold more than 16 distinct colours to a 16-colour palette and an index per pixel. `dither`
// allows error diffusion; without it each pixel takes its nearest palette colour. Same input,
// same output, every run. Returns false (`out` may then hold anything) only for a size outside
// those limits or when libimagequant fails; throws std::bad_alloc when memory runs out.
bool QuantizeTile(const std::uint16_t* colours, std::size_t width, std::size_t height, bool dither,
                  QuantizedTile& out);

// Maps a width x height block of ARGB4444 pixels (row-major, `stride` pixels from one row to the
// next) to the first `used` entries (1 to 16) of `palette`: each pixel to its nearest entry (the
// lowest index on a tie), or, with `dither`, by QuantizeTile's error diffusion. With
// `keepTransparent`, entry 0 is 0x0000 and the block's transparent pixels take it; under error
// diffusion they neither take nor pass on error, and the other pixels choose among the rest.
void MapToPalette(const std::uint16_t* colours, std::size_t stride, std::size_t width,
                  std::size_t height, const std::array<std::uint16_t, kTilePaletteColours>& palette,
                  std::size_t used, bool keepTransparent, bool dither, std::uint8_t* indices);

// PSNR in dB of `count` pixels decoded through `palette`/`indices` against `source`: each of the
// four 4-bit channels widened x 17 (0..255), MSE over 4 * count values, 10 * log10(255^2 / MSE);
// +infinity when they are equal (or count is 0), NaN when an index is not below 16.
double TilePsnr(const std::uint16_t* source,
                const std::array<std::uint16_t, kTilePaletteColours>& palette,
                const std::uint8_t* indices, std::size_t count);

#endif  // TIMTEX_QUANTIZE_QUANTIZE_H
