// The fuzz entry point of timtex-tile's decode-and-tile path, in memory:
// the same interface as fuzz_entry.cpp (fuzz_entry.h), so that the replay
// driver and the libFuzzer target run it unchanged. Every refusal comes
// back as an error that says why. Each image it accepts is also made a tile
// set, with and without flips, and written out as every file of one.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "fuzz_entry.h"
#include "image/image.h"
#include "preview/preview.h"
#include "tile/manifest.h"
#include "tile/tile.h"
#include "tile/tile_palettes.h"
#include "tile/tile_set.h"
#include "tile/tile_set_files.h"

namespace {

// Pixels a PNG fuzz input may declare (a few tiles). Larger images, up to 4096 x 4096, are
// tiled by the end-to-end tests; here they would only cost time and the
// memory limit, not reach more of the code.
constexpr std::size_t kMaxFuzzPixels = std::size_t{64} * 64;

std::size_t ReadBe32(const std::uint8_t* bytes) {
  return (std::size_t{bytes[0]} << 24U) | (std::size_t{bytes[1]} << 16U) |
         (std::size_t{bytes[2]} << 8U) | std::size_t{bytes[3]};
}

// The fixed palette of the runs that use one: 16 colours of every alpha.
FixedPalette FuzzPalette() {
  FixedPalette palette;
  for (std::size_t k = 0; k < kPaletteColours; ++k) {
    palette.colours[k] = static_cast<std::uint16_t>(k * 0x1111U);
  }
  palette.count = kPaletteColours;
  return palette;
}

// What the tiler promises about every image it accepts; a tile of a fixed
// palette may be neither quantized nor exact.
void CheckTiles(const DecodedImage& image, const std::vector<Tile>& tiles, bool fixed) {
  if (image.width == 0 || image.height == 0 || image.colours.size() != image.width * image.height ||
      tiles.size() != TileRows(image) * TileColumns(image)) {
    std::abort();
  }
  for (const Tile& tile : tiles) {
    if (tile.width == 0 || tile.width > kTextureSide || tile.height == 0 ||
        tile.height > kTextureSide || tile.x + tile.width > image.width ||
        tile.y + tile.height > image.height) {
      std::abort();
    }
    // The padding is the first entry that is 0x0000, or entry 0 when none is.
    std::size_t padding = 0;
    while (padding < kPaletteColours && ReadLe16(tile.texture.data() + 2 * padding) != 0) {
      ++padding;
    }
    padding = padding == kPaletteColours ? 0 : padding;
    for (std::size_t i = 0; i < kTexels; ++i) {
      const std::size_t x = i % kTextureSide;
      const std::size_t y = i / kTextureSide;
      if (x >= tile.width || y >= tile.height) {
        if (TexelIndex(tile.texture, i) != padding) {
          std::abort();
        }
        continue;
      }
      const std::size_t k = TexelIndex(tile.texture, i);
      const unsigned shown = ReadLe16(tile.texture.data() + 2 * k);
      const std::uint16_t source = image.colours[(tile.y + y) * image.width + tile.x + x];
      if (tile.exact && shown != source) {
        std::abort();  // an exact tile shows every pixel as it is
      }
    }
    if (!tile.quantized && !tile.exact && !fixed) {
      std::abort();
    }
  }
}

// What a tile set promises: every tile's map entry names a texture of the
// set that shows, under its flips, what the tile's own texture shows, in
// all 1024 texels, and without flips, byte for byte the same texture; or
// is no tile, for a tile that shows nothing.
void CheckTileSet(const DecodedImage& image, const std::vector<Tile>& tiles, bool mirror) {
  TileSetSettings settings;
  settings.sharing.unique = true;
  settings.sharing.mirror = mirror;
  settings.bank = mirror;
  settings.header = true;
  settings.tiled = true;
  TileSet set;
  if (Failed(MakeTileSet(image, tiles, settings.sharing, set)) || set.map.size() != tiles.size()) {
    std::abort();
  }
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const std::uint32_t entry = set.map[i];
    if (entry == kNoTile) {
      for (std::size_t t = 0; t < kTexels; ++t) {
        if (ReadLe16(tiles[i].texture.data() + 2 * std::size_t{TexelIndex(tiles[i].texture, t)}) !=
            0) {
          std::abort();  // only a tile that shows nothing has no texture
        }
      }
      continue;
    }
    if (MapTexture(entry) >= set.textures.size() ||
        (entry & ~(kMapIndexMask | kFlipHorizontal | kFlipVertical)) != 0 ||
        (!mirror && entry != MapTexture(entry))) {
      std::abort();
    }
    const TextureFile& texture = tiles[set.textures[MapTexture(entry)]].texture;
    for (std::size_t t = 0; t < kTexels; ++t) {
      const std::size_t k = TexelIndex(texture, FlippedTexel(t, entry));
      const std::size_t own = TexelIndex(tiles[i].texture, t);
      const bool same = image.shared ? k == own
                                     : ReadLe16(texture.data() + 2 * k) ==
                                           ReadLe16(tiles[i].texture.data() + 2 * own);
      if (!same) {
        std::abort();
      }
    }
    if (!mirror && texture != tiles[i].texture) {
      std::abort();
    }
  }
  std::vector<NamedOutput> files;
  if (Failed(TileSetFiles("fuzz", image, tiles, set, settings, files)) || files.empty() ||
      ManifestJson("fuzz.img", "fuzz", image, tiles, LayoutOf(set, settings)).empty()) {
    std::abort();
  }
}

