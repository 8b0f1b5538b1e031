/*
 * Builds, as one string, the C header that describes a tile set, and works out in advance which
 * names such a header declares. HeaderText turns the stem into an identifier and appends each
 * section to the same string: preamble, enum of sizes, textures, palettes when the set has them,
 * and map. The enum has to come before the arrays, whose dimensions are its constants.
 * FindIdentifierClash runs HeaderNames over the jobs to find two whose headers would declare the
 * same name, so that list has to change together with the text written here.
 */
#include "tile/tile_header.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

namespace {

// Texture bytes written on one line of the header.
constexpr std::size_t kBytesPerLine = 16;

// Spelt out as ranges because std::isalnum depends on the locale and is undefined for a negative
// char, which a byte of a UTF-8 name can be.
bool IsAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void AppendHexByte(std::uint8_t value, std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  text += "0x";
  text += kDigits[value >> 4U];
  text += kDigits[value & 0x0FU];
}

// A map entry as C: the texture's index, with the flip macros it needs, or
// the macro for no tile.
void AppendEntry(std::uint32_t entry, std::string& text) {
  // Tested on the whole entry before it is taken apart, since this value stands for no texture
  // index.
  if (entry == kNoTile) {
    text += "TIMTEX_NO_TILE";
    return;
  }
  // Index 5 flipped both ways is written as "5 | TIMTEX_FLIP_HORIZONTAL | TIMTEX_FLIP_VERTICAL", a
  // constant expression that C accepts in an initializer.
  text += std::to_string(MapTexture(entry));
  if ((entry & kFlipHorizontal) != 0) {
    text += " | TIMTEX_FLIP_HORIZONTAL";
  }
  if ((entry & kFlipVertical) != 0) {
    text += " | TIMTEX_FLIP_VERTICAL";
  }
}

// `comment` also carries the separator: callers pass a leading comma, or an empty string for the
// last enumerator.
void AppendEnum(const std::string& id, const char* name, std::size_t value, const char* comment,
                std::string& text) {
  text += "  " + id + "_" + name + " = " + std::to_string(value);
  text += comment;
  text += "\n";
}

// kNoTile as a C constant: its eight hex digits and a u.
std::string NoTileText() {
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  // The shifts run 28, 24, down to 0, so the highest digit comes first and leading zeros are kept.
  for (unsigned shift = 32; shift > 0; shift -= 4) {
    text += kDigits[(kNoTile >> (shift - 4)) & 0x0FU];
  }
  return text + "u";
}

void AppendPreamble(const std::string& id, std::string& text) {
  text +=
      "/* A tile set written by timtex-tile: the image's textures, each once, and the map of\n"
      "   its tiles. A texture is 544 bytes: 16 ARGB4444 palette entries, 16-bit\n"
      "   little-endian, then 1024 texels of 4 bits, two to a byte, the first in the high\n"
      "   nibble, 32 rows of 32. A map entry is a texture's index with the flips to apply,\n"
      "   the bits of a Tiled gid, or TIMTEX_NO_TILE where the tile shows nothing. */\n";
  text += "#ifndef TIMTEX_TILES_" + id + "_H\n#define TIMTEX_TILES_" + id + "_H\n\n";
  // Each generated header carries these macros, so they have guards of their own, apart from the
  // header's: a source file can include several tile sets without redefining them.
  text +=
      "#include <stdint.h>\n\n"
      "#ifndef TIMTEX_FLIP_HORIZONTAL\n"
      "/* Texel (x, y) of the tile shows texel (31 - x, y) of the texture. */\n"
      "#define TIMTEX_FLIP_HORIZONTAL 0x80000000u\n"
      "/* Texel (x, y) of the tile shows texel (x, 31 - y) of the texture. */\n"
      "#define TIMTEX_FLIP_VERTICAL 0x40000000u\n"
      "/* The texture's index in a map entry. */\n"
      "#define TIMTEX_MAP_TEXTURE(entry) ((entry) & 0x1FFFFFFFu)\n"
      "#endif\n"
      "#ifndef TIMTEX_NO_TILE\n"
      "/* The map entry of a tile that shows nothing (wholly transparent): no texture. */\n"
      "#define TIMTEX_NO_TILE " +
      NoTileText() +
      "\n"
      "#endif\n\n";
}

void AppendSizes(const std::string& id, const DecodedImage& image, const TileSet& set,
                 std::string& text) {
  text += "enum {\n";
  AppendEnum(id, "width", image.width, ",  /* the image, in pixels */", text);
  AppendEnum(id, "height", image.height, ",", text);
  AppendEnum(id, "tile_size", kTextureSide, ",  /* a tile's side, in pixels */", text);
  AppendEnum(id, "texture_bytes", kTextureBytes, ",", text);
  AppendEnum(id, "texture_count", set.textures.size(), ",", text);
  // The palette arrays are written under this same condition, and the first of them takes its
  // dimension from this constant.
  if (set.palettes != nullptr) {
    AppendEnum(id, "palette_count", set.palettes->size(),
               ",  /* the palettes the textures share */", text);
  }
  AppendEnum(id, "rows", TileRows(image), ",  /* the map, in tiles */", text);
  AppendEnum(id, "columns", TileColumns(image), "", text);
  text += "};\n\n";
}

void AppendTextures(const std::string& id, const std::vector<Tile>& tiles, const TileSet& set,
                    std::string& text) {
  text += "static const uint8_t " + id + "_textures[" + id + "_texture_count][" + id +
          "_texture_bytes] = {\n";
  for (std::size_t k = 0; k < set.textures.size(); ++k) {
    text += "  { /* texture " + std::to_string(k) + " */\n";
    // The set holds tile indices, not textures: texture k is the one made for tile
    // set.textures[k].
    const TextureFile& texture = tiles[set.textures[k]].texture;
    for (std::size_t i = 0; i < texture.size(); ++i) {
      text += i % kBytesPerLine == 0 ? "    " : " ";
      AppendHexByte(texture[i], text);
      // With 544 bytes, byte 15 ends its line with a comma, byte 16 starts the next one indented,
      // and byte 543 closes the last of 34 lines without a comma.
      text +=
          i + 1 == texture.size() ? "\n" : (i % kBytesPerLine == kBytesPerLine - 1 ? ",\n" : ",");
    }
    text += k + 1 == set.textures.size() ? "  }\n" : "  },\n";
  }
  text += "};\n\n";
}

// The palettes of a budget, and each texture's palette.
void AppendPalettes(const std::string& id, const std::vector<Tile>& tiles, const TileSet& set,
                    std::string& text) {
  // Dereferences set.palettes below, so the caller has to check it for null first.
  text += "static const uint16_t " + id + "_palettes[" + id + "_palette_count][16] = {\n";
  const std::vector<Palette>& palettes = *set.palettes;
  for (std::size_t p = 0; p < palettes.size(); ++p) {
    text += "  {";
    for (std::size_t i = 0; i < palettes[p].size(); ++i) {
      // "0x" and four digits of a 16-bit entry take six characters and the terminator, which fits.
      char entry[8];
      static_cast<void>(std::snprintf(entry, sizeof entry, "0x%04x", palettes[p][i]));
      text += entry;
      text += i + 1 == palettes[p].size() ? "" : ", ";
    }
    text += p + 1 == palettes.size() ? "}\n" : "},\n";
  }
  text += "};\n\n";
  // The palettes above stay in the header even when no texture uses them; just the per-texture
  // array is left out.
  if (set.textures.empty()) {
    return;
  }
  text += "static const uint16_t " + id + "_texture_palettes[" + id + "_texture_count] = {";
  for (std::size_t k = 0; k < set.textures.size(); ++k) {
    text += k % kBytesPerLine == 0 ? "\n  " : " ";
    // The tile that supplied texture k's bytes also supplies its palette index, so both arrays are
    // in the same order.
    text += std::to_string(tiles[set.textures[k]].palette);
    text += k + 1 == set.textures.size() ? "" : ",";
  }
  text += "\n};\n\n";
}

void AppendMap(const std::string& id, const DecodedImage& image, const TileSet& set,
               std::string& text) {
  const std::size_t rows = TileRows(image);
  const std::size_t columns = TileColumns(image);
  text += "static const uint32_t " + id + "_map[" + id + "_rows][" + id + "_columns] = {\n";
  for (std::size_t r = 0; r < rows; ++r) {
    text += "  {";
    for (std::size_t c = 0; c < columns; ++c) {
      // The map is stored row after row, so set.map needs rows * columns entries; with 3 columns,
      // row 1, column 2 is entry 5.
      AppendEntry(set.map[r * columns + c], text);
      text += c + 1 == columns ? "" : ", ";
    }
    text += r + 1 == rows ? "}\n" : "},\n";
  }
  text += "};\n\n";
}

}  // namespace

