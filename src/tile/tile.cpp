#include "tile/tile.h"

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "preview/preview.h"
#include "texture/texture_writer.h"
#include "tile/quantize.h"
#include "tile/tim_read_error.h"
#include "tim/tim.h"

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Largest ancillary chunk, and all of them together, that libspng keeps.
constexpr std::size_t kPngChunkBytes = std::size_t{1} << 24U;
constexpr std::size_t kPngChunkCacheBytes = std::size_t{1} << 26U;

std::string Text(const char* format, std::size_t a, std::size_t b) {
  char buffer[160];
  static_cast<void>(std::snprintf(buffer, sizeof buffer, format, a, b));
  return buffer;
}

std::uint32_t ReadBe32(const std::uint8_t* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24U) |
         (static_cast<std::uint32_t>(bytes[1]) << 16U) |
         (static_cast<std::uint32_t>(bytes[2]) << 8U) | static_cast<std::uint32_t>(bytes[3]);
}

// Pixels per row of a TIM image of `units` 16-bit units per row.
std::size_t TimRowPixels(int mode, std::size_t units) {
  switch (mode) {
    case kPixelMode4Bit:
      return units * 4;
    case kPixelMode8Bit:
      return units * 2;
    case kPixelMode15Bit:
      return units;
    default:
      return units * 2 / 3;
  }
}

// The checks a TIM image passes before its pixels are read.
bool CheckTim(const TimImage& tim, std::size_t& width, std::size_t& height, std::string& reason) {
  const int mode = PixelMode(tim);
  if (mode == kPixelModeMixed) {
    reason = "pixel mode 4 (mixed) cannot be tiled";
    return false;
  }
  if (mode > kPixelModeMixed) {
    char buffer[80];
    static_cast<void>(
        std::snprintf(buffer, sizeof buffer, "pixel mode %d is not a TIM pixel mode", mode));
    reason = buffer;
    return false;
  }
  if (tim.width <= 0 || tim.height <= 0) {
    reason = "image has no pixels: its width or height is zero or negative";
    return false;
  }
  const auto units = static_cast<std::size_t>(tim.width);
  height = static_cast<std::size_t>(tim.height);
  width = TimRowPixels(mode, units);
  if (width == 0) {
    reason = "image has no pixels: a 24-bit row of one unit holds none";
    return false;
  }
  const std::size_t needed = units * 2 * height;
  if (tim.pixels.size() < needed) {
    reason = Text("image data is %zu bytes, shorter than the %zu its size needs", tim.pixels.size(),
                  needed);
    return false;
  }
  if ((mode == kPixelMode4Bit || mode == kPixelMode8Bit) && !HasClutSection(tim)) {
    reason = mode == kPixelMode4Bit ? "4-bit CLUT image without a CLUT section"
                                    : "8-bit CLUT image without a CLUT section";
    return false;
  }
  return true;
}

