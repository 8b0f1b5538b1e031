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
// Pixel mode m = flags & 7 decides how the image data holds its indices.
// Only the two palettised modes convert:
//   m  mode        pixels per     u = width * height (0 when either is zero or
//                  16-bit unit    negative); pixels, texel bytes filled
//   0  4-bit CLUT  4              4u pixels, 2u texel bytes
//   1  8-bit CLUT  2              2u pixels, u texel bytes
// Either way the image holds 2u bytes of data, and at most 1024 pixels fit.
//
// Texel byte t, from the image data s, for t below the texel bytes filled:
//   8-bit  bits 7-4  s[2t]     & 0x0F   (the earlier texel; high nibble dropped)
//          bits 3-0  s[2t + 1] & 0x0F   (the later texel)
//   4-bit  bits 7-4  s[t]      & 0x0F   (the earlier texel: a 4-bit TIM keeps
//          bits 3-0  s[t] >> 4           it in the low nibble, so they swap)
// Source 0x21 is texel byte 0x12 in a 4-bit image. The texel area beyond
// the filled bytes is zero. Texels are not reordered (no twiddling).
//
// Shown as an image, the 1024 texels are 32 rows of 32, texel 0 top left.
//
// Refusals, after the header report and before the output file is opened,
// so that no file appears; each exits with status -1:
//   m is neither 0 nor 1              "Cannot convert texture: pixel mode is not 4-bit or 8-bit CLUT\n"
//   no CLUT section, or clutSize < 32 "Cannot convert texture: needs a CLUT of at least 16 colours\n"
//   more than 512 texel bytes         "Cannot convert texture: more than 1024 pixels\n"
//   fewer than 2u image bytes         "Cannot convert texture: image data shorter than its size\n"
// Output failures ("%s" is the output path), also status -1:
//   cannot create or truncate it      "Could not open Output file ->%s\n"
//   a write or the close fails        "Could not write Output file ->%s\n"
// When a write or the close fails, the output is removed if this run created
// it; a file that was already there (the input itself, a device, a link's
// target) is left as it is.
#ifndef TIMTEX_TEXTURE_TEXTURE_WRITER_H
#define TIMTEX_TEXTURE_TEXTURE_WRITER_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "tim/tim.h"

constexpr std::size_t kPaletteColours = 16;
constexpr std::size_t kPaletteBytes = 2 * kPaletteColours;
constexpr std::size_t kTexels = 1024;
constexpr std::size_t kTexelBytes = kTexels / 2;
constexpr std::size_t kTextureBytes = kPaletteBytes + kTexelBytes;
// Texels per row when the texture is shown as a square image.
constexpr std::size_t kTextureSide = 32;
static_assert(kTextureSide * kTextureSide == kTexels, "the texels make a square");

// The two pixel modes that convert (flags & 7).
constexpr int kPixelMode4Bit = 0;
constexpr int kPixelMode8Bit = 1;

using TextureFile = std::array<std::uint8_t, kTextureBytes>;

// One TIM colour (5:5:5 plus semi-transparency bit) as ARGB4444.
std::uint16_t ConvertColour(std::uint16_t timColour);

// The image's pixel mode, flags & 7.
int PixelMode(const TimImage& image);

// u = width * height in 16-bit units, or 0 when either is zero or negative.
// The image holds 2u bytes of data in both palettised modes.
std::size_t ImageUnits(const TimImage& image);

// The number of texel bytes a 4-bit or 8-bit image fills: 2u or u.
std::size_t TexelByteCount(const TimImage& image);

// Packs `count` texel bytes from 2 * `count` bytes of 8-bit indices.
void PackTexels8(const std::uint8_t* source, std::size_t count, std::uint8_t* texels);

// Packs `count` texel bytes from `count` bytes of 4-bit indices.
void PackTexels4(const std::uint8_t* source, std::size_t count, std::uint8_t* texels);

// Checks that `image` fits the texture and builds the file's bytes. On a
// refusal it prints the message and exits with status -1.
TextureFile BuildTexture(const TimImage& image);

// Prints the header report, converts `image` and writes the texture file at
// `outputPath`. Never returns on failure: prints the message and exits with
// status -1.
void WriteTexture(const char* outputPath, const TimImage& image);

#endif  // TIMTEX_TEXTURE_TEXTURE_WRITER_H
