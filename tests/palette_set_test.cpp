// The choice of a palette budget's palettes (palettes/palette_set.h) on
// tiles built here: exact when the colours pack, a larger budget never
// worse, transparent pixels kept, the same palettes every time, given up
// when a stop signal has arrived.
#include "palettes/palette_set.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <set>
#include <vector>

#include "common/process.h"
#include "quantize/quantize.h"

namespace {

// A tile's pixels, 32 x 32.
using Pixels = std::vector<std::uint16_t>;

std::vector<TileBlock> Blocks(const std::vector<Pixels>& tiles) {
  std::vector<TileBlock> blocks;
  blocks.reserve(tiles.size());
  for (const Pixels& tile : tiles) {
    blocks.push_back(TileBlock{tile.data(), 32, 32, 32});
  }
  return blocks;
}

// Tiles of smooth colour fields, each of a few hundred colours, some with
// a transparent corner.
std::vector<Pixels> Fields(std::size_t count) {
  std::vector<Pixels> tiles;
  std::uint32_t seed = 12345;
  for (std::size_t t = 0; t < count; ++t) {
    Pixels tile;
    const unsigned r0 = (t * 5) % 16;
    const unsigned g0 = (t * 11) % 16;
    for (unsigned y = 0; y < 32; ++y) {
      for (unsigned x = 0; x < 32; ++x) {
        seed = seed * 1103515245U + 12345U;
        const unsigned grain = (seed >> 16) % 2;
        if (t % 3 == 0 && x < 6 && y < 6) {
          tile.push_back(0x0000);
          continue;
        }
        const unsigned r = (r0 + x / 4 + grain) % 16;
        const unsigned g = (g0 + y / 4) % 16;
        const unsigned b = (x + y) / 4 % 16;
        tile.push_back(static_cast<std::uint16_t>(0xF000 | (r << 8) | (g << 4) | b));
      }
    }
    tiles.push_back(tile);
  }
  return tiles;
}

// The squared error of every tile through its palette, nearest entries.
std::int64_t Error(const std::vector<Pixels>& tiles, const PaletteChoice& choice) {
  std::int64_t total = 0;
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const std::size_t p = choice.tilePalette[t];
    std::vector<std::uint8_t> indices(1024);
    MapToPalette(tiles[t].data(), 32, 32, 32, choice.palettes[p], choice.used[p],
                 choice.keepsTransparent[p], false, indices.data());
    for (std::size_t i = 0; i < 1024; ++i) {
      const std::uint16_t a = tiles[t][i];
      const std::uint16_t b = choice.palettes[p][indices[i]];
      for (const unsigned shift : {0U, 4U, 8U, 12U}) {
        const int d = static_cast<int>((a >> shift) & 0xFU) - static_cast<int>((b >> shift) & 0xFU);
        total += static_cast<std::int64_t>(d) * d;
      }
    }
  }
  return total;
}

TEST(PaletteSetTest, ALargerBudgetNeverServesTheTilesWorse) {
  const std::vector<Pixels> tiles = Fields(24);
  std::int64_t previous = -1;
  for (const std::size_t budget : {1U, 2U, 4U, 8U, 16U, 32U}) {
    PaletteChoice choice;
    ASSERT_FALSE(Failed(ChoosePalettes(Blocks(tiles), budget, 1, choice)));
    ASSERT_EQ(choice.tilePalette.size(), tiles.size());
    EXPECT_LE(choice.palettes.size(), budget);
    EXPECT_EQ(choice.exactPalettes, 0U);
    std::set<std::size_t> used(choice.tilePalette.begin(), choice.tilePalette.end());
    EXPECT_EQ(used.size(), choice.palettes.size()) << "every palette serves a tile";
    const std::int64_t error = Error(tiles, choice);
    if (previous >= 0) {
      EXPECT_LE(error, previous) << budget << " palettes";
    }
    previous = error;
    PaletteChoice again;  // on four threads
    ASSERT_FALSE(Failed(ChoosePalettes(Blocks(tiles), budget, 4, again)));
    EXPECT_EQ(again.palettes, choice.palettes);
    EXPECT_EQ(again.tilePalette, choice.tilePalette);
  }
  EXPECT_GT(previous, 0);
}