// Fills `image` from a checked CLUT image.
bool ClutPixels(const TimImage& tim, const TileOptions& options, TileImage& image,
                std::string& reason) {
  const bool fourBit = PixelMode(tim) == kPixelMode4Bit;
  const std::size_t clutColours = tim.clut.size() / 2;
  const auto rowBytes = static_cast<std::size_t>(tim.width) * 2;
  std::vector<std::uint16_t> clut(clutColours);
  for (std::size_t k = 0; k < clutColours; ++k) {
    clut[k] = TimWordColour(ReadLe16(tim.clut.data() + 2 * k), options.transparent);
  }
  image.indices.resize(image.width * image.height);
  unsigned highest = 0;
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = tim.pixels.data() + y * rowBytes;
    std::uint8_t* indices = image.indices.data() + y * image.width;
    if (fourBit) {
      // A 4-bit byte keeps the earlier pixel in its low nibble.
      for (std::size_t x = 0; x + 1 < image.width; x += 2) {
        indices[x] = static_cast<std::uint8_t>(row[x / 2] & 0x0FU);
        indices[x + 1] = static_cast<std::uint8_t>(row[x / 2] >> 4U);
      }
      if (image.width % 2 != 0) {
        indices[image.width - 1] = static_cast<std::uint8_t>(row[image.width / 2] & 0x0FU);
      }
    } else {
      std::copy(row, row + image.width, indices);
    }
    unsigned rowHighest = 0;
    for (std::size_t x = 0; x < image.width; ++x) {
      rowHighest = std::max<unsigned>(rowHighest, indices[x]);
    }
    if (rowHighest >= clutColours) {
      const auto x = static_cast<std::size_t>(
          std::find_if(indices, indices + image.width,
                       [clutColours](std::uint8_t index) { return index >= clutColours; }) -
          indices);
      char buffer[160];
      static_cast<void>(
          std::snprintf(buffer, sizeof buffer,
                        "pixel (%zu, %zu) uses CLUT index %u, beyond the CLUT's %zu colours", x, y,
                        static_cast<unsigned>(indices[x]), clutColours));
      reason = buffer;
      return false;
    }
    highest = std::max(highest, rowHighest);
    std::uint16_t* colours = image.colours.data() + y * image.width;
    for (std::size_t x = 0; x < image.width; ++x) {
      colours[x] = clut[indices[x]];
    }
  }
  const bool below16 = highest < kPaletteColours;
  image.shared = below16;
  if (below16) {
    for (std::size_t k = 0; k < kPaletteColours && k < clutColours; ++k) {
      image.sharedPalette[k] = clut[k];
    }
  } else {
    image.indices.clear();
  }
  return true;
}

// Distinct colours of `colours`, in order of first appearance, as long as
// there are at most kPaletteColours; `count` is the true number.
void DistinctColours(const std::vector<std::uint16_t>& colours,
                     std::array<std::uint16_t, kPaletteColours>& palette, std::size_t& used,
                     std::size_t& count) {
  used = 0;
  bool any = false;
  std::uint16_t previous = 0;
  for (const std::uint16_t colour : colours) {
    if (any && colour == previous) {
      continue;  // runs of one colour are the rule in pixel art
    }
    any = true;
    previous = colour;
    const std::uint16_t* const begin = palette.data();
    const std::uint16_t* const end = begin + used;
    if (std::find(begin, end, colour) != end) {
      continue;
    }
    if (used == kPaletteColours) {
      std::vector<std::uint16_t> sorted = colours;
      std::sort(sorted.begin(), sorted.end());
      count = static_cast<std::size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
      return;
    }
    palette[used++] = colour;
  }
  count = used;
}

void WritePalette(const std::array<std::uint16_t, kPaletteColours>& palette, TextureFile& texture) {
  for (std::size_t k = 0; k < kPaletteColours; ++k) {
    WriteLe16(palette[k], texture.data() + 2 * k);
  }
}

// Puts `count` palette indices (each below 16) into the texels from texel
// `first` on, two to a byte, the earlier in the high nibble; `first` is even.
void PackIndices(const std::uint8_t* indices, std::size_t count, std::size_t first,
                 TextureFile& texture) {
  std::uint8_t* texels = texture.data() + kPaletteBytes + first / 2;
  std::size_t i = 0;
  for (; i + 1 < count; i += 2) {
    *texels++ = static_cast<std::uint8_t>((indices[i] << 4U) | indices[i + 1]);
  }
  if (i < count) {
    *texels = static_cast<std::uint8_t>(indices[i] << 4U);
  }
}

