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

// The manifest's "manifest_version", the same for every manifest: raised
// whenever a key is added, goes or changes its meaning, so that a reader
// can refuse a manifest it does not know. The palette keys are there only
// under a palette budget.
constexpr int kManifestVersion = 3;

// The file name of tile (row, column): STEM.tex for a one-tile image, else
// STEM-ROW-COLUMN.tex.
std::string TileFileName(const std::string& stem, std::size_t rows, std::size_t columns,
                         std::size_t row, std::size_t column);

// The manifest's name: STEM.tiles.json.
std::string ManifestName(const std::string& stem);

// Whether `name` is one that a texture of the input `stem` can have:
// STEM.tex, STEM-R-C.tex or STEM-N.tex.
bool IsTileFileOf(const std::string& stem, const std::string& name);

// The files that the manifest `json` lists as its input's: those of its
// "files"; the files of its tiles and its bank for a manifest from before
// that key. Every name as written there, each once: which of them are
// really the input's is for the caller to judge. Nothing for a manifest
// that cannot be read as one.
std::vector<std::string> ListedFiles(const std::vector<std::uint8_t>& json);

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
// The preview (--preview): STEM.preview.png.
std::string PreviewFileName(const std::string& stem);

// What the manifest says of where the textures are, beyond the tiles.
struct ManifestLayout {
  // The tile set when tiles share textures (-u, -m): the manifest then
  // lists the set's textures, each named by SharedTextureFileName, and the
  // map. Null: it lists every tile, named by TileFileName, and no map.
  const TileSet* set = nullptr;
  // The textures are in STEM.bank: an offset for each, no file; with a
  // map, the map is in STEM.map too (tile_set_files.h).
  bool bank = false;
  // Under a palette budget: the palettes, listed, and each texture's index
  // into them (and with the bank, where they start in it).
  const std::vector<Palette>* palettes = nullptr;
  // Every file of the input's set but the manifest ("files"), when given.
  const std::vector<std::string>* files = nullptr;
};

// The manifest: its version, the source path as given, the image's size,
// every tile or texture, the map, and the files of the set, as
// pretty-printed JSON with a final newline.
std::string ManifestJson(const std::string& source, const std::string& stem,
                         const DecodedImage& image, const std::vector<Tile>& tiles,
                         const ManifestLayout& layout = ManifestLayout{});

#endif  // TIMTEX_TILE_MANIFEST_H
