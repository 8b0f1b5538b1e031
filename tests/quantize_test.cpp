/*
 * Checks the tile quantizer, which turns 4-bit ARGB pixels into a palette of 16 colours and one
 * index per pixel, and the PSNR function that scores its result. Synthetic tiles go through
 * Quantize, and the palette and indices that come back are decoded and compared with the source by
 * Psnr or SquaredError. The parameterised suites cover tile shapes, tiles that fit the palette
 * exactly, tiles with too many colours and tiles with transparency. Quality is judged against
 * fixed floors, a simple quantizer written here, and the unrefined variant.
 */
#include "quantize/quantize.h"
#include "quantize/quantize_unrefined.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

// Source pixels row by row, so pixel (x, y) is at y * width + x, each with alpha in the top four
// bits, then red, green and blue.
struct Tile {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint16_t> pixels;
};

// Each channel must be within 0..15, since nothing is masked and a larger value would spill into
// its neighbour. For example, Argb(0xF, 4, 0xA, 2) is 0xF4A2.
std::uint16_t Argb(unsigned a, unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint16_t>((a << 12) | (r << 8) | (g << 4) | b);
}

// An opaque two-dimensional ramp: red across, green down, blue along the diagonal.
Tile Gradient(std::size_t width, std::size_t height) {
  Tile t{width, height, std::vector<std::uint16_t>(width * height)};
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      // Scales the position to 0..15 in whole steps: at width 32, x = 16 gives 240 / 31 = 7 and x
      // = 31 gives 15. The max avoids dividing by zero when the tile is one pixel wide; the other
      // channels do the same.
      const auto r = static_cast<unsigned>(x * 15 / std::max<std::size_t>(width - 1, 1));
      const auto g = static_cast<unsigned>(y * 15 / std::max<std::size_t>(height - 1, 1));
      const auto b =
          static_cast<unsigned>((x + y) * 15 / std::max<std::size_t>(width + height - 2, 1));
      t.pixels[y * width + x] = Argb(0xF, r, g, b);
    }
  }
  return t;
}

// Opaque pixels of independent random channels, from a fixed linear congruential sequence.
Tile Noise(std::size_t width, std::size_t height, std::uint32_t seed) {
  Tile t{width, height, std::vector<std::uint16_t>(width * height)};
  for (std::uint16_t& p : t.pixels) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same tile on every platform. The
    // colour is taken from bits 12 to 23, because the lowest bits of such a sequence repeat after
    // very few steps.
    seed = seed * 1664525U + 1013904223U;
    p = static_cast<std::uint16_t>(0xF000U | ((seed >> 12) & 0x0FFFU));
  }
  return t;
}

// Counts whole 16-bit values, so transparent 0x0000 is a colour of its own, separate from opaque
// black 0xF000.
std::size_t Distinct(const std::vector<std::uint16_t>& pixels) {
  return std::set<std::uint16_t>(pixels.begin(), pixels.end()).size();
}

// Expects the quantizer to accept the tile. A refusal fails the test but does not stop it, so the
// caller still gets a result to look at.
QuantizedTile Quantize(const Tile& t, bool dither) {
  QuantizedTile q;
  EXPECT_TRUE(QuantizeTile(t.pixels.data(), t.width, t.height, dither, q));
  return q;
}

double Psnr(const Tile& t, const QuantizedTile& q) {
  return TilePsnr(t.pixels.data(), q.palette, q.indices.data(), t.pixels.size());
}

// The sum of squared 4-bit channel differences of the decoded tile.
long SquaredError(const Tile& t, const QuantizedTile& q) {
  long sum = 0;
  for (std::size_t p = 0; p < t.pixels.size(); ++p) {
    const unsigned a = t.pixels[p];
    const unsigned b = q.palette[q.indices[p]];
    // Walks the four channels from blue up to alpha. For 0xF000 against 0xF034 the differences are
    // 4, 3, 0 and 0, which add 16 + 9 = 25.
    for (unsigned shift = 0; shift < 16; shift += 4) {
      const int d = static_cast<int>((a >> shift) & 0xFU) - static_cast<int>((b >> shift) & 0xFU);
      sum += static_cast<long>(d) * d;
    }
  }
  return sum;
}