bool MakeTile(const TileImage& image, const TileOptions& options, Tile& tile, std::string& reason) {
  if (image.shared) {
    // The source's indices as they are; the colours are those of the
    // indices used (two indices may share a colour).
    WritePalette(image.sharedPalette, tile.texture);
    unsigned usedIndices = 0;
    for (std::size_t y = 0; y < tile.height; ++y) {
      const std::uint8_t* row = image.indices.data() + (tile.y + y) * image.width + tile.x;
      PackIndices(row, tile.width, kTextureSide * y, tile.texture);
      for (std::size_t x = 0; x < tile.width; ++x) {
        usedIndices |= 1U << row[x];
      }
    }
    std::array<std::uint16_t, kPaletteColours> seen{};
    std::size_t count = 0;
    for (std::size_t k = 0; k < kPaletteColours; ++k) {
      const std::uint16_t colour = image.sharedPalette[k];
      if ((usedIndices >> k & 1U) != 0 &&
          std::find(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(count), colour) ==
              seen.begin() + static_cast<std::ptrdiff_t>(count)) {
        seen[count++] = colour;
      }
    }
    tile.colours = count;
    return true;
  }
  std::vector<std::uint16_t> inside(tile.width * tile.height);
  for (std::size_t y = 0; y < tile.height; ++y) {
    const std::uint16_t* row = image.colours.data() + (tile.y + y) * image.width + tile.x;
    std::copy(row, row + tile.width, inside.begin() + static_cast<std::ptrdiff_t>(y * tile.width));
  }
  std::array<std::uint16_t, kPaletteColours> palette{};
  std::size_t used = 0;
  DistinctColours(inside, palette, used, tile.colours);
  if (tile.colours <= kPaletteColours) {
    WritePalette(palette, tile.texture);
    std::array<std::uint8_t, kTextureSide> indices{};
    for (std::size_t y = 0; y < tile.height; ++y) {
      for (std::size_t x = 0; x < tile.width; ++x) {
        const std::uint16_t colour = inside[y * tile.width + x];
        indices[x] = static_cast<std::uint8_t>(
            std::find(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(used),
                      colour) -
            palette.begin());
      }
      PackIndices(indices.data(), tile.width, kTextureSide * y, tile.texture);
    }
    return true;
  }
  QuantizedTile quantized;
  if (!QuantizeTile(inside.data(), tile.width, tile.height, options.dither, quantized) ||
      quantized.indices.size() != inside.size()) {
    reason = Text("tile at (%zu, %zu) could not be quantized", tile.x, tile.y);
    return false;
  }
  tile.quantized = true;
  WritePalette(quantized.palette, tile.texture);
  tile.exact = true;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const unsigned index = quantized.indices[i] & 0x0FU;
    SetTexelIndex(tile.texture, i % tile.width + kTextureSide * (i / tile.width), index);
    tile.exact = tile.exact && quantized.palette[index] == inside[i];
  }
  if (!tile.exact) {
    tile.psnr = TilePsnr(inside.data(), quantized.palette, quantized.indices.data(), inside.size());
  }
  return true;
}

}  // namespace

bool LooksLikePng(const std::uint8_t* data, std::size_t size) {
  return size >= sizeof kPngSignature && std::equal(kPngSignature, kPngSignature + 8, data);
}

bool LooksLikeTim(const std::uint8_t* data, std::size_t size) {
  return size >= 1 && data[0] == kTimId;
}

std::uint16_t TimWordColour(std::uint16_t word, bool transparent) {
  return transparent && word == 0 ? std::uint16_t{0} : ConvertColour(word);
}

std::uint16_t RgbaColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                         std::uint8_t alpha) {
  const unsigned a = static_cast<unsigned>(alpha) >> 4U;
  if (a == 0) {
    return 0;
  }
  const unsigned r = static_cast<unsigned>(red) >> 4U;
  const unsigned g = static_cast<unsigned>(green) >> 4U;
  const unsigned b = static_cast<unsigned>(blue) >> 4U;
  return static_cast<std::uint16_t>((a << 12U) | (r << 8U) | (g << 4U) | b);
}

