#include "tile/tile.h"

#include <algorithm>
#include <cstdio>
#include <new>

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

// The source's indices as they are, under the image's one palette. A pixel
// shows its own colour unless a fixed palette mapped it to the nearest; a
// tile where one does not is not exact, and gets its PSNR.
void SharedTile(const DecodedImage& image, Tile& tile) {
  WritePalette(image.sharedPalette, tile.texture);
  std::vector<std::uint16_t> inside(tile.width * tile.height);
  std::vector<std::uint8_t> indices(inside.size());
  for (std::size_t y = 0; y < tile.height; ++y) {
    const std::size_t at = (tile.y + y) * image.width + tile.x;
    const std::uint8_t* row = image.indices.data() + at;
    PackTexels(row, tile.width, TexelRow(tile.texture, y));
    std::copy(row, row + tile.width, indices.begin() + static_cast<std::ptrdiff_t>(y * tile.width));
    std::copy(image.colours.begin() + static_cast<std::ptrdiff_t>(at),
              image.colours.begin() + static_cast<std::ptrdiff_t>(at + tile.width),
              inside.begin() + static_cast<std::ptrdiff_t>(y * tile.width));
  }
  Palette seen{};
  tile.colours = ExactPalette(inside.data(), inside.size(), seen);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    tile.exact = tile.exact && image.sharedPalette[indices[i] & 0x0FU] == inside[i];
  }
  if (!tile.exact) {
    tile.psnr = TilePsnr(inside.data(), image.sharedPalette, indices.data(), inside.size());
  }
}

// A tile of more than 16 colours, through the quantizer. False when it
// fails.
bool QuantizedTileOf(const std::vector<std::uint16_t>& inside, const TileOptions& options,
                     Tile& tile) {
  QuantizedTile quantized;
  if (!QuantizeTile(inside.data(), tile.width, tile.height, options.dither, quantized) ||
      quantized.indices.size() != inside.size()) {
    return false;
  }
  tile.quantized = true;
  WritePalette(quantized.palette, tile.texture);
  for (std::size_t y = 0; y < tile.height; ++y) {
    PackTexels(quantized.indices.data() + y * tile.width, tile.width, TexelRow(tile.texture, y));
  }
  tile.exact = true;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    tile.exact = tile.exact && quantized.palette[quantized.indices[i] & 0x0FU] == inside[i];
  }
  if (!tile.exact) {
    tile.psnr = TilePsnr(inside.data(), quantized.palette, quantized.indices.data(), inside.size());
  }
  return true;
}

Error MakeOne(const DecodedImage& image, const TileOptions& options, Tile& tile) {
  if (image.shared) {
    SharedTile(image, tile);
    return Error{};
  }
  const std::vector<std::uint16_t> inside = InsideColours(image, tile);
  Palette palette{};
  tile.colours = ExactPalette(inside.data(), inside.size(), palette);
  if (tile.colours <= kPaletteColours) {
    WritePalette(palette, tile.texture);
    std::uint8_t indices[kTextureSide];
    for (std::size_t y = 0; y < tile.height; ++y) {
      ExactIndices(inside.data() + y * tile.width, tile.width, palette, tile.colours, indices);
      PackTexels(indices, tile.width, TexelRow(tile.texture, y));
    }
    return Error{};
  }
  if (!QuantizedTileOf(inside, options, tile)) {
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
    for (std::size_t y = 0; y < tile.height; ++y) {
      PackTexels(indices.data() + y * tile.width, tile.width, TexelRow(tile.texture, y));
    }
    const std::vector<std::uint16_t> inside = InsideColours(image, tile);
    Palette seen{};
    tile.colours = ExactPalette(inside.data(), inside.size(), seen);
    tile.exact = true;
    for (std::size_t i = 0; i < inside.size(); ++i) {
      tile.exact = tile.exact && palette[indices[i] & 0x0FU] == inside[i];
    }
    tile.quantized = !tile.exact;
    if (!tile.exact) {
      tile.psnr = TilePsnr(inside.data(), palette, indices.data(), inside.size());
    }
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