// A palette budget of `budget` on the image's tiles: no more palettes
// than that, each tile's listed, and every transparent pixel still shown
// as 0x0000.
void CheckBudget(const DecodedImage& image, const TileOptions& options, std::size_t budget) {
  std::vector<Tile> tiles = LayOutTiles(image);
  PalettePlan plan;
  if (Failed(PlanPalettes({ImageTiles{&image, &tiles}}, budget, 1, plan))) {
    std::abort();
  }
  for (Tile& tile : tiles) {
    if (Failed(MakePlannedTile(image, options, plan, 0, tile))) {
      std::abort();
    }
  }
  if (Failed(ListPalettes({ImageTiles{&image, &tiles}}, plan)) || plan.palettes.size() > budget) {
    std::abort();
  }
  for (const Tile& tile : tiles) {
    if (tile.palette >= plan.palettes.size()) {
      std::abort();
    }
    for (std::size_t y = 0; y < tile.height; ++y) {
      for (std::size_t x = 0; x < tile.width; ++x) {
        const std::size_t texel = y * kTextureSide + x;
        const std::uint16_t shown =
            ReadLe16(tile.texture.data() + std::size_t{2} * TexelIndex(tile.texture, texel));
        if (image.colours[(tile.y + y) * image.width + tile.x + x] == 0x0000 && !image.shared &&
            shown != 0x0000) {
          std::abort();
        }
      }
    }
  }
}

}  // namespace

void SilenceReport() {}

void RunFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (LooksLikePng(data, size) && size >= 24 &&
      ReadBe32(data + 16) * ReadBe32(data + 20) > kMaxFuzzPixels) {
    return;
  }
  // Plain; transparent and dithered; with a fixed palette; with that and
  // CLUT row 1. A run that is refused does not stop the next.
  for (const int run : {0, 1, 2, 3}) {
    const bool transparent = run == 1;
    const bool fixed = run >= 2;
    DecodeOptions decode;
    decode.transparent = transparent;
    if (fixed) {
      decode.palette = FuzzPalette();
    }
    decode.clutRowGiven = run == 3;
    decode.clutRow = 1;
    TileOptions options;
    options.dither = transparent;
    DecodedImage image;
    std::vector<Tile> tiles;
    Error error = DecodeImage(data, size, "fuzz.img", decode, image);
    if (!Failed(error)) {
      error = MakeTiles(image, options, tiles);
    }
    if (Failed(error)) {
      if (error.text.empty()) {
        std::abort();  // every refusal says why
      }
      continue;
    }
    CheckTiles(image, tiles, fixed);
    for (const Tile& tile : tiles) {
      for (std::size_t k = 0; fixed && k < kPaletteColours; ++k) {
        if (!image.shared || ReadLe16(tile.texture.data() + 2 * k) != decode.palette.colours[k]) {
          std::abort();  // a fixed palette is every tile's
        }
      }
    }
    CheckTileSet(image, tiles, transparent);
    if (run < 2) {
      CheckBudget(image, options, 1 + size % 3);
    }
    const std::string manifest = ManifestJson("fuzz.img", "fuzz", image, tiles);
    if (manifest.empty() || manifest.back() != '\n') {
      std::abort();
    }
    std::vector<std::uint16_t> colours;
    std::vector<std::uint8_t> png;
    if (!Failed(ShownColours(image, tiles, 1, colours)) &&
        (colours.size() != image.width * image.height ||
         Failed(EncodePreview(colours, image.width, image.height, 1, png)) || png.empty())) {
      std::abort();
    }
  }
}