// A case's name as a test name: spaces become underscores.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
  std::string name = param.param.name;
  // GoogleTest accepts only letters, digits and underscores in the name of a parameterised test.
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

TEST(QuantizeTile, SameInputSameOutputEveryRun) {
  for (const bool dither : {false, true}) {
    // The tile is built once per mode and each run starts from a fresh result, so a difference can
    // only come from the quantizer itself.
    const Tile t = Noise(32, 32, 7);
    const QuantizedTile first = Quantize(t, dither);
    for (int run = 0; run < 3; ++run) {
      const QuantizedTile again = Quantize(t, dither);
      EXPECT_EQ(first.palette, again.palette) << "dither " << dither;
      EXPECT_EQ(first.indices, again.indices) << "dither " << dither;
    }
  }
}

struct Shape {
  std::size_t width;
  std::size_t height;
};

class QuantizeShape : public ::testing::TestWithParam<Shape> {};

TEST_P(QuantizeShape, GivesAnIndexBelowSixteenForEveryPixel) {
  const Shape s = GetParam();
  for (const Tile& t : {Gradient(s.width, s.height), Noise(s.width, s.height, 99)}) {
    for (const bool dither : {false, true}) {
      const QuantizedTile q = Quantize(t, dither);
      ASSERT_EQ(q.indices.size(), s.width * s.height);
      for (const std::uint8_t index : q.indices) {
        // A fatal assertion, because an index of 16 or more would make the later palette lookups
        // run past the end.
        ASSERT_LT(index, kTilePaletteColours);
      }
      EXPECT_EQ(q.palette.size(), kTilePaletteColours);
      // Small shapes do not reach this check. A 32 x 1 gradient has red equal to blue and green 0,
      // hence exactly 16 colours, and a 1 x 1 tile has one.
      if (Distinct(t.pixels) > kTilePaletteColours) {
        // Every entry is a different colour: none is wasted.
        EXPECT_EQ(std::set<std::uint16_t>(q.palette.begin(), q.palette.end()).size(),
                  kTilePaletteColours);
      }
      // The floor applies only without dithering, which accepts more error in single pixels to get
      // the average right.
      if (!dither) {
        EXPECT_GT(Psnr(t, q), 15.0);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, QuantizeShape,
                         ::testing::Values(Shape{1, 1}, Shape{1, 32}, Shape{32, 1}, Shape{7, 5},
                                           Shape{17, 31}, Shape{32, 32}));

TEST(QuantizeTile, RefusesSizesOutsideOneToThirtyTwo) {
  // Holds 33 x 33 pixels of one plain colour, so each refused size lies within the buffer and the
  // size is the only reason to refuse it.
  const std::vector<std::uint16_t> pixels(std::size_t{33} * 33, 0xF123);
  QuantizedTile q;
  EXPECT_FALSE(QuantizeTile(pixels.data(), 0, 4, false, q));
  EXPECT_FALSE(QuantizeTile(pixels.data(), 4, 0, false, q));
  EXPECT_FALSE(QuantizeTile(pixels.data(), 33, 1, false, q));
  EXPECT_FALSE(QuantizeTile(pixels.data(), 1, 33, false, q));
}

// Tiles of at most 16 colours, some with transparent pixels.
struct FewColours {
  const char* name;
  std::vector<std::uint16_t> colours;  // cycled over a 32 x 32 tile
};

class QuantizeFewColours : public ::testing::TestWithParam<FewColours> {};

// A tile whose colours all fit must decode without any error, dithered or not, since an exact
// match leaves nothing to diffuse. The palette must hold the used colours first and zeros after
// them.
TEST_P(QuantizeFewColours, ComesBackExactWithUnusedEntriesZero) {
  const FewColours& c = GetParam();
  Tile t{32, 32, std::vector<std::uint16_t>(1024)};
  for (std::size_t p = 0; p < t.pixels.size(); ++p) {
    // Steps 7 colours per pixel and one more per row. As 7 and 16 have no common factor, a row of
    // 32 pixels shows each of sixteen colours twice, and two colours form a checkerboard.
    t.pixels[p] = c.colours[(p * 7 + p / 32) % c.colours.size()];
  }
  for (const bool dither : {false, true}) {
    const QuantizedTile q = Quantize(t, dither);
    EXPECT_EQ(Psnr(t, q), std::numeric_limits<double>::infinity()) << c.name;
    // Transparent counts as a used colour: the tile "transparent and one" uses two entries, so
    // entries 2 to 15 must be zero.
    const std::size_t used = Distinct(t.pixels);
    for (std::size_t j = used; j < kTilePaletteColours; ++j) {
      EXPECT_EQ(q.palette[j], 0x0000) << c.name << " entry " << j;
    }
  }
}

// Sixteen opaque colours that exactly fill a palette. Red is k itself, so no two are equal: k = 0
// gives 0xF0F0 and k = 1 gives 0xF1E5.
std::vector<std::uint16_t> Sixteen() {
  std::vector<std::uint16_t> colours;
  for (unsigned k = 0; k < 16; ++k) {
    colours.push_back(Argb(0xF, k, 15 - k, (k * 5) % 16));
  }
  return colours;
}

INSTANTIATE_TEST_SUITE_P(Tiles, QuantizeFewColours,
                         ::testing::Values(FewColours{"one", {0xF4A2}},
                                           FewColours{"two", {0xF000, 0xFFFF}},
                                           FewColours{"transparent and one", {0x0000, 0xF731}},
                                           FewColours{"sixteen", Sixteen()},
                                           FewColours{"fifteen and transparent",
                                                      [] {
                                                        std::vector<std::uint16_t> c = Sixteen();
                                                        // Swaps the last colour, 0xFF0B, for transparent, so
                                                        // the total stays at sixteen and transparency has to
                                                        // share a full palette.
                                                        c.back() = 0x0000;
                                                        return c;
                                                      }()}),
                         CaseName<FewColours>);

// Hand-computed PSNR: a difference of one 4-bit step is 17 in 0..255.
struct PsnrCase {
  const char* name;
  std::vector<std::uint16_t> source;
  std::vector<std::uint16_t> decoded;
  double expected;
};

class PsnrFormula : public ::testing::TestWithParam<PsnrCase> {};

// Puts decoded pixel p into palette entry p and points index p at it, so TilePsnr sees exactly the
// decoded colours. A case can therefore have at most 16 pixels.
TEST_P(PsnrFormula, MatchesTheHandComputedValue) {
  const PsnrCase& c = GetParam();
  std::array<std::uint16_t, kTilePaletteColours> palette{};
  std::vector<std::uint8_t> indices;
  for (std::size_t p = 0; p < c.decoded.size(); ++p) {
    palette[p] = c.decoded[p];
    indices.push_back(static_cast<std::uint8_t>(p));
  }
  const double got = TilePsnr(c.source.data(), palette, indices.data(), c.source.size());
  // The difference of two infinities is NaN, so a tolerance is no use here and the values are
  // compared for equality.
  if (std::isinf(c.expected)) {
    EXPECT_EQ(got, c.expected) << c.name;
  } else {
    EXPECT_NEAR(got, c.expected, 1e-9) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, PsnrFormula,
    ::testing::Values(
        // Equal: infinite.
        PsnrCase{
            "equal", {0xF123, 0x0000}, {0xF123, 0x0000}, std::numeric_limits<double>::infinity()},
        // One channel of four pixels one step off: MSE = 17^2 / 16, 10 log10(255^2 * 16 / 289)
        // = 10 log10(3600).
        PsnrCase{"one step in sixteen values",
                 {0xF000, 0xF000, 0xF000, 0xF000},
                 {0xF100, 0xF000, 0xF000, 0xF000},
                 10.0 * std::log10(3600.0)},
        // Every channel one step off: MSE = 289, 10 log10(225).
        PsnrCase{
            "one step everywhere", {0x1111, 0xEEEE}, {0x2222, 0xDDDD}, 10.0 * std::log10(225.0)},
        // Alpha counts like the others: 15 steps in one of four values, MSE = 255^2 / 4.
        PsnrCase{"alpha fully off", {0xF000}, {0x0000}, 10.0 * std::log10(4.0)},
        // Steps of 3 and 4 in one pixel: MSE = (9 + 16) * 289 / 4, 10 log10(255^2 * 4 / 7225)
        // = 10 log10(36).
        PsnrCase{"three and four steps", {0xF000}, {0xF034}, 10.0 * std::log10(36.0)}),
    CaseName<PsnrCase>);

TEST(TilePsnr, ANaNForAnIndexOutsideThePalette) {
  const std::uint16_t source[] = {0xF000};
  // 16 is the first index past the palette's entries 0..15.
  const std::uint8_t indices[] = {16};
  EXPECT_TRUE(std::isnan(TilePsnr(source, {}, indices, 1)));
}

// The 16 most frequent colours, each pixel to its nearest: the obvious way to do it.
QuantizedTile MostFrequent(const Tile& t) {
  std::vector<std::pair<int, std::uint16_t>> counts;
  for (const std::uint16_t c : std::set<std::uint16_t>(t.pixels.begin(), t.pixels.end())) {
    // The count is negated so that an ascending sort puts the most frequent colour first; colours
    // with equal counts are ordered by their value.
    counts.emplace_back(-static_cast<int>(std::count(t.pixels.begin(), t.pixels.end(), c)), c);
  }
  std::sort(counts.begin(), counts.end());
  QuantizedTile q;
  for (std::size_t j = 0; j < kTilePaletteColours && j < counts.size(); ++j) {
    q.palette[j] = counts[j].second;
  }
  for (const std::uint16_t p : t.pixels) {
    std::size_t best = 0;
    long bestError = std::numeric_limits<long>::max();
    for (std::size_t j = 0; j < kTilePaletteColours; ++j) {
      // Wraps the pixel and one candidate entry as a 1 x 1 tile, so the distance is the same one
      // SquaredError uses for whole tiles.
      const Tile one{1, 1, {p}};
      QuantizedTile single;
      single.palette = q.palette;
      single.indices = {static_cast<std::uint8_t>(j)};
      const long e = SquaredError(one, single);
      // The strict comparison keeps the lowest index when two entries are equally near.
      if (e < bestError) {
        bestError = e;
        best = j;
      }
    }
    q.indices.push_back(static_cast<std::uint8_t>(best));
  }
  return q;
}

struct ManyColours {
  const char* name;
  Tile tile;
  // The lowest PSNR accepted without dithering, whatever the two rival quantizers reach.
  double atLeast;  // dB
};

class QuantizeManyColours : public ::testing::TestWithParam<ManyColours> {};

TEST_P(QuantizeManyColours, BeatsTheObviousWayAndPlainLibimagequant) {
  const ManyColours& c = GetParam();
  // With 16 colours or fewer the result would be exact and its PSNR infinite, and the comparisons
  // below would say nothing about quality.
  ASSERT_GT(Distinct(c.tile.pixels), kTilePaletteColours);
  const QuantizedTile ours = Quantize(c.tile, false);
  QuantizedTile plain;
  ASSERT_TRUE(QuantizeTileUnrefined(c.tile.pixels.data(), c.tile.width, c.tile.height, plain));
  const double psnr = Psnr(c.tile, ours);
  EXPECT_GE(psnr, c.atLeast) << c.name;
  // The simple method must be beaten by a full decibel, while the unrefined quantizer below only
  // has to be matched.
  EXPECT_GE(psnr, Psnr(c.tile, MostFrequent(c.tile)) + 1.0) << c.name;
  EXPECT_GE(psnr, Psnr(c.tile, plain)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Tiles, QuantizeManyColours,
                         ::testing::Values(ManyColours{"gradient", Gradient(32, 32), 22.0},
                                           ManyColours{"narrow gradient", Gradient(32, 3), 25.0},
                                           ManyColours{"noise", Noise(32, 32, 1), 18.0}),
                         CaseName<ManyColours>);

// Sixteen far-apart colours of 62 pixels each and one more, one step from the first, in 32
// pixels: the best 16-colour palette keeps the sixteen and serves the extra colour by its
// neighbour, for a total error of 32 squared steps.
TEST(QuantizeTile, FindsTheBestPaletteWhenOneColourTooMany) {
  Tile t{32, 32, std::vector<std::uint16_t>(1024)};
  std::vector<std::uint16_t> colours;
  for (unsigned k = 0; k < 16; ++k) {
    // Bits 0 to 2 of k switch red, green and blue between 0 and 15, which gives the eight corners
    // of the colour cube.
    colours.push_back(Argb(0xF, (k & 1) * 15, ((k >> 1) & 1) * 15, ((k >> 2) & 1) * 15));
    // For k of 8 and above, the XOR turns green and blue from 0 into 7 and from 15 into 8, so the
    // second eight differ from the first: k = 8 gives 0xF077 and k = 15 gives 0xFF88.
    colours.back() = static_cast<std::uint16_t>(colours.back() ^ ((k >> 3) * 0x0077));
  }
  // 992 is 16 * 62, so every one of the sixteen colours gets the same number of pixels.
  for (std::size_t p = 0; p < 992; ++p) {
    t.pixels[p] = colours[p % 16];
  }
  for (std::size_t p = 992; p < 1024; ++p) {
    t.pixels[p] = static_cast<std::uint16_t>(colours[0] + 0x0100);  // red 0 -> 1
  }
  ASSERT_EQ(Distinct(t.pixels), 17U);
  // 32 pixels off by one red step add 32 * 1. Dropping one of the sixteen instead would put 62
  // pixels off by at least one step each, so no palette does better.
  EXPECT_EQ(SquaredError(t, Quantize(t, false)), 32);
}

TEST(QuantizeTile, DitherSpreadsTheErrorOnASmoothGradient) {
  const Tile t = Gradient(32, 32);
  const QuantizedTile plain = Quantize(t, false);
  const QuantizedTile dithered = Quantize(t, true);
  // Dithering may change only which entry a pixel uses, not the palette, so both results can be
  // compared entry for entry.
  EXPECT_EQ(plain.palette, dithered.palette);
  EXPECT_NE(plain.indices, dithered.indices);
  // Diffusion trades a little per-pixel error for the right average colour over an area.
  EXPECT_GT(Psnr(t, dithered), Psnr(t, plain) - 3.0);
  long plainSum = 0;
  long ditheredSum = 0;
  long sourceSum = 0;
  for (std::size_t p = 0; p < t.pixels.size(); ++p) {
    // Adds up the red channel only. Equal sums mean equal average red over the tile, and the
    // dithered sum must be at least as close to the source as the plain one.
    sourceSum += (t.pixels[p] >> 8) & 0xF;
    plainSum += (plain.palette[plain.indices[p]] >> 8) & 0xF;
    ditheredSum += (dithered.palette[dithered.indices[p]] >> 8) & 0xF;
  }
  EXPECT_LE(std::labs(ditheredSum - sourceSum), std::labs(plainSum - sourceSum));
}

// A tile whose left part is transparent (0x0000) and the rest a many-coloured gradient.
class QuantizeTransparent : public ::testing::TestWithParam<std::size_t> {};

// Decoded alpha must be exactly 0 or 15, never something between. A transparent pixel must also
// come back as 0x0000 in full, with its colour bits clear.
TEST_P(QuantizeTransparent, TransparentPixelsStayTransparentAndOpaqueOnesOpaque) {
  const std::size_t transparentColumns = GetParam();
  Tile t = Gradient(32, 32);
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < transparentColumns; ++x) {
      t.pixels[y * 32 + x] = 0x0000;
    }
  }
  // Makes sure the remaining gradient still overfills the palette, so transparency has to compete
  // with the opaque colours for entries.
  ASSERT_GT(Distinct(t.pixels), kTilePaletteColours);
  for (const bool dither : {false, true}) {
    const QuantizedTile q = Quantize(t, dither);
    for (std::size_t p = 0; p < t.pixels.size(); ++p) {
      const std::uint16_t decoded = q.palette[q.indices[p]];
      if (t.pixels[p] == 0x0000) {
        ASSERT_EQ(decoded, 0x0000) << "pixel " << p << " dither " << dither;
      } else {
        ASSERT_EQ(decoded >> 12, 0xF) << "pixel " << p << " dither " << dither;
      }
    }
  }
}

// The number of transparent columns out of 32. At 28 only four columns, or 128 pixels, are opaque.
INSTANTIATE_TEST_SUITE_P(Shares, QuantizeTransparent, ::testing::Values(1, 8, 16, 24, 28));

}  // namespace
