#include "tile/manifest.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

namespace {

using Json = nlohmann::ordered_json;

// A tile's entry after its file or offset: where it is and how well its
// texture shows it.
void DescribeTile(const Tile& tile, Json& entry) {
  entry["row"] = tile.row;
  entry["column"] = tile.column;
  entry["x"] = tile.x;
  entry["y"] = tile.y;
  entry["width"] = tile.width;
  entry["height"] = tile.height;
  entry["colours"] = tile.colours;
  entry["exact"] = tile.exact;
  if (tile.exact || !std::isfinite(tile.psnr)) {
    entry["psnr"] = nullptr;
  } else {
    entry["psnr"] = tile.psnr;
  }
}

// The map: one array of entries per row of tiles.
Json MapJson(const TileSet& set, std::size_t rows, std::size_t columns) {
  Json map = Json::array();
  for (std::size_t r = 0; r < rows; ++r) {
    Json row = Json::array();
    for (std::size_t c = 0; c < columns; ++c) {
      row.push_back(set.map[r * columns + c]);
    }
    map.push_back(std::move(row));
  }
  return map;
}

// The manifest's "palette": "shared" when every texture's palette is the
// image's own, which it kept; under a palette budget "budget" otherwise,
// the textures' palettes being those listed; else "per-tile".
const char* PaletteKind(const DecodedImage& image, const std::vector<Tile>& tiles,
                        const ManifestLayout& layout) {
  if (layout.palettes == nullptr) {
    return image.shared ? "shared" : "per-tile";
  }
  const bool kept = image.shared && std::all_of(tiles.begin(), tiles.end(), [&](const Tile& tile) {
                      return (*layout.palettes)[tile.palette] == image.sharedPalette;
                    });
  return kept ? "shared" : "budget";
}

}  // namespace

std::string TileFileName(const std::string& stem, std::size_t rows, std::size_t columns,
                         std::size_t row, std::size_t column) {
  if (rows == 1 && columns == 1) {
    return stem + ".tex";
  }
  return stem + "-" + std::to_string(row) + "-" + std::to_string(column) + ".tex";
}

namespace {

// Whether `text`, from `at` on, is one or more decimal digits followed by
// `end` (a character, or '\0' for the end of the text); moves `at` past them.
bool Digits(const std::string& text, std::size_t& at, char end) {
  const std::size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    ++at;
  }
  if (at == start) {
    return false;
  }
  return end == '\0' ? at == text.size() : at < text.size() && text[at++] == end;
}

}  // namespace

bool IsTileFileOf(const std::string& stem, const std::string& name) {
  const std::string suffix = ".tex";
  if (name == stem + suffix) {
    return true;
  }
  if (name.size() <= stem.size() + suffix.size() || name.compare(0, stem.size(), stem) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
      name[stem.size()] != '-') {
    return false;
  }
  const std::string numbers = name.substr(stem.size() + 1, name.size() - stem.size() - 5);
  std::size_t at = 0;
  if (Digits(numbers, at, '\0')) {
    return true;  // STEM-N.tex, a texture of a tile set
  }
  at = 0;
  return Digits(numbers, at, '-') && Digits(numbers, at, '\0');
}

namespace {

// The length of the UTF-8 sequence that `lead` starts, the least code it
// may stand for, and the bits of the code that `lead` holds; a length of 0
// for a byte that starts none.
struct Utf8Lead {
  std::size_t length;
  unsigned least;
  unsigned bits;
};

Utf8Lead LeadOf(unsigned char lead) {
  if (lead < 0x80) {
    return {1, 0, lead};
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return {2, 0x80, lead & 0x1FU};
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {3, 0x800, lead & 0x0FU};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {4, 0x10000, lead & 0x07U};
  }
  return {0, 0, 0};
}

}  // namespace

std::string ManifestName(const std::string& stem) { return stem + ".tiles.json"; }