bool DecodeTim(const std::uint8_t* data, std::size_t size, const char* path,
               const TileOptions& options, TileImage& image, std::string& reason) {
  // fmemopen wants a writable buffer even for reading; it is only read.
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (stream == nullptr) {
    reason = "cannot open the file's bytes as a stream";
    return false;
  }
  TimImage tim;
  try {
    tim = ReadTim(stream, path);
  } catch (const TimReadError& error) {
    static_cast<void>(std::fclose(stream));
    reason = error.message;
    return false;
  }
  static_cast<void>(std::fclose(stream));
  if (!CheckTim(tim, image.width, image.height, reason)) {
    return false;
  }
  image.colours.assign(image.width * image.height, 0);
  const int mode = PixelMode(tim);
  if (mode == kPixelMode4Bit || mode == kPixelMode8Bit) {
    return ClutPixels(tim, options, image, reason);
  }
  const auto rowBytes = static_cast<std::size_t>(tim.width) * 2;
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = tim.pixels.data() + y * rowBytes;
    for (std::size_t x = 0; x < image.width; ++x) {
      image.colours[y * image.width + x] =
          mode == kPixelMode15Bit ? TimWordColour(ReadLe16(row + 2 * x), options.transparent)
                                  : RgbaColour(row[3 * x], row[3 * x + 1], row[3 * x + 2], 0xFF);
    }
  }
  return true;
}

bool DecodePng(const std::uint8_t* data, std::size_t size, TileImage& image, std::string& reason) {
  // The size comes from the IHDR chunk as stored, so that the message says
  // what the file claims even where libspng's own limits stop it.
  if (size >= 24 && std::equal(data + 12, data + 16, "IHDR")) {
    const std::uint32_t width = ReadBe32(data + 16);
    const std::uint32_t height = ReadBe32(data + 20);
    if (width > kMaxPngSide || height > kMaxPngSide) {
      char buffer[160];
      static_cast<void>(std::snprintf(
          buffer, sizeof buffer, "PNG is %u x %u pixels, more than %zu x %zu",
          static_cast<unsigned>(width), static_cast<unsigned>(height), kMaxPngSide, kMaxPngSide));
      reason = buffer;
      return false;
    }
  }
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) {
    reason = "Cannot allocate memory";
    return false;
  }
  spng_ihdr header{};
  std::size_t length = 0;
  std::vector<std::uint8_t> rgba;
  int error = spng_set_png_buffer(ctx, data, size);
  if (error == 0) {
    error = spng_set_image_limits(ctx, kMaxPngSide, kMaxPngSide);
  }
  if (error == 0) {
    error = spng_set_chunk_limits(ctx, kPngChunkBytes, kPngChunkCacheBytes);
  }
  if (error == 0) {
    error = spng_get_ihdr(ctx, &header);
  }
  if (error == 0 && (header.width == 0 || header.height == 0 || header.width > kMaxPngSide ||
                     header.height > kMaxPngSide)) {
    error = SPNG_EWIDTH;
  }
  if (error == 0) {
    error = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &length);
  }
  if (error == 0 && length != std::size_t{header.width} * header.height * kRgbaBytes) {
    error = SPNG_EOVERFLOW;
  }
  if (error == 0) {
    try {
      rgba.resize(length);
    } catch (const std::bad_alloc&) {
      spng_ctx_free(ctx);
      throw;
    }
    error = spng_decode_image(ctx, rgba.data(), length, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  if (error == 0) {
    // The rest of the file up to IEND: a file cut after its image data,
    // or one whose last chunks are damaged, is refused like any other.
    error = spng_decode_chunks(ctx);
  }
  spng_ctx_free(ctx);
  if (error != 0) {
    reason = std::string("cannot decode PNG: ") + spng_strerror(error);
    return false;
  }
  image.width = header.width;
  image.height = header.height;
  image.colours.resize(image.width * image.height);
  for (std::size_t i = 0; i < image.colours.size(); ++i) {
    const std::uint8_t* pixel = rgba.data() + kRgbaBytes * i;
    image.colours[i] = RgbaColour(pixel[0], pixel[1], pixel[2], pixel[3]);
  }
  return true;
}

bool DecodeImage(const std::uint8_t* data, std::size_t size, const char* path,
                 const TileOptions& options, TileImage& image, std::string& reason) {
  if (LooksLikePng(data, size)) {
    return DecodePng(data, size, image, reason);
  }
  if (LooksLikeTim(data, size)) {
    return DecodeTim(data, size, path, options, image, reason);
  }
  reason = "not a TIM or PNG image";
  return false;
}

std::size_t TileRows(const TileImage& image) {
  return (image.height + kTextureSide - 1) / kTextureSide;
}

std::size_t TileColumns(const TileImage& image) {
  return (image.width + kTextureSide - 1) / kTextureSide;
}

bool MakeTiles(const TileImage& image, const TileOptions& options, std::vector<Tile>& tiles,
               std::string& reason) {
  const std::size_t rows = TileRows(image);
  const std::size_t columns = TileColumns(image);
  tiles.assign(rows * columns, Tile{});
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      Tile& tile = tiles[r * columns + c];
      tile.row = r;
      tile.column = c;
      tile.x = c * kTextureSide;
      tile.y = r * kTextureSide;
      tile.width = std::min(kTextureSide, image.width - tile.x);
      tile.height = std::min(kTextureSide, image.height - tile.y);
      if (!MakeTile(image, options, tile, reason)) {
        return false;
      }
    }
  }
  return true;
}

