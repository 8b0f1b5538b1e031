#include "tile/manifest.h"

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

}  // namespace

std::string TileFileName(const std::string& stem, std::size_t rows, std::size_t columns,
                         std::size_t row, std::size_t column) {
  if (rows == 1 && columns == 1) {
    return stem + ".tex";
  }
  return stem + "-" + std::to_string(row) + "-" + std::to_string(column) + ".tex";
}

std::string SharedTextureFileName(const std::string& stem, std::size_t index) {
  return stem + "-" + std::to_string(index) + ".tex";
}

std::string BankFileName(const std::string& stem) { return stem + ".bank"; }
std::string HeaderFileName(const std::string& stem) { return stem + ".h"; }
std::string TiledMapFileName(const std::string& stem) { return stem + ".tmj"; }
std::string TiledTilesetFileName(const std::string& stem) { return stem + ".tsj"; }
std::string TilesetImageFileName(const std::string& stem) { return stem + ".tileset.png"; }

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
  manifest["palette"] = image.shared ? "shared" : "per-tile";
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
    list.push_back(std::move(entry));
  }
  manifest["tiles"] = std::move(list);
  if (layout.set != nullptr) {
    manifest["map"] = MapJson(*layout.set, rows, columns);
  }
  // Invalid UTF-8 in a path is replaced rather than refused.
  return manifest.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
