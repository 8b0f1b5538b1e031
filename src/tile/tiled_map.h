// A tile set as Tiled (mapeditor.org) opens it, in its JSON formats:
//   STEM.tmj          an orthogonal map of the image's rows and columns of
//                     tiles, one tile layer named STEM, each tile's gid its
//                     map entry (tile_set.h) plus 1, the tileset's first gid,
//                     so that the flip bits are Tiled's own;
//   STEM.tsj          the tileset: STEM.tileset.png cut into 32 x 32 tiles;
//   STEM.tileset.png  the set's textures as they show them, all 1024 texels
//                     each, padding included, texture k at column k % C and
//                     row k / C of a grid C = min(count, kTilesetColumns)
//                     wide; the rest of its last row is transparent.
// The map names the tileset and the tileset its image by their file names,
// so the three stay together in one folder; a name with a ':' as
// "./NAME", which Tiled would take for a URL as it is.
#ifndef TIMTEX_TILE_TILED_MAP_H
#define TIMTEX_TILE_TILED_MAP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "image/image.h"
#include "tile/tile.h"
#include "tile/tile_set.h"

constexpr std::size_t kTilesetColumns = 16;

// The version of Tiled's JSON formats that the files are written in.
constexpr const char* kTiledFormatVersion = "1.8";

// The map, as pretty-printed JSON with a final newline.
std::string TiledMapJson(const std::string& stem, const DecodedImage& image, const TileSet& set);

// The tileset, likewise.
std::string TiledTilesetJson(const std::string& stem, const TileSet& set);

// The tileset's image as RGBA 8-bit pixels, `width` x `height`.
Error TilesetImage(const std::vector<Tile>& tiles, const TileSet& set,
                   std::vector<std::uint8_t>& rgba, std::size_t& width, std::size_t& height);

#endif  // TIMTEX_TILE_TILED_MAP_H
