#include "image/image.h"

#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "common/bytes.h"
#include "texture/tim_texture.h"
#include "tim/tim_core.h"

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Largest ancillary chunk, and all of them together, that libspng keeps.
constexpr std::size_t kPngChunkBytes = std::size_t{1} << 24U;
constexpr std::size_t kPngChunkCacheBytes = std::size_t{1} << 26U;
constexpr std::size_t kRgbaBytes = 4;
// What a channel's fine code is when its 4-bit level is its whole value.
constexpr unsigned kFineZero = 8;
constexpr std::uint16_t kFineRgbZero = (kFineZero << 10U) | (kFineZero << 5U) | kFineZero;
// A 4-bit level widened to 8 bits: 15 becomes 255.
constexpr unsigned kLevelWidth = 17;

// One channel's fine code: its value at 8 bits against its 4-bit level,
// which is within 8 of it.
unsigned FineChannel(unsigned wide, unsigned level) {
  return wide + kFineZero - kLevelWidth * level;
}

// The fine code of red, green and blue at 8 bits whose colour is `colour`:
// nothing for a pixel that its alpha made 0x0000.
std::uint16_t FineRgb(unsigned red, unsigned green, unsigned blue, std::uint16_t colour) {
  if (colour == 0) {
    return kFineRgbZero;
  }
  return static_cast<std::uint16_t>((FineChannel(red, (colour >> 8U) & 0xFU) << 10U) |
                                    (FineChannel(green, (colour >> 4U) & 0xFU) << 5U) |
                                    FineChannel(blue, colour & 0xFU));
}

std::uint8_t FineAlpha(unsigned alpha, std::uint16_t colour) {
  return static_cast<std::uint8_t>(FineChannel(alpha, static_cast<unsigned>(colour) >> 12U));
}

// A 5-bit TIM channel at 8 bits.
unsigned WidenFive(unsigned value) { return (value << 3U) | (value >> 2U); }

// The fine code of a TIM colour word, whose colour is `colour`.
std::uint16_t TimWordFine(std::uint16_t word, std::uint16_t colour) {
  return FineRgb(WidenFive(word & 0x1FU), WidenFive((word >> 5U) & 0x1FU),
                 WidenFive((word >> 10U) & 0x1FU), colour);
}

std::uint32_t ReadBe32(const std::uint8_t* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24U) |
         (static_cast<std::uint32_t>(bytes[1]) << 16U) |
         (static_cast<std::uint32_t>(bytes[2]) << 8U) | static_cast<std::uint32_t>(bytes[3]);
}

// The checks a TIM image passes before its pixels are read; on success
// `width` and `height` are its size in pixels.
Error CheckTim(const TimImage& tim, const DecodeOptions& options, std::size_t& width,
               std::size_t& height) {
  const int mode = PixelMode(tim);
  char text[160];
  if (mode == kPixelModeMixed) {
    return InputError("pixel mode 4 (mixed) cannot be tiled");
  }
  if (mode > kPixelModeMixed) {
    static_cast<void>(
        std::snprintf(text, sizeof text, "pixel mode %d is not a TIM pixel mode", mode));
    return InputError(text);
  }
  if (ImageUnits(tim) == 0) {
    return InputError("image has no pixels: its width or height is zero or negative");
  }
  const auto units = static_cast<std::size_t>(tim.width);
  height = static_cast<std::size_t>(tim.height);
  width = TimRowPixels(mode, units);
  if (width == 0) {
    return InputError("image has no pixels: a 24-bit row of one unit holds none");
  }
  if (!HoldsItsPixels(tim)) {
    static_cast<void>(std::snprintf(text, sizeof text,
                                    "image data is %zu bytes, shorter than the %zu its size needs",
                                    tim.pixels.size(), 2 * ImageUnits(tim)));
    return InputError(text);
  }
  if (mode == kPixelMode4Bit && !HasClutSection(tim) && options.palette.count == 0) {
    return InputError("4-bit CLUT image without a CLUT section");
  }
  if (mode == kPixelMode8Bit && !HasClutSection(tim) && options.palette.count == 0) {
    return InputError("8-bit CLUT image without a CLUT section");
  }
  return Error{};
}

