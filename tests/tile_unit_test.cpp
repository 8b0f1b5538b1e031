// The tiler's pure pieces, in-process: colour conversion, tile names, the
// PSNR measure, the quantizer's promises, and the reader's failures coming
// back as reasons instead of ending the process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "image/fixed_palette.h"
#include "image/image.h"
#include "quantize/quantize.h"
#include "texture/tim_texture.h"
#include "tile/manifest.h"
#include "tile/parent_folders.h"
#include "tile/tile.h"
#include "tile_inputs.h"
#include "tim_builder.h"

namespace {

using timtest::Bytes;

// Each 8-bit channel becomes its nearest 4-bit level, alpha too: 8 rounds
// down to 0, 9 up to 1, 0x77 (119, 7 times 17) is 7 and 0x80 (128) is 8,
// 246 is 14 and 247 is 15; a pixel whose alpha comes out 0 is 0x0000.
TEST(TileColour, RgbaTakesTheNearestLevelAndClearIsZero) {
  EXPECT_EQ(RgbaColour(0x12, 0x34, 0x56, 0x78), 0x7135);
  EXPECT_EQ(RgbaColour(0x77, 0x80, 246, 247), 0xF78E);
  EXPECT_EQ(RgbaColour(8, 9, 0, 9), 0x1010);
  EXPECT_EQ(RgbaColour(0xFF, 0xFF, 0xFF, 8), 0x0000);
  for (unsigned v = 0; v < 256; ++v) {
    const unsigned level = NearestLevel(static_cast<std::uint8_t>(v));
    const int error = static_cast<int>(v) - static_cast<int>(17 * level);
    EXPECT_LE(std::abs(error), 8) << v;  // no level nearer
  }
}

// What a PNG's colours leave out is kept for the PSNR against the source:
// SourceChannels gives back each pixel's 8-bit channels, and a pixel that
// is 0x0000 for its alpha its alpha alone; decoded whole or by rows, the
// same. A source of no more than 4 bits a channel keeps nothing.
TEST(TileSource, KeepsTheChannelsTheColoursLeaveOut) {
  timtest::PngImage png;
  png.width = 40;
  png.height = 3;
  png.colourType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  for (unsigned i = 0; i < png.width * png.height; ++i) {
    for (const unsigned sample : {i * 7 % 256, 255 - i % 256, i * 13 % 256, i * 5 % 256}) {
      png.samples.push_back(static_cast<std::uint16_t>(sample));
    }
  }
  const Bytes file = timtest::EncodeTestPng(png);
  DecodedImage whole;
  ASSERT_FALSE(Failed(DecodeImage(file.data(), file.size(), "a.png", DecodeOptions{}, whole)));
  DecodedImage rows;
  PngRows decoder;
  Error error;
  ASSERT_TRUE(StartPngRows(file.data(), file.size(), DecodeOptions{}, rows, decoder, error));
  ASSERT_FALSE(Failed(DecodePngRows(decoder, 1, rows)));
  ASSERT_FALSE(Failed(DecodePngRows(decoder, 2, rows)));
  EXPECT_EQ(rows.colours, whole.colours);
  EXPECT_EQ(rows.fineRgb, whole.fineRgb);
  EXPECT_EQ(rows.fineAlpha, whole.fineAlpha);
  for (std::size_t i = 0; i < whole.colours.size(); ++i) {
    const std::uint16_t* s = png.samples.data() + 4 * i;
    const bool clear = whole.colours[i] == 0;
    const std::array<int, 4> want = {s[3], clear ? 0 : s[0], clear ? 0 : s[1], clear ? 0 : s[2]};
    EXPECT_EQ(SourceChannels(whole, i), want) << i;
  }

  png.colourType = SPNG_COLOR_TYPE_GRAYSCALE;
  png.depth = 4;
  png.samples.assign(std::size_t{png.width} * png.height, 9);
  const Bytes grey = timtest::EncodeTestPng(png);
  DecodedImage image;
  ASSERT_FALSE(Failed(DecodeImage(grey.data(), grey.size(), "g.png", DecodeOptions{}, image)));
  EXPECT_TRUE(image.fineRgb.empty());
  EXPECT_TRUE(image.fineAlpha.empty());
  EXPECT_EQ(SourceChannels(image, 0), (std::array<int, 4>{255, 153, 153, 153}));
}

// A 15-bit TIM's source is each 5-bit channel widened, (v << 3) | (v >> 2),
// and a tile's PSNR is measured against it: a pixel of red 1 (8 at 8 bits)
// shown as black is 8 away, not the 0 of its 4-bit colour.
TEST(TileSource, TheFiveBitChannelsAreWidened) {
  const Bytes tim = timtest::Cat(
      {timtest::FileHeader(0x02), timtest::ImageBlock(2, 1, {0x01, 0x00, 0xFF, 0x7F})});
  DecodedImage image;
  ASSERT_FALSE(Failed(DecodeImage(tim.data(), tim.size(), "a.tim", DecodeOptions{}, image)));
  ASSERT_EQ(image.colours, (std::vector<std::uint16_t>{0xF000, 0xFFFF}));
  EXPECT_EQ(SourceChannels(image, 0), (std::array<int, 4>{255, 8, 0, 0}));
  EXPECT_EQ(SourceChannels(image, 1), (std::array<int, 4>{255, 255, 255, 255}));
  const std::vector<Tile> tiles = LayOutTiles(image);
  const Palette palette = {0xF000, 0xFFFF};
  const std::uint8_t indices[] = {0, 1};
  // 8 squared over 8 channels: an MSE of 8.
  EXPECT_NEAR(SourcePsnr(image, tiles[0], palette, indices, 2), 10 * std::log10(65025.0 / 8.0),
              1e-9);
}

TEST(TileColour, TimWordZeroIsClearOnlyWhenAsked) {
  EXPECT_EQ(TimWordColour(0x0000, false), 0xF000);
  EXPECT_EQ(TimWordColour(0x0000, true), 0x0000);
  EXPECT_EQ(TimWordColour(0x8000, true), 0xF000);
  EXPECT_EQ(TimWordColour(0x7FFF, true), 0xFFFF);
}

TEST(TileNames, OneTileTakesTheStemAlone) {
  EXPECT_EQ(TileFileName("grass", 1, 1, 0, 0), "grass.tex");
  EXPECT_EQ(TileFileName("grass", 2, 3, 1, 2), "grass-1-2.tex");
  EXPECT_EQ(TileFileName("grass", 1, 12, 0, 10), "grass-0-10.tex");
}

TEST(TilePsnrMeasure, FollowsTheWidenedChannels) {
  const std::array<std::uint16_t, kTilePaletteColours> palette{0xF000, 0xF001};
  const std::uint16_t source[2] = {0xF000, 0xF000};
  const std::uint8_t same[2] = {0, 0};
  const std::uint8_t oneOff[2] = {0, 1};
  EXPECT_EQ(TilePsnr(source, palette, same, 2), std::numeric_limits<double>::infinity());
  // One blue step of 17 in one of eight values: MSE 289 / 8.
  EXPECT_NEAR(TilePsnr(source, palette, oneOff, 2), 10 * std::log10(65025.0 / (289.0 / 8)), 1e-12);
}

TEST(Quantizer, GivesSixteenColoursAtMostAndAnIndexPerPixel) {
  for (const bool dither : {false, true}) {
    std::vector<std::uint16_t> colours;
    for (unsigned i = 0; i < 33 * 20; ++i) {
      colours.push_back(static_cast<std::uint16_t>(0xF000U | ((i * 37U) & 0x0FFFU)));
    }
    QuantizedTile out;
    ASSERT_TRUE(QuantizeTile(colours.data(), 32, 20, dither, out));
    ASSERT_EQ(out.indices.size(), 32U * 20U);
    for (const std::uint8_t index : out.indices) {
      EXPECT_LT(index, 16U);
    }
    EXPECT_GT(TilePsnr(colours.data(), out.palette, out.indices.data(), std::size_t{32} * 20),
              15.0);
  }
}

TEST(TileDecode, ReaderFailuresComeBackAsReasons) {
  // A texture defn and nothing else: the reader's own message, path filled in.
  const Bytes tim = timtest::Cat({timtest::FileHeader(0x02), timtest::BlockHeader(20, 2, 2)});
  DecodedImage image;
  Error error = DecodeImage(tim.data(), tim.size(), "dir/a.tim", DecodeOptions{}, image);
  EXPECT_TRUE(Failed(error));
  EXPECT_EQ(error.text, "Cannot load texture data for dir/a.tim");
  const Bytes header{0x10, 0, 0};
  error = DecodeImage(header.data(), header.size(), "b.tim", DecodeOptions{}, image);
  EXPECT_TRUE(Failed(error));
  EXPECT_EQ(error.text, "Could not read Tim Header info....");
}

FixedPalette PaletteOf(std::initializer_list<std::uint16_t> colours) {
  FixedPalette palette;
  for (const std::uint16_t colour : colours) {
    palette.colours[palette.count++] = colour;
  }
  return palette;
}

TEST(FixedPaletteNearest, WeighsEveryChannelAlikeAndTiesGoToTheLowestIndex) {
  const FixedPalette palette = PaletteOf({0xF000, 0xF222, 0x0000, 0xF222, 0x7FFF});
  EXPECT_EQ(NearestEntry(0xF000, palette), 0U);
  EXPECT_EQ(NearestEntry(0xF111, palette), 0U);  // 3 from either: the lower index
  EXPECT_EQ(NearestEntry(0xF221, palette), 1U);  // 1 and 3 are the same colour
  EXPECT_EQ(NearestEntry(0x1000, palette), 2U);  // alpha counts as red does
  EXPECT_EQ(NearestEntry(0x8FFF, palette), 4U);
  EXPECT_EQ(NearestEntry(0xFFFF, PaletteOf({0x0000})), 0U);
  // Entries past the count are not candidates, though they are 0x0000.
  EXPECT_EQ(NearestEntry(0x0000, PaletteOf({0xFFFF, 0xF000})), 1U);
}

TEST(FixedPaletteFile, ComesFromATimAPngOrATexture) {
  std::vector<std::uint16_t> words = timtest::Greys(20);
  words[0] = 0x0000;
  const Bytes tim = timtest::Cat(
      {timtest::FileHeader(0x08), timtest::ClutBlock(words), timtest::ImageBlock(1, 1, {0, 0})});
  for (const bool transparent : {false, true}) {
    FixedPalette palette;
    ASSERT_FALSE(Failed(ReadPaletteFile(tim.data(), tim.size(), "p.tim", transparent, palette)));
    EXPECT_EQ(palette.count, 16U);
    EXPECT_EQ(palette.colours[0], transparent ? 0x0000 : 0xF000);
    EXPECT_EQ(palette.colours[15], TimWordColour(words[15], false));
  }
  Bytes tex(544, 0);
  tex[0] = 0x10;  // a TIM's first byte, but the name says texture
  tex[31] = 0xAB;
  FixedPalette palette;
  ASSERT_FALSE(Failed(ReadPaletteFile(tex.data(), tex.size(), "dir.x/P.Tex", false, palette)));
  EXPECT_EQ(palette.count, 16U);
  EXPECT_EQ(palette.colours[0], 0x0010);
  EXPECT_EQ(palette.colours[15], 0xAB00);
  const Bytes shortClut =
      timtest::Cat({timtest::FileHeader(0x08), timtest::ClutBlock(timtest::Greys(3)),
                    timtest::ImageBlock(1, 1, {0, 0})});
  ASSERT_FALSE(
      Failed(ReadPaletteFile(shortClut.data(), shortClut.size(), "s.tim", false, palette)));
  EXPECT_EQ(palette.count, 3U);
  EXPECT_EQ(palette.colours[3], 0x0000);
}

TEST(FixedPaletteFile, AnErrorLeavesThePaletteAsItWas) {
  FixedPalette palette = PaletteOf({0x1234});
  const Bytes text{'n', 'o'};
  const Error error = ReadPaletteFile(text.data(), text.size(), "a.tim", false, palette);
  EXPECT_EQ(error.text, "not a TIM, PNG or .tex file");
  EXPECT_EQ(palette.count, 1U);
  EXPECT_EQ(palette.colours[0], 0x1234);
}

struct Below {
  const char* path;
  const char* below;  // nullptr: refused
};

class FolderBelowTest : public testing::TestWithParam<Below> {};

TEST_P(FolderBelowTest, IsTheInputsFolderLexicallyNormalWithoutItsRoot) {
  std::string below = "unchanged";
  const bool placed = FolderBelow(GetParam().path, below);
  if (GetParam().below == nullptr) {
    EXPECT_FALSE(placed);
    EXPECT_EQ(below, "unchanged");
  } else {
    EXPECT_TRUE(placed);
    EXPECT_EQ(below, GetParam().below);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FolderBelowTest,
                         testing::Values(Below{"x.png", ""}, Below{"./x.png", ""},
                                         Below{"/x.png", ""}, Below{"a/b/x.png", "a/b"},
                                         Below{"a//b/./x.png", "a/b"},
                                         Below{"/usr/a/x.png", "usr/a"}, Below{"a/../b/x.png", "b"},
                                         Below{"a/b/../../x.png", ""}, Below{"../x.png", nullptr},
                                         Below{"a/../../x.png", nullptr}, Below{"/../x.png", ""},
                                         Below{"a/b/", "a/b"}));

TEST(TileDecode, ClutRowsAreCountedAndPickedWithoutChangingTheWholeClutReading) {
  // 4-bit, two rows of 16: row 1 is Greys' second half.
  const Bytes tim = timtest::Cat({timtest::FileHeader(0x08), timtest::BlockHeader(12 + 64, 16, 2),
                                  [] {
                                    Bytes clut;
                                    for (std::uint16_t word : timtest::Greys(32)) {
                                      timtest::PutLe16(clut, word);
                                    }
                                    return clut;
                                  }(),
                                  timtest::ImageBlock(1, 1, {0x10, 0xF2})});
  DecodeOptions options;
  DecodedImage whole;
  ASSERT_FALSE(Failed(DecodeImage(tim.data(), tim.size(), "a.tim", options, whole)));
  EXPECT_EQ(whole.clutRows, 2U);
  EXPECT_EQ(whole.sharedPalette[15], TimWordColour(timtest::Greys(32)[15], false));
  options.clutRowGiven = true;
  options.clutRow = 1;
  DecodedImage row;
  ASSERT_FALSE(Failed(DecodeImage(tim.data(), tim.size(), "a.tim", options, row)));
  EXPECT_EQ(row.indices, whole.indices);
  EXPECT_EQ(row.sharedPalette[0], TimWordColour(timtest::Greys(32)[16], false));
  EXPECT_EQ(row.colours[3], TimWordColour(timtest::Greys(32)[31], false));
  EXPECT_TRUE(whole.warnings.empty());
}

}  // namespace
