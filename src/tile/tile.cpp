#include "tile/tile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <utility>

#include "common/process.h"
#include "preview/preview.h"
#include "quantize/exact_palette.h"
#include "quantize/quantize.h"

namespace {

// Where row `y` of a tile starts in its texel bytes: every row is 32
// texels, two to a byte, whatever the tile's width.
std::uint8_t* TexelRow(TextureFile& texture, std::size_t y) {
  return texture.data() + kPaletteBytes + kTextureSide * y / 2;
}

// Whether the tile has texels past the image's right or bottom edge.
bool Partial(const Tile& tile) { return tile.width < kTextureSide || tile.height < kTextureSide; }

// The texels of a tile: a block of `width` x `height` indices from its top
// left texel on, `stride` apart from row to row, and `padding` past them.
void PackBlock(const std::uint8_t* indices, std::size_t stride, std::size_t width,
               std::size_t height, std::uint8_t padding, TextureFile& texture) {
  std::uint8_t row[kTextureSide];
  for (std::size_t y = 0; y < kTextureSide; ++y) {
    for (std::size_t x = 0; x < kTextureSide; ++x) {
      row[x] = y < height && x < width ? indices[y * stride + x] : padding;
    }
    PackTexels(row, kTextureSide, TexelRow(texture, y));
  }
}

// Whether the tile shows each pixel inside the image in its own colour,
// through `palette` and the pixels' `indices` (`stride` apart from row to
// row), and its PSNR against the source when it does not.
void Measure(const DecodedImage& image, const Palette& palette, const std::uint8_t* indices,
             std::size_t stride, Tile& tile) {
  tile.exact = true;
  for (std::size_t y = 0; y < tile.height && tile.exact; ++y) {
    const std::uint16_t* row = image.colours.data() + (tile.y + y) * image.width + tile.x;
    for (std::size_t x = 0; x < tile.width; ++x) {
      if (palette[indices[y * stride + x] & 0x0FU] != row[x]) {
        tile.exact = false;
        break;
      }
    }
  }
  if (!tile.exact) {
    tile.psnr = SourcePsnr(image, tile, palette, indices, stride);
  }
}

// The source's indices as they are, under the image's one palette, and
// the padding its 0x0000 entry, if it has one. A pixel shows its own
// colour unless a fixed palette mapped it to the nearest; a tile where one
// does not is not exact, and gets its PSNR.
void SharedTile(const DecodedImage& image, Tile& tile) {
  WritePalette(image.sharedPalette, tile.texture);
  const std::uint8_t* first = image.indices.data() + tile.y * image.width + tile.x;
  PackBlock(first, image.width, tile.width, tile.height, PaddingIndex(image.sharedPalette),
            tile.texture);
  const std::vector<std::uint16_t> inside = InsideColours(image, tile);
  Palette seen{};
  tile.colours = ExactPalette(inside.data(), inside.size(), seen);
  Measure(image, image.sharedPalette, first, image.width, tile);
}

// The colours a tile of its own palette is made from: its pixels inside the
// image, `width` x `height`; for a partial tile, all 32 x 32 texels, 0x0000
// past the edge, so that the padding is transparent; except for a partial
// tile of 16 colours inside, none 0x0000, which keeps them exactly. `used`
// is the number of its distinct colours, and `palette` holds them when
// they are at most 16.
struct ColourBlock {
  std::vector<std::uint16_t> colours;
  std::size_t width = 0;
  std::size_t height = 0;
  Palette palette{};
  std::size_t used = 0;
};

// `block` for `tile`; the number of distinct colours inside the image.
std::size_t BlockOf(const DecodedImage& image, const Tile& tile, ColourBlock& block) {
  block.colours = InsideColours(image, tile);
  block.width = tile.width;
  block.height = tile.height;
  block.used = ExactPalette(block.colours.data(), block.colours.size(), block.palette);
  const std::size_t inside = block.used;
  if (!Partial(tile)) {
    return inside;
  }
  std::vector<std::uint16_t> padded = PaddedColours(image, tile);
  Palette palette{};
  const std::size_t used = ExactPalette(padded.data(), padded.size(), palette);
  if (used > kPaletteColours && inside <= kPaletteColours) {
    return inside;
  }
  block.colours = std::move(padded);
  block.width = kTextureSide;
  block.height = kTextureSide;
  block.palette = palette;
  block.used = used;
  return inside;
}

// A tile of more than 16 colours, through the quantizer. False when it
// fails.
bool QuantizedTileOf(const DecodedImage& image, const ColourBlock& block,
                     const TileOptions& options, Tile& tile) {
  QuantizedTile quantized;
  if (!QuantizeTile(block.colours.data(), block.width, block.height, options.dither, quantized) ||
      quantized.indices.size() != block.colours.size()) {
    return false;
  }
  tile.quantized = true;
  WritePalette(quantized.palette, tile.texture);
  PackBlock(quantized.indices.data(), block.width, block.width, block.height,
            PaddingIndex(quantized.palette), tile.texture);
  Measure(image, quantized.palette, quantized.indices.data(), block.width, tile);
  return true;
}

Error MakeOne(const DecodedImage& image, const TileOptions& options, Tile& tile) {
  if (image.shared) {
    SharedTile(image, tile);
    return Error{};
  }
  ColourBlock block;
  tile.colours = BlockOf(image, tile, block);
  if (block.used <= kPaletteColours) {
    WritePalette(block.palette, tile.texture);
    std::vector<std::uint8_t> indices(block.colours.size());
    ExactIndices(block.colours.data(), block.colours.size(), block.palette, block.used,
                 indices.data());
    PackBlock(indices.data(), block.width, block.width, block.height, PaddingIndex(block.palette),
              tile.texture);
    return Error{};
  }
  if (!QuantizedTileOf(image, block, options, tile)) {
    char text[96];
    static_cast<void>(std::snprintf(text, sizeof text, "tile at (%zu, %zu) could not be quantized",
                                    tile.x, tile.y));
    return InputError(text);
  }
  return Error{};
}

}  // namespace

