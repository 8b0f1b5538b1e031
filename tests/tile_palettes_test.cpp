// timtex-tile's palette budget run as a process: --palettes N alone, with
// the tile-set options, and --shared-palettes over several inputs. Every
// run's textures are checked against the source pixels: at most N distinct
// palette sections, the manifest's list of palettes and each texture's
// index into it, transparent pixels still 0x0000, the tiles marked exact
// exactly when they are; and the bytes against a run without a budget
// where the budget keeps today's result.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "kept_manifests.h"
#include "tile_blocks.h"
#include "tile_inputs.h"
#include "tim_builder.h"

namespace {

using timtest::Block;
using timtest::Bytes;
using timtest::Compose;
using timtest::Layout;
using timtest::RunResult;
using Json = nlohmann::ordered_json;
using Palette = std::array<std::uint16_t, 16>;

constexpr std::size_t kTextureBytes = 544;

Palette PaletteOf(const Bytes& texture) {
  Palette palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    palette[i] = static_cast<std::uint16_t>(texture[2 * i] | (texture[2 * i + 1] << 8U));
  }
  return palette;
}

// The colour texel (x, y) of a texture shows.
std::uint16_t Shown(const Bytes& texture, std::size_t x, std::size_t y) {
  const std::size_t i = y * 32 + x;
  const unsigned pair = texture[32 + i / 2];
  return PaletteOf(texture)[i % 2 == 0 ? pair >> 4U : pair & 0x0FU];
}

// A block of the colours `colours`, each pixel one of them in a pattern
// that uses them all.
Block Of(const std::vector<std::uint16_t>& colours) {
  Block block;
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 32; ++x) {
      block.pixels.push_back(colours[(x / 4 + y / 8 * 3) % colours.size()]);
    }
  }
  return block;
}

// Eight tiles of five colours each, no two with the same exact palette:
// the left four from one group of 16 colours (0x0000 among them), the right
// four from another. Two palettes hold every tile exactly; one cannot.
Layout TwoGroups() {
  std::vector<std::uint16_t> first{0x0000};
  std::vector<std::uint16_t> second;
  for (std::uint16_t i = 0; i < 15; ++i) {
    first.push_back(static_cast<std::uint16_t>(0xF100 + i * 0x11));
  }
  for (std::uint16_t i = 0; i < 16; ++i) {
    second.push_back(static_cast<std::uint16_t>(0xF00F + (i << 4U) + (i << 8U)));
  }
  std::vector<std::vector<Block>> rows(2);
  for (std::size_t k = 0; k < 8; ++k) {
    const std::vector<std::uint16_t>& group = k % 4 < 2 ? first : second;
    std::vector<std::uint16_t> colours;
    for (std::size_t j = 0; j < 5; ++j) {
      colours.push_back(group[(k * 3 + j * 3) % 16]);
    }
    rows[k / 4].push_back(Of(colours));
  }
  return Compose(rows);
}

// Six tiles of 256 colours each, which no budget keeps exact, with
// transparent holes in three of them, each beside a band of nearly
// transparent colours that would draw an entry of 0x0000 towards them.
Layout Gradients() {
  std::vector<std::vector<Block>> rows(2);
  for (std::size_t k = 0; k < 6; ++k) {
    Block block = timtest::Gradient(static_cast<std::uint16_t>(0xF000 + (k << 8U)));
    if (k % 2 == 0) {
      for (std::size_t y = 4 + k; y < 16 + k; ++y) {
        for (std::size_t x = 8; x < 28; ++x) {
          block.pixels[y * 32 + x] = y < 6 + k ? 0x0000 : 0x1000;
        }
      }
    }
    rows[k / 3].push_back(block);
  }
  return Compose(rows);
}

Bytes PngOf(const Layout& layout) {
  return timtest::Argb4444Png(layout.width, layout.height, layout.pixels);
}

class PaletteTest : public timtest::ManifestKeepingTest {
 protected:
  RunResult Run(const std::vector<std::string>& args) const {
    return timtest::RunProgram(TIMTEX_TILE_EXE, args, Folder());
  }

