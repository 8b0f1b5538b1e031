#include "preview/preview.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "common/bytes.h"

namespace {

// An indexed PNG's palette holds at most this many colours, and at most
// kNibbleColours when its indices are 4 bits.
constexpr std::size_t kIndexedColours = 256;
constexpr std::size_t kNibbleColours = 16;
// Every ARGB4444 value, for the table from a colour to its palette index.
constexpr std::size_t kArgb4444Values = 65536;
constexpr std::int16_t kNoIndex = -1;

// A 4-bit channel widened to 8 bits: 0xF becomes 0xFF.
std::uint8_t Widen(unsigned nibble) { return static_cast<std::uint8_t>((nibble & 0xFU) * 17U); }

bool FullyOpaque(std::uint16_t argb) { return (argb >> 12U) == 0xFU; }

// libspng's error as an Error: its own wording, and kNoMemory for its
// out-of-memory code.
Error SpngError(int error) {
  Error failed = InputError(spng_strerror(error));
  failed.code = error == SPNG_EMEM ? ErrorCode::kNoMemory : ErrorCode::kInput;
  return failed;
}

// Encodes `image` (`size` bytes in the PNG's own row format) with the
// header and chunks already set on `ctx`, frees `ctx` and puts the PNG into
// `png`.
Error Finish(spng_ctx* ctx, const std::uint8_t* image, std::size_t size, int error,
             std::vector<std::uint8_t>& png) {
  if (error == 0) {
    error = spng_encode_image(ctx, image, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  void* buffer = nullptr;
  std::size_t length = 0;
  if (error == 0) {
    buffer = spng_get_png_buffer(ctx, &length, &error);
    if (buffer == nullptr && error == 0) {
      error = SPNG_EMEM;
    }
  }
  spng_ctx_free(ctx);
  if (error != 0) {
    std::free(buffer);  // NOLINT(cppcoreguidelines-no-malloc): libspng's buffer
    return SpngError(error);
  }
  Error result;
  try {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    png.assign(bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    result = NoMemoryError();
  }
  std::free(buffer);  // NOLINT(cppcoreguidelines-no-malloc): libspng's buffer
  return result;
}

// A new encoder into a buffer with `header`, its status into `error`; null
// when there is no memory for it.
spng_ctx* NewEncoder(const spng_ihdr& header, int& error) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (ctx == nullptr) {
    return nullptr;
  }
  spng_ihdr copy = header;
  error = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  if (error == 0) {
    error = spng_set_ihdr(ctx, &copy);
  }
  return ctx;
}

// The colours `colours` shows, those not fully opaque first, each group in
// the order of first appearance, into `palette`, and for each ARGB4444 value
// its index there (kNoIndex for those not shown) into `index`; false when
// there are more than kIndexedColours.
bool IndexColours(const std::vector<std::uint16_t>& colours, std::vector<std::uint16_t>& palette,
                  std::vector<std::int16_t>& index) {
  index.assign(kArgb4444Values, kNoIndex);
  std::vector<std::uint16_t> shown;
  for (const std::uint16_t c : colours) {
    if (index[c] != kNoIndex) {
      continue;
    }
    if (shown.size() == kIndexedColours) {
      return false;
    }
    index[c] = 0;
    shown.push_back(c);
  }
  palette.clear();
  for (const std::uint16_t c : shown) {
    if (!FullyOpaque(c)) {
      palette.push_back(c);
    }
  }
  for (const std::uint16_t c : shown) {
    if (FullyOpaque(c)) {
      palette.push_back(c);
    }
  }
  for (std::size_t i = 0; i < palette.size(); ++i) {
    index[palette[i]] = static_cast<std::int16_t>(i);
  }
  return true;
}

// The image of `colours` enlarged `scale` times as rows of palette indices
// of `depth` bits (4 or 8; a row's last nibble 0 when its width is odd).
std::vector<std::uint8_t> IndexRows(const std::vector<std::uint16_t>& colours, std::size_t width,
                                    std::size_t height, std::size_t scale, unsigned depth,
                                    const std::vector<std::int16_t>& index) {
  const std::size_t outWidth = width * scale;
  const std::size_t rowBytes = depth == 4 ? (outWidth + 1) / 2 : outWidth;
  std::vector<std::uint8_t> rows(rowBytes * height * scale, 0);
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = rows.data() + y * scale * rowBytes;
    for (std::size_t x = 0; x < outWidth; ++x) {
      const auto i = static_cast<std::uint8_t>(index[colours[y * width + x / scale]]);
      if (depth == 8) {
        row[x] = i;
      } else {
        row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | (x % 2 == 0 ? i << 4U : i));
      }
    }
    for (std::size_t copy = 1; copy < scale; ++copy) {
      std::copy(row, row + rowBytes, row + copy * rowBytes);
    }
  }
  return rows;
}

// An indexed PNG of `colours` enlarged, with `palette` and `index` from
// IndexColours.
Error EncodeIndexed(const std::vector<std::uint16_t>& colours, std::size_t width,
                    std::size_t height, std::size_t scale,
                    const std::vector<std::uint16_t>& palette,
                    const std::vector<std::int16_t>& index, std::vector<std::uint8_t>& png) {
  const unsigned depth = palette.size() <= kNibbleColours ? 4 : 8;
  const std::vector<std::uint8_t> rows = IndexRows(colours, width, height, scale, depth, index);
  auto plte = std::make_unique<spng_plte>();
  auto trns = std::make_unique<spng_trns>();
  plte->n_entries = static_cast<std::uint32_t>(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const Rgba c = WidenColour(palette[i]);
    plte->entries[i] = {c[0], c[1], c[2], 0};
    trns->type3_alpha[i] = c[3];
    trns->n_type3_entries += FullyOpaque(palette[i]) ? 0U : 1U;
  }
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(width * scale);
  header.height = static_cast<std::uint32_t>(height * scale);
  header.bit_depth = static_cast<std::uint8_t>(depth);
  header.color_type = SPNG_COLOR_TYPE_INDEXED;
  int error = 0;
  spng_ctx* ctx = NewEncoder(header, error);
  if (ctx == nullptr) {
    return NoMemoryError();
  }
  if (error == 0) {
    error = spng_set_plte(ctx, plte.get());
  }
  if (error == 0 && trns->n_type3_entries > 0) {
    error = spng_set_trns(ctx, trns.get());
  }
  if (error == 0) {
    error = spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  }
  return Finish(ctx, rows.data(), rows.size(), error, png);
}

// `colours` enlarged `scale` times as RGBA 8-bit pixels, row after row.
std::vector<std::uint8_t> RgbaRows(const std::vector<std::uint16_t>& colours, std::size_t width,
                                   std::size_t height, std::size_t scale) {
  const std::size_t outWidth = width * scale;
  std::vector<std::uint8_t> rgba(outWidth * height * scale * kRgbaBytes);
  for (std::size_t y = 0; y < height * scale; ++y) {
    for (std::size_t x = 0; x < outWidth; ++x) {
      const Rgba colour = WidenColour(colours[(y / scale) * width + x / scale]);
      std::copy(colour.begin(), colour.end(), &rgba[(y * outWidth + x) * kRgbaBytes]);
    }
  }
  return rgba;
}

}  // namespace

