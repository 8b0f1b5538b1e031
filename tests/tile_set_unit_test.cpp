// Tile sets in-process: which tiles share a texture and under which flip,
// the names of the C header, and the files that Tiled reads.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "image/image.h"
#include "tile/tile.h"
#include "tile/tile_header.h"
#include "tile/tile_set.h"
#include "tile/tiled_map.h"
#include "tile_blocks.h"

namespace {

using Json = nlohmann::json;
using timtest::Block;
using timtest::Flipped;
using timtest::Pattern;

constexpr std::uint32_t kH = kFlipHorizontal;
constexpr std::uint32_t kV = kFlipVertical;

// The image of blocks put side by side, their pixels ARGB4444 colours.
DecodedImage ImageOf(const std::vector<std::vector<Block>>& blocks) {
  const timtest::Layout layout = timtest::Compose(blocks);
  DecodedImage image;
  image.width = layout.width;
  image.height = layout.height;
  image.colours = layout.pixels;
  return image;
}

TileSet SetOf(const DecodedImage& image, bool mirror) {
  std::vector<Tile> tiles;
  EXPECT_FALSE(Failed(MakeTiles(image, TileOptions{}, tiles)));
  TileSetOptions options;
  options.unique = true;
  options.mirror = mirror;
  TileSet set;
  EXPECT_FALSE(Failed(MakeTileSet(image, tiles, options, set)));
  return set;
}

TEST(FlippedTexel, MirrorsTheRowTheColumnOrBoth) {
  EXPECT_EQ(FlippedTexel(0, 0), 0U);
  EXPECT_EQ(FlippedTexel(0, kH), 31U);
  EXPECT_EQ(FlippedTexel(0, kV), 31U * 32U);
  EXPECT_EQ(FlippedTexel(0, kH | kV), 1023U);
  EXPECT_EQ(FlippedTexel(32 * 5 + 3, kH | 7U), 32U * 5U + 28U);  // the index bits are no flip
}

// Tiled's FlippedHorizontallyFlag and FlippedVerticallyFlag; its third flip
// bit is outside the index too.
static_assert(kFlipHorizontal == 0x80000000U && kFlipVertical == 0x40000000U, "Tiled's bits");
static_assert((kMapIndexMask & (kFlipHorizontal | kFlipVertical | 0x20000000U)) == 0, "apart");

TEST(TileSet, WithoutSharingEveryTileIsItsOwnTexture) {
  const Block a = Pattern(0xF100);
  const DecodedImage image = ImageOf({{a, a, a}});
  std::vector<Tile> tiles;
  ASSERT_FALSE(Failed(MakeTiles(image, TileOptions{}, tiles)));
  TileSet set;
  ASSERT_FALSE(Failed(MakeTileSet(image, tiles, TileSetOptions{}, set)));
  EXPECT_EQ(set.textures, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(set.map, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(TileSet, UniqueKeepsEachDistinctTileOnceInOrderOfFirstAppearance) {
  const Block a = Pattern(0xF100);
  const Block b = Pattern(0xF200);
  const DecodedImage image = ImageOf({{b, a, b}, {a, Flipped(a, kH), b}});
  const TileSet set = SetOf(image, false);
  EXPECT_EQ(set.textures, (std::vector<std::size_t>{0, 1, 4}));
  EXPECT_EQ(set.map, (std::vector<std::uint32_t>{0, 1, 0, 1, 2, 0}));
}

TEST(TileSet, MirrorReusesATextureForEachFlip) {
  const Block a = Pattern(0xF100);
  const Block b = Pattern(0xF200);
  const DecodedImage image =
      ImageOf({{a, Flipped(a, kH), Flipped(a, kV)}, {Flipped(a, kH | kV), b, Flipped(b, kV)}});
  const TileSet set = SetOf(image, true);
  EXPECT_EQ(set.textures, (std::vector<std::size_t>{0, 4}));
  EXPECT_EQ(set.map, (std::vector<std::uint32_t>{0, kH, kV, kH | kV, 1, 1 | kV}));
}

// A block that is its own horizontal flip is one texture, not a flip of it.
TEST(TileSet, ASymmetricTileIsReusedWithoutAFlip) {
  Block s{32, 32, {}};
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 32; ++x) {
      s.pixels.push_back(
          static_cast<std::uint16_t>(0xF000U + (x < 16 ? x : 31 - x) / 8 + y / 8 * 16));
    }
  }
  const TileSet set = SetOf(ImageOf({{s, Flipped(s, kH), Flipped(s, kV)}}), true);
  EXPECT_EQ(set.map, (std::vector<std::uint32_t>{0, 0, kV}));
}

// A 16-pixel-wide tile at the right edge is padded on its right with its
// first colour: flipped vertically its padding stays there and, its first
// colour being the same, it matches; flipped horizontally the padding
// would move to the left, so it is a texture of its own unless the
// texture's padding colour really is there too.
TEST(TileSet, APartialTileMatchesOnlyWhereTheFlipReproducesItsPadding) {
  const Block full = Pattern(0xF100);
  Block narrow = Pattern(0xF300, 16, 32);
  for (std::size_t y = 0; y < 32; ++y) {
    narrow.pixels[y * 16] = 0xF30F;  // the first colour at both ends of the left column
  }
  const DecodedImage image = ImageOf({{full, narrow}, {full, Flipped(narrow, kV)}});
  const TileSet set = SetOf(image, true);
  EXPECT_EQ(set.map, (std::vector<std::uint32_t>{0, 1, 0, 1 | kV}));

  // Within the image, the right-edge tile is the left half of `full`
  // mirrored, but its padding is not `full`'s right half mirrored.
  Block half{16, 32, {}};
  const Block mirrored = Flipped(full, kH);
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 16; ++x) {
      half.pixels.push_back(mirrored.pixels[y * 32 + x]);
    }
  }
  EXPECT_EQ(SetOf(ImageOf({{full, half}}), true).map, (std::vector<std::uint32_t>{0, 1}));

