// timtex-tile's tile sets run as a process: -u, -m, --bank, --header and
// --tiled. Each run is checked against a run of the same input without
// them (whose files tile_test.cpp checks against the pixels): which tiles
// share a texture is worked out here from the pixels and textures, every
// texture and map entry is compared, the image put back together from the
// set and its map is the preview, the header compiles as C and C++ and
// holds the bank's bytes, and Tiled reads the map and tileset.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "kept_manifests.h"
#include "temp_folder.h"
#include "tile_blocks.h"
#include "tile_inputs.h"
#include "tile_set_rebuild.h"
#include "tim_builder.h"

namespace {

using timtest::Block;
using timtest::Bytes;
using timtest::Compose;
using timtest::Flipped;
using timtest::Gradient;
using timtest::kMapFlipH;
using timtest::kMapFlipV;
using timtest::Layout;
using timtest::Pattern;
using timtest::RunResult;
using Json = nlohmann::ordered_json;

constexpr std::uint32_t kBoth = kMapFlipH | kMapFlipV;

Bytes PngOf(const Layout& layout) {
  return timtest::Argb4444Png(layout.width, layout.height, layout.pixels);
}

// A 4-bit TIM whose pixels are the layout's indices, with `clut`.
Bytes Tim4Of(const Layout& layout, const std::vector<std::uint16_t>& clut) {
  Bytes data;
  for (std::size_t i = 0; i < layout.pixels.size(); i += 2) {
    data.push_back(static_cast<std::uint8_t>(layout.pixels[i] | (layout.pixels[i + 1] << 4U)));
  }
  return timtest::Cat({timtest::FileHeader(0x08), timtest::ClutBlock(clut),
                       timtest::ImageBlock(static_cast<std::uint16_t>(layout.width / 4),
                                           static_cast<std::uint16_t>(layout.height), data)});
}

// Flips, duplicates, a quantized tile and its mirror image, and partial
// tiles at the right (16 wide) and bottom (8 tall) edges: flips that keep
// their padding where it is, and flips that would move it.
Layout FlipsLevel() {
  const Block a = Pattern(0xF100);
  const Block b = Pattern(0xF200);
  const Block c = Gradient(0xF800);
  const Block e = Pattern(0xF300, 16, 32);
  Block s = Pattern(0xF400, 32, 8);
  s.pixels[31] = s.pixels[0];  // the top row ends as it starts: a horizontal flip keeps the padding
  const Block corner = Pattern(0xF500, 16, 8);
  return Compose({
      {a, Flipped(a, kMapFlipH), b, a, e},
      {Flipped(a, kMapFlipV), Flipped(a, kBoth), Flipped(b, kMapFlipH), c, Flipped(e, kMapFlipV)},
      {b, c, Flipped(c, kMapFlipH), a, Flipped(e, kMapFlipH)},
      {s, Flipped(s, kMapFlipH), Flipped(s, kMapFlipV), s, corner},
  });
}

// A 4-bit CLUT image whose entries 5 and 6 are one colour: tiles that show
// the same through different indices, and flips by index.
Layout ClutLevel() {
  const Block p = Pattern(1, 32, 32, 3);  // indices 1, 4, 7, 10
  Block q = Pattern(5, 32, 32, 0);        // all index 5
  Block r = q;
  std::fill(r.pixels.begin(), r.pixels.end(), 6);  // index 6, the same colour
  q.pixels[40] = 2;
  r.pixels[40] = 2;
  return Compose(
      {{p, Flipped(p, kMapFlipH), q, r}, {r, Flipped(p, kBoth), q, Flipped(p, kMapFlipV)}});
}

std::vector<std::uint16_t> ClutWithTwins() {
  std::vector<std::uint16_t> clut = timtest::Greys(16);
  clut[6] = clut[5];
  return clut;
}

struct SetInput {
  std::string name;
  std::string file;  // its name
  Bytes bytes;
  bool shared = false;                // the image keeps its CLUT
  std::vector<std::uint16_t> pixels;  // indices when shared, else ARGB4444 colours
  std::size_t width = 0;
};

std::vector<SetInput> SetInputs() {
  const Layout flips = FlipsLevel();
  const Layout clut = ClutLevel();
  Layout one;
  one.width = 20;
  one.height = 10;
  for (std::size_t i = 0; i < 200; ++i) {
    one.pixels.push_back(static_cast<std::uint16_t>(0xF000 + i % 7));
  }
  return {
      {"FlipsPng", "flips.png", PngOf(flips), false, flips.pixels, flips.width},
      {"ClutTim", "clut.tim", Tim4Of(clut, ClutWithTwins()), true, clut.pixels, clut.width},
      {"OneTilePng", "one.png", PngOf(one), false, one.pixels, one.width},
  };
}

struct SetCase {
  std::string name;
  SetInput input;
  std::vector<std::string> options;
};

std::vector<SetCase> SetCases() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> options = {
      {"Unique", {"-u"}},
      {"Mirror", {"-m"}},
      {"MirrorBank", {"--mirror", "--bank"}},
      {"UniqueBank", {"--unique", "--bank"}},
      {"Bank", {"--bank"}},
      {"UniqueAndMirror", {"-u", "-m"}},
  };
  std::vector<SetCase> cases;
  for (const SetInput& input : SetInputs()) {
    for (const auto& [name, args] : options) {
      cases.push_back({input.name + name, input, args});
    }
  }
  return cases;
}

