// timtex-tile run as a process, on what becomes of pixels: the padding of
// a partial tile is transparent wherever its palette allows, so that a
// partial tile and a whole one that is 0x0000 past the same edge are one
// texture; a tile that shows nothing has no texture under -u and -m, and is
// "no tile" in the map, the header and Tiled's map; 8-bit channels become
// their nearest 4-bit levels; and the manifest's PSNR is measured against
// the image as given, 8 bits a channel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "kept_manifests.h"
#include "tile_inputs.h"
#include "tile_set_rebuild.h"
#include "tim_builder.h"

namespace {

using timtest::Bytes;
using timtest::PngImage;
using timtest::RunResult;
using Json = nlohmann::ordered_json;

constexpr std::uint32_t kNoTile = 0xFFFFFFFFU;

// An RGBA PNG of `width` x `height` pixels, each four 8-bit samples from
// `pixel(x, y)`, red, green, blue, alpha.
template <typename Pixel>
Bytes RgbaPng(std::uint32_t width, std::uint32_t height, Pixel pixel) {
  PngImage png;
  png.width = width;
  png.height = height;
  png.colourType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::array<unsigned, 4> rgba = pixel(x, y);
      png.samples.insert(png.samples.end(), rgba.begin(), rgba.end());
    }
  }
  return timtest::EncodeTestPng(png);
}

// A texture of `palette` (the rest 0x0000) and 1024 texel indices.
Bytes Texture(const std::vector<std::uint16_t>& palette, const std::vector<unsigned>& texels) {
  Bytes out;
  for (std::size_t k = 0; k < 16; ++k) {
    timtest::PutLe16(out, k < palette.size() ? palette[k] : 0U);
  }
  for (std::size_t i = 0; i < 1024; i += 2) {
    out.push_back(static_cast<std::uint8_t>((texels[i] << 4U) | texels[i + 1]));
  }
  return out;
}

// The texels of a tile `width` x `height` inside the image: `inside` for
// those, `padding` past them.
std::vector<unsigned> Texels(std::size_t width, std::size_t height, unsigned inside,
                             unsigned padding) {
  std::vector<unsigned> texels(1024, padding);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      texels[y * 32 + x] = inside;
    }
  }
  return texels;
}

unsigned Texel(const Bytes& texture, std::size_t i) {
  const unsigned pair = texture[32 + i / 2];
  return i % 2 == 0 ? pair >> 4U : pair & 0x0FU;
}

std::uint16_t Entry(const Bytes& texture, std::size_t k) {
  return static_cast<std::uint16_t>(texture[2 * k] | (texture[2 * k + 1] << 8U));
}

// A colourful 8-bit RGB value for pixel (x, y), no two of a tile alike.
std::array<unsigned, 4> Colourful(std::uint32_t x, std::uint32_t y) {
  return {(x * 37 + y * 11) % 256, (y * 29 + x * 5) % 256, (x * y * 7 + 40) % 256, 255};
}

class PixelsTest : public timtest::ManifestKeepingTest {
 protected:
  RunResult Run(const std::vector<std::string>& args) const {
    return timtest::RunProgram(TIMTEX_TILE_EXE, args, Folder());
  }

  // Runs timtex-tile with `args`, which must succeed silently.
  void RunQuietly(const std::vector<std::string>& args) const {
    const RunResult result = Run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(result.err, "");
    ASSERT_EQ(result.out, "");
  }

  Json Manifest(const std::string& stem) const { return Json::parse(Text(stem + ".tiles.json")); }
};

// The padding of an image's edge tiles is transparent: each tile's palette
// is the colours of its 1024 texels in order of first appearance, 0x0000
// for the padding, so a 33 x 33 image of one colour gives four textures
// whose padding is entry 1.
TEST_F(PixelsTest, EdgeTilesArePaddedWithTransparency) {
  Write("red.png", RgbaPng(33, 33, [](std::uint32_t, std::uint32_t) {
          return std::array<unsigned, 4>{255, 0, 0, 255};
        }));
  RunQuietly({"red.png"});
  EXPECT_EQ(Contents("red-0-0.tex"), Texture({0xFF00}, Texels(32, 32, 0, 0)));
  EXPECT_EQ(Contents("red-0-1.tex"), Texture({0xFF00, 0x0000}, Texels(1, 32, 0, 1)));
  EXPECT_EQ(Contents("red-1-0.tex"), Texture({0xFF00, 0x0000}, Texels(32, 1, 0, 1)));
  EXPECT_EQ(Contents("red-1-1.tex"), Texture({0xFF00, 0x0000}, Texels(1, 1, 0, 1)));
  const Json manifest = Manifest("red");
  for (const Json& tile : manifest["tiles"]) {
    EXPECT_EQ(tile["colours"], 1);
    EXPECT_EQ(tile["exact"], true);
  }
}