  // When the flipped texture is transparent where the tile's padding is
  // (the padding is 0x0000), the flip does reproduce it.
  Block plain{32, 32, std::vector<std::uint16_t>(1024, 0x0000)};
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 16; x < 32; ++x) {
      plain.pixels[y * 32 + x] = y > 0 && x == 31 ? 0xF00F : 0xF0F0;  // a line at the right edge
    }
  }
  Block edge{16, 32, std::vector<std::uint16_t>(512, 0xF0F0)};
  for (std::size_t y = 1; y < 32; ++y) {
    edge.pixels[y * 16] = 0xF00F;  // the same line down its left edge
  }
  EXPECT_EQ(SetOf(ImageOf({{plain, edge}}), true).map, (std::vector<std::uint32_t>{0, kH}));
}

// A partial tile is the whole tile that is 0x0000 where its padding is:
// their textures are the same bytes, and -u shares one; a whole tile of
// the partial one's colour all over is another tile.
TEST(TileSet, APartialTileIsTheWholeOneTransparentPastTheEdge) {
  Block left{32, 32, std::vector<std::uint16_t>(1024, 0x0000)};
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 16; ++x) {
      left.pixels[y * 32 + x] = (x + y) % 3 == 0 ? 0xF0F0 : 0xFF00;
    }
  }
  Block narrow{16, 32, {}};
  for (std::size_t y = 0; y < 32; ++y) {
    narrow.pixels.insert(narrow.pixels.end(),
                         left.pixels.begin() + static_cast<std::ptrdiff_t>(y * 32),
                         left.pixels.begin() + static_cast<std::ptrdiff_t>(y * 32 + 16));
  }
  const DecodedImage image = ImageOf({{left, narrow}});
  std::vector<Tile> tiles;
  ASSERT_FALSE(Failed(MakeTiles(image, TileOptions{}, tiles)));
  EXPECT_EQ(tiles[0].texture, tiles[1].texture);
  EXPECT_EQ(SetOf(image, false).map, (std::vector<std::uint32_t>{0, 0}));

  const Block plain{32, 32, std::vector<std::uint16_t>(1024, 0xF0F0)};
  const Block half{16, 32, std::vector<std::uint16_t>(512, 0xF0F0)};
  EXPECT_EQ(SetOf(ImageOf({{plain, half}}), false).map, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(SetOf(ImageOf({{plain, half}}), true).map, (std::vector<std::uint32_t>{0, 1}));
}

