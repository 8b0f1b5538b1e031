// An input's file names and its manifest, STEM.tiles.json: what engines and
// scripts read to find the tiles (docs/timtex-tile.1 lists every key).
#ifndef TIMTEX_TILE_MANIFEST_H
#define TIMTEX_TILE_MANIFEST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"
#include "tile/tile.h"

// The file name of tile (row, column): STEM.tex for a one-tile image, else
// STEM-ROW-COLUMN.tex.
std::string TileFileName(const std::string& stem, std::size_t rows, std::size_t columns,
                         std::size_t row, std::size_t column);

// The manifest's name: STEM.tiles.json.
std::string ManifestName(const std::string& stem);

// The tile files that the manifest `json` of the input `stem` lists, as far
// as they are names that input's tiles can have (STEM.tex, STEM-R-C.tex):
// whatever else it holds is not ours to remove. Nothing for a manifest
// that cannot be read as one.
std::vector<std::string> ListedTileFiles(const std::string& stem,
                                         const std::vector<std::uint8_t>& json);

// Whether a manifest can carry `text` exactly: JSON strings are Unicode,
// so a name must be valid UTF-8.
bool ManifestCanCarry(const std::string& text);

// The manifest: the source path as given, the image's size, its warnings
// (the key only when there are some) and every tile, as pretty-printed
// JSON with a final newline.
std::string ManifestJson(const std::string& source, const std::string& stem,
                         const DecodedImage& image, const std::vector<Tile>& tiles);

#endif  // TIMTEX_TILE_MANIFEST_H
