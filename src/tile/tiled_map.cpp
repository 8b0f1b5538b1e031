#include "tile/tiled_map.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <nlohmann/json.hpp>
#include <utility>

#include "preview/preview.h"
#include "tile/manifest.h"

namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& json) {
  // Invalid UTF-8 in a name is replaced rather than refused.
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A file beside the one that names it, as Tiled reads it: a name with a
// ':' would be a URL to Tiled ("a-b:cd.tsj" of the scheme "a-b"), and is
// given as "./NAME", which is a path whatever it holds.
std::string Reference(const std::string& name) {
  return name.find(':') == std::string::npos ? name : "./" + name;
}

// The tileset's tiles: the set's textures; one transparent tile, which the
// map never uses, for a set of none (every tile of the image shows
// nothing), since a tileset's image has at least one.
std::size_t TilesetTiles(const TileSet& set) {
  return std::max<std::size_t>(set.textures.size(), 1);
}

std::size_t GridColumns(const TileSet& set) { return std::min(TilesetTiles(set), kTilesetColumns); }

std::size_t GridRows(const TileSet& set) {
  const std::size_t columns = GridColumns(set);
  return (TilesetTiles(set) + columns - 1) / columns;
}

}  // namespace

std::string TiledMapJson(const std::string& stem, const DecodedImage& image, const TileSet& set) {
  const std::size_t rows = TileRows(image);
  const std::size_t columns = TileColumns(image);
  Json data = Json::array();
  for (const std::uint32_t entry : set.map) {
    // The tileset's first gid is 1; gid 0 is no tile.
    data.push_back(entry == kNoTile ? std::uint32_t{0} : entry + 1);
  }
  Json layer;
  layer["id"] = 1;
  layer["name"] = stem;
  layer["type"] = "tilelayer";
  layer["x"] = 0;
  layer["y"] = 0;
  layer["width"] = columns;
  layer["height"] = rows;
  layer["opacity"] = 1;
  layer["visible"] = true;
  layer["data"] = std::move(data);
  Json tileset;
  tileset["firstgid"] = 1;
  tileset["source"] = Reference(TiledTilesetFileName(stem));
  Json map;
  map["type"] = "map";
  map["version"] = kTiledFormatVersion;
  map["orientation"] = "orthogonal";
  map["renderorder"] = "right-down";
  map["width"] = columns;
  map["height"] = rows;
  map["tilewidth"] = kTextureSide;
  map["tileheight"] = kTextureSide;
  map["infinite"] = false;
  map["nextlayerid"] = 2;
  map["nextobjectid"] = 1;
  map["layers"] = Json::array({std::move(layer)});
  map["tilesets"] = Json::array({std::move(tileset)});
  return Dump(map);
}

std::string TiledTilesetJson(const std::string& stem, const TileSet& set) {
  Json tileset;
  tileset["type"] = "tileset";
  tileset["version"] = kTiledFormatVersion;
  tileset["name"] = stem;
  tileset["image"] = Reference(TilesetImageFileName(stem));
  tileset["imagewidth"] = GridColumns(set) * kTextureSide;
  tileset["imageheight"] = GridRows(set) * kTextureSide;
  tileset["tilewidth"] = kTextureSide;
  tileset["tileheight"] = kTextureSide;
  tileset["tilecount"] = TilesetTiles(set);
  tileset["columns"] = GridColumns(set);
  tileset["margin"] = 0;
  tileset["spacing"] = 0;
  return Dump(tileset);
}

Error TilesetImage(const std::vector<Tile>& tiles, const TileSet& set,
                   std::vector<std::uint8_t>& rgba, std::size_t& width, std::size_t& height) {
  width = GridColumns(set) * kTextureSide;
  height = GridRows(set) * kTextureSide;
  if (height != 0 && width > kMaxPreviewPixels / height) {
    char text[160];
    static_cast<void>(std::snprintf(text, sizeof text,
                                    "tileset image would be %zu x %zu pixels, more than %zu", width,
                                    height, kMaxPreviewPixels));
    return InputError(text);
  }
  try {
    rgba.assign(width * height * kRgbaBytes, 0);
    const std::size_t columns = GridColumns(set);
    for (std::size_t k = 0; k < set.textures.size(); ++k) {
      const TextureFile& texture = tiles[set.textures[k]].texture;
      const std::size_t left = k % columns * kTextureSide;
      const std::size_t top = k / columns * kTextureSide;
      for (std::size_t i = 0; i < kTexels; ++i) {
        const Rgba colour = WidenColour(TexelColour(texture, i));
        const std::size_t x = left + i % kTextureSide;
        const std::size_t y = top + i / kTextureSide;
        std::copy(colour.begin(), colour.end(), &rgba[(y * width + x) * kRgbaBytes]);
      }
    }
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  }
  return Error{};
}
