/*
 * Gathers distinct colours by linear search, then turns each colour into its position among them,
 * given the first step's palette and count.
 */
#include "quantize/exact_palette.h"

#include <algorithm>
#include <vector>

std::size_t ExactPalette(const std::uint16_t* colours, std::size_t count, Palette& palette) {
  palette.fill(0);
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t colour = colours[i];
    if (i > 0 && colour == colours[i - 1]) {
      continue;  // runs of one colour are the rule in pixel art
    }
    const std::uint16_t* const begin = palette.data();
    // The unused zeros stay out of the search, or a first 0x0000 would seem already present.
    const std::uint16_t* const end = begin + used;
    if (std::find(begin, end, colour) != end) {
      continue;
    }
    if (used == kPaletteColours) {
      // One colour too many: the palette stays as filled, and a sorted copy of the whole block
      // gives the full count, at least 17.
      std::vector<std::uint16_t> sorted(colours, colours + count);
      std::sort(sorted.begin(), sorted.end());
      return static_cast<std::size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
    }
    palette[used++] = colour;
  }
  return used;
}

void ExactIndices(const std::uint16_t* colours, std::size_t count, const Palette& palette,
                  std::size_t used, std::uint8_t* indices) {
  const std::uint16_t* const begin = palette.data();
  const std::uint16_t* const end = begin + used;
  for (std::size_t i = 0; i < count; ++i) {
    // A colour not in the palette would get `used`, one past the last entry.
    indices[i] = static_cast<std::uint8_t>(std::find(begin, end, colours[i]) - begin);
  }
}