// The whole CLUT rows: as many as the clut defn gives and the data holds.
std::size_t ClutRows(const TimImage& tim, const TimLayout& layout) {
  if (layout.clutRowColours == 0) {
    return 0;
  }
  return std::min<std::size_t>(layout.clutRows, tim.clut.size() / 2 / layout.clutRowColours);
}

// Which CLUT colours a CLUT image's indices count from, and how many there
// are: the whole CLUT data, or the row that --clut picks.
Error ClutRange(const TimImage& tim, const TimLayout& layout, const DecodeOptions& options,
                std::size_t& first, std::size_t& colours) {
  first = 0;
  colours = tim.clut.size() / 2;
  if (!options.clutRowGiven) {
    return Error{};
  }
  const std::size_t rows = ClutRows(tim, layout);
  if (options.clutRow >= rows) {
    char text[160];
    if (rows == 0) {
      static_cast<void>(
          std::snprintf(text, sizeof text,
                        "--clut %zu: the CLUT holds no whole row of the %u colours its defn says",
                        options.clutRow, static_cast<unsigned>(layout.clutRowColours)));
    } else {
      static_cast<void>(std::snprintf(text, sizeof text,
                                      "--clut %zu: the CLUT holds rows 0 to %zu only",
                                      options.clutRow, rows - 1));
    }
    return InputError(text);
  }
  first = options.clutRow * layout.clutRowColours;
  colours = layout.clutRowColours;
  return Error{};
}

// The first pixel of a row of `width` indices that lies beyond a CLUT of
// `clutColours`, or `width` when there is none.
std::size_t BeyondClut(const std::uint8_t* indices, std::size_t width, std::size_t clutColours) {
  return static_cast<std::size_t>(
      std::find_if(indices, indices + width,
                   [clutColours](std::uint8_t index) { return index >= clutColours; }) -
      indices);
}

// What a pixel whose index lies beyond the CLUT colours it counts from says.
Error BeyondClutError(std::size_t x, std::size_t y, unsigned index, std::size_t colours,
                      const DecodeOptions& options) {
  char text[160];
  if (options.clutRowGiven) {
    static_cast<void>(std::snprintf(
        text, sizeof text, "pixel (%zu, %zu) uses CLUT index %u, beyond the %zu colours of row %zu",
        x, y, index, colours, options.clutRow));
  } else {
    static_cast<void>(std::snprintf(
        text, sizeof text, "pixel (%zu, %zu) uses CLUT index %u, beyond the CLUT's %zu colours", x,
        y, index, colours));
  }
  return InputError(text);
}

// Fills `image` from a checked CLUT image, its indices counting from CLUT
// colour `first` of `clutColours`.
Error ClutPixels(const TimImage& tim, const DecodeOptions& options, std::size_t first,
                 std::size_t clutColours, DecodedImage& image) {
  const int mode = PixelMode(tim);
  const auto rowBytes = static_cast<std::size_t>(tim.width) * 2;
  std::vector<std::uint16_t> clut(clutColours);
  std::vector<std::uint16_t> fine(clutColours);
  for (std::size_t k = 0; k < clutColours; ++k) {
    const std::uint16_t word = ReadLe16(tim.clut.data() + 2 * (first + k));
    clut[k] = TimWordColour(word, options.transparent);
    fine[k] = TimWordFine(word, clut[k]);
  }
  image.indices.resize(image.width * image.height);
  image.fineRgb.resize(image.width * image.height);
  unsigned highest = 0;
  for (std::size_t y = 0; y < image.height; ++y) {
    std::uint8_t* indices = image.indices.data() + y * image.width;
    UnpackTimIndices(mode, tim.pixels.data() + y * rowBytes, image.width, indices);
    const std::size_t x = BeyondClut(indices, image.width, clutColours);
    if (x < image.width) {
      return BeyondClutError(x, y, indices[x], clutColours, options);
    }
    std::uint16_t* colours = image.colours.data() + y * image.width;
    std::uint16_t* fineRgb = image.fineRgb.data() + y * image.width;
    for (std::size_t i = 0; i < image.width; ++i) {
      highest = std::max<unsigned>(highest, indices[i]);
      colours[i] = clut[indices[i]];
      fineRgb[i] = fine[indices[i]];
    }
  }
  image.shared = highest < kPaletteColours;
  if (image.shared) {
    for (std::size_t k = 0; k < kPaletteColours && k < clutColours; ++k) {
      image.sharedPalette[k] = clut[k];
    }
  } else {
    image.indices.clear();
  }
  return Error{};
}