TEST(PaletteSetTest, TransparentPixelsKeepAnEntryOfTheirOwn) {
  const std::vector<Pixels> tiles = Fields(12);
  for (const std::size_t budget : {1U, 3U}) {
    PaletteChoice choice;
    ASSERT_FALSE(Failed(ChoosePalettes(Blocks(tiles), budget, 1, choice)));
    for (std::size_t t = 0; t < tiles.size(); ++t) {
      const std::size_t p = choice.tilePalette[t];
      if (tiles[t][0] == 0x0000) {
        ASSERT_TRUE(choice.keepsTransparent[p]) << t;
        EXPECT_EQ(choice.palettes[p][0], 0x0000);
        std::vector<std::uint8_t> indices(1024);
        MapToPalette(tiles[t].data(), 32, 32, 32, choice.palettes[p], choice.used[p], true, true,
                     indices.data());
        EXPECT_EQ(indices[0], 0U);
      }
    }
  }
}

// Eight tiles of four colours, from two groups of sixteen: two palettes
// keep every tile exact.
std::vector<Pixels> TwoGroups() {
  std::vector<Pixels> tiles;
  for (std::size_t t = 0; t < 8; ++t) {
    Pixels tile;
    const std::uint16_t base = t % 2 == 0 ? 0xF100 : 0xF800;
    for (std::size_t i = 0; i < 1024; ++i) {
      tile.push_back(static_cast<std::uint16_t>(base + (t * 2 + i % 4) % 16));
    }
    tiles.push_back(tile);
  }
  return tiles;
}

TEST(PaletteSetTest, TilesWhoseColoursPackStayExact) {
  const std::vector<Pixels> tiles = TwoGroups();
  PaletteChoice choice;
  ASSERT_FALSE(Failed(ChoosePalettes(Blocks(tiles), 2, 1, choice)));
  EXPECT_TRUE(choice.exact);
  EXPECT_EQ(choice.exactPalettes, 2U);
  ASSERT_EQ(choice.palettes.size(), 2U);
  EXPECT_EQ(choice.tilePalette[0], 0U);
  EXPECT_EQ(choice.palettes[0][0], 0xF100) << "the first tile's colours come first";
  EXPECT_EQ(Error(tiles, choice), 0);
  // One palette cannot hold them: still no more than one, not exact.
  ASSERT_FALSE(Failed(ChoosePalettes(Blocks(tiles), 1, 1, choice)));
  EXPECT_FALSE(choice.exact);
  EXPECT_EQ(choice.exactPalettes, 2U);
  EXPECT_EQ(choice.palettes.size(), 1U);
}

// With a stop signal held back, as timtex-tile holds them, every way to
// a budget's palettes gives up with kStopped and nothing chosen: the
// joint fitting on four threads, the exact packing, the exact count. Once
// the signal is taken away, the same call succeeds.
TEST(PaletteSetTest, AStopSignalGivesTheWorkUp) {
  const std::vector<Pixels> fields = Fields(24);
  const std::vector<Pixels> groups = TwoGroups();
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  ASSERT_TRUE(HoldStopSignals());
  for (const int way : {0, 1, 2}) {
    SCOPED_TRACE(way);
    PaletteChoice choice;
    std::size_t count = 0;
    const auto attempt = [&]() {
      if (way == 2) {
        return ExactPaletteCount(Blocks(groups), count);
      }
      return way == 0 ? ChoosePalettes(Blocks(fields), 4, 4, choice)
                      : ChoosePalettes(Blocks(groups), 2, 4, choice);
    };
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ASSERT_TRUE(StopRequested());
    EXPECT_EQ(attempt().code, ErrorCode::kStopped);
    EXPECT_TRUE(choice.palettes.empty());
    EXPECT_TRUE(choice.tilePalette.empty());
    EXPECT_EQ(count, 0U);
    const timespec now{0, 0};
    ASSERT_EQ(sigtimedwait(&term, nullptr, &now), SIGTERM);
    ASSERT_FALSE(StopRequested());
    EXPECT_FALSE(Failed(attempt()));
    EXPECT_TRUE(way == 2 ? count != 0 : !choice.palettes.empty());
  }
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
}

}  // namespace