// A quantized edge tile keeps entry 0 for its transparent padding, and a
// partial tile of 16 opaque colours, which has no room for it, keeps them
// exactly, its padding entry 0, its first colour.
TEST_F(PixelsTest, QuantizedEdgeTilesReserveTheTransparentEntry) {
  Write("many.png", RgbaPng(40, 40, Colourful));
  // 16 colours in the 8 x 32 tile at the right edge.
  Write("sixteen.png", RgbaPng(40, 32, [](std::uint32_t x, std::uint32_t y) {
          const unsigned k = x < 32 ? 0 : (x - 32 + y) % 16;
          return std::array<unsigned, 4>{k * 17, 255 - k * 17, 85, 255};
        }));
  RunQuietly({"many.png", "sixteen.png"});
  const Json many = Manifest("many");
  for (std::size_t t = 1; t < 4; ++t) {
    const Json& tile = many["tiles"][t];
    const std::string file = tile["file"].get<std::string>();
    EXPECT_EQ(tile["exact"], false) << file;
    const Bytes texture = Contents(file);
    EXPECT_EQ(Entry(texture, 0), 0x0000) << file;
    for (std::size_t i = 0; i < 1024; ++i) {
      const bool inside =
          i % 32 < tile["width"].get<std::size_t>() && i / 32 < tile["height"].get<std::size_t>();
      if (inside) {
        EXPECT_NE(Texel(texture, i), 0U) << file << " texel " << i;  // opaque
      } else {
        EXPECT_EQ(Texel(texture, i), 0U) << file << " texel " << i;
      }
    }
  }
  const Json edge = Manifest("sixteen")["tiles"][1];
  EXPECT_EQ(edge["colours"], 16);
  EXPECT_EQ(edge["exact"], true);
  const Bytes sixteen = Contents("sixteen-0-1.tex");
  for (std::size_t k = 0; k < 16; ++k) {
    EXPECT_NE(Entry(sixteen, k), 0x0000) << k;
  }
  for (std::size_t i = 0; i < 1024; ++i) {
    if (i % 32 >= 8) {
      EXPECT_EQ(Texel(sixteen, i), 0U) << "texel " << i;
    }
  }
}

// A CLUT image keeps its CLUT: its padding is the CLUT's first 0x0000
// entry (here entry 5, with --transparent), or entry 0 without one, which
// is what timtex writes for an image of fewer rows than 32.
TEST_F(PixelsTest, SharedPaletteTilesPadWithTheirTransparentEntry) {
  std::vector<std::uint16_t> clut = timtest::Greys(16);
  for (std::uint16_t& colour : clut) {
    colour = static_cast<std::uint16_t>(colour | 0x0421U);  // none the word 0x0000
  }
  clut[5] = 0x0000;
  // 32 x 8 pixels of index 3: a tile 8 rows tall.
  const Bytes tim = timtest::Cat({timtest::FileHeader(0x08), timtest::ClutBlock(clut),
                                  timtest::ImageBlock(8, 8, Bytes(128, 0x33))});
  Write("clut.tim", tim);
  ASSERT_EQ(mkdir(Path("clear").c_str(), 0755), 0);
  RunQuietly({"clut.tim"});
  RunQuietly({"--transparent", "-o", "clear", "clut.tim"});
  const RunResult converted = timtest::RunProgram(TIMTEX_EXE, {"clut.tim", "timtex.tex"}, Folder());
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(Contents("clut.tex"), Contents("timtex.tex"));
  const Bytes clear = Contents("clear/clut.tex");
  const Bytes want = Texture({}, Texels(32, 8, 3, 5));
  for (std::size_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(Texel(clear, i), Texel(want, i)) << "texel " << i;
  }
  EXPECT_EQ(Entry(clear, 5), 0x0000);
}

