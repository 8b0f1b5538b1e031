// A palette budget (--palettes N) over the tiles of one image, or of every
// image of a run (--shared-palettes): which palettes the tiles are drawn
// through, so that all of them use at most N distinct ones.
//
// Today's result is kept wherever it fits already: when the tiles' palettes
// as they would be without a budget (an image's shared CLUT, a tile's exact
// palette) number at most N, or when there are no more tiles than N. Else
// the palettes are chosen as palette_set.h says: exact when the tiles'
// colours pack into N palettes, jointly quantized when they do not. (So a
// budget of at least as many palettes as tiles gives each tile its own
// quantizer's palette, which may serve it a little worse than a joint fit
// of fewer palettes did.)
//
// A partial tile's palette is chosen for all its 32 x 32 texels, 0x0000
// past the image's edge, so that it holds 0x0000 for the padding (entry 0
// of a jointly fitted palette), as a tile with transparent pixels does.
//
// The palettes the manifests name: the distinct palettes of the textures,
// in order of first use over the tiles (input after input, row after row),
// each tile's index into them in Tile::palette.
#ifndef TIMTEX_TILE_TILE_PALETTES_H
#define TIMTEX_TILE_TILE_PALETTES_H

#include <cstddef>
#include <vector>

#include "common/error.h"
#include "image/image.h"
#include "palettes/palette_set.h"
#include "tile/tile.h"

// One image and its tiles, laid out (LayOutTiles), in a budget's scope,
// and the input's path, that the plan names.
struct ImageTiles {
  const DecodedImage* image = nullptr;
  std::vector<Tile>* tiles = nullptr;
  const char* source = nullptr;
};

struct PalettePlan {
  std::size_t budget = 0;  // N
  // The tiles are made as without a budget (MakeTile), which fits; else
  // through the palettes of `choice`, tile after tile of the scope.
  bool asToday = true;
  PaletteChoice choice;
  // The fewest palettes that keep every tile exact; 0 when a tile has
  // more than 16 colours, the first such tile being one of the input
  // `overfullSource` (the scope's ImageTiles::source, which may be null).
  std::size_t exactPalettes = 0;
  const char* overfullSource = nullptr;
  // Filled by ListPalettes once every tile of the scope is made.
  std::vector<Palette> palettes;
};

// Plans the palettes of `scope`, whose tiles are laid out but not made,
// on up to `threads` threads (palette_set.h's ChoosePalettes).
Error PlanPalettes(const std::vector<ImageTiles>& scope, std::size_t budget, std::size_t threads,
                   PalettePlan& plan);

// Makes tile `k` of `image`, whose first tile is tile `first` of the plan's
// scope, as the plan says.
Error MakePlannedTile(const DecodedImage& image, const TileOptions& options,
                      const PalettePlan& plan, std::size_t first, Tile& tile);

// Once every tile of `scope` is made: the plan's list of palettes, and
// each tile's index into it.
Error ListPalettes(const std::vector<ImageTiles>& scope, PalettePlan& plan);

#endif  // TIMTEX_TILE_TILE_PALETTES_H
