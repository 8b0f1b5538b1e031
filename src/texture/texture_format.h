// The texture file: the layout every program of the project reads or writes.
// docs/format.md describes it in full, with a worked example.
//
//   offset size content
//   0      32   palette: 16 ARGB4444 entries, 16-bit little-endian, entry 0 first
//   32     512  texel area: 1024 texels of 4 bits, two per byte
//
// Texel i is the high nibble (bits 7-4) of texel byte i / 2 when i is even,
// the low nibble (bits 3-0) when i is odd. Shown as an image, the texels are
// 32 rows of 32, texel 0 top left, row after row.
#ifndef TIMTEX_TEXTURE_TEXTURE_FORMAT_H
#define TIMTEX_TEXTURE_TEXTURE_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t kPaletteColours = 16;
constexpr std::size_t kPaletteBytes = 2 * kPaletteColours;
constexpr std::size_t kTexels = 1024;
constexpr std::size_t kTexelBytes = kTexels / 2;
constexpr std::size_t kTextureBytes = kPaletteBytes + kTexelBytes;
// Texels per row when the texture is shown as a square image.
constexpr std::size_t kTextureSide = 32;
static_assert(kTextureSide * kTextureSide == kTexels, "the texels make a square");

using TextureFile = std::array<std::uint8_t, kTextureBytes>;

// The palette index held by texel `i` (below kTexels).
inline unsigned TexelIndex(const TextureFile& texture, std::size_t i) {
  const unsigned pair = texture[kPaletteBytes + i / 2];
  return i % 2 == 0 ? pair >> 4U : pair & 0x0FU;
}

// Sets texel `i` (below kTexels) to palette index `index` (below 16),
// leaving the other texel of its byte as it is.
inline void SetTexelIndex(TextureFile& texture, std::size_t i, unsigned index) {
  std::uint8_t& pair = texture[kPaletteBytes + i / 2];
  const unsigned nibble = index & 0x0FU;
  pair = static_cast<std::uint8_t>(i % 2 == 0 ? (pair & 0x0FU) | (nibble << 4U)
                                              : (pair & 0xF0U) | nibble);
}

#endif  // TIMTEX_TEXTURE_TEXTURE_FORMAT_H