// In an image that keeps its CLUT, two tiles that show the same colours
// through different indices stay apart: a palette change on the target
// would tell them apart.
TEST(TileSet, SharedPaletteTilesAreToldApartByTheirIndices) {
  DecodedImage image;
  image.width = 96;
  image.height = 32;
  image.shared = true;
  image.sharedPalette.fill(0xF000);  // every entry black
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 96; ++x) {
      const std::size_t tile = x / 32;
      const auto index = static_cast<std::uint8_t>(
          tile == 1 ? 3 : (tile == 2 ? ((x % 32) > y ? 1 : 2) : ((31 - x % 32) > y ? 1 : 2)));
      image.indices.push_back(index);
      image.colours.push_back(0xF000);
    }
  }
  // Tile 0 and tile 2 are mirror images by their indices; tile 1 shows the
  // same black through index 3.
  const TileSet set = SetOf(image, true);
  EXPECT_EQ(set.map, (std::vector<std::uint32_t>{0, 1, kH}));
}

TEST(TileSet, TwoDistinctTilesMakeTwoTexturesWhateverTheMapsSize) {
  const Block a = Pattern(0xF100);
  const Block b = Pattern(0xF800);
  std::vector<std::vector<Block>> blocks(16, std::vector<Block>(32, a));
  for (std::size_t r = 0; r < 16; ++r) {
    for (std::size_t c = 0; c < 32; ++c) {
      if ((r * 7 + c * 3) % 5 == 0) {
        blocks[r][c] = b;
      }
    }
  }
  const TileSet set = SetOf(ImageOf(blocks), false);
  EXPECT_EQ(set.textures.size(), 2U);
  EXPECT_EQ(set.map.size(), 512U);
}

TEST(CIdentifier, IsAValidNameForEveryStem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"level1", "level1"}, {"Level 1", "Level_1"}, {"1up", "tiles_1up"},
      {"int", "int"},  // every name has a suffix: int_textures
      {"a-b.c", "a_b_c"},   {"__x__", "x"},         {"x__y", "x_y"},
      {"_Tiles", "Tiles"},  {"caf\xC3\xA9", "caf"}, {"\xC3\xA9t\xC3\xA9", "t"},
      {"...", "tiles"},     {"", "tiles"},          {"9", "tiles_9"},
  };
  for (const auto& [stem, id] : cases) {
    EXPECT_EQ(CIdentifier(stem), id) << stem;
  }
}

TEST(CIdentifier, StemsThatMeetAreFound) {
  std::vector<Job> jobs(3);
  jobs[0].stem = "level-1";
  jobs[1].stem = "level_2";
  jobs[2].stem = "level.1";
  Clash clash;
  ASSERT_TRUE(FindIdentifierClash(jobs, false, clash));
  EXPECT_EQ(clash.first, 0U);
  EXPECT_EQ(clash.second, 2U);
  jobs.pop_back();
  EXPECT_FALSE(FindIdentifierClash(jobs, false, clash));
}

// A stem's identifier with a suffix can be another stem's identifier with
// another suffix: "a" and "a-texture" both define a_texture_palettes, which
// only a header with a budget's palettes has.
TEST(CIdentifier, NamesThatMeetThroughASuffixAreFound) {
  std::vector<Job> jobs(3);
  jobs[0].stem = "b";
  jobs[1].stem = "a";
  jobs[2].stem = "a-texture";
  Clash clash;
  EXPECT_FALSE(FindIdentifierClash(jobs, false, clash));
  ASSERT_TRUE(FindIdentifierClash(jobs, true, clash));
  EXPECT_EQ(clash.first, 1U);
  EXPECT_EQ(clash.second, 2U);
  EXPECT_EQ(clash.file, "a_texture_palettes");
}