// Each run of other characters becomes one underscore, and those at either end are dropped:
// "my-tile (2)" gives "my_tile_2". Different stems can therefore give the same identifier, which
// is what FindIdentifierClash looks for.
std::string CIdentifier(const std::string& stem) {
  std::string id;
  for (const char c : stem) {
    if (IsAsciiAlphanumeric(c)) {
      id += c;
    } else if (!id.empty() && id.back() != '_') {
      id += '_';
    }
  }
  // Runs are already merged, so at most one underscore is left at the end.
  if (!id.empty() && id.back() == '_') {
    id.pop_back();
  }
  // A stem without any ASCII letter or digit, such as "--", ends up here.
  if (id.empty()) {
    return "tiles";
  }
  // A C identifier can't begin with a digit: "8ball" becomes "tiles_8ball".
  if (id[0] >= '0' && id[0] <= '9') {
    return "tiles_" + id;
  }
  return id;
}

std::string HeaderText(const std::string& stem, const DecodedImage& image,
                       const std::vector<Tile>& tiles, const TileSet& set) {
  const std::string id = CIdentifier(stem);
  std::string text;
  AppendPreamble(id, text);
  AppendSizes(id, image, set, text);
  // C has no array of no elements: a set of no textures, every tile
  // transparent, has none of the arrays of textures.
  if (!set.textures.empty()) {
    AppendTextures(id, tiles, set, text);
  }
  if (set.palettes != nullptr) {
    AppendPalettes(id, tiles, set, text);
  }
  AppendMap(id, image, set, text);
  // Closes the include guard that AppendPreamble opened.
  text += "#endif\n";
  return text;
}