// A partial tile is the whole tile that is 0x0000 where its padding is:
// the same texture, byte for byte, which -u writes once.
TEST_F(PixelsTest, UniqueMergesAPartialTileWithTheWholeOneItShows) {
  // Tile 0 is 32 wide, its right half transparent; tile 1, at the edge, is
  // its left half alone.
  const auto pixel = [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t inTile = x % 32;
    if (inTile >= 16) {
      return std::array<unsigned, 4>{200, 10, 10, 0};
    }
    return (inTile + y) % 3 == 0 ? std::array<unsigned, 4>{0, 255, 0, 255}
                                 : std::array<unsigned, 4>{255, 0, 255, 255};
  };
  Write("half.png", RgbaPng(48, 32, pixel));
  ASSERT_EQ(mkdir(Path("own").c_str(), 0755), 0);
  RunQuietly({"-o", "own", "half.png"});
  EXPECT_EQ(Contents("own/half-0-0.tex"), Contents("own/half-0-1.tex"));
  RunQuietly({"-u", "half.png"});
  const Json manifest = Manifest("half");
  EXPECT_EQ(manifest["map"], Json::parse("[[0, 0]]"));
  ASSERT_EQ(manifest["tiles"].size(), 1U);
  EXPECT_EQ(Contents("half-0.tex"), Contents("own/half-0-0.tex"));
  EXPECT_FALSE(std::filesystem::exists(Path("half-1.tex")));
}

// Under a palette budget, a partial tile's palette holds 0x0000 for its
// padding: entry 0 of a palette fitted to tiles together.
TEST_F(PixelsTest, APaletteBudgetKeepsTheEdgeTransparent) {
  Write("many.png", RgbaPng(72, 40, Colourful));
  RunQuietly({"--palettes", "2", "many.png"});
  const Json manifest = Manifest("many");
  for (const Json& tile : manifest["tiles"]) {
    const std::size_t width = tile["width"].get<std::size_t>();
    const std::size_t height = tile["height"].get<std::size_t>();
    if (width == 32 && height == 32) {
      continue;
    }
    const Bytes texture = Contents(tile["file"].get<std::string>());
    EXPECT_EQ(Entry(texture, 0), 0x0000) << tile["file"];
    for (std::size_t i = 0; i < 1024; ++i) {
      if (i % 32 >= width || i / 32 >= height) {
        ASSERT_EQ(Texel(texture, i), 0U) << tile["file"] << " texel " << i;
      }
    }
  }
}

// A tile that shows nothing has no texture with -u or -m: the map says
// 4294967295 (0xFFFFFFFF) for it, the header TIMTEX_NO_TILE, and Tiled's
// map gid 0. Without -u every tile keeps its file, a transparent one too.
TEST_F(PixelsTest, ATileThatShowsNothingIsNoTile) {
  // Tiles 1 and 3 (the partial one at the right edge) are transparent,
  // whatever the colours that their alpha hides.
  const auto pixel = [](std::uint32_t x, std::uint32_t y) {
    if ((x >= 32 && x < 64) || x >= 96) {
      return std::array<unsigned, 4>{x % 256, y * 8, 77, x % 9};
    }
    return x < 32 ? std::array<unsigned, 4>{255, 255, 0, 255}
                  : std::array<unsigned, 4>{0, 0, 255, y % 2 == 0 ? 255U : 128U};
  };
  Write("holes.png", RgbaPng(100, 32, pixel));
  ASSERT_EQ(mkdir(Path("own").c_str(), 0755), 0);
  RunQuietly({"-o", "own", "holes.png"});
  EXPECT_EQ(Contents("own/holes-0-1.tex"), Bytes(544, 0));
  EXPECT_EQ(Contents("own/holes-0-3.tex"), Bytes(544, 0));
  EXPECT_EQ(Manifest("own/holes")["tiles"].size(), 4U);

  for (const std::string option : {"-u", "-m"}) {
    RunQuietly({option, "--header", "--tiled", "holes.png"});
    const Json manifest = Manifest("holes");
    EXPECT_EQ(manifest["map"], Json::parse("[[0, 4294967295, 1, 4294967295]]")) << option;
    ASSERT_EQ(manifest["tiles"].size(), 2U) << option;
    EXPECT_EQ(manifest["tiles"][1]["x"], 64) << option;
    EXPECT_FALSE(std::filesystem::exists(Path("holes-2.tex"))) << option;
    const std::string header = Text("holes.tiles.h");
    EXPECT_NE(header.find("#define TIMTEX_NO_TILE 0xffffffffu\n"), std::string::npos);
    EXPECT_NE(header.find("  {0, TIMTEX_NO_TILE, 1, TIMTEX_NO_TILE}\n"), std::string::npos);
    EXPECT_NE(header.find("  holes_texture_count = 2,\n"), std::string::npos);
    const Json map = Json::parse(Text("holes.tmj"));
    EXPECT_EQ(map["layers"][0]["data"], Json::parse("[1, 0, 2, 0]")) << option;
    EXPECT_EQ(Json::parse(Text("holes.tsj"))["tilecount"], 2) << option;
  }
  // The bank holds the two textures alone.
  RunQuietly({"-u", "--bank", "holes.png"});
  EXPECT_EQ(Contents("holes.bank"),
            timtest::Cat({Contents("own/holes-0-0.tex"), Contents("own/holes-0-2.tex")}));
}

