// A tile set: the textures an image's tiles need, each once, and the map
// that says which texture each tile shows and how it is flipped.
//
// A map entry is a 32-bit number that holds, as Tiled's tile layers hold a
// tile (its gid less the tileset's first gid):
//   bits 28-0        the texture's index in the set
//   bit 31           kFlipHorizontal: texel (x, y) of the tile shows texel
//                    (31 - x, y) of the texture
//   bit 30           kFlipVertical: it shows texel (x, 31 - y)
// Both bits together are a half turn, (31 - x, 31 - y). Tiled's third flip
// bit (29, the diagonal) is never set, and neither is any other.
//
// Which tiles share a texture:
//   neither option  none: texture k is tile k, and the map is 0, 1, 2, ...
//   unique          a tile of the same size and the same pixels as an
//                   earlier one, in the order of the tiles (row after row):
//                   the same ARGB4444 colours, or, in an image that keeps
//                   its CLUT, the same indices, since a palette change on
//                   the target tells apart indices that share a colour
//                   now. The padding past the image's edge is index 0 in
//                   both, and so such tiles have the same texture, byte for
//                   byte; that is checked as well, so that two tiles share
//                   a texture only when their own textures are equal.
//   mirror          also (unique is then implied), a tile whose texture
//                   shows, in all 1024 texels, padding included, what an
//                   earlier texture shows as it is or flipped: the same
//                   colours in a per-tile palette, the same indices in a
//                   shared one. A partial tile at the image's right or
//                   bottom edge thus matches only a texture that, flipped,
//                   has its padding where it has its own. Of the textures
//                   that match, the earliest is taken, and for it the first
//                   of: no flip, horizontal, vertical, both.
// With either option, the set's textures are in order of first appearance.
#ifndef TIMTEX_TILE_TILE_SET_H
#define TIMTEX_TILE_TILE_SET_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error.h"
#include "image/image.h"
#include "tile/tile.h"

constexpr std::uint32_t kFlipHorizontal = 0x80000000U;
constexpr std::uint32_t kFlipVertical = 0x40000000U;
constexpr std::uint32_t kMapIndexMask = 0x1FFFFFFFU;

// Which tiles share a texture.
struct TileSetOptions {
  bool unique = false;
  bool mirror = false;  // implies unique
};

struct TileSet {
  // For each texture of the set, the index in the tiles of the tile it is
  // the texture of: the first tile that shows it.
  std::vector<std::size_t> textures;
  // For each tile, row after row, its map entry.
  std::vector<std::uint32_t> map;
  // Under a palette budget (tile_palettes.h): the palettes the manifest
  // names, which the bank and the header carry too; each tile's index into
  // them is its Tile::palette. Null without a budget.
  const std::vector<Palette>* palettes = nullptr;
};

// Whether `options` asks for tiles to share textures.
inline bool SharesTextures(const TileSetOptions& options) {
  return options.unique || options.mirror;
}

// The texture's index held by a map entry.
inline std::size_t MapTexture(std::uint32_t entry) { return entry & kMapIndexMask; }

// The texel of the texture that texel `i` (below kTexels) of a tile shows
// under the flip bits of `entry`.
std::size_t FlippedTexel(std::size_t i, std::uint32_t entry);

// Builds the tile set of `tiles`, MakeTiles's tiles of `image`.
Error MakeTileSet(const DecodedImage& image, const std::vector<Tile>& tiles,
                  const TileSetOptions& options, TileSet& set);

#endif  // TIMTEX_TILE_TILE_SET_H