std::vector<std::string> ListedFiles(const std::vector<std::uint8_t>& json) {
  std::vector<std::string> files;
  const nlohmann::json manifest = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (!manifest.is_object()) {
    return files;
  }
  const auto add = [&files](const nlohmann::json& name) {
    if (name.is_string() &&
        std::find(files.begin(), files.end(), name.get<std::string>()) == files.end()) {
      files.push_back(name.get<std::string>());
    }
  };
  if (manifest.contains("files")) {
    if (manifest["files"].is_array()) {
      for (const nlohmann::json& file : manifest["files"]) {
        add(file);
      }
    }
    return files;
  }
  if (manifest.contains("tiles") && manifest["tiles"].is_array()) {
    for (const nlohmann::json& tile : manifest["tiles"]) {
      if (tile.is_object() && tile.contains("file")) {
        add(tile["file"]);
      }
    }
  }
  if (manifest.contains("bank")) {
    add(manifest["bank"]);
  }
  return files;
}

bool ManifestCanCarry(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Lead lead = LeadOf(static_cast<unsigned char>(text[i]));
    if (lead.length == 0 || text.size() - i < lead.length) {
      return false;
    }
    unsigned code = lead.bits;
    for (std::size_t k = 1; k < lead.length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0U) != 0x80U) {
        return false;
      }
      code = (code << 6U) | (next & 0x3FU);
    }
    // Neither an overlong form, nor a surrogate, nor beyond Unicode.
    if (code < lead.least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += lead.length;
  }
  return true;
}

std::string SharedTextureFileName(const std::string& stem, std::size_t index) {
  return stem + "-" + std::to_string(index) + ".tex";
}

std::string BankFileName(const std::string& stem) { return stem + ".bank"; }
std::string MapFileName(const std::string& stem) { return stem + ".map"; }
std::string HeaderFileName(const std::string& stem) { return stem + ".tiles.h"; }
std::string TiledMapFileName(const std::string& stem) { return stem + ".tmj"; }
std::string TiledTilesetFileName(const std::string& stem) { return stem + ".tsj"; }
std::string TilesetImageFileName(const std::string& stem) { return stem + ".tileset.png"; }
std::string PreviewFileName(const std::string& stem) { return stem + ".preview.png"; }

std::string ManifestJson(const std::string& source, const std::string& stem,
                         const DecodedImage& image, const std::vector<Tile>& tiles,
                         const ManifestLayout& layout) {
  const std::size_t rows = TileRows(image);
  const std::size_t columns = TileColumns(image);
  Json manifest;
  manifest["manifest_version"] = kManifestVersion;
  manifest["source"] = source;
  manifest["width"] = image.width;
  manifest["height"] = image.height;
  manifest["tile_size"] = kTextureSide;
  manifest["rows"] = rows;
  manifest["columns"] = columns;
  manifest["palette"] = PaletteKind(image, tiles, layout);
  if (!image.warnings.empty() || !image.losses.empty()) {
    Json warnings = image.warnings;
    for (const std::string& loss : image.losses) {
      warnings.push_back(loss);
    }
    manifest["warnings"] = std::move(warnings);
  }
  if (layout.bank) {
    manifest["bank"] = BankFileName(stem);
  }
  const std::size_t count = layout.set != nullptr ? layout.set->textures.size() : tiles.size();
  Json list = Json::array();
  for (std::size_t k = 0; k < count; ++k) {
    const Tile& tile = tiles[layout.set != nullptr ? layout.set->textures[k] : k];
    Json entry;
    if (layout.bank) {
      entry["offset"] = k * kTextureBytes;
    } else if (layout.set != nullptr) {
      entry["file"] = SharedTextureFileName(stem, k);
    } else {
      entry["file"] = TileFileName(stem, rows, columns, tile.row, tile.column);
    }
    DescribeTile(tile, entry);
    if (layout.palettes != nullptr) {
      entry["palette"] = tile.palette;
    }
    list.push_back(std::move(entry));
  }
  manifest["tiles"] = std::move(list);
  if (layout.palettes != nullptr) {
    Json palettes = Json::array();
    for (const Palette& palette : *layout.palettes) {
      palettes.push_back(palette);
    }
    manifest["palettes"] = std::move(palettes);
    if (layout.bank) {
      manifest["palette_offset"] = count * kTextureBytes;
    }
  }
  if (layout.set != nullptr) {
    manifest["map"] = MapJson(*layout.set, rows, columns);
    if (layout.bank) {  // the bank's map file beside it
      manifest["map_file"] = MapFileName(stem);
    }
  }
  if (layout.files != nullptr) {
    manifest["files"] = *layout.files;
  }
  // Names that a manifest cannot carry are refused before it is made;
  // should one slip through, it is replaced rather than thrown on.
  return manifest.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
