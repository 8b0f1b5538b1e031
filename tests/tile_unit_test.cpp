// The tiler's pure pieces, in-process: colour conversion, tile names, the
// PSNR measure, the quantizer's promises, and the reader's failures coming
// back as reasons instead of ending the process.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "image/image.h"
#include "quantize/quantize.h"
#include "texture/tim_texture.h"
#include "tile/manifest.h"
#include "tim_builder.h"

namespace {

using timtest::Bytes;

TEST(TileColour, RgbaKeepsTheTopFourBitsAndClearIsZero) {
  EXPECT_EQ(RgbaColour(0x12, 0x34, 0x56, 0x78), 0x7135);
  EXPECT_EQ(RgbaColour(0xFF, 0xFF, 0xFF, 0x10), 0x1FFF);
  EXPECT_EQ(RgbaColour(0xFF, 0xFF, 0xFF, 0x0F), 0x0000);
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

}  // namespace