// An image that shows nothing at all: no texture, a map of no tiles, a
// header without arrays of textures (C has none of no elements) that
// compiles, and a tileset of one transparent tile that the map never uses,
// which Tiled reads.
TEST_F(PixelsTest, AnImageThatShowsNothingHasNoTextures) {
  Write("clear.png", RgbaPng(40, 20, [](std::uint32_t x, std::uint32_t) {
          return std::array<unsigned, 4>{x, 50, 60, 0};
        }));
  RunQuietly({"-u", "--header", "--tiled", "--bank", "clear.png"});
  const Json manifest = Manifest("clear");
  EXPECT_EQ(manifest["map"], Json::parse("[[4294967295, 4294967295]]"));
  EXPECT_EQ(manifest["tiles"], Json::array());
  EXPECT_EQ(Contents("clear.bank"), Bytes());
  const std::string header = Text("clear.tiles.h");
  EXPECT_NE(header.find("  clear_texture_count = 0,\n"), std::string::npos);
  EXPECT_EQ(header.find("clear_textures["), std::string::npos);
  EXPECT_EQ(Json::parse(Text("clear.tmj"))["layers"][0]["data"], Json::parse("[0, 0]"));
  EXPECT_EQ(Json::parse(Text("clear.tsj"))["tilecount"], 1);
  std::size_t width = 0;
  std::size_t height = 0;
  Bytes rgba;
  ASSERT_TRUE(timtest::DecodePngRgba(Contents("clear.tileset.png"), width, height, rgba));
  EXPECT_EQ(width, 32U);
  EXPECT_EQ(height, 32U);
  EXPECT_EQ(rgba, Bytes(std::size_t{32} * 32 * 4, 0));

  const std::string compiler = TIMTEX_CC;
  if (!compiler.empty()) {
    const std::string program =
        "#include \"clear.tiles.h\"\n"
        "int main(void) {\n"
        "  return clear_texture_count != 0 || clear_map[0][1] != TIMTEX_NO_TILE;\n"
        "}\n";
    Write("main.c", Bytes(program.begin(), program.end()));
    const RunResult built = timtest::RunProgram(
        compiler, {"-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror", "-o", "main", "main.c"},
        Folder());
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(timtest::RunProgram(Path("main"), {}, Folder()).status, 0);
  }
  if (!std::string(TIMTEX_TILED).empty()) {
    ASSERT_EQ(mkdir(Path("runtime").c_str(), 0700), 0);
    const RunResult csv =
        timtest::RunProgram("/usr/bin/env",
                            {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + Path("config"),
                             "XDG_RUNTIME_DIR=" + Path("runtime"), TIMTEX_TILED, "--export-map",
                             "csv", "clear.tmj", "clear.csv"},
                            Folder());
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(Text("clear.csv"), "-1,-1\n");  // Tiled's "no tile", the map entry as signed
  }
}