std::size_t TileRows(const DecodedImage& image) {
  return (image.height + kTextureSide - 1) / kTextureSide;
}

std::size_t TileColumns(const DecodedImage& image) {
  return (image.width + kTextureSide - 1) / kTextureSide;
}

std::vector<Tile> LayOutTiles(const DecodedImage& image) {
  const std::size_t rows = TileRows(image);
  const std::size_t columns = TileColumns(image);
  std::vector<Tile> tiles(rows * columns);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      Tile& tile = tiles[r * columns + c];
      tile.row = r;
      tile.column = c;
      tile.x = c * kTextureSide;
      tile.y = r * kTextureSide;
      tile.width = std::min(kTextureSide, image.width - tile.x);
      tile.height = std::min(kTextureSide, image.height - tile.y);
    }
  }
  return tiles;
}

std::vector<std::uint16_t> InsideColours(const DecodedImage& image, const Tile& tile) {
  std::vector<std::uint16_t> inside(tile.width * tile.height);
  for (std::size_t y = 0; y < tile.height; ++y) {
    const std::uint16_t* row = image.colours.data() + (tile.y + y) * image.width + tile.x;
    std::copy(row, row + tile.width, inside.begin() + static_cast<std::ptrdiff_t>(y * tile.width));
  }
  return inside;
}

std::uint8_t PaddingIndex(const Palette& palette) {
  const auto* const found = std::find(palette.begin(), palette.end(), std::uint16_t{0});
  return static_cast<std::uint8_t>(found == palette.end() ? 0 : found - palette.begin());
}

std::vector<std::uint16_t> PaddedColours(const DecodedImage& image, const Tile& tile) {
  std::vector<std::uint16_t> padded(kTexels, 0);
  for (std::size_t y = 0; y < tile.height; ++y) {
    const std::uint16_t* row = image.colours.data() + (tile.y + y) * image.width + tile.x;
    std::copy(row, row + tile.width,
              padded.begin() + static_cast<std::ptrdiff_t>(y * kTextureSide));
  }
  return padded;
}