  // Runs timtex-tile with `args` into the new folder `sub`; fails the test
  // unless it succeeds silently.
  void RunInto(const std::string& sub, std::vector<std::string> args) const {
    std::filesystem::create_directories(Path(sub));
    args.insert(args.begin(), {"-o", sub});
    const RunResult result = Run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }

  Json Manifest(const std::string& sub, const std::string& stem) const {
    return Json::parse(Text(sub + "/" + stem + ".tiles.json"));
  }

  // Every file of `sub` but the manifests, by name.
  std::map<std::string, Bytes> Textures(const std::string& sub) const {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(Path(sub))) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".tex") {
        std::string path = sub;
        path += '/';
        path += name;
        files[name] = Contents(path);
      }
    }
    return files;
  }

  // Checks the textures of a run without -u (texture k is tile k) against
  // `layout` and the budget, and returns the palettes listed. The palettes
  // of an input's own budget are those it uses, in order of first use; a
  // run's shared ones hold those of each input.
  std::vector<Palette> CheckBudget(const std::string& sub, const std::string& stem,
                                   const Layout& layout, std::size_t budget,
                                   bool own = true) const {
    const Json manifest = Manifest(sub, stem);
    std::vector<Palette> listed;
    for (const Json& palette : manifest["palettes"]) {
      listed.push_back(palette.get<Palette>());
    }
    EXPECT_LE(listed.size(), budget);
    std::vector<Palette> used;
    for (const Json& entry : manifest["tiles"]) {
      const Bytes texture = Contents(sub + "/" + entry["file"].get<std::string>());
      const Palette palette = PaletteOf(texture);
      if (std::find(used.begin(), used.end(), palette) == used.end()) {
        used.push_back(palette);
      }
      const auto index = entry["palette"].get<std::size_t>();
      EXPECT_LT(index, listed.size());
      EXPECT_EQ(palette, listed.at(index));
      bool exact = true;
      const auto x0 = entry["x"].get<std::size_t>();
      const auto y0 = entry["y"].get<std::size_t>();
      for (std::size_t y = 0; y < entry["height"].get<std::size_t>(); ++y) {
        for (std::size_t x = 0; x < entry["width"].get<std::size_t>(); ++x) {
          const std::uint16_t source = layout.pixels[(y0 + y) * layout.width + x0 + x];
          const std::uint16_t shown = Shown(texture, x, y);
          exact = exact && shown == source;
          if (source == 0x0000) {
            EXPECT_EQ(shown, 0x0000) << "a transparent pixel at " << x0 + x << ", " << y0 + y;
          }
        }
      }
      EXPECT_EQ(entry["exact"].get<bool>(), exact) << entry.dump();
    }
    if (own) {
      EXPECT_EQ(used, listed) << "the palettes listed are those used, in order of first use";
    }
    return listed;
  }
};