bool Has(const std::vector<std::string>& options, const std::string& a, const std::string& b) {
  return std::find(options.begin(), options.end(), a) != options.end() ||
         std::find(options.begin(), options.end(), b) != options.end();
}

// What texel `i` of a texture shows, as -m compares it: the index in an
// image that keeps its CLUT, else the colour.
std::uint16_t Look(const Bytes& texture, bool shared, std::size_t i) {
  const unsigned pair = texture[32 + i / 2];
  const unsigned k = i % 2 == 0 ? pair >> 4U : pair & 0x0FU;
  return shared ? static_cast<std::uint16_t>(k) : timtest::ShownColour(texture, i);
}

bool SameUnder(const Bytes& texture, std::uint32_t flips, const Bytes& tile, bool shared) {
  for (std::size_t i = 0; i < 1024; ++i) {
    if (Look(texture, shared, timtest::TexelUnder(flips, i % 32, i / 32)) !=
        Look(tile, shared, i)) {
      return false;
    }
  }
  return true;
}

// One tile of the input as the run without options wrote it.
struct BaseTile {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint16_t> pixels;  // inside the image
  Bytes texture;
};

class TileSetTest : public timtest::ManifestKeepingTest {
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

  // Runs timtex-tile on `input` into the folder `sub`, with `options`.
  void RunInto(const SetInput& input, const std::string& sub,
               const std::vector<std::string>& options) const {
    std::filesystem::create_directories(Path(sub));
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--preview", "-o", sub, input.file});
    const RunResult result = Run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(result.err, "");
    ASSERT_EQ(result.out, "");
  }

  // The tiles of a run without options in `sub`, row after row.
  std::vector<BaseTile> BaseTiles(const SetInput& input, const std::string& sub,
                                  const std::string& stem) const {
    const Json manifest = Json::parse(Text(sub + "/" + stem + ".tiles.json"));
    std::vector<BaseTile> tiles;
    for (const Json& entry : manifest["tiles"]) {
      BaseTile tile;
      tile.width = entry["width"].get<std::size_t>();
      tile.height = entry["height"].get<std::size_t>();
      const auto x0 = entry["x"].get<std::size_t>();
      const auto y0 = entry["y"].get<std::size_t>();
      for (std::size_t y = 0; y < tile.height; ++y) {
        for (std::size_t x = 0; x < tile.width; ++x) {
          tile.pixels.push_back(input.pixels[(y0 + y) * input.width + x0 + x]);
        }
      }
      tile.texture = Contents(sub + "/" + entry["file"].get<std::string>());
      tiles.push_back(tile);
    }
    return tiles;
  }
};

