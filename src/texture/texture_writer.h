// Texture writer: a loaded 4-bit or 8-bit CLUT TIM image to the 544-byte
// texture file laid out in texture_format.h (docs/format.md has it in full).
//
// The palette is the first 16 CLUT colours, each 5-bit channel cut to its
// upper four bits, alpha 0xF. With u = width * height in 16-bit units (0
// when either is zero or negative), an 8-bit image fills u texel bytes from
// the low nibbles of its 2u index bytes, and a 4-bit image 2u texel bytes
// from its 2u bytes with their nibbles swapped (a TIM keeps the earlier
// pixel in the low nibble, the texture in the high one). The rest of the
// texel area is zero.
//
// Images that cannot convert are refused after the header report and before
// the output is opened; docs/timtex.1 lists every message and exit status.
#ifndef TIMTEX_TEXTURE_TEXTURE_WRITER_H
#define TIMTEX_TEXTURE_TEXTURE_WRITER_H

#include <cstddef>
#include <cstdint>

#include "texture/texture_format.h"
#include "tim/tim.h"

// One TIM colour (5:5:5 plus semi-transparency bit) as ARGB4444.
std::uint16_t ConvertColour(std::uint16_t timColour);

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