// Fills `image` from a checked 4-bit or 8-bit image without a CLUT, its
// indices counting from the first colour of the fixed palette.
Error FixedPalettePixels(const TimImage& tim, const FixedPalette& palette, DecodedImage& image) {
  const int mode = PixelMode(tim);
  const auto rowBytes = static_cast<std::size_t>(tim.width) * 2;
  image.indices.resize(image.width * image.height);
  for (std::size_t y = 0; y < image.height; ++y) {
    std::uint8_t* indices = image.indices.data() + y * image.width;
    UnpackTimIndices(mode, tim.pixels.data() + y * rowBytes, image.width, indices);
    const std::size_t x = BeyondClut(indices, image.width, palette.count);
    if (x < image.width) {
      char text[160];
      static_cast<void>(std::snprintf(
          text, sizeof text, "pixel (%zu, %zu) uses index %u, beyond the %zu colours of --palette",
          x, y, static_cast<unsigned>(indices[x]), palette.count));
      return InputError(text);
    }
    std::uint16_t* colours = image.colours.data() + y * image.width;
    for (std::size_t i = 0; i < image.width; ++i) {
      colours[i] = palette.colours[indices[i]];
    }
  }
  image.shared = true;
  image.sharedPalette = palette.colours;
  return Error{};
}

bool Transparent(std::uint16_t colour) { return (colour >> 12U) == 0; }

// Gives every pixel of `image` the index of the colour of `palette` nearest
// its own, which it keeps; a transparent pixel (alpha 0) that none of the
// file's colours shows takes the first 0x0000 past them in a palette of
// fewer than 16, as a texture file of the same 16 entries gives it. A loss
// is noted when transparent pixels take colours that are not.
void MapToPalette(const FixedPalette& palette, DecodedImage& image) {
  constexpr std::uint8_t kUnknown = 0xFF;
  std::vector<std::uint8_t> nearest(std::size_t{1} << 16U, kUnknown);
  image.indices.resize(image.colours.size());
  std::size_t madeOpaque = 0;
  for (std::size_t i = 0; i < image.colours.size(); ++i) {
    std::uint8_t& entry = nearest[image.colours[i]];
    if (entry == kUnknown) {
      entry = static_cast<std::uint8_t>(NearestEntry(image.colours[i], palette));
      if (Transparent(image.colours[i]) && !Transparent(palette.colours[entry]) &&
          palette.count < kPaletteColours) {
        entry = static_cast<std::uint8_t>(palette.count);
      }
    }
    image.indices[i] = entry;
    if (Transparent(image.colours[i]) && !Transparent(palette.colours[entry])) {
      ++madeOpaque;
    }
  }
  image.shared = true;
  image.sharedPalette = palette.colours;
  if (madeOpaque != 0) {
    char text[80];
    static_cast<void>(std::snprintf(text, sizeof text,
                                    "--palette makes %zu transparent pixel%s opaque", madeOpaque,
                                    madeOpaque == 1 ? "" : "s"));
    image.losses.emplace_back(text);
  }
}

// Fills `image` from a checked direct-colour image (15-bit or 24-bit).
void DirectPixels(const TimImage& tim, const DecodeOptions& options, DecodedImage& image) {
  const bool fifteen = PixelMode(tim) == kPixelMode15Bit;
  const auto rowBytes = static_cast<std::size_t>(tim.width) * 2;
  image.fineRgb.resize(image.width * image.height);
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = tim.pixels.data() + y * rowBytes;
    std::uint16_t* colours = image.colours.data() + y * image.width;
    std::uint16_t* fine = image.fineRgb.data() + y * image.width;
    for (std::size_t x = 0; x < image.width; ++x) {
      if (fifteen) {
        const std::uint16_t word = ReadLe16(row + 2 * x);
        colours[x] = TimWordColour(word, options.transparent);
        fine[x] = TimWordFine(word, colours[x]);
      } else {
        const std::uint8_t* rgb = row + 3 * x;
        colours[x] = RgbaColour(rgb[0], rgb[1], rgb[2], 0xFF);
        fine[x] = FineRgb(rgb[0], rgb[1], rgb[2], colours[x]);
      }
    }
  }
}

