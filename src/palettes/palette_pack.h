// Tiles' colour sets packed into as few 16-colour palettes as possible, each tile staying exact.
//
// A palette holds a group of sets when the union of their colours has at most 16 of them; sets
// that share colours share slots, so this is bin packing with overlapping items (the pagination
// problem), and finding the fewest palettes is NP-hard. Two packers:
//   - FirstFitDecreasing, the plain reference: fast, and often one or more palettes above the
//     fewest;
//   - PackColourSets, never worse than it: duplicate sets and sets inside another one are set
//     aside (they go with the palette of a set that holds them), colours that every set holds
//     are taken out of the sets and of the palettes' room, a lower bound is computed (the
//     colours over the room, sets no two of which fit together), first fit, best fit by the
//     most shared colours and an overload-and-remove pass each give a packing, and while the
//     best of them is above the bound, a branch and bound looks for fewer palettes within a
//     fixed amount of work. When it completes, the count is the fewest possible.
// Work is bounded by counts, never by a clock: the same sets always give the same palettes.
// A stop signal (StopRequested, common/process.h) is looked for as the work goes: when one has
// arrived, the packing is given up at once (WorkStopped).
//
// Results are canonical: palettes are numbered in order of first appearance over the sets, so
// bins[0] is 0, and each set's palette is at most one more than the largest before it.
#ifndef TIMTEX_PALETTES_PALETTE_PACK_H
#define TIMTEX_PALETTES_PALETTE_PACK_H

#include <cstddef>
#include <cstdint>
#include <vector>

// A tile's colours: distinct ARGB4444 values in ascending order, 1 to 16 of them. (Order and
// repeats do not change a result. A set of more than 16 colours, which no palette can hold, is
// given a palette of its own.)
using ColourSet = std::vector<std::uint16_t>;

// Thrown by PackColourSets, and by the fitting of palette_set.cpp, when a stop signal has
// arrived: the work is given up where it is, with nothing to show for it.
struct WorkStopped {};

// Throws WorkStopped when a stop signal has arrived (a system call).
void ThrowIfStopped();

// ThrowIfStopped in a loop whose turns cost little: `step` counts the turns, and every
// kStopLookEvery-th looks, so that looking costs nothing next to the work between two looks.
constexpr std::size_t kStopLookEvery = 64;
inline void LookForStop(std::size_t step) {
  if (step % kStopLookEvery == 0) {
    ThrowIfStopped();
  }
}

// First-fit decreasing: the sets by size, largest first (ties in input order), each into the
// first palette whose union with it stays within 16 colours, else into a new palette. Sets
// bins.size() to sets.size(), bins[i] the palette of set i, and returns the number of palettes
// (0 for no sets). Throws std::bad_alloc, or WorkStopped when a stop signal arrives.
std::size_t FirstFitDecreasing(const std::vector<ColourSet>& sets, std::vector<std::size_t>& bins);

// The fewest palettes this packer finds, never more than FirstFitDecreasing gives, and the
// fewest possible whenever its search completes within its work budget. Same output contract as
// FirstFitDecreasing. Throws std::bad_alloc, or WorkStopped when a stop signal arrives.
std::size_t PackColourSets(const std::vector<ColourSet>& sets, std::vector<std::size_t>& bins);

#endif  // TIMTEX_PALETTES_PALETTE_PACK_H
