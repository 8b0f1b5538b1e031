// An input's file names and its manifest, STEM.tiles.json: what engines and
// scripts read to find the tiles (docs/timtex-tile.1 lists every key, and
// docs/tiles.schema.json describes them as a JSON Schema).
#ifndef TIMTEX_TILE_MANIFEST_H
#define TIMTEX_TILE_MANIFEST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"
#include "tile/tile.h"
#include "tile/tile_set.h"

// The manifest's "manifest_version": raised whenever a key is added, goes
// or changes its meaning, so that a reader can refuse a manifest it does
// not know. A manifest that lists the palettes of a palette budget has the
// keys of version 1 and those; one without them keeps version 1, as it was.
constexpr int kManifestVersion = 1;
constexpr int kPalettesManifestVersion = 2;

// The file name of tile (row, column): STEM.tex for a one-tile image, else
// STEM-ROW-COLUMN.tex.
std::string TileFileName(const std::string& stem, std::size_t rows, std::size_t columns,
                         std::size_t row, std::size_t column);

// The manifest's name: STEM.tiles.json.
std::string ManifestName(const std::string& stem);

// The tile files that the manifest `json` of the input `stem` lists, as far
// as they are names that input's textures can have (STEM.tex, STEM-R-C.tex,
// STEM-N.tex, its bank STEM.bank and the bank's map STEM.map): whatever
// else it holds is not ours to remove. Nothing for a manifest that cannot
// be read as one.
std::vector<std::string> ListedTileFiles(const std::string& stem,
                                         const std::vector<std::uint8_t>& json);

// Whether a manifest can carry `text` exactly: JSON strings are Unicode,
// so a name must be valid UTF-8.
bool ManifestCanCarry(const std::string& text);

// The file name of texture `index` of a set whose tiles share textures:
// STEM-INDEX.tex.
std::string SharedTextureFileName(const std::string& stem, std::size_t index);

// The names of the files that hold a set whole: all its textures
// (STEM.bank), its map as 32-bit entries beside the bank (STEM.map), the C
// header (STEM.tiles.h: never the name of a system header, such as
// stdint.h for an input stdint.png, that every header includes), and for
// Tiled the map (STEM.tmj), the tileset (STEM.tsj) and its image
// (STEM.tileset.png).
std::string BankFileName(const std::string& stem);
std::string MapFileName(const std::string& stem);
std::string HeaderFileName(const std::string& stem);
std::string TiledMapFileName(const std::string& stem);
std::string TiledTilesetFileName(const std::string& stem);
std::string TilesetImageFileName(const std::string& stem);

// What the manifest says of where the textures are, beyond the tiles.
struct ManifestLayout {
  // The tile set when tiles share textures (-u, -m): the manifest then
  // lists the set's textures, each named by SharedTextureFileName, and the
  // map. Null: it lists every tile, named by TileFileName, and no map.
  const TileSet* set = nullptr;
  bool bank = false;  // the textures are in STEM.bank: an offset for each, no file
  // With the bank and a map: the map is in STEM.map too (tile_set_files.h).
  bool mapFile = false;
  // Under a palette budget: the palettes, listed, and each texture's index
  // into them (and with the bank, where they start in it).
  const std::vector<Palette>* palettes = nullptr;
};

// The manifest: its version, the source path as given, the image's size,
// every tile or texture, and the map, as pretty-printed JSON with a final
// newline.
std::string ManifestJson(const std::string& source, const std::string& stem,
                         const DecodedImage& image, const std::vector<Tile>& tiles,
                         const ManifestLayout& layout = ManifestLayout{});

#endif  // TIMTEX_TILE_MANIFEST_H
