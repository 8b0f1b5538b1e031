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

std::uint32_t ReadBe32(const std::uint8_t* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24U) |
         (static_cast<std::uint32_t>(bytes[1]) << 16U) |
         (static_cast<std::uint32_t>(bytes[2]) << 8U) | static_cast<std::uint32_t>(bytes[3]);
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

// The checks a TIM image passes before its pixels are read; on success
// `width` and `height` are its size in pixels.
Error CheckTim(const TimImage& tim, std::size_t& width, std::size_t& height) {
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
  if (mode == kPixelMode4Bit && !HasClutSection(tim)) {
    return InputError("4-bit CLUT image without a CLUT section");
  }
  if (mode == kPixelMode8Bit && !HasClutSection(tim)) {
    return InputError("8-bit CLUT image without a CLUT section");
  }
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

// Fills `image` from a checked CLUT image.
Error ClutPixels(const TimImage& tim, const DecodeOptions& options, DecodedImage& image) {
  const int mode = PixelMode(tim);
  const std::size_t clutColours = tim.clut.size() / 2;
  const auto rowBytes = static_cast<std::size_t>(tim.width) * 2;
  std::vector<std::uint16_t> clut(clutColours);
  for (std::size_t k = 0; k < clutColours; ++k) {
    clut[k] = TimWordColour(ReadLe16(tim.clut.data() + 2 * k), options.transparent);
  }
  image.indices.resize(image.width * image.height);
  unsigned highest = 0;
  for (std::size_t y = 0; y < image.height; ++y) {
    std::uint8_t* indices = image.indices.data() + y * image.width;
    UnpackTimIndices(mode, tim.pixels.data() + y * rowBytes, image.width, indices);
    const std::size_t x = BeyondClut(indices, image.width, clutColours);
    if (x < image.width) {
      char text[160];
      static_cast<void>(std::snprintf(
          text, sizeof text, "pixel (%zu, %zu) uses CLUT index %u, beyond the CLUT's %zu colours",
          x, y, static_cast<unsigned>(indices[x]), clutColours));
      return InputError(text);
    }
    std::uint16_t* colours = image.colours.data() + y * image.width;
    for (std::size_t i = 0; i < image.width; ++i) {
      highest = std::max<unsigned>(highest, indices[i]);
      colours[i] = clut[indices[i]];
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

// Fills `image` from a checked direct-colour image (15-bit or 24-bit).
void DirectPixels(const TimImage& tim, const DecodeOptions& options, DecodedImage& image) {
  const bool fifteen = PixelMode(tim) == kPixelMode15Bit;
  const auto rowBytes = static_cast<std::size_t>(tim.width) * 2;
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = tim.pixels.data() + y * rowBytes;
    std::uint16_t* colours = image.colours.data() + y * image.width;
    for (std::size_t x = 0; x < image.width; ++x) {
      colours[x] = fifteen ? TimWordColour(ReadLe16(row + 2 * x), options.transparent)
                           : RgbaColour(row[3 * x], row[3 * x + 1], row[3 * x + 2], 0xFF);
    }
  }
}

// The IHDR size as stored, refused above kMaxPngSide, so that the message
// says what the file claims even where libspng's own limits stop it.
Error CheckPngSize(const std::uint8_t* data, std::size_t size) {
  if (size < 24 || !std::equal(data + 12, data + 16, "IHDR")) {
    return Error{};
  }
  const std::uint32_t width = ReadBe32(data + 16);
  const std::uint32_t height = ReadBe32(data + 20);
  if (width <= kMaxPngSide && height <= kMaxPngSide) {
    return Error{};
  }
  char text[160];
  static_cast<void>(std::snprintf(text, sizeof text, "PNG is %u x %u pixels, more than %zu x %zu",
                                  static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  kMaxPngSide, kMaxPngSide));
  return InputError(text);
}

// Decodes the whole PNG into 8-bit RGBA with libspng: 0, or libspng's code.
int DecodeRgba(spng_ctx* ctx, const std::uint8_t* data, std::size_t size, spng_ihdr& header,
               std::vector<std::uint8_t>& rgba) {
  std::size_t length = 0;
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
    rgba.resize(length);
    error = spng_decode_image(ctx, rgba.data(), length, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  if (error == 0) {
    // The rest of the file up to IEND: a file cut after its image data,
    // or one whose last chunks are damaged, is refused like any other.
    error = spng_decode_chunks(ctx);
  }
  return error;
}

}  // namespace

bool LooksLikePng(const std::uint8_t* data, std::size_t size) {
  return size >= sizeof kPngSignature && std::equal(kPngSignature, kPngSignature + 8, data);
}

bool LooksLikeTim(const std::uint8_t* data, std::size_t size) {
  return size >= 1 && data[0] == kTimId;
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

bool PeekImageSize(const std::uint8_t* data, std::size_t size, std::size_t& width,
                   std::size_t& height) {
  if (LooksLikePng(data, size)) {
    if (size < 24 || !std::equal(data + 12, data + 16, "IHDR")) {
      return false;
    }
    width = ReadBe32(data + 16);
    height = ReadBe32(data + 20);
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

Error DecodeTimImage(const std::uint8_t* data, std::size_t size, const char* path,
                     const DecodeOptions& options, DecodedImage& image) {
  try {
    TimImage tim;
    const TimError read = DecodeTim(data, size, tim);
    if (Failed(read)) {
      return InputError(TimErrorText(read, path));
    }
    Error error = CheckTim(tim, image.width, image.height);
    if (Failed(error)) {
      return error;
    }
    image.colours.assign(image.width * image.height, 0);
    if (IsClutMode(PixelMode(tim))) {
      return ClutPixels(tim, options, image);
    }
    DirectPixels(tim, options, image);
    return Error{};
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
  bool outOfMemory = false;
  try {
    error = DecodeRgba(ctx, data, size, header, rgba);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  spng_ctx_free(ctx);
  if (outOfMemory) {
    return NoMemoryError();
  }
  if (error != 0) {
    char text[160];
    static_cast<void>(
        std::snprintf(text, sizeof text, "cannot decode PNG: %s", spng_strerror(error)));
    return InputError(text);
  }
  try {
    image.width = header.width;
    image.height = header.height;
    image.colours.resize(image.width * image.height);
    for (std::size_t i = 0; i < image.colours.size(); ++i) {
      const std::uint8_t* pixel = rgba.data() + kRgbaBytes * i;
      image.colours[i] = RgbaColour(pixel[0], pixel[1], pixel[2], pixel[3]);
    }
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  }
  return Error{};
}

Error DecodeImage(const std::uint8_t* data, std::size_t size, const char* path,
                  const DecodeOptions& options, DecodedImage& image) {
  if (LooksLikePng(data, size)) {
    return DecodePng(data, size, image);
  }
  if (LooksLikeTim(data, size)) {
    return DecodeTimImage(data, size, path, options, image);
  }
  return InputError("not a TIM or PNG image");
}