// Each 8-bit channel becomes its nearest 4-bit level, (v * 15 + 127) / 255,
// in a PNG's pixels, a 24-bit TIM's bytes and a PNG given as --palette: 8
// is level 0, 9 level 1, 119 level 7, 128 level 8, 246 level 14 and 247
// level 15.
TEST_F(PixelsTest, EightBitChannelsBecomeTheirNearestLevel) {
  const std::vector<std::array<unsigned, 4>> pixels = {
      {8, 9, 119, 255}, {128, 246, 247, 247}, {0, 255, 60, 9}, {1, 2, 3, 8}};
  Write("levels.png",
        RgbaPng(4, 1, [&pixels](std::uint32_t x, std::uint32_t) { return pixels[x]; }));
  Bytes rgb;
  for (const auto& pixel : pixels) {
    for (std::size_t c = 0; c < 3; ++c) {
      rgb.push_back(static_cast<std::uint8_t>(pixel[c]));
    }
  }
  Write("bytes.tim", timtest::Cat({timtest::FileHeader(0x03), timtest::ImageBlock(6, 1, rgb)}));
  PngImage palette;
  palette.width = 1;
  palette.height = 1;
  palette.colourType = SPNG_COLOR_TYPE_INDEXED;
  palette.samples = {0};
  palette.palette = {{8, 9, 119}, {128, 246, 247}};
  palette.paletteAlpha = {255, 9};
  Write("palette.png", timtest::EncodeTestPng(palette));
  Write("one.png", RgbaPng(1, 1, [](std::uint32_t, std::uint32_t) {
          return std::array<unsigned, 4>{128, 246, 247, 9};
        }));
  ASSERT_EQ(mkdir(Path("fixed").c_str(), 0755), 0);
  RunQuietly({"levels.png", "bytes.tim"});
  RunQuietly({"-o", "fixed", "--palette", "palette.png", "one.png"});
  // The PNG's last pixel is 0x0000, and so is the padding.
  std::vector<unsigned> texels(1024, 3);
  for (unsigned x = 0; x < 3; ++x) {
    texels[x] = x;
  }
  EXPECT_EQ(Contents("levels.tex"), Texture({0xF017, 0xF8EF, 0x10F4, 0x0000}, texels));
  // The 24-bit TIM has full alpha, and its padding the entry after its colours.
  texels.assign(1024, 4);
  for (unsigned x = 0; x < 4; ++x) {
    texels[x] = x;
  }
  EXPECT_EQ(Contents("bytes.tex"), Texture({0xF017, 0xF8EF, 0xF0F4, 0xF000}, texels));
  const Bytes fixed = Contents("fixed/one.tex");
  EXPECT_EQ(Entry(fixed, 0), 0xF017);
  EXPECT_EQ(Entry(fixed, 1), 0x18EF);
  EXPECT_EQ(Texel(fixed, 0), 1U);
  EXPECT_EQ(Texel(fixed, 1), 2U);  // the padding: the first 0x0000 entry
}

// The manifest's PSNR is measured against the image as given, 8 bits a
// channel: a pixel (8, 9, 119), colour 0xF017, shown through a fixed
// palette as 0xF000 is 8, 9 and 119 away, not the 0, 17 and 119 of its
// colour. A tile that shows each pixel's colour is exact, its PSNR null,
// whatever its source's lower bits.
TEST_F(PixelsTest, ThePsnrIsAgainstTheSource) {
  Write("one.png", RgbaPng(1, 1, [](std::uint32_t, std::uint32_t) {
          return std::array<unsigned, 4>{8, 9, 119, 255};
        }));
  Bytes palette;
  timtest::PutLe16(palette, 0xF000);
  palette.resize(544, 0);
  Write("black.tex", palette);
  RunQuietly({"--palette", "black.tex", "one.png"});
  const Json tile = Manifest("one")["tiles"][0];
  EXPECT_EQ(tile["exact"], false);
  const double mse = (8.0 * 8.0 + 9.0 * 9.0 + 119.0 * 119.0) / 4.0;
  EXPECT_NEAR(tile["psnr"].get<double>(), 10 * std::log10(255.0 * 255.0 / mse), 1e-9);

  ASSERT_EQ(mkdir(Path("own").c_str(), 0755), 0);
  RunQuietly({"-o", "own", "one.png"});
  const Json own = Manifest("own/one")["tiles"][0];
  EXPECT_EQ(own["exact"], true);
  EXPECT_EQ(own["psnr"], nullptr);
}

}  // namespace
