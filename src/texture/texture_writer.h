// Texture writer: a loaded TIM image to the raw 4-bit texture file.
//
// The texture file is always 544 bytes, with no header, magic or trailer:
//   offset size content
//   0      32   palette: 16 ARGB4444 entries, 16-bit little-endian, entry 0 first
//   32     512  texel area: 1024 texels of 4 bits, two per byte
//
// Palette entry (ARGB4444), made from the k-th 16-bit colour c of the CLUT:
//   bits  field  value
//   15-12 alpha  0xF, always (bit 15 of c, semi-transparency, is ignored)
//   11-8  red    (c & 0x1F) >> 1           upper 4 of the 5 bits
//   7-4   green  ((c >> 5) & 0x1F) >> 1
//   3-0   blue   ((c >> 10) & 0x1F) >> 1
//
// Texel byte t, from the image data s (8-bit palette indices, in file order):
//   bits 7-4  s[2t]     & 0x0F   (the earlier texel)
//   bits 3-0  s[2t + 1] & 0x0F   (the later texel)
// for t < n = width * height (0 when either is zero or negative). The texel
// area beyond n is zero. Texels are not reordered (no twiddling).
//
// Refusals, after the header report and before the output file is opened,
// so that no file appears; each exits with status -1:
//   no CLUT section, or clutSize < 32 "Cannot convert texture: needs a CLUT of at least 16 colours\n"
//   n > 512                           "Cannot convert texture: more than 1024 pixels\n"
//   fewer than 2 * n image bytes      "Cannot convert texture: image data shorter than its size\n"
// Output failures ("%s" is the output path), also status -1:
//   cannot create or truncate it      "Could not open Output file ->%s\n"
//   a write or the close fails        "Could not write Output file ->%s\n"
#ifndef TIMTEX_TEXTURE_TEXTURE_WRITER_H
#define TIMTEX_TEXTURE_TEXTURE_WRITER_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "tim/tim.h"

constexpr std::size_t kPaletteColours = 16;
constexpr std::size_t kPaletteBytes = 2 * kPaletteColours;
constexpr std::size_t kTexelBytes = 512;
constexpr std::size_t kTextureBytes = kPaletteBytes + kTexelBytes;
// Each texel byte is made from two bytes of image data.
constexpr std::size_t kSourceBytesPerTexelByte = 2;

using TextureFile = std::array<std::uint8_t, kTextureBytes>;

// One TIM colour (5:5:5 plus semi-transparency bit) as ARGB4444.
std::uint16_t ConvertColour(std::uint16_t timColour);

// The number of texel bytes the image fills: width * height, or 0 when either
// is zero or negative.
std::size_t TexelByteCount(const TimImage& image);

// Packs `count` texel bytes from 2 * `count` bytes of `source` into `texels`.
void PackTexels(const std::uint8_t* source, std::size_t count, std::uint8_t* texels);

// Checks that `image` fits the texture and builds the file's bytes. On a
// refusal it prints the message and exits with status -1.
TextureFile BuildTexture(const TimImage& image);

// Prints the header report, converts `image` and writes the texture file at
// `outputPath`. Never returns on failure: prints the message and exits with
// status -1.
void WriteTexture(const char* outputPath, const TimImage& image);

#endif  // TIMTEX_TEXTURE_TEXTURE_WRITER_H
