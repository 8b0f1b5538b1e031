// The files that hold an input's tile set, before its preview and its
// manifest: the textures, one file each (STEM-R-C.tex, or STEM-N.tex when
// tiles share textures) or all of them in STEM.bank, N x 544 bytes in the
// set's order, then, under a palette budget, its P palettes of 32 bytes,
// and with the bank, when tiles share textures, the map in STEM.map (each
// entry 4 bytes, little-endian, row after row); then, as asked, the C
// header (tile_header.h) and Tiled's tileset image, tileset and map
// (tiled_map.h).
#ifndef TIMTEX_TILE_TILE_SET_FILES_H
#define TIMTEX_TILE_TILE_SET_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "image/image.h"
#include "tile/manifest.h"
#include "tile/tile.h"
#include "tile/tile_set.h"

// What an input's tile set becomes.
struct TileSetSettings {
  TileSetOptions sharing;
  bool bank = false;    // STEM.bank instead of one file per texture (and STEM.map)
  bool header = false;  // STEM.tiles.h
  bool tiled = false;   // STEM.tmj, STEM.tsj, STEM.tileset.png
};

// An output file: its name in the output folder, and its bytes.
struct NamedOutput {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// The file of `tile`'s own texture, when tiles do not share textures and
// there is no bank: TileFileName's for its place in `image`.
std::string OwnTextureFileName(const std::string& stem, const DecodedImage& image,
                               const Tile& tile);

// The files of `set`, the tile set of `tiles` of `image`, in the order they
// are to be written.
Error TileSetFiles(const std::string& stem, const DecodedImage& image,
                   const std::vector<Tile>& tiles, const TileSet& set,
                   const TileSetSettings& settings, std::vector<NamedOutput>& files);

// What the manifest says of these files.
ManifestLayout LayoutOf(const TileSet& set, const TileSetSettings& settings);

#endif  // TIMTEX_TILE_TILE_SET_FILES_H
