// timtex-tile's names for what it writes and says, run as a process: the C
// header's file name and every C name it defines, across the inputs of a
// run; Tiled's references from the map to the tileset and from the tileset
// to its image; the map's file beside the bank; the manifest's palette kind
// under a budget; the warning for transparent pixels that --palette makes
// opaque; and which input's tile stops a shared budget from being exact.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "kept_manifests.h"
#include "tile_blocks.h"
#include "tile_inputs.h"
#include "tile_set_rebuild.h"
#include "tim_builder.h"

namespace {

using timtest::Block;
using timtest::Bytes;
using timtest::Compose;
using timtest::Pattern;
using timtest::RunResult;
using Json = nlohmann::ordered_json;

constexpr const char* kUsage = timtest::kTileUsage;

// Two tiles of four colours each, as a PNG.
Bytes TwoTiles() {
  const timtest::Layout layout = Compose({{Pattern(0xF100), Pattern(0xF200)}});
  return timtest::Argb4444Png(layout.width, layout.height, layout.pixels);
}

Bytes PngOf(const timtest::Layout& layout) {
  return timtest::Argb4444Png(layout.width, layout.height, layout.pixels);
}

class NamesTest : public timtest::ManifestKeepingTest {
 protected:
  RunResult Run(const std::vector<std::string>& args) const {
    return timtest::RunProgram(TIMTEX_TILE_EXE, args, Folder());
  }

  std::set<std::string> Files(const std::string& sub) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path(sub))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  Json Manifest(const std::string& name) const { return Json::parse(Text(name)); }

  // Compiles `program` as C99 with every warning an error, the headers
  // found through -I `include`; the compiler's outcome.
  RunResult Compile(const std::string& program, const std::string& include) const {
    const std::string source = "main-" + std::to_string(++compiled_) + ".c";
    Write(source, Bytes(program.begin(), program.end()));
    return timtest::RunProgram(TIMTEX_CC,
                               {"-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror", "-I",
                                include, "-c", "-o", source + ".o", source},
                               Folder());
  }

 private:
  mutable int compiled_ = 0;
};

// The header is STEM.tiles.h, so that an input named after a system header
// (stdint.png, time.png) cannot stand in for it: with the output folder
// on the include path, a program that includes those system headers and
// every header of the folder compiles.
TEST_F(NamesTest, HeadersOfInputsNamedAfterSystemHeadersDoNotShadowThem) {
  if (std::string(TIMTEX_CC).empty()) {
    GTEST_SKIP() << "SKIPPED: no C compiler (Debian: gcc)";
  }
  std::filesystem::create_directories(Path("out"));
  std::vector<std::string> args{"-m", "--bank", "--header", "-o", "out"};
  std::set<std::string> wanted;
  for (const std::string stem : {"stdint", "time", "string", "stdio"}) {
    Write(stem + ".png", TwoTiles());
    args.push_back(stem + ".png");
    for (const std::string suffix : {".bank", ".map", ".tiles.h", ".tiles.json"}) {
      wanted.insert(stem + suffix);
    }
  }
  const RunResult result = Run(args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Files("out"), wanted);
  const RunResult built = Compile(
      "#include <stdint.h>\n#include <stdio.h>\n#include <string.h>\n#include <time.h>\n"
      "#include \"stdint.tiles.h\"\n#include \"time.tiles.h\"\n#include \"string.tiles.h\"\n"
      "#include \"stdio.tiles.h\"\n"
      "int main(void) {\n"
      "  time_t now = 0;\n"
      "  uint32_t sum = stdint_map[0][0] + time_map[0][1] + string_map[0][0] + stdio_map[0][1];\n"
      "  printf(\"%u %d\\n\", (unsigned)sum, (int)strlen(\"\") + (int)now);\n"
      "  return 0;\n"
      "}\n",
      Path("out"));
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err, "");
}