// Fills `image` from a TIM file that has passed CheckTim.
Error TimPixels(const TimImage& tim, const TimLayout& layout, const DecodeOptions& options,
                DecodedImage& image) {
  image.colours.assign(image.width * image.height, 0);
  if (IsClutMode(PixelMode(tim)) && !HasClutSection(tim)) {
    return FixedPalettePixels(tim, options.palette, image);
  }
  if (IsClutMode(PixelMode(tim))) {
    std::size_t first = 0;
    std::size_t colours = 0;
    Error error = ClutRange(tim, layout, options, first, colours);
    if (!Failed(error)) {
      error = ClutPixels(tim, options, first, colours, image);
    }
    if (Failed(error)) {
      return error;
    }
  } else {
    DirectPixels(tim, options, image);
  }
  if (options.palette.count != 0) {
    MapToPalette(options.palette, image);
  }
  return Error{};
}

// The size a PNG's IHDR chunk gives, as stored; false when the file does
// not start with one.
bool PngHeaderSize(const std::uint8_t* data, std::size_t size, std::uint32_t& width,
                   std::uint32_t& height) {
  if (size < 24 || !std::equal(data + 12, data + 16, "IHDR")) {
    return false;
  }
  width = ReadBe32(data + 16);
  height = ReadBe32(data + 20);
  return true;
}

// The IHDR size as stored, refused above kMaxPngSide, so that the message
// says what the file claims even where libspng's own limits stop it.
Error CheckPngSize(const std::uint8_t* data, std::size_t size) {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!PngHeaderSize(data, size, width, height) ||
      (width <= kMaxPngSide && height <= kMaxPngSide)) {
    return Error{};
  }
  char text[160];
  static_cast<void>(std::snprintf(text, sizeof text, "PNG is %u x %u pixels, more than %zu x %zu",
                                  static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  kMaxPngSide, kMaxPngSide));
  return InputError(text);
}

// Gives libspng the PNG and the limits, and reads its header: 0, or
// libspng's code.
int OpenPng(spng_ctx* ctx, const std::uint8_t* data, std::size_t size, spng_ihdr& header) {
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
  return error;
}

// Whether a PNG's red, green and blue come to more than 4 bits a channel
// (all but grey of 1 to 4 bits, whose levels libspng widens exactly), and
// its alpha (an alpha channel, or an indexed PNG's tRNS; a tRNS of any
// other colour type makes alpha 0 or 255 only).
bool FinerRgb(const spng_ihdr& header) {
  return header.color_type != SPNG_COLOR_TYPE_GRAYSCALE || header.bit_depth > 4;
}

bool FinerAlpha(const spng_ihdr& header, bool trns) {
  return header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
         header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
         (header.color_type == SPNG_COLOR_TYPE_INDEXED && trns);
}

// Sizes `image`'s fine codes for a PNG of `header`.
void SizeFine(const spng_ihdr& header, bool trns, DecodedImage& image) {
  const std::size_t pixels = image.width * image.height;
  image.fineRgb.assign(FinerRgb(header) ? pixels : 0, kFineRgbZero);
  image.fineAlpha.assign(FinerAlpha(header, trns) ? pixels : 0, kFineZero);
}

// The ARGB4444 colours of `pixels` pixels of 8-bit RGBA from pixel `first`
// of `image` on, and their fine codes where `image` keeps them.
void RgbaColours(const std::uint8_t* rgba, std::size_t pixels, std::size_t first,
                 DecodedImage& image) {
  std::uint16_t* colours = image.colours.data() + first;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* pixel = rgba + kRgbaBytes * i;
    colours[i] = RgbaColour(pixel[0], pixel[1], pixel[2], pixel[3]);
  }
  if (!image.fineRgb.empty()) {
    std::uint16_t* fine = image.fineRgb.data() + first;
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* pixel = rgba + kRgbaBytes * i;
      fine[i] = FineRgb(pixel[0], pixel[1], pixel[2], colours[i]);
    }
  }
  if (!image.fineAlpha.empty()) {
    std::uint8_t* fine = image.fineAlpha.data() + first;
    for (std::size_t i = 0; i < pixels; ++i) {
      fine[i] = FineAlpha(rgba[kRgbaBytes * i + 3], colours[i]);
    }
  }
}