// A tile's pixels over all 1024 texels, the padding past the image's edge
// 0x0000 (or, of a shared palette, the index of its padding, which is the
// texture's own).
std::vector<std::uint32_t> PaddedPixels(const BaseTile& tile, bool shared) {
  std::vector<std::uint32_t> padded(1024, 0);
  for (std::size_t i = 0; i < 1024; ++i) {
    const std::size_t x = i % 32;
    const std::size_t y = i / 32;
    if (x < tile.width && y < tile.height) {
      padded[i] = tile.pixels[y * tile.width + x];
    } else if (shared) {
      const unsigned pair = tile.texture[32 + i / 2];
      padded[i] = i % 2 == 0 ? pair >> 4U : pair & 0x0FU;
    }
  }
  return padded;
}

// Whether a tile's texture shows nothing: every texel 0x0000.
bool ShowsNothing(const BaseTile& tile) {
  for (std::size_t i = 0; i < 1024; ++i) {
    if (timtest::ShownColour(tile.texture, i) != 0) {
      return false;
    }
  }
  return true;
}

// The map that -u or -m must give, worked out from the pixels (-u: the
// same pixels over all 1024 texels, the padding transparent, and the same
// texture) or from what the textures show (-m: as they are, or flipped
// horizontally, vertically or both, the earliest texture first), a tile
// that shows nothing no tile; `first` gets the tile where each texture
// first appears.
std::vector<std::uint32_t> ExpectedMap(const std::vector<BaseTile>& tiles, bool mirror, bool shared,
                                       std::vector<std::size_t>& first) {
  std::vector<std::uint32_t> map;
  first.clear();
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (ShowsNothing(tiles[i])) {
      map.push_back(timtest::kMapNoTile);
      continue;
    }
    bool found = false;
    for (std::size_t k = 0; k < first.size() && !found; ++k) {
      const BaseTile& known = tiles[first[k]];
      if (!mirror) {
        found = known.texture == tiles[i].texture &&
                PaddedPixels(known, shared) == PaddedPixels(tiles[i], shared);
        if (found) {
          map.push_back(static_cast<std::uint32_t>(k));
        }
        continue;
      }
      for (const std::uint32_t flips : {0U, kMapFlipH, kMapFlipV, kBoth}) {
        if (SameUnder(known.texture, flips, tiles[i].texture, shared)) {
          map.push_back(static_cast<std::uint32_t>(k) | flips);
          found = true;
          break;
        }
      }
    }
    if (!found) {
      map.push_back(static_cast<std::uint32_t>(first.size()));
      first.push_back(i);
    }
  }
  return map;
}

class TileSetCaseTest : public TileSetTest, public testing::WithParamInterface<SetCase> {};