struct NameCase {
  std::string name;
  std::vector<std::string> options;
  std::vector<std::string> stems;
  // The pair named when the run is refused; empty when it is not.
  std::string first;
  std::string second;
};

std::vector<NameCase> NameCases() {
  const std::vector<std::string> header{"--header"};
  const std::vector<std::string> budget{"--header", "--palettes", "2"};
  const std::vector<std::string> shared{"--header", "--palettes", "2", "--shared-palettes"};
  const std::vector<std::string> bank{"-m", "--bank", "--header", "--palettes", "1"};
  return {
      // a_texture_palettes, a's array of each texture's palette and
      // a_texture's palettes: only under a budget.
      {"SuffixUnderABudget", budget, {"a", "a-texture"}, "a.png", "a-texture.png"},
      {"SuffixUnderASharedBudget", shared, {"a-texture", "x", "a"}, "a-texture.png", "a.png"},
      {"SuffixWithTheBankUnderABudget", bank, {"lv", "lv-texture"}, "lv.png", "lv-texture.png"},
      {"SuffixWithoutABudget", header, {"a", "a-texture"}, "", ""},
      {"OneIdentifier", header, {"a-b", "a.b"}, "a-b.png", "a.b.png"},
      {"OneIdentifierUnderABudget", budget, {"a-b", "a.b"}, "a-b.png", "a.b.png"},
      // Names that begin as another's do, and meet none of them.
      {"Neighbours",
       budget,
       {"a", "a-tile", "a-palette", "a-map", "a-textures", "a-texture-palettes", "A", "tiles"},
       "",
       ""},
  };
}

// The names a header defines as the compiler sees them: its enumeration
// constants, its arrays and its include guard (not the flip macros, which
// every header defines alike).
std::set<std::string> DefinedNames(const std::string& header) {
  const auto identifier = [](const std::string& text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) {
      ++end;
    }
    const bool starts = end > at && std::isdigit(static_cast<unsigned char>(text[at])) == 0;
    return starts ? text.substr(at, end - at) : std::string();
  };
  std::set<std::string> names;
  std::size_t from = 0;
  while (from < header.size()) {
    const std::size_t next = header.find('\n', from);
    const std::string line =
        header.substr(from, next == std::string::npos ? std::string::npos : next - from);
    from = next == std::string::npos ? header.size() : next + 1;
    std::string name;
    if (line.rfind("  ", 0) == 0) {
      // "  NAME = ...": an enumeration constant.
      name = identifier(line, 2);
      if (line.compare(2 + name.size(), 3, " = ") != 0) {
        name.clear();
      }
    } else if (line.rfind("static const ", 0) == 0) {
      // "static const TYPE NAME[...": an array.
      const std::size_t type = line.find(' ', 13);
      name = type == std::string::npos ? std::string() : identifier(line, type + 1);
      if (type == std::string::npos || line.compare(type + 1 + name.size(), 1, "[") != 0) {
        name.clear();
      }
    } else if (line.rfind("#define TIMTEX_TILES_", 0) == 0) {
      // "#define TIMTEX_TILES_...": the include guard, alone on its line.
      name = identifier(line, 8);
      if (8 + name.size() != line.size()) {
        name.clear();
      }
    }
    if (!name.empty()) {
      names.insert(name);
    }
  }
  return names;
}

class HeaderNameClashTest : public NamesTest, public testing::WithParamInterface<NameCase> {};