// DecodePng's message for libspng's code `error`.
Error PngError(int error) {
  char text[160];
  static_cast<void>(
      std::snprintf(text, sizeof text, "cannot decode PNG: %s", spng_strerror(error)));
  return InputError(text);
}

// Starts DecodeRgba's decoding, to go on a row at a time, unless the PNG's
// colours are not its rows' alone (`byRows` false then): 0, or libspng's
// code.
int StartRgbaRows(spng_ctx* ctx, const std::uint8_t* data, std::size_t size, spng_ihdr& header,
                  bool& byRows) {
  std::size_t length = 0;
  int error = OpenPng(ctx, data, size, header);
  byRows =
      error == 0 && header.color_type != SPNG_COLOR_TYPE_INDEXED && header.interlace_method == 0;
  if (error == 0 && byRows) {
    error = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &length);
  }
  if (error == 0 && byRows && length != std::size_t{header.width} * header.height * kRgbaBytes) {
    error = SPNG_EOVERFLOW;
  }
  if (error == 0 && byRows) {
    error = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8,
                              SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
  }
  return error;
}

// Decodes the whole PNG into 8-bit RGBA with libspng: 0, or libspng's code.
int DecodeRgba(spng_ctx* ctx, const std::uint8_t* data, std::size_t size, spng_ihdr& header,
               std::vector<std::uint8_t>& rgba, bool& trns) {
  std::size_t length = 0;
  int error = OpenPng(ctx, data, size, header);
  if (error == 0) {
    error = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &length);
  }
  if (error == 0 && length != std::size_t{header.width} * header.height * kRgbaBytes) {
    error = SPNG_EOVERFLOW;
  }
  if (error == 0) {
    rgba.resize(length);
    error = spng_decode_image(ctx, rgba.data(), length, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  if (error == 0) {
    // The rest of the file up to IEND: a file cut after its image data,
    // or one whose last chunks are damaged, is refused like any other.
    error = spng_decode_chunks(ctx);
  }
  spng_trns chunk{};
  trns = error == 0 && spng_get_trns(ctx, &chunk) == 0;
  return error;
}

// An indexed PNG's own indices, packed as stored, one row to a byte
// boundary, and its PLTE and tRNS chunks (tRNS empty when there is none):
// 0, or libspng's code.
int DecodeIndices(spng_ctx* ctx, const std::uint8_t* data, std::size_t size, spng_ihdr& header,
                  std::vector<std::uint8_t>& packed, spng_plte& plte, spng_trns& trns) {
  std::size_t length = 0;
  int error = OpenPng(ctx, data, size, header);
  if (error == 0) {
    error = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &length);
  }
  const std::size_t rowBytes = (std::size_t{header.width} * header.bit_depth + 7) / 8;
  if (error == 0 && (header.color_type != SPNG_COLOR_TYPE_INDEXED || header.bit_depth > 8 ||
                     length != rowBytes * header.height)) {
    error = SPNG_EOVERFLOW;
  }
  if (error == 0) {
    packed.resize(length);
    error = spng_decode_image(ctx, packed.data(), length, SPNG_FMT_PNG, 0);
  }
  if (error == 0) {
    error = spng_get_plte(ctx, &plte);
  }
  if (error == 0 && spng_get_trns(ctx, &trns) != 0) {
    trns = spng_trns{};
  }
  return error;
}

// The ARGB4444 colour of PLTE entry `k`, alpha from tRNS.
std::uint16_t PaletteEntryColour(const spng_plte& plte, const spng_trns& trns, std::size_t k) {
  const spng_plte_entry& entry = plte.entries[k];
  const std::uint8_t alpha = k < trns.n_type3_entries ? trns.type3_alpha[k] : 0xFF;
  return RgbaColour(entry.red, entry.green, entry.blue, alpha);
}

