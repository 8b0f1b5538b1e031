// Texture preview: a texture file rendered as a 32 x 32 RGBA image, then
// encoded as PNG.
//
// Pixel (x, y) shows texel i = 32y + x, texel 0 top left, row after row. Its
// palette index is the high nibble of texel byte i / 2 for an even i, the
// low nibble for an odd i. Each 4-bit channel c of that ARGB4444 entry
// becomes the 8-bit value c * 17, so 0xF is 255; alpha likewise.
//
// At scale s every texel becomes an s x s block (nearest neighbour), so the
// image is 32s pixels square.
#ifndef TIMTEX_PREVIEW_PREVIEW_H
#define TIMTEX_PREVIEW_PREVIEW_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "texture/texture_writer.h"

constexpr std::size_t kPreviewMinScale = 1;
constexpr std::size_t kPreviewMaxScale = 32;
constexpr std::size_t kRgbaBytes = 4;

// The side of the rendered image in pixels at `scale`.
constexpr std::size_t PreviewSide(std::size_t scale) { return kTextureSide * scale; }

// The texture as RGBA 8-bit pixels, row after row, at `scale`
// (kPreviewMinScale to kPreviewMaxScale).
std::vector<std::uint8_t> RenderTexture(const TextureFile& texture, std::size_t scale);

// Encodes `rgba`, a square image of `side` pixels, as a PNG into `png`.
// Returns 0, or the libspng error code of the step that failed.
int EncodePng(const std::vector<std::uint8_t>& rgba, std::size_t side,
              std::vector<std::uint8_t>& png);

#endif  // TIMTEX_PREVIEW_PREVIEW_H