// Inputs whose headers would define one name are a usage error, whatever
// the options; the rest define names apart and compile together. Each
// refusal is a real clash: the two headers, made in runs of their own,
// define a name in common.
TEST_P(HeaderNameClashTest, HeadersOfARunNeverDefineOneName) {
  if (std::string(TIMTEX_CC).empty()) {
    GTEST_SKIP() << "SKIPPED: no C compiler (Debian: gcc)";
  }
  const NameCase& c = GetParam();
  std::vector<std::string> args = c.options;
  std::set<std::string> inputs;
  for (const std::string& stem : c.stems) {
    Write(stem + ".png", TwoTiles());
    args.push_back(stem + ".png");
    inputs.insert(stem + ".png");
  }
  const RunResult result = Run(args);
  EXPECT_EQ(result.out, "");
  std::string program;
  const auto includes = [&program](const std::string& stem) {
    program += "#include \"" + stem + ".tiles.h\"\n";
  };
  if (c.first.empty()) {
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::set<std::string> all;
    for (const std::string& stem : c.stems) {
      includes(stem);
      const std::set<std::string> names = DefinedNames(Text(stem + ".tiles.h"));
      EXPECT_GE(names.size(), 10U) << stem;
      for (const std::string& name : names) {
        EXPECT_TRUE(all.insert(name).second) << name << " twice";
      }
    }
    program += "int main(void) { return 0; }\n";
    const RunResult built = Compile(program, Folder());
    EXPECT_EQ(built.status, 0) << built.err;
    return;
  }
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "timtex-tile: " + c.first + " and another input would define the same C " +
                            "names: '" + c.second + "'\n" + kUsage);
  EXPECT_EQ(Files(""), inputs);
  std::vector<std::set<std::string>> names;
  for (const std::string& file : {c.first, c.second}) {
    std::vector<std::string> one = c.options;
    one.erase(std::remove(one.begin(), one.end(), "--shared-palettes"), one.end());
    one.push_back(file);
    const RunResult alone = Run(one);
    ASSERT_EQ(alone.status, 0) << alone.err;
    names.push_back(DefinedNames(Text(file.substr(0, file.size() - 4) + ".tiles.h")));
  }
  std::vector<std::string> common;
  std::set_intersection(names[0].begin(), names[0].end(), names[1].begin(), names[1].end(),
                        std::back_inserter(common));
  EXPECT_FALSE(common.empty()) << "the headers of " << c.first << " and " << c.second
                               << " define no name in common";
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderNameClashTest, testing::ValuesIn(NameCases()),
                         [](const testing::TestParamInfo<NameCase>& param) {
                           return param.param.name;
                         });

