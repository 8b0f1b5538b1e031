/*
 * Turns a finished tile set into named byte buffers held in memory: the textures first, then the C
 * header and the Tiled files when the settings ask for them. The textures go either into one bank
 * or into a file each, and in both cases follow the order of the set, which the map entries index.
 * LayoutOf derives from the same set and settings what the manifest is told, so both calls need
 * the same arguments.
 */
#include "tile/tile_set_files.h"

#include <new>
#include <utility>

#include "preview/preview.h"
#include "tile/tile_header.h"
#include "tile/tiled_map.h"

namespace {

NamedOutput TextOutput(std::string name, const std::string& text) {
  return NamedOutput{std::move(name), std::vector<std::uint8_t>(text.begin(), text.end())};
}

// The map beside the bank: each entry as 4 little-endian bytes, row after
// row, for an engine that reads no JSON.
NamedOutput MapFile(const std::string& stem, const TileSet& set) {
  NamedOutput map{MapFileName(stem), {}};
  map.bytes.reserve(set.map.size() * 4);
  for (const std::uint32_t entry : set.map) {
    // Low byte first: entry 0x80000003, texture 3 flipped horizontally, becomes 03 00 00 80, and
    // kNoTile becomes four FF bytes.
    for (unsigned shift = 0; shift < 32; shift += 8) {
      map.bytes.push_back(static_cast<std::uint8_t>((entry >> shift) & 0xFFU));
    }
  }
  return map;
}

void AddTextures(const std::string& stem, const DecodedImage& image, const std::vector<Tile>& tiles,
                 const TileSet& set, const TileSetSettings& settings,
                 std::vector<NamedOutput>& files) {
  if (settings.bank) {
    NamedOutput bank{BankFileName(stem), {}};
    bank.bytes.reserve(set.textures.size() * kTextureBytes);
    // The set holds tile indices, so texture k starts at byte k * kTextureBytes whichever tile it
    // came from. Tiles that show nothing add no bytes here.
    for (const std::size_t tile : set.textures) {
      bank.bytes.insert(bank.bytes.end(), tiles[tile].texture.begin(), tiles[tile].texture.end());
    }
    // Then the palettes of a budget, 16 little-endian entries each.
    if (set.palettes != nullptr) {
      for (const Palette& palette : *set.palettes) {
        for (const std::uint16_t colour : palette) {
          bank.bytes.push_back(static_cast<std::uint8_t>(colour & 0xFFU));
          bank.bytes.push_back(static_cast<std::uint8_t>(colour >> 8U));
        }
      }
    }
    files.push_back(std::move(bank));
    // Without sharing the map is just 0, 1, 2, ..., so no map file is added.
    if (SharesTextures(settings.sharing)) {
      files.push_back(MapFile(stem, set));
    }
    return;
  }
  const bool shares = SharesTextures(settings.sharing);
  for (std::size_t k = 0; k < set.textures.size(); ++k) {
    const Tile& tile = tiles[set.textures[k]];
    // A shared texture may serve several tiles, so it is named by its index in the set; otherwise
    // the one tile's row and column name it.
    std::string name =
        shares ? SharedTextureFileName(stem, k) : OwnTextureFileName(stem, image, tile);
    files.push_back(NamedOutput{std::move(name), {tile.texture.begin(), tile.texture.end()}});
  }
}

// Encodes the image before adding anything, so a failure there leaves none of the three Tiled
// outputs in `files`.
Error AddTiled(const std::string& stem, const DecodedImage& image, const std::vector<Tile>& tiles,
               const TileSet& set, std::vector<NamedOutput>& files) {
  std::vector<std::uint8_t> rgba;
  std::size_t width = 0;
  std::size_t height = 0;
  Error error = TilesetImage(tiles, set, rgba, width, height);
  NamedOutput png{TilesetImageFileName(stem), {}};
  if (!Failed(error)) {
    error = EncodePng(rgba, width, height, png.bytes);
  }
  if (Failed(error)) {
    return error;
  }
  files.push_back(std::move(png));
  files.push_back(TextOutput(TiledTilesetFileName(stem), TiledTilesetJson(stem, set)));
  files.push_back(TextOutput(TiledMapFileName(stem), TiledMapJson(stem, image, set)));
  return Error{};
}

}  // namespace

std::string OwnTextureFileName(const std::string& stem, const DecodedImage& image,
                               const Tile& tile) {
  return TileFileName(stem, TileRows(image), TileColumns(image), tile.row, tile.column);
}

Error TileSetFiles(const std::string& stem, const DecodedImage& image,
                   const std::vector<Tile>& tiles, const TileSet& set,
                   const TileSetSettings& settings, std::vector<NamedOutput>& files) {
  // Drops what the caller had in `files`. After an error it may still hold outputs added before
  // the failure, so the returned Error decides whether to use them.
  files.clear();
  try {
    AddTextures(stem, image, tiles, set, settings, files);
    if (settings.header) {
      files.push_back(TextOutput(HeaderFileName(stem), HeaderText(stem, image, tiles, set)));
    }
    if (settings.tiled) {
      return AddTiled(stem, image, tiles, set, files);
    }
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  }
  return Error{};
}

ManifestLayout LayoutOf(const TileSet& set, const TileSetSettings& settings) {
  ManifestLayout layout;
  // The layout points into `set` rather than copying it, so `set` must outlive the layout.
  layout.set = SharesTextures(settings.sharing) ? &set : nullptr;
  layout.bank = settings.bank;
  layout.palettes = set.palettes;
  return layout;
}
