// Tiling: a decoded image (image/image.h) as a grid of 32 x 32 timtex
// textures.
//
// The image is cut into tiles of kTextureSide x kTextureSide pixels, row
// after row of tiles. Tile (r, c) holds the pixels x in [32c, 32c + 32) and
// y in [32r, 32r + 32) at texel (x - 32c) + 32 (y - 32r). The texels outside
// the image (the padding of a partial tile, at the right or bottom edge) are
// transparent wherever the palette allows: they are the palette's first
// 0x0000 entry, or entry 0 when it has none. Each tile's palette is, in
// this order of preference:
//   shared     an image that keeps its indices (image.h: a CLUT TIM or an
//              indexed PNG of indices 0-15, or any image given a fixed
//              palette): its palette and the indices as they are, the same
//              palette in every tile; a tile where a fixed palette changed
//              a pixel's colour is not exact;
//   exact      at most 16 distinct colours in the tile: its exact palette
//              (quantize/exact_palette.h) of its 1024 texels, the padding
//              0x0000, so that a partial tile's texture is that of a whole
//              tile with 0x0000 where the image ends; a partial tile of 16
//              colours, none of them 0x0000, has no room for it, and keeps
//              the 16 (its padding then entry 0);
//   quantized  QuantizeTile's palette and indices of the 1024 texels, the
//              padding 0x0000 (which the quantizer keeps as an entry).
// A tile's exactness and PSNR are those of its pixels inside the image, the
// PSNR against the source (SourcePsnr).
#ifndef TIMTEX_TILE_TILE_H
#define TIMTEX_TILE_TILE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error.h"
#include "image/image.h"
#include "quantize/exact_palette.h"
#include "texture/texture_format.h"

// A preview larger than this many pixels is refused: the whole PNG is built
// in memory.
constexpr std::size_t kMaxPreviewPixels = kMaxPngSide * kMaxPngSide;

// One tile: its texture, where it lies in the image and how well its
// palette shows the pixels inside the image.
struct Tile {
  TextureFile texture{};
  std::size_t row = 0;
  std::size_t column = 0;
  std::size_t x = 0;
  std::size_t y = 0;
  std::size_t width = 0;    // pixels of the image inside the tile
  std::size_t height = 0;   // rows of the image inside the tile
  std::size_t colours = 0;  // distinct colours of those pixels
  bool quantized = false;
  bool exact = true;  // every inside pixel shows its own colour
  double psnr = 0.0;  // for a tile that is not exact
  // Under a palette budget: the index of the tile's palette in the list of
  // palettes its manifest names (tile_palettes.h).
  std::size_t palette = 0;
};

// The options that change the tiles.
struct TileOptions {
  bool dither = false;  // passed on to QuantizeTile
};

// Rows and columns of tiles: the image's sides in tiles, rounded up.
std::size_t TileRows(const DecodedImage& image);
std::size_t TileColumns(const DecodedImage& image);

// The tiles of `image`, row after row, placed (row, column, x, y, width,
// height) but not yet made.
std::vector<Tile> LayOutTiles(const DecodedImage& image);

// The colours of the image's pixels inside `tile`, row after row.
std::vector<std::uint16_t> InsideColours(const DecodedImage& image, const Tile& tile);

// The index of the padding in a tile of `palette`: its first entry that is
// 0x0000, or 0 when there is none.
std::uint8_t PaddingIndex(const Palette& palette);

// The colours of the 1024 texels of `tile`, row after row: the image's
// pixels inside it, and 0x0000 past the image's edge.
std::vector<std::uint16_t> PaddedColours(const DecodedImage& image, const Tile& tile);

// The palette MakeTile gives `tile` of an image that does not keep one
// palette, when the tile keeps its exact colours; false for a tile that is
// quantized.
bool ExactTilePalette(const DecodedImage& image, const Tile& tile, Palette& palette);

// The PSNR in dB of the pixels of `tile` inside the image, as `palette`
// and their `indices` (from the tile's top left, `stride` apart from row
// to row) show them, against the image as its source gives them
// (SourceChannels, 8 bits a channel): each shown 4-bit channel, alpha too,
// times 17, the mean squared error over the four channels of every pixel,
// and 10 log10(255^2 / MSE); +infinity when they are equal.
double SourcePsnr(const DecodedImage& image, const Tile& tile, const Palette& palette,
                  const std::uint8_t* indices, std::size_t stride);

// Makes `tile`, placed by LayOutTiles: its texture, its number of colours,
// how well it shows its pixels. Each tile depends on the image alone, so
// the tiles of one image can be made by several threads at once, each on
// tiles of its own.
Error MakeTile(const DecodedImage& image, const TileOptions& options, Tile& tile);

// Makes `tile` through a palette given to it: the first `used` entries of
// `palette`, entry 0 0x0000 for the transparent pixels when
// `keepsTransparent` (quantize.h's MapToPalette). Each pixel takes its
// nearest entry, or, with options.dither, by error diffusion, and the
// padding the first 0x0000 entry (entry 0 when there is none); the tile is
// exact when every pixel shows its own colour, and counts as quantized
// when not.
Error MakeTileWithPalette(const DecodedImage& image, const TileOptions& options,
                          const Palette& palette, std::size_t used, bool keepsTransparent,
                          Tile& tile);

// Lays out and makes every tile of `image`, row after row.
Error MakeTiles(const DecodedImage& image, const TileOptions& options, std::vector<Tile>& tiles);

// Whether a preview of `image` at `scale` is at most kMaxPreviewPixels,
// as ShownColours needs.
bool PreviewFits(const DecodedImage& image, std::size_t scale);

// The image as its tiles show it, each pixel's ARGB4444 colour, row after
// row, for a preview at `scale` (preview.h's EncodePreview); refused when
// the preview would be larger than kMaxPreviewPixels.
Error ShownColours(const DecodedImage& image, const std::vector<Tile>& tiles, std::size_t scale,
                   std::vector<std::uint16_t>& colours);

#endif  // TIMTEX_TILE_TILE_H