// A stem with a ':' would be a URL to Tiled ("a-b:cd.tsj", of the scheme
// "a-b"), and the tileset would show no image: the map names its tileset,
// and the tileset its image, as "./NAME". Tiled's rendering of the map is
// then the preview; a name without a ':' stays as it is.
TEST_F(NamesTest, TiledFindsTheFilesOfAStemWithAColon) {
  if (std::string(TIMTEX_TMXRASTERIZER).empty()) {
    GTEST_SKIP() << "SKIPPED: Tiled's tmxrasterizer is not installed (Debian: tiled)";
  }
  const timtest::Layout layout =
      Compose({{Pattern(0xF100), Pattern(0xF822)}, {Pattern(0xF3A0), Pattern(0xF100)}});
  for (const std::string stem : {"a-b:cd", "plain"}) {
    Write(stem + ".png", PngOf(layout));
  }
  const RunResult result = Run({"-m", "--tiled", "--preview", "a-b:cd.png", "plain.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Manifest("a-b:cd.tmj")["tilesets"][0]["source"], "./a-b:cd.tsj");
  EXPECT_EQ(Manifest("a-b:cd.tsj")["image"], "./a-b:cd.tileset.png");
  EXPECT_EQ(Manifest("plain.tmj")["tilesets"][0]["source"], "plain.tsj");
  EXPECT_EQ(Manifest("plain.tsj")["image"], "plain.tileset.png");
  ASSERT_EQ(mkdir(Path("runtime").c_str(), 0700), 0);
  for (const std::string stem : {"a-b:cd", "plain"}) {
    const RunResult drawn =
        timtest::RunProgram("/usr/bin/env",
                            {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + Path("config"),
                             "XDG_RUNTIME_DIR=" + Path("runtime"), TIMTEX_TMXRASTERIZER,
                             "--no-smoothing", stem + ".tmj", stem + ".tiled.png"},
                            Folder());
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    std::size_t width = 0;
    std::size_t height = 0;
    Bytes rendered;
    ASSERT_TRUE(timtest::DecodePngRgba(Contents(stem + ".tiled.png"), width, height, rendered));
    std::size_t previewWidth = 0;
    std::size_t previewHeight = 0;
    Bytes preview;
    ASSERT_TRUE(timtest::DecodePngRgba(Contents(stem + ".preview.png"), previewWidth, previewHeight,
                                       preview));
    ASSERT_EQ(width, previewWidth) << stem;
    ASSERT_EQ(height, previewHeight) << stem;
    EXPECT_EQ(rendered, preview) << stem << ": Tiled does not draw the map as its tiles show";
  }
}

// With the bank, a map also goes into STEM.map (tile_set_test.cpp checks
// its bytes), named in the manifest; without a map there is none, and a
// rerun without one removes the old one.
TEST_F(NamesTest, TheMapFileGoesWithTheBanksMap) {
  Write("in.png", TwoTiles());
  RunResult result = Run({"-m", "--bank", "in.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Files(""), (std::set<std::string>{"in.png", "in.bank", "in.map", "in.tiles.json"}));
  EXPECT_EQ(Manifest("in.tiles.json")["map_file"], "in.map");
  EXPECT_EQ(Contents("in.map"), (Bytes{0, 0, 0, 0, 1, 0, 0, 0}));
  result = Run({"--bank", "in.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Files(""), (std::set<std::string>{"in.png", "in.bank", "in.tiles.json"}));
  EXPECT_FALSE(Manifest("in.tiles.json").contains("map_file"));
  result = Run({"-u", "in.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Files(""), (std::set<std::string>{"in.png", "in-0.tex", "in-1.tex", "in.tiles.json"}));
}

struct KindCase {
  std::string name;
  std::vector<std::string> options;
  std::vector<std::string> inputs;  // of "clut.tim", "two.png", "many.png"
  std::vector<std::string> kinds;   // the manifests' "palette", input after input
};

std::vector<KindCase> KindCases() {
  return {
      {"PerTileWithoutABudget", {}, {"two.png", "clut.tim"}, {"per-tile", "shared"}},
      {"BudgetOfTilesPalettes", {"--palettes", "2"}, {"two.png"}, {"budget"}},
      {"BudgetFittedToTiles", {"--palettes", "1"}, {"many.png"}, {"budget"}},
      {"ClutKeptUnderABudget", {"--palettes", "1"}, {"clut.tim"}, {"shared"}},
      {"ClutKeptUnderASharedBudget",
       {"--palettes", "3", "--shared-palettes"},
       {"clut.tim", "two.png"},
       {"shared", "budget"}},
      // One palette for a CLUT image and a tile of 256 colours: the CLUT's
      // tiles take the fitted palette, which is not the CLUT.
      {"ClutRefittedUnderASharedBudget",
       {"--palettes", "1", "--shared-palettes"},
       {"clut.tim", "many.png"},
       {"budget", "budget"}},
  };
}

class PaletteKindNameTest : public NamesTest, public testing::WithParamInterface<KindCase> {};

// The manifest's "palette" says what the textures' palettes are: the
// image's own, one of each tile's, or a budget's, listed in "palettes".
TEST_P(PaletteKindNameTest, SaysWhatTheTexturesPalettesAre) {
  const KindCase& c = GetParam();
  Write("clut.tim", timtest::Tim8(timtest::Greys(16), 16, 32, timtest::Repeat({1, 2, 3, 4}, 1024)));
  Write("two.png", TwoTiles());
  Write("many.png", PngOf(Compose({{timtest::Gradient(0xF000), Pattern(0xF100)}})));
  std::vector<std::string> args = c.options;
  args.insert(args.end(), c.inputs.begin(), c.inputs.end());
  const RunResult result = Run(args);
  ASSERT_EQ(result.status, 0) << result.err;
  for (std::size_t i = 0; i < c.inputs.size(); ++i) {
    const std::string stem = c.inputs[i].substr(0, c.inputs[i].find('.'));
    const Json manifest = Manifest(stem + ".tiles.json");
    EXPECT_EQ(manifest["palette"], c.kinds[i]) << stem;
    if (c.kinds[i] == "shared") {
      // Every texture's palette is the CLUT's first 16 colours.
      for (const Json& tile : manifest["tiles"]) {
        const Bytes texture = Contents(tile["file"].get<std::string>());
        for (std::size_t k = 0; k < 16; ++k) {
          EXPECT_EQ(texture[2 * k] | texture[2 * k + 1] << 8U,
                    timtest::TimArgb(timtest::Greys(16)[k]))
              << stem << " " << k;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PaletteKindNameTest, testing::ValuesIn(KindCases()),
                         [](const testing::TestParamInfo<KindCase>& param) {
                           return param.param.name;
                         });

struct OpaqueCase {
  std::string name;
  std::string input;  // its file name
  Bytes bytes;
  std::vector<std::string> options;    // before --palette pal.tex
  std::vector<std::uint16_t> colours;  // of pal.tex, the rest 0x0000
  std::size_t opaque = 0;              // the transparent pixels made opaque
  bool png = false;                    // pal.png instead, its PLTE the colours alone
};

// A 40 x 8 PNG whose pixels where (x + y) % 7 == 0 are clear, 46 of them.
Bytes PartlyClear() {
  std::vector<std::uint16_t> pixels;
  for (std::size_t y = 0; y < 8; ++y) {
    for (std::size_t x = 0; x < 40; ++x) {
      pixels.push_back((x + y) % 7 == 0 ? 0x0000 : static_cast<std::uint16_t>(0xF000 + x % 4));
    }
  }
  return timtest::Argb4444Png(40, 8, pixels);
}

// A 15-bit TIM of 2 x 2 pixels, one of them the colour word 0x0000.
Bytes FifteenBitWithBlack() {
  return timtest::Cat(
      {timtest::FileHeader(0x02),
       timtest::ImageBlock(2, 2, {0x00, 0x00, 0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C})});
}

std::vector<OpaqueCase> OpaqueCases() {
  const std::vector<std::uint16_t> opaque{0xF000, 0xF001, 0xF002, 0xF003, 0xFF00, 0xF0F0, 0xF00F};
  std::vector<std::uint16_t> clear = opaque;
  clear.push_back(0x0000);
  // A full palette: 0x0000 is no unused entry there.
  std::vector<std::uint16_t> full;
  for (std::uint16_t k = 0; k < 16; ++k) {
    full.push_back(static_cast<std::uint16_t>(0xF000U + k * 0x111U));
  }
  return {
      {"PngWithoutAClearColour", "in.png", PartlyClear(), {}, full, 46},
      {"PngWithAClearColour", "in.png", PartlyClear(), {}, clear, 0},
      // Entries past the palette's colours are 0x0000, clear.
      {"PngWithAShortPalette", "in.png", PartlyClear(), {}, opaque, 0},
      {"TimWithTransparent", "in.tim", FifteenBitWithBlack(), {"--transparent"}, full, 1},
      {"TimWithoutTransparent", "in.tim", FifteenBitWithBlack(), {}, full, 0},
      // A PNG of fewer colours gives the same palette as a texture of them.
      {"PngWithAShortPngPalette", "in.png", PartlyClear(), {}, opaque, 0, true},
      {"PngWithAFullPngPalette", "in.png", PartlyClear(), {}, full, 46, true},
  };
}

class OpaqueTest : public NamesTest, public testing::WithParamInterface<OpaqueCase> {};

// Transparent pixels whose nearest --palette colour is not transparent
// still convert, with a warning on standard error, with or without -v, and
// in the manifest.
TEST_P(OpaqueTest, TransparentPixelsMadeOpaqueAreWarnedOf) {
  const OpaqueCase& c = GetParam();
  Bytes palette(544, 0);
  timtest::PngImage png;
  png.width = 1;
  png.height = 1;
  png.colourType = SPNG_COLOR_TYPE_INDEXED;
  png.samples = {0};
  for (std::size_t k = 0; k < c.colours.size(); ++k) {
    palette[2 * k] = static_cast<std::uint8_t>(c.colours[k] & 0xFFU);
    palette[2 * k + 1] = static_cast<std::uint8_t>(c.colours[k] >> 8U);
    png.palette.push_back({static_cast<std::uint8_t>(((c.colours[k] >> 8U) & 0xFU) * 17),
                           static_cast<std::uint8_t>(((c.colours[k] >> 4U) & 0xFU) * 17),
                           static_cast<std::uint8_t>((c.colours[k] & 0xFU) * 17)});
  }
  const std::string file = c.png ? "pal.png" : "pal.tex";
  Write(file, c.png ? timtest::EncodeTestPng(png) : palette);
  Write(c.input, c.bytes);
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"--palette", file, c.input});
  const RunResult quiet = Run(args);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  const std::string warning = "--palette makes " + std::to_string(c.opaque) + " transparent pixel" +
                              (c.opaque == 1 ? "" : "s") + " opaque";
  const std::string line =
      c.opaque == 0 ? "" : "timtex-tile: " + c.input + ": warning: " + warning + "\n";
  EXPECT_EQ(quiet.err, line);
  const Json manifest = Manifest("in.tiles.json");
  if (c.opaque == 0) {
    EXPECT_FALSE(manifest.contains("warnings"));
  } else {
    EXPECT_EQ(manifest["warnings"], Json::array({warning}));
  }
  args.insert(args.begin(), "-v");
  const RunResult verbose = Run(args);
  EXPECT_EQ(verbose.status, 0);
  EXPECT_EQ(verbose.err.substr(0, line.size()), line);
  EXPECT_EQ(verbose.err.find("warning", line.size()), std::string::npos) << verbose.err;
}

INSTANTIATE_TEST_SUITE_P(Table, OpaqueTest, testing::ValuesIn(OpaqueCases()),
                         [](const testing::TestParamInfo<OpaqueCase>& param) {
                           return param.param.name;
                         });

// Under a shared budget no exact result can be had when any input has a
// tile of more than 16 colours: -v says so of each input with such a tile
// of its own, and names the first such input for the others, whose tiles
// have few colours.
TEST_F(NamesTest, ASharedBudgetNamesTheInputWhoseTileHasTooManyColours) {
  Write("few.png", TwoTiles());
  Write("many.png", PngOf(Compose({{timtest::Gradient(0xF000)}})));
  Write("also.png", TwoTiles());
  Write("more.png", PngOf(Compose({{timtest::Gradient(0xF800)}})));
  for (const std::string threads : {"1", "4"}) {
    const RunResult result = Run({"-v", "-j", threads, "--palettes", "2", "--shared-palettes",
                                  "few.png", "many.png", "also.png", "more.png"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string others =
        "2 palettes (no exact result: a tile of many.png has more than 16 "
        "colours), 2 quantized\n";
    const std::string own =
        "2 palettes (no exact result: a tile has more than 16 colours), 1 "
        "quantized\n";
    std::string wanted = "timtex-tile: few.png: 64 x 32, 2 tiles, " + others;
    wanted += "timtex-tile: many.png: 32 x 32, 1 tile, " + own;
    wanted += "timtex-tile: also.png: 64 x 32, 2 tiles, " + others;
    wanted += "timtex-tile: more.png: 32 x 32, 1 tile, " + own;
    EXPECT_EQ(result.err, wanted) << threads;
  }
}

}  // namespace
