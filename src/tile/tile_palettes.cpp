#include "tile/tile_palettes.h"

#include <cstdint>
#include <deque>
#include <map>
#include <new>
#include <vector>

#include "common/process.h"

namespace {

// The pixels a tile's palette is chosen for: those inside the image, as a
// block of the image; for a partial tile all 32 x 32 texels, 0x0000 past
// the image's edge (kept in `padded`), so that its palette holds 0x0000 for
// the padding.
TileBlock BlockOf(const DecodedImage& image, const Tile& tile,
                  std::deque<std::vector<std::uint16_t>>& padded) {
  if (tile.width < kTextureSide || tile.height < kTextureSide) {
    padded.push_back(PaddedColours(image, tile));
    return TileBlock{padded.back().data(), kTextureSide, kTextureSide, kTextureSide};
  }
  return TileBlock{image.colours.data() + tile.y * image.width + tile.x, image.width, tile.width,
                   tile.height};
}

// The palette a tile has without a budget, when it is known without
// quantizing: the image's shared one, or the tile's exact one. False for a
// tile of more than 16 colours.
bool PaletteAsToday(const DecodedImage& image, const Tile& tile, Palette& palette) {
  if (image.shared) {
    palette = image.sharedPalette;
    return true;
  }
  return ExactTilePalette(image, tile, palette);
}

// Tiles looked at between two looks for a stop signal.
constexpr std::size_t kStopLookEvery = 64;

// Whether the tiles' palettes without a budget are known and number at
// most `budget`, into `fits`; fails with kStopped when a stop signal has
// arrived.
Error TodayFits(const std::vector<ImageTiles>& scope, std::size_t budget, bool& fits) {
  fits = false;
  std::map<Palette, bool> seen;
  std::size_t looked = 0;
  for (const ImageTiles& item : scope) {
    for (const Tile& tile : *item.tiles) {
      if (looked++ % kStopLookEvery == 0 && StopRequested()) {
        return StoppedError();
      }
      Palette palette{};
      if (!PaletteAsToday(*item.image, tile, palette)) {
        return Error{};
      }
      seen.emplace(palette, true);
      if (seen.size() > budget) {
        return Error{};
      }
    }
  }
  fits = true;
  return Error{};
}

// The first image of the scope with a tile of more than 16 colours.
const ImageTiles* Overfull(const std::vector<ImageTiles>& scope) {
  for (const ImageTiles& item : scope) {
    for (const Tile& tile : *item.tiles) {
      const std::vector<std::uint16_t> inside = InsideColours(*item.image, tile);
      Palette palette{};
      if (ExactPalette(inside.data(), inside.size(), palette) > kPaletteColours) {
        return &item;
      }
    }
  }
  return nullptr;
}

// Notes which input stops the tiles from being exact, when one does.
void NoteOverfull(const std::vector<ImageTiles>& scope, PalettePlan& plan) {
  const ImageTiles* item = plan.exactPalettes == 0 ? Overfull(scope) : nullptr;
  if (item != nullptr) {
    plan.overfullSource = item->source;
  }
}

Palette TexturePalette(const TextureFile& texture) {
  Palette palette{};
  for (std::size_t i = 0; i < kPaletteColours; ++i) {
    palette[i] = static_cast<std::uint16_t>(texture[2 * i] | (texture[2 * i + 1] << 8U));
  }
  return palette;
}

}  // namespace

Error PlanPalettes(const std::vector<ImageTiles>& scope, std::size_t budget, std::size_t threads,
                   PalettePlan& plan) {
  plan = PalettePlan{};
  plan.budget = budget;
  try {
    std::vector<TileBlock> blocks;
    std::deque<std::vector<std::uint16_t>> padded;  // where the blocks point: it never moves them
    for (const ImageTiles& item : scope) {
      for (const Tile& tile : *item.tiles) {
        blocks.push_back(BlockOf(*item.image, tile, padded));
      }
    }
    bool fits = blocks.size() <= budget;
    Error error = fits ? Error{} : TodayFits(scope, budget, fits);
    if (!Failed(error) && fits) {
      plan.asToday = true;
      error = ExactPaletteCount(blocks, plan.exactPalettes);
    } else if (!Failed(error)) {
      plan.asToday = false;
      error = ChoosePalettes(blocks, budget, threads, plan.choice);
      plan.exactPalettes = plan.choice.exactPalettes;
    }
    if (Failed(error)) {
      plan = PalettePlan{};
    } else {
      NoteOverfull(scope, plan);
    }
    return error;
  } catch (const std::bad_alloc&) {
    plan = PalettePlan{};
    return NoMemoryError();
  }
}

Error MakePlannedTile(const DecodedImage& image, const TileOptions& options,
                      const PalettePlan& plan, std::size_t first, Tile& tile) {
  if (plan.asToday) {
    return MakeTile(image, options, tile);
  }
  const std::size_t k = first + tile.row * TileColumns(image) + tile.column;
  const PaletteChoice& choice = plan.choice;
  const std::size_t p = choice.tilePalette[k];
  return MakeTileWithPalette(image, options, choice.palettes[p], choice.used[p],
                             choice.keepsTransparent[p], tile);
}

Error ListPalettes(const std::vector<ImageTiles>& scope, PalettePlan& plan) {
  try {
    plan.palettes.clear();
    std::map<Palette, std::size_t> index;
    for (const ImageTiles& item : scope) {
      for (Tile& tile : *item.tiles) {
        const Palette palette = TexturePalette(tile.texture);
        const auto found = index.emplace(palette, plan.palettes.size());
        if (found.second) {
          plan.palettes.push_back(palette);
        }
        tile.palette = found.first->second;
      }
    }
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  }
  return Error{};
}
