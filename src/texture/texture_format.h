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

// Packs `count` palette indices into texel bytes from `texels` on, two to
// a byte, the earlier in the high nibble. Only the low four bits of each
// index are used. When `count` is odd the last byte's low nibble is 0.
inline void PackTexels(const std::uint8_t* indices, std::size_t count, std::uint8_t* texels) {
  std::size_t i = 0;
  for (; i + 1 < count; i += 2) {
    *texels++ = static_cast<std::uint8_t>(((indices[i] & 0x0FU) << 4U) | (indices[i + 1] & 0x0FU));
  }
  if (i < count) {
    *texels = static_cast<std::uint8_t>((indices[i] & 0x0FU) << 4U);
  }
}

// Writes the 16 ARGB4444 entries of `palette` as the texture's palette.
inline void WritePalette(const std::array<std::uint16_t, kPaletteColours>& palette,
                         TextureFile& texture) {
  for (std::size_t k = 0; k < kPaletteColours; ++k) {
    texture[2 * k] = static_cast<std::uint8_t>(palette[k] & 0xFFU);
    texture[2 * k + 1] = static_cast<std::uint8_t>(palette[k] >> 8U);
  }
}

#endif  // TIMTEX_TEXTURE_TEXTURE_FORMAT_H