TEST_P(TileSetCaseTest, TexturesAndMapAreTheTilesSharedOut) {
  const SetCase& c = GetParam();
  ASSERT_FALSE(c.input.bytes.empty());
  Write(c.input.file, c.input.bytes);
  const std::string stem = c.input.file.substr(0, c.input.file.find('.'));
  RunInto(c.input, "base", {});
  RunInto(c.input, "set", c.options);
  const bool mirror = Has(c.options, "-m", "--mirror");
  const bool shares = mirror || Has(c.options, "-u", "--unique");
  const bool bank = Has(c.options, "--bank", "--bank");
  const std::vector<BaseTile> tiles = BaseTiles(c.input, "base", stem);
  Json expected = Json::parse(Text("base/" + stem + ".tiles.json"));
  std::vector<std::size_t> first;
  std::vector<std::uint32_t> map;
  if (shares) {
    map = ExpectedMap(tiles, mirror, c.input.shared, first);
  } else {
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      first.push_back(i);
    }
  }

  // The manifest: the run's without options, with the set's textures in
  // place of the tiles, each named by its file or its offset in the bank.
  std::set<std::string> names{stem + ".tiles.json", stem + ".preview.png"};
  Json list = Json::array();
  Bytes wantedBank;
  for (std::size_t k = 0; k < first.size(); ++k) {
    Json entry;
    if (bank) {
      entry["offset"] = k * 544;
    } else {
      entry["file"] = shares ? stem + "-" + std::to_string(k) + ".tex"
                             : expected["tiles"][first[k]]["file"].get<std::string>();
      names.insert(entry["file"].get<std::string>());
      EXPECT_EQ(Contents("set/" + entry["file"].get<std::string>()), tiles[first[k]].texture) << k;
    }
    for (const auto& [key, value] : expected["tiles"][first[k]].items()) {
      if (key != "file") {
        entry[key] = value;
      }
    }
    list.push_back(entry);
    wantedBank.insert(wantedBank.end(), tiles[first[k]].texture.begin(),
                      tiles[first[k]].texture.end());
  }
  Json manifest;
  for (const auto& [key, value] : expected.items()) {
    if (key == "tiles") {
      if (bank) {
        manifest["bank"] = stem + ".bank";
      }
      manifest["tiles"] = list;
    } else if (key != "files") {
      manifest[key] = value;
    }
  }
  if (shares) {
    Json rows = Json::array();
    const auto columns = expected["columns"].get<std::size_t>();
    for (std::size_t r = 0; r < expected["rows"].get<std::size_t>(); ++r) {
      rows.push_back(Json(std::vector<std::uint32_t>(
          map.begin() + static_cast<std::ptrdiff_t>(r * columns),
          map.begin() + static_cast<std::ptrdiff_t>((r + 1) * columns))));
    }
    manifest["map"] = rows;
  }
  // With the bank, the map is in STEM.map too: 4 bytes an entry, low byte
  // first, row after row.
  if (shares && bank) {
    Bytes wantedMap;
    manifest["map_file"] = stem + ".map";
    names.insert(stem + ".map");
    for (const std::uint32_t entry : map) {
      for (unsigned shift = 0; shift < 32; shift += 8) {
        wantedMap.push_back(static_cast<std::uint8_t>(entry >> shift));
      }
    }
    EXPECT_EQ(Contents("set/" + stem + ".map"), wantedMap);
  }
  // Every file of the set: its textures or its bank, then the preview.
  manifest["files"] = Json::array();
  for (const Json& entry : list) {
    if (!bank) {
      manifest["files"].push_back(entry["file"]);
    }
  }
  if (bank) {
    manifest["files"].push_back(stem + ".bank");
    if (shares) {
      manifest["files"].push_back(stem + ".map");
    }
  }
  manifest["files"].push_back(stem + ".preview.png");
  EXPECT_EQ(Text("set/" + stem + ".tiles.json"), manifest.dump(2) + "\n");
  if (bank) {
    names.insert(stem + ".bank");
    EXPECT_EQ(Contents("set/" + stem + ".bank"), wantedBank);
  }
  EXPECT_EQ(Files("set"), names);

  // The preview is the same, and it is what the set and its map show.
  EXPECT_EQ(Contents("set/" + stem + ".preview.png"), Contents("base/" + stem + ".preview.png"));
  const Json written = Json::parse(Text("set/" + stem + ".tiles.json"));
  std::vector<Bytes> textures;
  std::string why;
  ASSERT_TRUE(timtest::ReadSetTextures(Path("set"), written, textures, why)) << why;
  std::size_t width = 0;
  std::size_t height = 0;
  Bytes preview;
  ASSERT_TRUE(
      timtest::DecodePngRgba(Contents("set/" + stem + ".preview.png"), width, height, preview));
  EXPECT_EQ(timtest::RebuildImage(written, textures), preview);

  // Every texel of every tile, padding included, is what its own texture
  // shows.
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const std::uint32_t entry = shares ? map[i] : static_cast<std::uint32_t>(i);
    const Bytes& texture = textures.at(entry & timtest::kMapIndex);
    EXPECT_TRUE(SameUnder(texture, entry & kBoth, tiles[i].texture, false)) << "tile " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, TileSetCaseTest, testing::ValuesIn(SetCases()),
                         [](const testing::TestParamInfo<SetCase>& param) {
                           return param.param.name;
                         });