std::string TileFileName(const std::string& stem, std::size_t rows, std::size_t columns,
                         std::size_t row, std::size_t column) {
  if (rows == 1 && columns == 1) {
    return stem + ".tex";
  }
  return stem + "-" + std::to_string(row) + "-" + std::to_string(column) + ".tex";
}

std::string ManifestJson(const std::string& source, const std::string& stem, const TileImage& image,
                         const std::vector<Tile>& tiles) {
  const std::size_t rows = TileRows(image);
  const std::size_t columns = TileColumns(image);
  nlohmann::ordered_json manifest;
  manifest["source"] = source;
  manifest["width"] = image.width;
  manifest["height"] = image.height;
  manifest["tile_size"] = kTextureSide;
  manifest["rows"] = rows;
  manifest["columns"] = columns;
  manifest["palette"] = image.shared ? "shared" : "per-tile";
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Tile& tile : tiles) {
    nlohmann::ordered_json entry;
    entry["file"] = TileFileName(stem, rows, columns, tile.row, tile.column);
    entry["row"] = tile.row;
    entry["column"] = tile.column;
    entry["x"] = tile.x;
    entry["y"] = tile.y;
    entry["width"] = tile.width;
    entry["height"] = tile.height;
    entry["colours"] = tile.colours;
    entry["exact"] = tile.exact;
    if (tile.exact || !std::isfinite(tile.psnr)) {
      entry["psnr"] = nullptr;
    } else {
      entry["psnr"] = tile.psnr;
    }
    list.push_back(std::move(entry));
  }
  manifest["tiles"] = std::move(list);
  // Invalid UTF-8 in a path is replaced rather than refused.
  return manifest.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool RenderTiles(const TileImage& image, const std::vector<Tile>& tiles, std::size_t scale,
                 std::vector<std::uint8_t>& rgba, std::string& reason) {
  const std::size_t width = image.width * scale;
  const std::size_t height = image.height * scale;
  if (width > kMaxPreviewPixels || height > kMaxPreviewPixels ||
      width * height > kMaxPreviewPixels) {
    char buffer[200];
    static_cast<void>(
        std::snprintf(buffer, sizeof buffer,
                      "preview would be %zu x %zu pixels, more than %zu; use a smaller --scale",
                      width, height, kMaxPreviewPixels));
    reason = buffer;
    return false;
  }
  const std::size_t columns = TileColumns(image);
  rgba.resize(width * height * kRgbaBytes);
  for (std::size_t py = 0; py < height; ++py) {
    const std::size_t y = py / scale;
    for (std::size_t px = 0; px < width; ++px) {
      const std::size_t x = px / scale;
      const Tile& tile = tiles[(y / kTextureSide) * columns + x / kTextureSide];
      const Rgba colour =
          TexelRgba(tile.texture, x % kTextureSide + kTextureSide * (y % kTextureSide));
      std::copy(colour.begin(), colour.end(), &rgba[(py * width + px) * kRgbaBytes]);
    }
  }
  return true;
}
