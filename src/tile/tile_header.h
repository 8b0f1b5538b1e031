// The C header of a tile set, STEM.tiles.h: its textures, its map and
// their sizes as constants that C99 and C++ programs compile in, the
// textures' bytes the same as the bank's.
//
// Every name starts with the stem made a C identifier, ID below:
//   ID_width, ID_height     the image, in pixels          (an enum)
//   ID_tile_size            a tile's side, 32
//   ID_texture_bytes        544
//   ID_texture_count        textures in the set
//   ID_rows, ID_columns     the map's size, in tiles
//   ID_textures             static const uint8_t [ID_texture_count][ID_texture_bytes]
//   ID_palette_count        under a palette budget: its palettes
//   ID_palettes             static const uint16_t [ID_palette_count][16], ARGB4444
//   ID_texture_palettes     static const uint16_t [ID_texture_count]: each
//                           texture's palette, which its own palette section
//                           repeats
//   ID_map                  static const uint32_t [ID_rows][ID_columns], row after row,
//                           each entry as tile_set.h says, with the macros
//                           TIMTEX_FLIP_HORIZONTAL, TIMTEX_FLIP_VERTICAL and
//                           TIMTEX_MAP_TEXTURE(entry), which every such header
//                           defines alike
// and the include guard is TIMTEX_TILES_ID_H. The arrays are static, so the
// header can be included in any number of files of one program.
//
// ID is the stem with every byte that is not an ASCII letter or digit made
// '_', each run of '_' made one, none at either end (so that no name holds
// the "__" that C++ reserves, nor starts with '_'); "tiles" when nothing is
// left, "tiles_" put in front when it would start with a digit. A C keyword
// is no matter, since every name has a suffix. Two stems can give one ID
// ("level-1" and "level.1"), or one stem's ID and a suffix another's
// ("a" and "a-texture" both give a_texture_palettes): timtex-tile refuses
// such inputs in one run.
#ifndef TIMTEX_TILE_TILE_HEADER_H
#define TIMTEX_TILE_TILE_HEADER_H

#include <string>
#include <vector>

#include "image/image.h"
#include "tile/input_names.h"
#include "tile/tile.h"
#include "tile/tile_set.h"

// The identifier that a header's names start with, made from `stem`.
std::string CIdentifier(const std::string& stem);

// The header of `set`, the tile set of `tiles` of `image`.
std::string HeaderText(const std::string& stem, const DecodedImage& image,
                       const std::vector<Tile>& tiles, const TileSet& set);

// Every name that the header of `stem` defines, with or without the
// palettes of a budget: its include guard, and each ID_ name above.
std::vector<std::string> HeaderNames(const std::string& stem, bool palettes);

// The first two jobs whose headers would define one name, in their order,
// the name in `clash.file`: two stems that give one identifier, or such as
// "a" and "a-texture" under a budget, which both define a_texture_palettes.
// False when there are none.
bool FindIdentifierClash(const std::vector<Job>& jobs, bool palettes, Clash& clash);

#endif  // TIMTEX_TILE_TILE_HEADER_H