// What the inputs above must come to, so that the table is seen to test
// what it means to: duplicates, each flip, the partial tiles that a flip
// does and does not reproduce, and indices told apart.
TEST_F(TileSetTest, TheInputsShareTheirTexturesAsMeant) {
  const std::vector<SetInput> inputs = SetInputs();
  for (const SetInput& input : {inputs[0], inputs[1]}) {
    Write(input.file, input.bytes);
    RunInto(input, "out", {"-m"});
  }
  const Json flips = Json::parse(Text("out/flips.tiles.json"));
  // Texture 0 is a, 1 is b, 2 is e.
  const std::uint32_t e = 2;
  ASSERT_EQ(flips["map"][0], Json::array({0U, kMapFlipH, 1U, 0U, e}));
  EXPECT_EQ(flips["map"][1][0], kMapFlipV);
  EXPECT_EQ(flips["map"][1][1], kBoth);
  EXPECT_EQ(flips["map"][1][2], 1 | kMapFlipH);
  EXPECT_EQ(flips["map"][1][4], e | kMapFlipV);       // the padding stays on the right
  EXPECT_EQ(flips["map"][2][1], flips["map"][1][3]);  // the quantized tile, twice
  EXPECT_EQ(flips["map"][2][4].get<std::uint32_t>() & timtest::kMapIndex,
            flips["map"][2][4].get<std::uint32_t>());  // flipped left to right, it would not be
  EXPECT_EQ(flips["map"][3][1], flips["map"][3][0].get<std::uint32_t>() | kMapFlipH);
  EXPECT_EQ(flips["map"][3][2].get<std::uint32_t>() & kBoth, 0U);  // the padding would move up
  EXPECT_EQ(flips["map"][3][3], flips["map"][3][0]);
  const Json clut = Json::parse(Text("out/clut.tiles.json"));
  EXPECT_EQ(clut["palette"], "shared");
  EXPECT_EQ(clut["map"], Json::array({Json::array({0U, kMapFlipH, 1U, 2U}),
                                      Json::array({2U, kBoth, 1U, kMapFlipV})}));
}