// Goes by the stem and the palette option, not by a set's contents, so the names can be checked
// before any tile is made; the texture arrays are listed even though a set without textures omits
// them.
std::vector<std::string> HeaderNames(const std::string& stem, bool palettes) {
  const std::string id = CIdentifier(stem);
  std::vector<std::string> names{"TIMTEX_TILES_" + id + "_H"};
  for (const char* suffix : {"width", "height", "tile_size", "texture_bytes", "texture_count",
                             "rows", "columns", "textures", "map"}) {
    names.push_back(id + "_" + suffix);
  }
  if (palettes) {
    for (const char* suffix : {"palette_count", "palettes", "texture_palettes"}) {
      names.push_back(id + "_" + suffix);
    }
  }
  return names;
}

// Comparing full names catches more than equal identifiers: with palettes, stems "a" and
// "a_texture" both declare "a_texture_palettes". `clash` is filled in just when the result is
// true, with the earlier job first.
bool FindIdentifierClash(const std::vector<Job>& jobs, bool palettes, Clash& clash) {
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    for (const std::string& name : HeaderNames(jobs[i].stem, palettes)) {
      const auto inserted = seen.emplace(name, i);
      // emplace leaves an existing entry alone, so the map keeps the first job that claimed the
      // name.
      if (!inserted.second && inserted.first->second != i) {
        clash.first = inserted.first->second;
        clash.second = i;
        clash.file = name;
        return true;
      }
    }
  }
  return false;
}
