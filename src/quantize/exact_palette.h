// The exact palette of a block of ARGB4444 colours: when it holds at most 16
// distinct colours, exactly those, in order of first appearance, row after
// row; unused entries are 0x0000. Every tile that is shown exactly gets its
// palette this way.
#ifndef TIMTEX_QUANTIZE_EXACT_PALETTE_H
#define TIMTEX_QUANTIZE_EXACT_PALETTE_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "texture/texture_format.h"

using Palette = std::array<std::uint16_t, kPaletteColours>;

// The number of distinct colours among `count` colours, however many there
// are. `palette` holds the first of them in order of first appearance, up to
// 16, and 0x0000 after them.
std::size_t ExactPalette(const std::uint16_t* colours, std::size_t count, Palette& palette);

// The index of each of `count` colours in `palette`, the exact palette of
// `used` entries (at most 16) that holds every one of them.
void ExactIndices(const std::uint16_t* colours, std::size_t count, const Palette& palette,
                  std::size_t used, std::uint8_t* indices);

#endif  // TIMTEX_QUANTIZE_EXACT_PALETTE_H
