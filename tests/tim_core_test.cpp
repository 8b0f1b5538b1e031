// The two TIM readers over bytes: DecodeTim, the converter's, and
// DecodeTimLenient, the tiler's, which reads an image block by its size
// where its length ends before the pixels and the file holds them all, and
// otherwise gives exactly what DecodeTim gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "malformed_inputs.h"
#include "tim/tim_core.h"
#include "tim_builder.h"

namespace {

using timtest::BlockHeader;
using timtest::Bytes;
using timtest::Cat;
using timtest::ClutBlock;
using timtest::FileHeader;

void ExpectSameImage(const TimImage& a, const TimImage& b, const std::string& name) {
  EXPECT_EQ(a.flags, b.flags) << name;
  EXPECT_EQ(a.width, b.width) << name;
  EXPECT_EQ(a.height, b.height) << name;
  EXPECT_EQ(a.clutSize, b.clutSize) << name;
  EXPECT_EQ(a.clut, b.clut) << name;
  EXPECT_EQ(a.pixels, b.pixels) << name;
}

// Both readers on one file: the lenient one gives DecodeTim's result, error
// and record alike, unless it read by the size.
void ExpectAsDecodeTim(const Bytes& file, const std::string& name) {
  TimImage strict;
  strict.width = 77;  // left as it was on an error
  TimImage lenient = strict;
  TimLayout layout;
  const TimError a = DecodeTim(file.data(), file.size(), strict);
  const TimError b = DecodeTimLenient(file.data(), file.size(), lenient, layout);
  EXPECT_FALSE(layout.readBySize) << name;
  EXPECT_EQ(a.code, b.code) << name;
  EXPECT_EQ(a.declared, b.declared) << name;
  EXPECT_EQ(a.needed, b.needed) << name;
  ExpectSameImage(strict, lenient, name);
}

// Every malformed input of the converter's table, and the inputs that the
// lenient reader reads by size, come out of DecodeTim as they always did;
// the lenient reader agrees with it on every one it does not read by size.
TEST(DecodeTimLenient, AgreesWithDecodeTimOnEveryMalformedInput) {
  for (const timtest::Malformed& row : timtest::MalformedInputs()) {
    TimImage image;
    TimLayout layout;
    const TimError error = DecodeTimLenient(row.file.data(), row.file.size(), image, layout);
    if (!layout.readBySize) {
      ExpectAsDecodeTim(row.file, row.name);
    } else {
      EXPECT_FALSE(Failed(error)) << row.name;
    }
  }
}

struct LengthCase {
  std::string name;
  Bytes file;
  bool bySize;
  std::size_t pixelBytes;  // of the lenient reading, when it succeeds
};

// An 8-bit image of 4 x 3 units (24 bytes of pixels) after a 16-colour
// CLUT, whose image block length is `length`, followed by `bytes` bytes.
Bytes EightBit(std::uint32_t length, std::size_t bytes, std::uint16_t width = 4,
               std::uint16_t height = 3) {
  return Cat({FileHeader(0x09), ClutBlock(timtest::Greys(16)), BlockHeader(length, width, height),
              timtest::Repeat({1, 2, 3, 4, 5, 6, 7}, bytes)});
}

std::vector<LengthCase> LengthCases() {
  return {
      {"TrueLength", EightBit(12 + 24, 24), false, 24},
      {"LengthWithoutItsHeader", EightBit(24, 24), true, 24},
      {"LengthTwentyEight", EightBit(28, 24), true, 24},
      {"LengthTwelve", EightBit(12, 24), true, 24},
      {"LengthZero", EightBit(0, 24), true, 24},
      {"LengthBelowTwelve", EightBit(11, 24), true, 24},
      // Bytes after the pixels are never read.
      {"ShortLengthMoreBytes", EightBit(24, 40), true, 24},
      // A length that reaches past the pixels is read as it says.
      {"LengthBeyondTheSize", EightBit(12 + 30, 30), false, 30},
      {"LengthBeyondTheFile", EightBit(12 + 30, 24), false, 0},
      // Fewer bytes than the size needs: as DecodeTim reads it.
      {"ShortLengthShortFile", EightBit(24, 23), false, 12},
      {"ZeroWidth", EightBit(24, 24, 0, 3), false, 12},
      {"NegativeHeight", EightBit(24, 24, 4, 0xFFFF), false, 12},
      // 2 x 512 x 1025 bytes: more than the 1 MiB image data limit.
      {"SizeAboveOneMiB", EightBit(12, 1049600, 512, 1025), false, 0},
      {"SizeOfOneMiB", EightBit(12, 1048576, 512, 1024), true, 1048576},
      {"DirectColour", Cat({FileHeader(0x02), BlockHeader(8, 2, 2), Bytes(8, 0x42)}), true, 8},
  };
}

class LengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(LengthTest, IsReadBySizeOnlyWhenTheLengthEndsBeforeThePixels) {
  const LengthCase& c = GetParam();
  TimImage image;
  TimLayout layout;
  const TimError error = DecodeTimLenient(c.file.data(), c.file.size(), image, layout);
  EXPECT_EQ(layout.readBySize, c.bySize);
  if (!c.bySize) {
    ExpectAsDecodeTim(c.file, c.name);
  }
  if (!Failed(error)) {
    EXPECT_EQ(image.pixels.size(), c.pixelBytes);
  }
  if (c.bySize) {
    ASSERT_FALSE(Failed(error));
    // After the file header and, with one, the 16-colour CLUT block.
    const std::size_t defn = (c.file[4] & 0x08U) != 0 ? 8 + 12 + 32 : 8;
    EXPECT_EQ(layout.imageLength, ReadLe32(c.file.data() + defn));
    const auto pixels = c.file.begin() + static_cast<std::ptrdiff_t>(defn + 12);
    EXPECT_EQ(image.pixels, Bytes(pixels, pixels + static_cast<std::ptrdiff_t>(c.pixelBytes)));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LengthTest, testing::ValuesIn(LengthCases()),
                         [](const testing::TestParamInfo<LengthCase>& param) {
                           return param.param.name;
                         });

TEST(DecodeTimLenient, GivesTheClutDefnsRowsAsStored) {
  const Bytes file = Cat({FileHeader(0x08), BlockHeader(12 + 128, 16, 4), Bytes(128, 0x11),
                          timtest::ImageBlock(1, 1, {0, 0})});
  TimImage image;
  TimLayout layout;
  ASSERT_FALSE(Failed(DecodeTimLenient(file.data(), file.size(), image, layout)));
  EXPECT_EQ(layout.clutRowColours, 16);
  EXPECT_EQ(layout.clutRows, 4);
  EXPECT_EQ(layout.imageLength, 14U);
  EXPECT_EQ(image.clut.size(), 128U);
  const Bytes direct = Cat({FileHeader(0x02), timtest::ImageBlock(1, 1, {0, 0})});
  TimLayout none;
  ASSERT_FALSE(Failed(DecodeTimLenient(direct.data(), direct.size(), image, none)));
  EXPECT_EQ(none.clutRowColours, 0);
  EXPECT_EQ(none.clutRows, 0);
}

}  // namespace