// The names HeaderNames lists are those the header defines: every name
// of the header that starts with its identifier or is its guard, with and
// without a budget's palettes.
TEST(CIdentifier, HeaderNamesAreTheNamesTheHeaderDefines) {
  const DecodedImage image = ImageOf({{Pattern(0xF100), Pattern(0xF200)}});
  std::vector<Tile> tiles;
  ASSERT_FALSE(Failed(MakeTiles(image, TileOptions{}, tiles)));
  TileSet set;
  ASSERT_FALSE(Failed(MakeTileSet(image, tiles, TileSetOptions{}, set)));
  const std::vector<Palette> palettes(1);
  for (const bool budget : {false, true}) {
    set.palettes = budget ? &palettes : nullptr;
    const std::string text = HeaderText("lv", image, tiles, set);
    std::set<std::string> found;
    for (std::size_t at = 0; at < text.size(); ++at) {
      const bool starts =
          at == 0 ||
          !(std::isalnum(static_cast<unsigned char>(text[at - 1])) != 0 || text[at - 1] == '_');
      if (starts &&
          (text.compare(at, 3, "lv_") == 0 || text.compare(at, 13, "TIMTEX_TILES_") == 0)) {
        std::size_t end = at;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) {
          ++end;
        }
        found.insert(text.substr(at, end - at));
      }
    }
    const std::vector<std::string> names = HeaderNames("lv", budget);
    EXPECT_EQ(found, std::set<std::string>(names.begin(), names.end())) << budget;
  }
}

TEST(TiledMap, GidsAreTheMapEntriesPlusTheFirstGid) {
  DecodedImage image;
  image.width = 70;
  image.height = 20;
  TileSet set;
  set.textures = {0, 1};
  set.map = {0, 1 | kH, 1 | kV | kH};
  const Json map = Json::parse(TiledMapJson("level", image, set));
  EXPECT_EQ(map["width"], 3);
  EXPECT_EQ(map["height"], 1);
  EXPECT_EQ(map["tilesets"][0]["firstgid"], 1);
  EXPECT_EQ(map["tilesets"][0]["source"], "level.tsj");
  EXPECT_EQ(map["layers"][0]["data"],
            Json::array({1U, 2U | 0x80000000U, 2U | 0x80000000U | 0x40000000U}));
  const Json tileset = Json::parse(TiledTilesetJson("level", set));
  EXPECT_EQ(tileset["image"], "level.tileset.png");
  EXPECT_EQ(tileset["tilecount"], 2);
  EXPECT_EQ(tileset["columns"], 2);
  EXPECT_EQ(tileset["imagewidth"], 64);
  EXPECT_EQ(tileset["imageheight"], 32);
}

// Seventeen textures: sixteen in the first row of the grid, one in the
// second, and the rest of that row clear.
TEST(TiledMap, TheTilesetImageIsAGridOfTheTexturesAsTheyShow) {
  std::vector<Tile> tiles(17);
  TileSet set;
  for (std::size_t k = 0; k < tiles.size(); ++k) {
    tiles[k].texture[0] = static_cast<std::uint8_t>(k);  // palette entry 0: blue k
    tiles[k].texture[1] = 0xF0;                          // opaque
    tiles[k].texture[32 + 512 - 1] = 0x01;               // the last texel: entry 1
    tiles[k].texture[2] = 0xFF;                          // entry 1: cyan, clear
    set.textures.push_back(k);
  }
  std::vector<std::uint8_t> rgba;
  std::size_t width = 0;
  std::size_t height = 0;
  ASSERT_FALSE(Failed(TilesetImage(tiles, set, rgba, width, height)));
  ASSERT_EQ(width, 512U);
  ASSERT_EQ(height, 64U);
  ASSERT_EQ(rgba.size(), width * height * 4);
  const auto pixel = [&](std::size_t x, std::size_t y) {
    const std::uint8_t* p = &rgba[(y * width + x) * 4];
    return std::vector<unsigned>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(std::size_t{3} * 32, 0), (std::vector<unsigned>{0, 0, 3 * 17, 255}));
  EXPECT_EQ(pixel(std::size_t{3} * 32 + 31, 31), (std::vector<unsigned>{0, 255, 255, 0}));
  EXPECT_EQ(pixel(0, 32 + 31), (std::vector<unsigned>{0, 17, 0, 255}));  // 16: green 1
  EXPECT_EQ(pixel(32, 32), (std::vector<unsigned>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(511, 63), (std::vector<unsigned>{0, 0, 0, 0}));
}

}  // namespace
