#include "tile/manifest.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

std::string TileFileName(const std::string& stem, std::size_t rows, std::size_t columns,
                         std::size_t row, std::size_t column) {
  if (rows == 1 && columns == 1) {
    return stem + ".tex";
  }
  return stem + "-" + std::to_string(row) + "-" + std::to_string(column) + ".tex";
}

std::string ManifestJson(const std::string& source, const std::string& stem,
                         const DecodedImage& image, const std::vector<Tile>& tiles) {
  const std::size_t rows = TileRows(image);
  const std::size_t columns = TileColumns(image);
  nlohmann::ordered_json manifest;
  manifest["source"] = source;
  manifest["width"] = image.width;
  manifest["height"] = image.height;
  manifest["tile_size"] = kTextureSide;
  manifest["rows"] = rows;
  manifest["columns"] = columns;
  manifest["palette"] = image.shared ? "shared" : "per-tile";
  if (!image.warnings.empty()) {
    manifest["warnings"] = image.warnings;
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Tile& tile : tiles) {
    nlohmann::ordered_json entry;
    entry["file"] = TileFileName(stem, rows, columns, tile.row, tile.column);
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
    list.push_back(std::move(entry));
  }
  manifest["tiles"] = std::move(list);
  // Invalid UTF-8 in a path is replaced rather than refused.
  return manifest.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
