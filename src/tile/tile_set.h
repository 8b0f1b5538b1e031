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
// bit (29, the diagonal) is never set, and neither is any other; except in
// kNoTile, the entry of a tile that shows nothing.
//
// Which tiles share a texture:
//   neither option  none: texture k is tile k, and the map is 0, 1, 2, ...
//   unique          a tile of the same pixels as an earlier one, in the
//                   order of the tiles (row after row), over all 1024
//                   texels: the same ARGB4444 colours, the padding past
//                   the image's edge 0x0000, or, in an image that keeps its
//                   CLUT, the same indices, the padding its index (tile.h),
//                   since a palette change on the target tells apart
//                   indices that share a colour now. So a partial tile and
//                   a whole one that is 0x0000 where the other's padding is
//                   are the same. Their textures are checked to be equal,
//                   byte for byte, as well.
//   mirror          also (unique is then implied), a tile whose texture
//                   shows, in all 1024 texels, padding included, what an
//                   earlier texture shows as it is or flipped: the same
//                   colours in a per-tile palette, the same indices in a
//                   shared one. A partial tile at the image's right or
//                   bottom edge thus matches only a texture that, flipped,
//                   has its padding where it has its own. Of the textures
//                   that match, the earliest is taken, and for it the first
//                   of: no flip, horizontal, vertical, both.
// With either option, a tile whose texture shows nothing (every texel
// 0x0000, wholly transparent) has no texture: its map entry is kNoTile. The set's textures
// are in order of first appearance.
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
// The map entry of a tile that shows nothing, wholly transparent, and has
// no texture: what the manifest's map, the C header (TIMTEX_NO_TILE) and
// any other map say for "no tile". Tiled's gid 0.
constexpr std::uint32_t kNoTile = 0xFFFFFFFFU;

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