Rgba WidenColour(std::uint16_t argb) {
  return {Widen(argb >> 8U), Widen(argb >> 4U), Widen(argb), Widen(argb >> 12U)};
}

std::uint16_t TexelColour(const TextureFile& texture, std::size_t i) {
  return ReadLe16(texture.data() + std::size_t{2} * TexelIndex(texture, i));
}

std::vector<std::uint16_t> TextureColours(const TextureFile& texture) {
  std::vector<std::uint16_t> colours(kTexels);
  for (std::size_t i = 0; i < kTexels; ++i) {
    colours[i] = TexelColour(texture, i);
  }
  return colours;
}

Error EncodePng(const std::vector<std::uint8_t>& rgba, std::size_t width, std::size_t height,
                std::vector<std::uint8_t>& png) {
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(width);
  header.height = static_cast<std::uint32_t>(height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int error = 0;
  spng_ctx* ctx = NewEncoder(header, error);
  if (ctx == nullptr) {
    return NoMemoryError();
  }
  return Finish(ctx, rgba.data(), rgba.size(), error, png);
}

Error EncodePreview(const std::vector<std::uint16_t>& colours, std::size_t width,
                    std::size_t height, std::size_t scale, std::vector<std::uint8_t>& png) {
  try {
    std::vector<std::uint16_t> palette;
    std::vector<std::int16_t> index;
    if (IndexColours(colours, palette, index)) {
      return EncodeIndexed(colours, width, height, scale, palette, index, png);
    }
    index = std::vector<std::int16_t>();
    return EncodePng(RgbaRows(colours, width, height, scale), width * scale, height * scale, png);
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  }
}