bool ExactTilePalette(const DecodedImage& image, const Tile& tile, Palette& palette) {
  ColourBlock block;
  static_cast<void>(BlockOf(image, tile, block));
  palette = block.palette;
  return block.used <= kPaletteColours;
}

double SourcePsnr(const DecodedImage& image, const Tile& tile, const Palette& palette,
                  const std::uint8_t* indices, std::size_t stride) {
  std::uint64_t squares = 0;
  for (std::size_t y = 0; y < tile.height; ++y) {
    const std::size_t row = (tile.y + y) * image.width + tile.x;
    for (std::size_t x = 0; x < tile.width; ++x) {
      const std::array<int, 4> source = SourceChannels(image, row + x);
      const unsigned shown = palette[indices[y * stride + x] & 0x0FU];
      for (std::size_t k = 0; k < source.size(); ++k) {
        const int d = source[k] - 17 * static_cast<int>((shown >> (12U - 4U * k)) & 0x0FU);
        squares += static_cast<std::uint64_t>(d * d);
      }
    }
  }
  if (squares == 0) {
    return std::numeric_limits<double>::infinity();
  }
  const double mse =
      static_cast<double>(squares) / (4.0 * static_cast<double>(tile.width * tile.height));
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

Error MakeTile(const DecodedImage& image, const TileOptions& options, Tile& tile) {
  try {
    return MakeOne(image, options, tile);
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  }
}

Error MakeTileWithPalette(const DecodedImage& image, const TileOptions& options,
                          const Palette& palette, std::size_t used, bool keepsTransparent,
                          Tile& tile) {
  try {
    const std::uint16_t* first = image.colours.data() + tile.y * image.width + tile.x;
    std::vector<std::uint8_t> indices(tile.width * tile.height);
    MapToPalette(first, image.width, tile.width, tile.height, palette, used, keepsTransparent,
                 options.dither, indices.data());
    WritePalette(palette, tile.texture);
    PackBlock(indices.data(), tile.width, tile.width, tile.height, PaddingIndex(palette),
              tile.texture);
    const std::vector<std::uint16_t> inside = InsideColours(image, tile);
    Palette seen{};
    tile.colours = ExactPalette(inside.data(), inside.size(), seen);
    Measure(image, palette, indices.data(), tile.width, tile);
    tile.quantized = !tile.exact;
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  }
  return Error{};
}

Error MakeTiles(const DecodedImage& image, const TileOptions& options, std::vector<Tile>& tiles) {
  try {
    tiles = LayOutTiles(image);
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  }
  const std::size_t columns = TileColumns(image);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (i % columns == 0 && StopRequested()) {
      return StoppedError();
    }
    Error error = MakeTile(image, options, tiles[i]);
    if (Failed(error)) {
      return error;
    }
  }
  return Error{};
}

bool PreviewFits(const DecodedImage& image, std::size_t scale) {
  const std::size_t width = image.width * scale;
  const std::size_t height = image.height * scale;
  return width <= kMaxPreviewPixels && height <= kMaxPreviewPixels &&
         width * height <= kMaxPreviewPixels;
}

Error ShownColours(const DecodedImage& image, const std::vector<Tile>& tiles, std::size_t scale,
                   std::vector<std::uint16_t>& colours) {
  const std::size_t width = image.width * scale;
  const std::size_t height = image.height * scale;
  if (!PreviewFits(image, scale)) {
    char text[200];
    static_cast<void>(
        std::snprintf(text, sizeof text,
                      "preview would be %zu x %zu pixels, more than %zu; use a smaller --scale",
                      width, height, kMaxPreviewPixels));
    return InputError(text);
  }
  try {
    const std::size_t columns = TileColumns(image);
    colours.resize(image.width * image.height);
    for (std::size_t y = 0; y < image.height; ++y) {
      for (std::size_t x = 0; x < image.width; ++x) {
        const Tile& tile = tiles[(y / kTextureSide) * columns + x / kTextureSide];
        colours[y * image.width + x] =
            TexelColour(tile.texture, x % kTextureSide + kTextureSide * (y % kTextureSide));
      }
    }
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  }
  return Error{};
}