// The palette index of pixel `i` of an indexed PNG's rows as stored.
unsigned PackedIndex(const std::vector<std::uint8_t>& packed, std::size_t rowBytes,
                     std::size_t width, std::size_t depth, std::size_t i) {
  const std::size_t bit = (i % width) * depth;
  const unsigned byte = packed[(i / width) * rowBytes + bit / 8];
  return (byte >> (8 - depth - bit % 8)) & ((1U << depth) - 1U);
}

// Refuses an indexed PNG, decoded into `image` already, with a pixel whose
// index lies beyond its palette (which libspng would show as black), and
// keeps its indices when every pixel uses one of PLTE entries 0-15 and
// shows that entry's colour; otherwise leaves `image` as it is.
Error KeepPngIndices(const std::uint8_t* data, std::size_t size, DecodedImage& image) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) {
    throw std::bad_alloc();
  }
  spng_ihdr header{};
  std::vector<std::uint8_t> packed;
  spng_plte plte{};
  spng_trns trns{};
  int error = 0;
  try {
    error = DecodeIndices(ctx, data, size, header, packed, plte, trns);
  } catch (const std::bad_alloc&) {
    spng_ctx_free(ctx);
    throw;
  }
  spng_ctx_free(ctx);
  if (error != 0 || header.width != image.width || header.height != image.height) {
    return Error{};
  }
  const std::size_t depth = header.bit_depth;
  const std::size_t rowBytes = packed.size() / image.height;
  for (std::size_t i = 0; i < image.colours.size(); ++i) {
    const unsigned index = PackedIndex(packed, rowBytes, image.width, depth, i);
    if (index >= plte.n_entries) {
      char text[160];
      static_cast<void>(std::snprintf(
          text, sizeof text, "pixel (%zu, %zu) uses palette index %u, beyond the PNG's %u colours",
          i % image.width, i / image.width, index, static_cast<unsigned>(plte.n_entries)));
      return InputError(text);
    }
  }
  std::array<std::uint16_t, kPaletteColours> palette{};
  const std::size_t entries = std::min<std::size_t>(plte.n_entries, kPaletteColours);
  for (std::size_t k = 0; k < entries; ++k) {
    palette[k] = PaletteEntryColour(plte, trns, k);
  }
  std::vector<std::uint8_t> indices(image.colours.size());
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const unsigned index = PackedIndex(packed, rowBytes, image.width, depth, i);
    if (index >= entries || palette[index] != image.colours[i]) {
      return Error{};
    }
    indices[i] = static_cast<std::uint8_t>(index);
  }
  image.indices = std::move(indices);
  image.sharedPalette = palette;
  image.shared = true;
  return Error{};
}

}  // namespace

bool LooksLikePng(const std::uint8_t* data, std::size_t size) {
  return size >= sizeof kPngSignature && std::equal(kPngSignature, kPngSignature + 8, data);
}

bool LooksLikeTim(const std::uint8_t* data, std::size_t size) {
  return size >= 1 && data[0] == kTimId;
}

unsigned NearestLevel(std::uint8_t value) {
  return (static_cast<unsigned>(value) * 15U + 127U) / 255U;
}

std::uint16_t RgbaColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                         std::uint8_t alpha) {
  const unsigned a = NearestLevel(alpha);
  if (a == 0) {
    return 0;
  }
  const unsigned r = NearestLevel(red);
  const unsigned g = NearestLevel(green);
  const unsigned b = NearestLevel(blue);
  return static_cast<std::uint16_t>((a << 12U) | (r << 8U) | (g << 4U) | b);
}

std::array<int, 4> SourceChannels(const DecodedImage& image, std::size_t at) {
  const unsigned colour = image.colours[at];
  std::array<int, 4> channels{};
  for (std::size_t k = 0; k < channels.size(); ++k) {
    channels[k] = static_cast<int>(kLevelWidth * ((colour >> (12U - 4U * k)) & 0xFU));
  }
  if (!image.fineAlpha.empty()) {
    channels[0] += static_cast<int>(image.fineAlpha[at]) - static_cast<int>(kFineZero);
  }
  if (!image.fineRgb.empty()) {
    const unsigned fine = image.fineRgb[at];
    for (std::size_t k = 1; k < channels.size(); ++k) {
      channels[k] +=
          static_cast<int>((fine >> (15U - 5U * k)) & 0x1FU) - static_cast<int>(kFineZero);
    }
  }
  return channels;
}

