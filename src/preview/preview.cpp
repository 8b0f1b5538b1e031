#include "preview/preview.h"

#include <spng.h>

#include <cstdlib>

#include "common/bytes.h"

namespace {

// A 4-bit channel widened to 8 bits: 0xF becomes 0xFF.
std::uint8_t Widen(unsigned nibble) { return static_cast<std::uint8_t>((nibble & 0xFU) * 17U); }

// The palette index of texel `i`: even texels are the high nibble.
unsigned TexelIndex(const TextureFile& texture, std::size_t i) {
  const unsigned pair = texture[kPaletteBytes + i / 2];
  return i % 2 == 0 ? pair >> 4U : pair & 0xFU;
}

}  // namespace

std::vector<std::uint8_t> RenderTexture(const TextureFile& texture, std::size_t scale) {
  std::uint8_t colours[kPaletteColours][kRgbaBytes];
  for (std::size_t k = 0; k < kPaletteColours; ++k) {
    const unsigned argb = ReadLe16(texture.data() + 2 * k);
    colours[k][0] = Widen(argb >> 8U);
    colours[k][1] = Widen(argb >> 4U);
    colours[k][2] = Widen(argb);
    colours[k][3] = Widen(argb >> 12U);
  }
  const std::size_t side = PreviewSide(scale);
  std::vector<std::uint8_t> rgba(side * side * kRgbaBytes);
  for (std::size_t y = 0; y < side; ++y) {
    for (std::size_t x = 0; x < side; ++x) {
      const std::size_t texel = (y / scale) * kTextureSide + x / scale;
      const std::uint8_t* colour = colours[TexelIndex(texture, texel)];
      std::uint8_t* pixel = rgba.data() + (y * side + x) * kRgbaBytes;
      for (std::size_t c = 0; c < kRgbaBytes; ++c) {
        pixel[c] = colour[c];
      }
    }
  }
  return rgba;
}

int EncodePng(const std::vector<std::uint8_t>& rgba, std::size_t side,
              std::vector<std::uint8_t>& png) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (ctx == nullptr) {
    return SPNG_EMEM;
  }
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(side);
  header.height = static_cast<std::uint32_t>(side);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int error = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  if (error == 0) {
    error = spng_set_ihdr(ctx, &header);
  }
  if (error == 0) {
    error = spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (error == 0) {
    std::size_t length = 0;
    void* buffer = spng_get_png_buffer(ctx, &length, &error);
    if (buffer != nullptr) {
      const auto* bytes = static_cast<const std::uint8_t*>(buffer);
      png.assign(bytes, bytes + length);
      std::free(buffer);  // NOLINT(cppcoreguidelines-no-malloc): libspng's buffer
    } else if (error == 0) {
      error = SPNG_EMEM;
    }
  }
  spng_ctx_free(ctx);
  return error;
}
