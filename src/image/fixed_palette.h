// A palette given from outside the image, as a game's fixed palette is
// (timtex-tile --palette FILE): where it comes from, and the nearest of its
// colours to any other. Nothing here prints or exits.
//
// The file is told apart by its first bytes, except a texture, which has
// none of its own and is known by its name:
//   PNG      its PLTE chunk's first 16 entries, each the ARGB4444 colour of
//            its 8-bit channels (RgbaColour), alpha from tRNS when that
//            covers the entry, else 255; the image itself is not decoded;
//   .tex     a name ending in ".tex" in any case: a 544-byte texture, whose
//            first 32 bytes are 16 ARGB4444 colours, little-endian, taken
//            as they are;
//   TIM      first byte 0x10: the first 16 colours of its CLUT data, through
//            the TIM colour rule (TimWordColour), read by the tiler's TIM
//            reader (DecodeTimLenient).
// A palette of fewer than 16 colours (a short PLTE or CLUT) keeps the ones
// it has; the texture's other entries are 0x0000.
#ifndef TIMTEX_IMAGE_FIXED_PALETTE_H
#define TIMTEX_IMAGE_FIXED_PALETTE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/error.h"
#include "texture/texture_format.h"

// Up to 16 ARGB4444 colours; the entries from `count` on are 0x0000. A
// palette of no colours is none at all.
struct FixedPalette {
  std::array<std::uint16_t, kPaletteColours> colours{};
  std::size_t count = 0;
};

// The index of the colour of `palette` (at least one) nearest `colour`: the
// least sum of the squared differences of the four 4-bit channels, alpha,
// red, green and blue alike, as the tile quantizer measures it; the lowest
// index on a tie.
std::size_t NearestEntry(std::uint16_t colour, const FixedPalette& palette);

// The palette held in the file `name` (`size` bytes at `data`); `transparent`
// makes a TIM colour word 0x0000 the colour 0x0000, as it does for an
// input. The error says why the file gives no palette.
Error ReadPaletteFile(const std::uint8_t* data, std::size_t size, const std::string& name,
                      bool transparent, FixedPalette& palette);

#endif  // TIMTEX_IMAGE_FIXED_PALETTE_H