bool PeekImageSize(const std::uint8_t* data, std::size_t size, std::size_t& width,
                   std::size_t& height) {
  if (LooksLikePng(data, size)) {
    std::uint32_t stored = 0;
    std::uint32_t rows = 0;
    if (!PngHeaderSize(data, size, stored, rows)) {
      return false;
    }
    width = stored;
    height = rows;
    return width > 0 && height > 0 && width <= kMaxPngSide && height <= kMaxPngSide;
  }
  TimImage headers;
  if (!PeekTimSize(data, size, headers) || PixelMode(headers) >= kPixelModeMixed ||
      ImageUnits(headers) == 0) {
    return false;
  }
  width = TimRowPixels(PixelMode(headers), static_cast<std::size_t>(headers.width));
  height = static_cast<std::size_t>(headers.height);
  return width > 0;
}

// The reader's message for `error`: a block larger than the format's
// limit in words of its own, that say the limit; any other in the
// converter's words, the path filled in as plain text, without the final
// line feed.
std::string TimErrorText(const TimError& error, const char* path) {
  char text[120];
  if (error.code == TimErrorCode::kImageLength && error.declared > kTimMaxImageBytes) {
    static_cast<void>(std::snprintf(text, sizeof text,
                                    "image data is %u bytes, more than the %u a TIM image may hold",
                                    static_cast<unsigned>(error.declared), kTimMaxImageBytes));
    return text;
  }
  if (error.code == TimErrorCode::kClutLength && error.declared > kTimMaxClutBytes) {
    static_cast<void>(std::snprintf(text, sizeof text,
                                    "CLUT data is %u bytes, more than the %u a TIM CLUT may hold",
                                    static_cast<unsigned>(error.declared), kTimMaxClutBytes));
    return text;
  }
  std::string message = TimErrorMessage(error.code);
  const std::size_t at = message.find("%s");
  if (at != std::string::npos) {
    message.replace(at, 2, path);
  }
  while (!message.empty() && message.back() == '\n') {
    message.pop_back();
  }
  return message;
}

Error DecodeTimImage(const std::uint8_t* data, std::size_t size, const char* path,
                     const DecodeOptions& options, DecodedImage& image) {
  try {
    TimImage tim;
    TimLayout layout;
    const TimError read = DecodeTimLenient(data, size, tim, layout);
    if (Failed(read)) {
      return InputError(TimErrorText(read, path));
    }
    Error error = CheckTim(tim, options, image.width, image.height);
    if (Failed(error)) {
      return error;
    }
    image.clutRows = ClutRows(tim, layout);
    if (layout.readBySize) {
      char text[160];
      static_cast<void>(std::snprintf(
          text, sizeof text,
          "image block length is %u bytes, shorter than the %zu its size needs; read by its size",
          static_cast<unsigned>(layout.imageLength), kTimBlockHeaderBytes + tim.pixels.size()));
      image.warnings.emplace_back(text);
    }
    return TimPixels(tim, layout, options, image);
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  }
}

Error DecodePng(const std::uint8_t* data, std::size_t size, DecodedImage& image) {
  Error tooLarge = CheckPngSize(data, size);
  if (Failed(tooLarge)) {
    return tooLarge;
  }
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) {
    return NoMemoryError();
  }
  spng_ihdr header{};
  std::vector<std::uint8_t> rgba;
  int error = 0;
  bool trns = false;
  bool outOfMemory = false;
  try {
    error = DecodeRgba(ctx, data, size, header, rgba, trns);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  spng_ctx_free(ctx);
  if (outOfMemory) {
    return NoMemoryError();
  }
  if (error != 0) {
    return PngError(error);
  }
  try {
    image.width = header.width;
    image.height = header.height;
    image.colours.resize(image.width * image.height);
    SizeFine(header, trns, image);
    RgbaColours(rgba.data(), image.colours.size(), 0, image);
    rgba = std::vector<std::uint8_t>();
    if (header.color_type == SPNG_COLOR_TYPE_INDEXED) {
      return KeepPngIndices(data, size, image);
    }
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  }
  return Error{};
}

