// Stand-in until the packer lands.
#ifndef TIMTEX_PALETTES_PALETTE_PACK_H
#define TIMTEX_PALETTES_PALETTE_PACK_H
#include <cstddef>
#include <cstdint>
#include <vector>
using ColourSet = std::vector<std::uint16_t>;
std::size_t FirstFitDecreasing(const std::vector<ColourSet>& sets, std::vector<std::size_t>& bins);
std::size_t PackColourSets(const std::vector<ColourSet>& sets, std::vector<std::size_t>& bins);
#endif
