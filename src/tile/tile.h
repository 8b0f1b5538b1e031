// Tiling: any TIM or PNG image as a grid of 32 x 32 timtex textures.
//
// An image is first decoded to one ARGB4444 colour per pixel (DecodeImage),
// then cut into tiles of kTextureSide x kTextureSide pixels, row after row
// of tiles. Tile (r, c) holds the pixels x in [32c, 32c + 32) and y in
// [32r, 32r + 32) at texel (x - 32c) + 32 (y - 32r); texels outside the
// image are index 0. Each tile's palette is, in this order of preference:
//   shared     a CLUT image whose pixels all use indices 0-15: the first 16
//              CLUT colours (0x0000 past the CLUT's end), the indices as
//              they are, the same palette in every tile;
//   exact      at most 16 distinct colours in the tile: exactly those, in
//              order of first appearance, row after row;
//   quantized  QuantizeTile's palette and indices.
#ifndef TIMTEX_TILE_TILE_H
#define TIMTEX_TILE_TILE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "texture/texture_format.h"

// PNG images larger than this on either side are refused from their header.
constexpr std::size_t kMaxPngSide = 4096;
// A preview larger than this many pixels is refused: the whole PNG is built
// in memory.
constexpr std::size_t kMaxPreviewPixels = kMaxPngSide * kMaxPngSide;

// A decoded image. `colours` holds width x height ARGB4444 colours, row
// after row. `shared` says that the image keeps its CLUT: `indices` then
// holds each pixel's index (all below 16) and `sharedPalette` the palette.
struct TileImage {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint16_t> colours;
  bool shared = false;
  std::array<std::uint16_t, kPaletteColours> sharedPalette{};
  std::vector<std::uint8_t> indices;
};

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
};

// The options that change the result.
struct TileOptions {
  bool transparent = false;  // a TIM colour word 0x0000 becomes 0x0000
  bool dither = false;       // passed on to QuantizeTile
};

// Whether `data` starts with the PNG signature, or like a TIM file.
bool LooksLikePng(const std::uint8_t* data, std::size_t size);
bool LooksLikeTim(const std::uint8_t* data, std::size_t size);

// The ARGB4444 colour of a TIM colour word, and of 8-bit RGBA channels.
std::uint16_t TimWordColour(std::uint16_t word, bool transparent);
std::uint16_t RgbaColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                         std::uint8_t alpha);

// Decodes a TIM file held in memory. `path` is used in the reader's
// messages. False with `reason` set when the image cannot be tiled.
bool DecodeTim(const std::uint8_t* data, std::size_t size, const char* path,
               const TileOptions& options, TileImage& image, std::string& reason);

// Decodes a PNG file held in memory, through libspng.
bool DecodePng(const std::uint8_t* data, std::size_t size, TileImage& image, std::string& reason);

// Decodes a TIM or PNG file, told apart by their first bytes.
bool DecodeImage(const std::uint8_t* data, std::size_t size, const char* path,
                 const TileOptions& options, TileImage& image, std::string& reason);

// Rows and columns of tiles: the image's sides in tiles, rounded up.
std::size_t TileRows(const TileImage& image);
std::size_t TileColumns(const TileImage& image);

// Builds every tile of `image`, row after row. False with `reason` set when
// a tile cannot be quantized.
bool MakeTiles(const TileImage& image, const TileOptions& options, std::vector<Tile>& tiles,
               std::string& reason);

// The file name of tile (row, column): STEM.tex for a one-tile image, else
// STEM-ROW-COLUMN.tex.
std::string TileFileName(const std::string& stem, std::size_t rows, std::size_t columns,
                         std::size_t row, std::size_t column);

// The manifest: the source path as given, the image's size and every tile,
// as pretty-printed JSON with a final newline.
std::string ManifestJson(const std::string& source, const std::string& stem, const TileImage& image,
                         const std::vector<Tile>& tiles);

// The image as its tiles show it, at `scale`, as RGBA 8-bit pixels. False
// with `reason` set when it would be larger than kMaxPreviewPixels.
bool RenderTiles(const TileImage& image, const std::vector<Tile>& tiles, std::size_t scale,
                 std::vector<std::uint8_t>& rgba, std::string& reason);

#endif  // TIMTEX_TILE_TILE_H