// A 1024 x 512 level of two distinct tiles is two textures and a map of
// 16 rows of 32.
TEST_F(TileSetTest, ALevelOfTwoDistinctTilesIsTwoTextures) {
  const Block grass = Pattern(0xF0A0);
  const Block stone = Pattern(0xF888);
  std::vector<std::vector<Block>> blocks(16, std::vector<Block>(32, grass));
  for (std::size_t r = 8; r < 16; ++r) {
    for (std::size_t c = 0; c < 32; ++c) {
      blocks[r][c] = (r + c) % 3 == 0 ? grass : stone;
    }
  }
  Write("level.png", PngOf(Compose(blocks)));
  const RunResult result = Run({"-u", "-v", "level.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err,
            "timtex-tile: level.png: 1024 x 512, 512 tiles, 2 textures, per-tile palette, 0 "
            "quantized\n");
  EXPECT_EQ(Files(""),
            (std::set<std::string>{"level.png", "level-0.tex", "level-1.tex", "level.tiles.json"}));
  const Json manifest = Json::parse(Text("level.tiles.json"));
  ASSERT_EQ(manifest["map"].size(), 16U);
  for (std::size_t r = 0; r < 16; ++r) {
    ASSERT_EQ(manifest["map"][r].size(), 32U);
    for (std::size_t c = 0; c < 32; ++c) {
      EXPECT_EQ(manifest["map"][r][c], r >= 8 && (r + c) % 3 != 0 ? 1 : 0) << r << "," << c;
    }
  }
}

TEST_F(TileSetTest, AFailedSetLeavesNothingAndNamesItsFirstFile) {
  Write("in.png", SetInputs()[0].bytes);
  const RunResult result = Run({"-m", "--bank", "--header", "--tiled", "-o", "nowhere", "in.png"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "timtex-tile: nowhere: No such file or directory\n");
  std::filesystem::create_directories(Path("full"));
  const RunResult written = Run({"-m", "--bank", "--header", "--tiled", "-o", "full", "in.png"});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(Files("full"),
            (std::set<std::string>{"in.bank", "in.map", "in.tiles.h", "in.tileset.png", "in.tsj",
                                   "in.tmj", "in.tiles.json"}));
}

// Stems that give one C identifier cannot be headers of one run.
TEST_F(TileSetTest, StemsThatGiveOneCNameAreAUsageErrorWithHeaders) {
  Write("a-b.png", SetInputs()[2].bytes);
  Write("a.b.png", SetInputs()[2].bytes);
  const RunResult result = Run({"--header", "a-b.png", "a.b.png"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
            "timtex-tile: a-b.png and another input would define the same C names: 'a.b.png'");
  EXPECT_EQ(Files(""), (std::set<std::string>{"a-b.png", "a.b.png"}));
  EXPECT_EQ(Run({"a-b.png", "a.b.png"}).status, 0);
}

// `text` with every `from` replaced by `to`.
std::string Substitute(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The header of each input, compiled as C99 and as C++ with every warning
// an error, in a program that includes it twice and writes out what it
// holds: the bank's bytes, the manifest's map and sizes.
class HeaderTest : public TileSetTest, public testing::WithParamInterface<std::string> {};

TEST_P(HeaderTest, CompilesAndHoldsTheBanksBytesAndTheMap) {
  const std::string compiler = GetParam() == "C" ? TIMTEX_CC : TIMTEX_CXX;
  if (compiler.empty()) {
    GTEST_SKIP() << "SKIPPED: no " << GetParam() << " compiler (Debian: gcc, g++)";
  }
  // Stems that are no C names as they are: a leading digit, a keyword,
  // non-ASCII, punctuation.
  const std::vector<SetInput> inputs = SetInputs();
  const std::vector<std::pair<std::string, std::string>> stems = {
      {"1-up", "tiles_1_up"}, {"int", "int"}, {"caf\xC3\xA9 level", "caf_level"}, {"clut", "clut"}};
  std::vector<std::string> args{"-m", "--bank", "--header"};
  std::string program = "#include <stdio.h>\n";
  for (std::size_t i = 0; i < stems.size(); ++i) {
    const SetInput& input = inputs[i == 3 ? 1 : i % 3 == 2 ? 2 : 0];
    const std::string file = stems[i].first + (input.shared ? ".tim" : ".png");
    Write(file, input.bytes);
    args.push_back(file);
    program += "#include \"" + stems[i].first + ".tiles.h\"\n#include \"" + stems[i].first +
               ".tiles.h\"\n";
  }
  program +=
      "static int Dump(const char* path, const uint8_t* textures, size_t count, size_t size,\n"
      "                const uint32_t* map, size_t cells, int width, int height, int rows,\n"
      "                int columns) {\n"
      "  size_t i;\n"
      "  FILE* out = fopen(path, \"wb\");\n"
      "  if (out == NULL || fwrite(textures, 1, count * size, out) != count * size) return 1;\n"
      "  fclose(out);\n"
      "  printf(\"%d %d %d %d %u %u\", width, height, rows, columns, (unsigned)count,\n"
      "         (unsigned)size);\n"
      "  for (i = 0; i < cells; ++i) printf(\" %lu\", (unsigned long)map[i]);\n"
      "  printf(\"\\n\");\n"
      "  return 0;\n"
      "}\n"
      "int main(void) {\n"
      "  int failed = 0;\n";
  // Each header's arrays written out, its sizes and macros checked.
  const std::string uses =
      "  failed |= sizeof ID_textures != (size_t)ID_texture_count * ID_texture_bytes ||\n"
      "            ID_tile_size != 32;\n"
      "  failed |= Dump(\"STEM.textures\", &ID_textures[0][0], ID_texture_count,\n"
      "                 ID_texture_bytes, &ID_map[0][0], (size_t)ID_rows * ID_columns, ID_width,\n"
      "                 ID_height, ID_rows, ID_columns);\n"
      "  failed |= TIMTEX_MAP_TEXTURE(ID_map[0][0] | TIMTEX_FLIP_HORIZONTAL |\n"
      "                               TIMTEX_FLIP_VERTICAL) != ID_map[0][0];\n";
  for (const auto& [stem, id] : stems) {
    program += Substitute(Substitute(uses, "STEM", stem), "ID", id);
  }
  program += "  return failed;\n}\n";
  const RunResult tiled = Run(args);
  ASSERT_EQ(tiled.status, 0) << tiled.err;
  const std::string source = GetParam() == "C" ? "main.c" : "main.cpp";
  Write(source, Bytes(program.begin(), program.end()));
  std::vector<std::string> flags = {"-Wall", "-Wextra", "-pedantic", "-Werror",
                                    "-o",    "main",    source};
  flags.insert(flags.begin(), GetParam() == "C" ? "-std=c99" : "-std=c++11");
  const RunResult built = timtest::RunProgram(compiler, flags, Folder());
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err, "");
  const RunResult ran = timtest::RunProgram(Path("main"), {}, Folder());
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::istringstream lines(ran.out);
  for (const auto& [stem, id] : stems) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << stem;
    const Json manifest = Json::parse(Text(stem + ".tiles.json"));
    std::string wanted = std::to_string(manifest["width"].get<int>()) + " " +
                         std::to_string(manifest["height"].get<int>()) + " " +
                         std::to_string(manifest["rows"].get<int>()) + " " +
                         std::to_string(manifest["columns"].get<int>()) + " " +
                         std::to_string(manifest["tiles"].size()) + " 544";
    for (const Json& row : manifest["map"]) {
      for (const Json& entry : row) {
        wanted += " " + std::to_string(entry.get<std::uint32_t>());
      }
    }
    EXPECT_EQ(line, wanted) << stem;
    EXPECT_EQ(Contents(stem + ".textures"), Contents(stem + ".bank")) << stem;
    const std::string header = Text(stem + ".tiles.h");
    EXPECT_NE(header.find("#ifndef TIMTEX_TILES_" + id + "_H\n"), std::string::npos) << stem;
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, HeaderTest, testing::Values("C", "Cxx"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return param.param;
                         });

// Tiled opens the map and the tileset: its CSV export of the map is the
// manifest's map, flip bits included, it exports the tileset, the tileset
// image is the textures as they show, and Tiled's own rendering of the map
// is every tile as its texture shows it.
TEST_F(TileSetTest, TiledReadsTheMapAndTheTileset) {
  if (std::string(TIMTEX_TILED).empty()) {
    GTEST_SKIP() << "SKIPPED: Tiled is not installed (Debian: tiled)";
  }
  const std::vector<SetInput> inputs = SetInputs();
  for (const SetInput& input : inputs) {
    Write(input.file, input.bytes);
  }
  const RunResult result = Run({"-m", "--tiled", "--preview", "flips.png", "clut.tim", "one.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(mkdir(Path("runtime").c_str(), 0700), 0);
  const auto tiled = [this](const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"QT_QPA_PLATFORM=offscreen",
                                    "XDG_CONFIG_HOME=" + Path("config"),
                                    "XDG_RUNTIME_DIR=" + Path("runtime"), program};
    all.insert(all.end(), args.begin(), args.end());
    return timtest::RunProgram("/usr/bin/env", all, Folder());
  };
  for (const std::string stem : {"flips", "clut", "one"}) {
    const Json manifest = Json::parse(Text(stem + ".tiles.json"));
    const RunResult csv =
        tiled(TIMTEX_TILED, {"--export-map", "csv", stem + ".tmj", stem + ".csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::istringstream lines(Text(stem + ".csv"));
    std::string line;
    std::size_t r = 0;
    for (; std::getline(lines, line); ++r) {
      ASSERT_LT(r, manifest["map"].size()) << stem;
      std::istringstream cells(line);
      std::string cell;
      std::size_t c = 0;
      for (; std::getline(cells, cell, ','); ++c) {
        // Tiled writes the tile and its flip bits as a signed 32-bit number.
        const auto value = static_cast<std::uint32_t>(std::stoll(cell) & 0xFFFFFFFFLL);
        EXPECT_EQ(value, manifest["map"][r][c].get<std::uint32_t>())
            << stem << " " << r << "," << c;
      }
      EXPECT_EQ(c, manifest["columns"].get<std::size_t>()) << stem;
    }
    EXPECT_EQ(r, manifest["rows"].get<std::size_t>()) << stem;

    const RunResult tileset =
        tiled(TIMTEX_TILED, {"--export-tileset", "json", stem + ".tsj", stem + ".export.tsj"});
    ASSERT_EQ(tileset.status, 0) << tileset.err;
    const Json exported = Json::parse(Text(stem + ".export.tsj"));
    EXPECT_EQ(exported["tilecount"], manifest["tiles"].size()) << stem;
    EXPECT_EQ(exported["image"], stem + ".tileset.png") << stem;

    // The tileset image: texture k at column k % 16, row k / 16.
    std::vector<Bytes> textures;
    std::string why;
    ASSERT_TRUE(timtest::ReadSetTextures(Folder(), manifest, textures, why)) << why;
    std::size_t width = 0;
    std::size_t height = 0;
    Bytes image;
    ASSERT_TRUE(timtest::DecodePngRgba(Contents(stem + ".tileset.png"), width, height, image));
    const std::size_t columns = std::min<std::size_t>(16, textures.size());
    ASSERT_EQ(width, columns * 32);
    ASSERT_EQ(height, (textures.size() + columns - 1) / columns * 32);
    for (std::size_t k = 0; k < textures.size(); ++k) {
      for (std::size_t i = 0; i < 1024; ++i) {
        const std::uint16_t colour = timtest::ShownColour(textures[k], i);
        const std::size_t x = k % columns * 32 + i % 32;
        const std::size_t y = k / columns * 32 + i / 32;
        const std::uint8_t* p = &image[(y * width + x) * 4];
        ASSERT_EQ(p[0], ((colour >> 8U) & 0xFU) * 17) << stem << " " << k << " " << i;
        ASSERT_EQ(p[3], (colour >> 12U) * 17) << stem << " " << k << " " << i;
      }
    }

    // Tiled's rendering of the whole map, cut to the image, is the preview.
    if (!std::string(TIMTEX_TMXRASTERIZER).empty()) {
      const RunResult drawn =
          tiled(TIMTEX_TMXRASTERIZER, {"--no-smoothing", stem + ".tmj", stem + ".tiled.png"});
      ASSERT_EQ(drawn.status, 0) << drawn.err;
      Bytes rendered;
      ASSERT_TRUE(timtest::DecodePngRgba(Contents(stem + ".tiled.png"), width, height, rendered));
      ASSERT_EQ(width, manifest["columns"].get<std::size_t>() * 32) << stem;
      Bytes preview;
      std::size_t previewWidth = 0;
      std::size_t previewHeight = 0;
      ASSERT_TRUE(timtest::DecodePngRgba(Contents(stem + ".preview.png"), previewWidth,
                                         previewHeight, preview));
      for (std::size_t y = 0; y < previewHeight; ++y) {
        for (std::size_t x = 0; x < previewWidth; ++x) {
          for (std::size_t k = 0; k < 4; ++k) {
            // Qt draws a clear pixel as 0, 0, 0, 0.
            const std::uint8_t* p = &preview[(y * previewWidth + x) * 4];
            const std::uint8_t want = p[3] == 0 ? 0 : p[k];
            ASSERT_EQ(rendered[(y * width + x) * 4 + k], want) << stem << " " << x << "," << y;
          }
        }
      }
    }
  }
}

}  // namespace