TEST_F(PaletteTest, TilesStayExactWhenTheirColoursPackIntoTheBudget) {
  const Layout layout = TwoGroups();
  Write("two.png", PngOf(layout));
  std::filesystem::create_directories(Path("two"));
  const RunResult result = Run({"-v", "--palettes", "2", "-o", "two", "two.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err,
            "timtex-tile: two.png: 128 x 64, 8 tiles, 2 palettes (an exact result needs 2), 0 "
            "quantized\n");
  EXPECT_EQ(CheckBudget("two", "two", layout, 2).size(), 2U);
  const Json manifest = Manifest("two", "two");
  for (const Json& entry : manifest["tiles"]) {
    EXPECT_TRUE(entry["exact"].get<bool>()) << entry.dump();
  }
  // One palette cannot hold 31 colours: the tiles share a fitted one, the
  // transparent pixels still transparent.
  const RunResult one = Run({"-v", "--palettes", "1", "-o", "two", "two.png"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.err.find("1 palette (an exact result needs 2)"), std::string::npos) << one.err;
  EXPECT_EQ(CheckBudget("two", "two", layout, 1).size(), 1U);
}

// A budget of 1, 2, 3 and 5 palettes on tiles that none keeps exact.
class BudgetTest : public PaletteTest, public testing::WithParamInterface<std::size_t> {};

TEST_P(BudgetTest, KeepsToItsPalettesAndItsTransparency) {
  const Layout layout = Gradients();
  Write("g.png", PngOf(layout));
  const std::string n = std::to_string(GetParam());
  RunInto("one", {"-j", "1", "--palettes", n, "g.png"});
  RunInto("four", {"-j", "4", "--palettes", n, "g.png"});
  RunInto("dither", {"--dither", "--palettes", n, "g.png"});
  CheckBudget("one", "g", layout, GetParam());
  CheckBudget("dither", "g", layout, GetParam());
  EXPECT_EQ(Textures("one"), Textures("four"));
  EXPECT_EQ(Text("one/g.tiles.json"), Text("four/g.tiles.json"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BudgetTest, testing::Values(1U, 2U, 3U, 5U));

// Where today's result fits the budget it is kept, byte for byte: as many
// palettes as tiles, an image's own CLUT, tiles whose exact palettes are
// few enough.
TEST_F(PaletteTest, KeepsTodaysTexturesWhereTheyFit) {
  const Layout gradients = Gradients();
  Write("g.png", PngOf(gradients));
  Block a = timtest::Pattern(0xF100);
  const Layout exact = Compose({{a, a, timtest::Pattern(0xF200)}});
  Write("e.png", PngOf(exact));
  Layout indices = Compose({{timtest::Pattern(1), timtest::Pattern(5)}});
  Bytes data;
  for (std::size_t i = 0; i < indices.pixels.size(); i += 2) {
    data.push_back(static_cast<std::uint8_t>(indices.pixels[i] | (indices.pixels[i + 1] << 4U)));
  }
  std::vector<std::uint16_t> clut;
  for (std::uint16_t i = 0; i < 16; ++i) {
    clut.push_back(static_cast<std::uint16_t>(0x8000 | (i * 0x0842U)));
  }
  Write("c.tim", timtest::Cat({timtest::FileHeader(0x08), timtest::ClutBlock(clut),
                               timtest::ImageBlock(16, 32, data)}));
  RunInto("today", {"g.png", "e.png", "c.tim"});
  RunInto("six", {"--palettes", "6", "g.png"});
  RunInto("most", {"--palettes", "256", "g.png"});
  RunInto("two", {"--palettes", "2", "e.png"});
  RunInto("one", {"--palettes", "1", "c.tim"});
  std::map<std::string, Bytes> budgets;
  for (const std::string sub : {"six", "two", "one"}) {
    const std::map<std::string, Bytes> files = Textures(sub);
    budgets.insert(files.begin(), files.end());
  }
  EXPECT_EQ(budgets, Textures("today"));
  EXPECT_EQ(Textures("most"), Textures("six"));
  EXPECT_EQ(CheckBudget("six", "g", gradients, 6).size(), 6U);
  EXPECT_EQ(CheckBudget("two", "e", exact, 2).size(), 2U);
  EXPECT_EQ(Manifest("one", "c")["palettes"].size(), 1U);
}

// With -m, --bank and --header: the bank is the textures, then the
// palettes; the manifest says where they start; the header holds them
// and each texture's palette.
TEST_F(PaletteTest, TheBankAndTheHeaderCarryThePalettes) {
  const Layout g = Gradients();
  const Layout t = TwoGroups();
  // The gradients twice over, and the exact tiles once: -m shares the
  // repeated tiles.
  Layout both;
  both.width = 128;
  both.height = 128;
  for (std::size_t y = 0; y < 128; ++y) {
    for (std::size_t x = 0; x < 128; ++x) {
      both.pixels.push_back(y < 64 ? t.pixels[y * 128 + x] : g.pixels[(y - 64) * 96 + x % 96]);
    }
  }
  Write("lvl.png", PngOf(both));
  RunInto("set", {"-m", "--bank", "--header", "--tiled", "--palettes", "3", "lvl.png"});
  const Json manifest = Manifest("set", "lvl");
  const Bytes bank = Contents("set/lvl.bank");
  const std::size_t textures = manifest["tiles"].size();
  EXPECT_LT(textures, 32U);
  ASSERT_LE(manifest["palettes"].size(), 3U);
  EXPECT_EQ(manifest["palette_offset"].get<std::size_t>(), textures * kTextureBytes);
  ASSERT_EQ(bank.size(), textures * kTextureBytes + manifest["palettes"].size() * 32);
  std::string dump;
  for (std::size_t p = 0; p < manifest["palettes"].size(); ++p) {
    const Bytes section(
        bank.begin() + static_cast<std::ptrdiff_t>(textures * kTextureBytes + p * 32),
        bank.begin() + static_cast<std::ptrdiff_t>(textures * kTextureBytes + p * 32 + 32));
    EXPECT_EQ(PaletteOf(section), manifest["palettes"][p].get<Palette>()) << p;
    for (const std::uint16_t c : manifest["palettes"][p].get<Palette>()) {
      dump += std::to_string(c) + " ";
    }
  }
  for (std::size_t k = 0; k < textures; ++k) {
    const Bytes texture(bank.begin() + static_cast<std::ptrdiff_t>(k * kTextureBytes),
                        bank.begin() + static_cast<std::ptrdiff_t>((k + 1) * kTextureBytes));
    const auto index = manifest["tiles"][k]["palette"].get<std::size_t>();
    EXPECT_EQ(PaletteOf(texture), manifest["palettes"][index].get<Palette>()) << k;
    dump += std::to_string(index) + " ";
  }
  const std::string compiler = TIMTEX_CC;
  if (compiler.empty()) {
    GTEST_SKIP() << "SKIPPED: no C compiler (Debian: gcc)";
  }
  const std::string program =
      "#include <stdio.h>\n#include \"lvl.tiles.h\"\n"
      "int main(void) {\n"
      "  size_t i, j;\n"
      "  for (i = 0; i < lvl_palette_count; ++i)\n"
      "    for (j = 0; j < 16; ++j) printf(\"%u \", (unsigned)lvl_palettes[i][j]);\n"
      "  for (i = 0; i < lvl_texture_count; ++i) printf(\"%u \", "
      "(unsigned)lvl_texture_palettes[i]);\n"
      "  return 0;\n"
      "}\n";
  Write("set/dump.c", Bytes(program.begin(), program.end()));
  const RunResult built = timtest::RunProgram(
      compiler, {"-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror", "-o", "dump", "dump.c"},
      Path("set"));
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(timtest::RunProgram(Path("set/dump"), {}, Path("set")).out, dump);
}

// --shared-palettes: one set for every input of the run, named whole by
// each manifest; an input that fails is reported and the others written.
TEST_F(PaletteTest, SharedPalettesServeEveryInputOfTheRun) {
  const Layout t = TwoGroups();
  const Layout g = Gradients();
  Write("t.png", PngOf(t));
  Write("g.png", PngOf(g));
  Write("bad.png", Bytes{0x89, 'P', 'N', 'G'});
  std::filesystem::create_directories(Path("one"));
  const RunResult result = Run({"-j", "1", "--palettes", "3", "--shared-palettes", "-o", "one",
                                "t.png", "bad.png", "g.png"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.find("timtex-tile: bad.png: "), 0U) << result.err;
  RunInto("four", {"-j", "4", "--palettes", "3", "--shared-palettes", "t.png", "g.png"});
  CheckBudget("one", "t", t, 3, false);
  CheckBudget("one", "g", g, 3, false);
  EXPECT_EQ(Manifest("one", "t")["palettes"], Manifest("one", "g")["palettes"]);
  std::set<Palette> used;
  for (const auto& file : Textures("one")) {
    used.insert(PaletteOf(file.second));
  }
  EXPECT_LE(used.size(), 3U);
  EXPECT_EQ(used.size(), Manifest("one", "t")["palettes"].size());
  EXPECT_EQ(Textures("one"), Textures("four"));
  EXPECT_EQ(Text("one/g.tiles.json"), Text("four/g.tiles.json"));
}

}  // namespace