Error DecodePngPalette(const std::uint8_t* data, std::size_t size, FixedPalette& palette) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) {
    return NoMemoryError();
  }
  spng_ihdr header{};
  spng_plte plte{};
  spng_trns trns{};
  int error = OpenPng(ctx, data, size, header);
  if (error == 0) {
    error = spng_get_plte(ctx, &plte);
  }
  if (error == 0 && spng_get_trns(ctx, &trns) != 0) {
    trns = spng_trns{};
  }
  spng_ctx_free(ctx);
  if (error == SPNG_ECHUNKAVAIL || (error == 0 && plte.n_entries == 0)) {
    return InputError("the PNG has no palette (PLTE)");
  }
  if (error != 0) {
    return InputError(std::string("cannot decode PNG: ") + spng_strerror(error));
  }
  palette = FixedPalette{};
  palette.count = std::min<std::size_t>(plte.n_entries, kPaletteColours);
  for (std::size_t k = 0; k < palette.count; ++k) {
    palette.colours[k] = PaletteEntryColour(plte, trns, k);
  }
  return Error{};
}

bool StartPngRows(const std::uint8_t* data, std::size_t size, const DecodeOptions& options,
                  DecodedImage& image, PngRows& rows, Error& error) {
  error = Error{};
  if (!LooksLikePng(data, size) || options.palette.count != 0) {
    return false;
  }
  error = CheckPngSize(data, size);
  if (Failed(error)) {
    return false;
  }
  rows.ctx = {spng_ctx_new(0), spng_ctx_free};
  if (rows.ctx == nullptr) {
    error = NoMemoryError();
    return false;
  }
  spng_ihdr header{};
  bool byRows = false;
  const int code = StartRgbaRows(rows.ctx.get(), data, size, header, byRows);
  if (code != 0 || !byRows) {
    rows.ctx.reset();
    error = code != 0 ? PngError(code) : Error{};
    return false;
  }
  try {
    image.width = header.width;
    image.height = header.height;
    image.colours.resize(image.width * image.height);
    SizeFine(header, false, image);
    rows.row.resize(image.width * kRgbaBytes);
  } catch (const std::bad_alloc&) {
    rows.ctx.reset();
    error = NoMemoryError();
    return false;
  }
  rows.decoded = 0;
  return true;
}

Error DecodePngRows(PngRows& rows, std::size_t count, DecodedImage& image) {
  int code = 0;
  for (std::size_t n = 0; n < count && code == 0 && rows.decoded < image.height; ++n) {
    code = spng_decode_row(rows.ctx.get(), rows.row.data(), rows.row.size());
    if (code == 0 || code == SPNG_EOI) {
      RgbaColours(rows.row.data(), image.width, rows.decoded * image.width, image);
      ++rows.decoded;
    }
  }
  // The last row ends the image data; the rest of the file up to IEND is
  // read as DecodeRgba reads it.
  if (code == SPNG_EOI || (code == 0 && rows.decoded == image.height)) {
    code = rows.decoded == image.height ? spng_decode_chunks(rows.ctx.get()) : SPNG_EOI;
    rows.ctx.reset();
    std::vector<std::uint8_t>().swap(rows.row);
  }
  if (code != 0) {
    rows.ctx.reset();
    return PngError(code);
  }
  return Error{};
}

Error DecodeImage(const std::uint8_t* data, std::size_t size, const char* path,
                  const DecodeOptions& options, DecodedImage& image) {
  if (LooksLikePng(data, size)) {
    Error error = DecodePng(data, size, image);
    if (!Failed(error) && options.palette.count != 0) {
      try {
        MapToPalette(options.palette, image);
      } catch (const std::bad_alloc&) {
        error = NoMemoryError();
      }
    }
    return error;
  }
  if (LooksLikeTim(data, size)) {
    return DecodeTimImage(data, size, path, options, image);
  }
  return InputError("not a TIM or PNG image");
}
