// Colour conversion, texel packing and the texture layout, tested in-process.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "texture/tim_texture.h"
#include "tim_builder.h"

namespace {

using timtest::Bytes;

// A TIM colour holds red in its lowest five bits, then green, then blue, with a flag in bit 15.
// The expected value has four bits per channel, with alpha on top and blue lowest.
struct ColourCase {
  std::uint16_t tim;
  std::uint16_t argb;
};

class ConvertColourTest : public testing::TestWithParam<ColourCase> {};

TEST_P(ConvertColourTest, KeepsTheUpperFourBitsOfEachChannelWithFullAlpha) {
  EXPECT_EQ(ConvertColour(GetParam().tim), GetParam().argb);
}

// Each channel loses its lowest bit, and red and blue change places. In the last case red 2, green
// 17 and blue 9 become 1, 8 and 4, which gives 0xF184 with full alpha.
INSTANTIATE_TEST_SUITE_P(
    Colours, ConvertColourTest,
    testing::Values(ColourCase{0x7FFF, 0xFFFF},  // white
                    ColourCase{0x0000, 0xF000},  // black
                    ColourCase{0x801F, 0xFF00},  // red, semi-transparent bit ignored
                    ColourCase{0x03E0, 0xF0F0},  // green
                    ColourCase{0x7C00, 0xF00F},  // blue
                    ColourCase{0x8000, 0xF000},  // the flag alone
                    ColourCase{1U | (1U << 5U) | (1U << 10U), 0xF000},     // 1 -> 0
                    ColourCase{30U | (30U << 5U) | (30U << 10U), 0xFFFF},  // 30 -> 15
                    ColourCase{2U | (17U << 5U) | (9U << 10U), 0xF184}));  // channels stay apart

// Raw TIM pixel data in the given mode, and the packed texel bytes it must become.
struct PackCase {
  int mode;
  Bytes source;
  Bytes texels;
};

class PackTexelsTest : public testing::TestWithParam<PackCase> {};

TEST_P(PackTexelsTest, PutsTheEarlierTexelInTheHighNibble) {
  const PackCase& c = GetParam();
  // Each texel byte takes two indices, whichever the mode.
  Bytes indices(2 * c.texels.size(), 0xEE);
  // Runs both steps in a row: the source is unpacked to one index per byte, then packed two to a
  // byte. For the 4-bit source 0x21 the indices are 1 and 2, and the texel is 0x12.
  UnpackTimIndices(c.mode, c.source.data(), indices.size(), indices.data());
  // Filled with 0xEE, a byte that no case expects, so a texel left unwritten shows up as a
  // mismatch.
  Bytes texels(c.texels.size(), 0xEE);
  PackTexels(indices.data(), indices.size(), texels.data());
  EXPECT_EQ(texels, c.texels);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, PackTexelsTest,
    testing::Values(PackCase{kPixelMode8Bit, {0x01, 0x0A}, {0x1A}},
                    PackCase{kPixelMode8Bit, {0x21, 0xF3}, {0x13}},  // high nibbles dropped
                    PackCase{kPixelMode8Bit, {0xFF, 0x00, 0x00, 0xFF}, {0xF0, 0x0F}},
                    PackCase{
                        kPixelMode8Bit, {0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x21}, {0xCD, 0xEF, 0x01}},
                    // A 4-bit TIM keeps its earlier pixel in the low nibble.
                    PackCase{kPixelMode4Bit, {0x21}, {0x12}},
                    PackCase{kPixelMode4Bit, {0x0F, 0xF0, 0xA5, 0x00}, {0xF0, 0x0F, 0x5A, 0x00}}));

// Units are width times height as the header stores them. A unit holds two 8-bit pixels, which
// make one texel byte, or four 4-bit pixels, which make two.
struct CountCase {
  std::int16_t flags;
  std::int16_t width;
  std::int16_t height;
  std::size_t units;
  std::size_t texelBytes;
};

class TexelByteCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(TexelByteCountTest, IsTheUnitsOnceFor8BitAndTwiceFor4Bit) {
  TimImage image;
  image.flags = GetParam().flags;
  image.width = GetParam().width;
  image.height = GetParam().height;
  EXPECT_EQ(ImageUnits(image), GetParam().units);
  EXPECT_EQ(TexelByteCount(image), GetParam().texelBytes);
}

// A dimension that is zero or negative gives zero for both counts. The last case uses the largest
// 16-bit dimensions: 32767 * 32767 is 1073676289, and twice that is 2147352578.
INSTANTIATE_TEST_SUITE_P(Sizes, TexelByteCountTest,
                         testing::Values(CountCase{9, 16, 32, 512, 512},
                                         CountCase{8, 8, 32, 256, 512},  // 32 x 32 4-bit
                                         CountCase{8, 9, 32, 288, 576},  // 36 x 32 4-bit
                                         CountCase{9, 1, 1, 1, 1}, CountCase{9, 0, 32, 0, 0},
                                         CountCase{8, 16, 0, 0, 0}, CountCase{9, -1, 32, 0, 0},
                                         CountCase{8, 16, -1, 0, 0},
                                         CountCase{9, -2, -3, 0, 0},  // negative, not 6
                                         CountCase{8, 32767, 32767, 1073676289, 2147352578}));

// An image with a CLUT of sixteen zero colours, the 32 bytes that clutSize announces. The caller
// supplies pixels to match the dimensions and mode; the default flags mean 8-bit with a CLUT.
TimImage ConvertibleImage(std::int16_t width, std::int16_t height, const Bytes& pixels,
                          std::int16_t flags = 0x09) {
  TimImage image;
  image.flags = flags;
  image.clutSize = 32;
  image.clut = Bytes(32, 0);
  image.width = width;
  image.height = height;
  image.pixels = pixels;
  return image;
}

// Expects the conversion to succeed and returns the texture: a palette of 32 bytes, then the
// texels from offset 32.
TextureFile Built(const TimImage& image) {
  TextureFile file{};
  EXPECT_EQ(BuildTexture(image, file), ConvertError::kNone);
  return file;
}

TEST(BuildTextureTest, ReadsOnlyTheFirstSixteenClutColours) {
  // One 8-bit unit needs two pixel bytes, which is the smallest image that converts.
  TimImage image = ConvertibleImage(1, 1, {0, 0});
  image.clut.clear();
  for (std::uint16_t colour : timtest::Greys(256)) {
    timtest::PutLe16(image.clut, colour);
  }
  // Has to match the new CLUT, 256 colours of two bytes each.
  image.clutSize = 512;
  const TextureFile file = Built(image);
  const Bytes palette(file.begin(), file.begin() + 32);
  // Entries are stored low byte first, so 0x11, 0xF1 is 0xF111. Neighbouring greys come out in
  // equal pairs because the lowest bit of each channel is dropped, so sixteen source colours reach
  // only 0xF777.
  EXPECT_EQ(palette, (Bytes{0x00, 0xF0, 0x00, 0xF0, 0x11, 0xF1, 0x11, 0xF1, 0x22, 0xF2, 0x22,
                            0xF2, 0x33, 0xF3, 0x33, 0xF3, 0x44, 0xF4, 0x44, 0xF4, 0x55, 0xF5,
                            0x55, 0xF5, 0x66, 0xF6, 0x66, 0xF6, 0x77, 0xF7, 0x77, 0xF7}));
}

struct SmallImageCase {
  const char* name;
  std::int16_t flags;
  std::int16_t width;
  std::int16_t height;
  Bytes pixels;
  Bytes texels;  // what the texel area starts with; zero bytes follow
};

class SmallImageTest : public testing::TestWithParam<SmallImageCase> {};

TEST_P(SmallImageTest, ZeroesTheTexelAreaBeyondTheImage) {
  const SmallImageCase& c = GetParam();
  const TextureFile file = Built(ConvertibleImage(c.width, c.height, c.pixels, c.flags));
  // The offset just past the image's own texels, 32 + 3 = 35 in the 8-bit case. Everything from
  // there to the end of the file must be zero.
  const auto end = static_cast<std::ptrdiff_t>(32 + c.texels.size());
  EXPECT_EQ(Bytes(file.begin() + 32, file.begin() + end), c.texels);
  for (std::size_t i = 32 + c.texels.size(); i < file.size(); ++i) {
    ASSERT_EQ(file[i], 0) << "at offset " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothModes, SmallImageTest,
    testing::Values(
        // 3 x 1 units: three texel bytes from six indices, then 509 zero
        // bytes, and the image data beyond 2 * n is not used.
        SmallImageCase{"EightBit",
                       0x09,
                       3,
                       1,
                       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
                       {0x12, 0x34, 0x56}},
        // 1 x 2 units of 4-bit pixels: four texel bytes, then 508 zero bytes.
        SmallImageCase{
            "FourBit", 0x08, 1, 2, {0x21, 0x43, 0x65, 0x87, 0x99}, {0x12, 0x34, 0x56, 0x78}}),
    [](const testing::TestParamInfo<SmallImageCase>& param) {
      return std::string(param.param.name);
    });

struct FullCase {
  std::int16_t flags;
  std::int16_t width;
  Bytes pattern;
  // Length of the image data: 16 * 32 units of two bytes are 1024, and 8 * 32 units are 512.
  std::size_t dataBytes;
  std::uint8_t texel;
};

class FullTexelAreaTest : public testing::TestWithParam<FullCase> {};

TEST_P(FullTexelAreaTest, IsFilledExactlyByAThirtyTwoSquareImage) {
  const FullCase& c = GetParam();
  const TextureFile file =
      Built(ConvertibleImage(c.width, 32, timtest::Repeat(c.pattern, c.dataBytes), c.flags));
  // Every texel byte has the same non-zero value, so a fill that stops short or goes wrong shows
  // at its exact offset.
  for (std::size_t i = 32; i < file.size(); ++i) {
    ASSERT_EQ(file[i], c.texel) << "at offset " << i;
  }
}

// Both patterns give index 15 and then 1, hence the texel 0xF1. The 4-bit byte 0x1F does so
// because its low nibble is the earlier pixel.
INSTANTIATE_TEST_SUITE_P(BothModes, FullTexelAreaTest,
                         testing::Values(FullCase{0x09, 16, {0x0F, 0x01}, 1024, 0xF1},
                                         FullCase{0x08, 8, {0x1F}, 512, 0xF1}));

}  // namespace
