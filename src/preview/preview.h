// Texture preview: a texture file, or an image put together from textures,
// shown as its ARGB4444 colours and encoded as PNG.
//
// Pixel (x, y) of a texture shows texel i = 32y + x (texture_format.h says
// which nibble holds it). Each 4-bit channel c of its ARGB4444 palette entry
// becomes the 8-bit value c * 17, so 0xF is 255; alpha likewise.
//
// At scale s every pixel becomes an s x s block (nearest neighbour), so a
// texture's image is 32s pixels square.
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

// An ARGB4444 colour as RGBA 8-bit: each channel c becomes c * 17.
Rgba WidenColour(std::uint16_t argb);

// The ARGB4444 colour of texel `i` of `texture` (below kTexels).
std::uint16_t TexelColour(const TextureFile& texture, std::size_t i);

// The texture's 32 x 32 pixels as ARGB4444 colours, row after row.
std::vector<std::uint16_t> TextureColours(const TextureFile& texture);

// Encodes `rgba`, an image of `width` x `height` pixels, row after row, as
// an 8-bit RGBA PNG into `png`. A failure's text is libspng's wording of it.
Error EncodePng(const std::vector<std::uint8_t>& rgba, std::size_t width, std::size_t height,
                std::vector<std::uint8_t>& png);

// Encodes the `width` x `height` image of ARGB4444 `colours` (row after row,
// 1 <= width and height; the caller bounds its size once enlarged) enlarged
// `scale` times as a PNG into `png`. Decoded as RGBA 8-bit it is the
// image enlarged with every colour widened (WidenColour), whatever the
// encoding, which is the smallest of three that cost little to make:
//   4-bit indexed  when the image shows at most 16 colours (a texture always
//                  does), 8-bit indexed when at most 256, unfiltered: the
//                  palette (PLTE) holds each colour shown once, those not
//                  fully opaque first, each group in the order the colours
//                  first appear row after row, and the alphas (tRNS) go as
//                  far as the last colour not fully opaque, none when all are;
//   8-bit RGBA     otherwise, as EncodePng.
// A failure's text is libspng's wording of it, or the text of NoMemoryError.
Error EncodePreview(const std::vector<std::uint16_t>& colours, std::size_t width,
                    std::size_t height, std::size_t scale, std::vector<std::uint8_t>& png);

#endif  // TIMTEX_PREVIEW_PREVIEW_H
