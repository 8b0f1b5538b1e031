// The rules that turn TIM pixels into texture texels, shared by every
// program: the colour rule, and the whole conversion of a small CLUT image
// into one texture. Nothing here prints or exits.
//
// The palette is the first 16 CLUT colours, each 5-bit channel cut to its
// upper four bits, alpha 0xF. With u = width * height in 16-bit units (0
// when either is zero or negative), an 8-bit image fills u texel bytes from
// its 2u index bytes, and a 4-bit image 2u texel bytes from its 2u bytes (4u
// indices), in the order they are stored, each index's low four bits
// packed as texture_format.h says. The rest of the texel area is zero.
#ifndef TIMTEX_TEXTURE_TIM_TEXTURE_H
#define TIMTEX_TEXTURE_TIM_TEXTURE_H

#include <cstddef>
#include <cstdint>

#include "texture/texture_format.h"
#include "tim/tim_core.h"

// One TIM colour (5:5:5 plus semi-transparency bit) as ARGB4444, alpha 0xF.
std::uint16_t ConvertColour(std::uint16_t timColour);

// The same, except that with `transparent` the colour word 0x0000 becomes
// 0x0000, fully transparent, as the console draws it.
std::uint16_t TimWordColour(std::uint16_t word, bool transparent);

// The number of texel bytes a 4-bit or 8-bit image fills: 2u or u.
std::size_t TexelByteCount(const TimImage& image);

// Why an image cannot become one texture.
enum class ConvertError {
  kNone,
  kNotClutMode,  // the pixel mode is not 4-bit or 8-bit CLUT
  kShortClut,    // no CLUT section, or fewer than 16 colours
  kTooLarge,     // more than 1024 pixels
  kShortData,    // image data shorter than its size
};

// Checks that `image` fits one texture and builds the file's bytes into
// `file`, which is left as it was on an error.
ConvertError BuildTexture(const TimImage& image, TextureFile& file);

#endif  // TIMTEX_TEXTURE_TIM_TEXTURE_H
