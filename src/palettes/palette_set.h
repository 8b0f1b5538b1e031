// A palette budget: the tiles of an image, or of every image of a run, drawn
// through at most N palettes of 16 ARGB4444 colours, so that an engine loads
// N CLUTs for all of them.
//
// How the palettes are chosen, in this order of preference:
//   exact      every tile has at most 16 distinct colours, and their colour
//              sets pack into at most N palettes (palette_pack.h): each
//              palette is the union of its tiles' colours, in order of first
//              appearance over its tiles, tile after tile, row after row;
//              every tile shows its own colours;
//   joint      otherwise: one palette is fitted to all tiles; then, one at a
//              time, the palette that serves its tiles worst is split, the
//              tile it serves worst seeding the new one, until there are N
//              (or no split helps); at every power of two and at the end,
//              each tile moves to the palette that serves it best, the
//              palettes refitted by Lloyd iterations while tiles move, and
//              then each palette changed since its last full fit is fitted
//              in full, on several threads. Fitting is in the 4-bit
//              space on the tiles' colours weighted by their pixels: Lloyd
//              iterations, every +-1 step per channel of every entry, and
//              relocation of the least useful entry onto the worst-served
//              colour, a change kept only when the exact squared error drops.
//              Each step lowers the error or keeps it, and the sequence of
//              steps for N is the start of that for 2N, so a larger budget
//              never serves the tiles worse than half of it.
// A palette that serves a tile with transparent pixels (0x0000) holds 0x0000
// as entry 0 for them, which the joint fitting never moves: a tile's
// transparent pixels stay transparent whatever palette it shares.
// The error is the plain sum of squared channel differences over every pixel,
// all four channels alike, which is what the tiles' PSNR measures.
// Same tiles, same budget: same palettes, byte for byte.
#ifndef TIMTEX_PALETTES_PALETTE_SET_H
#define TIMTEX_PALETTES_PALETTE_SET_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error.h"
#include "quantize/exact_palette.h"

// The most palettes a budget may hold: 256 CLUTs of 16 colours.
constexpr std::size_t kMaxPaletteBudget = 256;

// A tile's pixels: `height` rows of `width` ARGB4444 colours, `stride`
// colours apart, every pixel of alpha 0 the colour 0x0000.
struct TileBlock {
  const std::uint16_t* pixels = nullptr;
  std::size_t stride = 0;
  std::size_t width = 0;
  std::size_t height = 0;
};

// The palettes chosen for a list of tiles.
struct PaletteChoice {
  std::vector<Palette> palettes;  // in order of first use by the tiles
  // For each palette: its entries in use (the first `used`, the rest
  // 0x0000), and whether entry 0 is 0x0000 for transparent pixels.
  std::vector<std::size_t> used;
  std::vector<bool> keepsTransparent;
  std::vector<std::size_t> tilePalette;  // for each tile, its palette
  bool exact = false;                    // every tile's colours are in its palette
  // The fewest palettes found that keep every tile exact; 0 when a tile has
  // more than 16 colours, so that no number does.
  std::size_t exactPalettes = 0;
};

// Chooses at most `budget` (1 to kMaxPaletteBudget) palettes for `tiles`,
// fitting palettes on up to `threads` threads at once (started and joined
// here; fewer when the system refuses one): the palettes are the same
// whatever the number. The calling thread, and those it starts, go by the
// name "timtex-palettes" meanwhile. Fails when memory runs out, and with
// kStopped as soon as a stop signal has arrived (StopRequested,
// common/process.h), which it looks for as it goes.
Error ChoosePalettes(const std::vector<TileBlock>& tiles, std::size_t budget, std::size_t threads,
                     PaletteChoice& choice);

// The fewest palettes found that keep every one of `tiles` exact, into
// `count`; 0 when a tile has more than 16 colours. Fails as ChoosePalettes.
Error ExactPaletteCount(const std::vector<TileBlock>& tiles, std::size_t& count);

#endif  // TIMTEX_PALETTES_PALETTE_SET_H
