// Texture preview: a texture file rendered as a 32 x 32 RGBA image, then
// encoded as PNG.
//
// Pixel (x, y) shows texel i = 32y + x (texture_format.h says which nibble
// holds it). Each 4-bit channel c of its ARGB4444 palette entry becomes the
// 8-bit value c * 17, so 0xF is 255; alpha likewise.
//
// At scale s every texel becomes an s x s block (nearest neighbour), so the
// image is 32s pixels square.
#ifndef TIMTEX_PREVIEW_PREVIEW_H
#define TIMTEX_PREVIEW_PREVIEW_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error.h"
#include "texture/texture_format.h"

constexpr std::size_t kPreviewMinScale = 1;
constexpr std::size_t kPreviewMaxScale = 32;
constexpr std::size_t kRgbaBytes = 4;

// The side of the rendered image in pixels at `scale`.
constexpr std::size_t PreviewSide(std::size_t scale) { return kTextureSide * scale; }

using Rgba = std::array<std::uint8_t, kRgbaBytes>;

// Texel `i` of `texture` (below kTexels) as an RGBA 8-bit colour.
Rgba TexelRgba(const TextureFile& texture, std::size_t i);

// The texture as RGBA 8-bit pixels, row after row, at `scale`
// (kPreviewMinScale to kPreviewMaxScale).
std::vector<std::uint8_t> RenderTexture(const TextureFile& texture, std::size_t scale);

// Encodes `rgba`, an image of `width` x `height` pixels, row after row, as
// a PNG into `png`. A failure's text is libspng's wording of it.
Error EncodePng(const std::vector<std::uint8_t>& rgba, std::size_t width, std::size_t height,
                std::vector<std::uint8_t>& png);

#endif  // TIMTEX_PREVIEW_PREVIEW_H
