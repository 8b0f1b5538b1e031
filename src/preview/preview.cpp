#include "preview/preview.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "common/bytes.h"

namespace {

// A 4-bit channel widened to 8 bits: 0xF becomes 0xFF.
std::uint8_t Widen(unsigned nibble) { return static_cast<std::uint8_t>((nibble & 0xFU) * 17U); }

}  // namespace

Rgba TexelRgba(const TextureFile& texture, std::size_t i) {
  const unsigned argb = ReadLe16(texture.data() + std::size_t{2} * TexelIndex(texture, i));
  return {Widen(argb >> 8U), Widen(argb >> 4U), Widen(argb), Widen(argb >> 12U)};
}

std::vector<std::uint8_t> RenderTexture(const TextureFile& texture, std::size_t scale) {
  const std::size_t side = PreviewSide(scale);
  std::vector<std::uint8_t> rgba(side * side * kRgbaBytes);
  for (std::size_t y = 0; y < side; ++y) {
    for (std::size_t x = 0; x < side; ++x) {
      const Rgba colour = TexelRgba(texture, (y / scale) * kTextureSide + x / scale);
      std::copy(colour.begin(), colour.end(), &rgba[(y * side + x) * kRgbaBytes]);
    }
  }
  return rgba;
}

Error EncodePng(const std::vector<std::uint8_t>& rgba, std::size_t width, std::size_t height,
                std::vector<std::uint8_t>& png) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (ctx == nullptr) {
    return NoMemoryError();
  }
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(width);
  header.height = static_cast<std::uint32_t>(height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int error = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  if (error == 0) {
    error = spng_set_ihdr(ctx, &header);
  }
  if (error == 0) {
    error = spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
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
    // libspng's own wording, whatever the failure.
    Error failed = InputError(spng_strerror(error));
    failed.code = error == SPNG_EMEM ? ErrorCode::kNoMemory : ErrorCode::kInput;
    return failed;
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
