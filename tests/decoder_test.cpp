// timtex against an independent TIM decoder: ImageMagick reads the same TIM
// file as an RGB image, and every texel of timtex's texture must show the
// colour ImageMagick gives that pixel. This checks the reading of the TIM
// format itself (nibble order, index order, colour channels), which the
// byte-for-byte tests can only check against our own understanding of it.
// Without ImageMagick the tests are skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "temp_folder.h"
#include "tim_builder.h"

namespace {

using timtest::Bytes;
using timtest::Cat;
using timtest::ClutBlock;
using timtest::FileHeader;
using timtest::ImageBlock;
using timtest::RunResult;

// The timtex under test; the environment variable TIMTEX_EXE names another.
const char* const kTimtex = timtest::ToolPath("TIMTEX_EXE", TIMTEX_EXE);

// `count` colours, the first sixteen of them with three 5-bit channels that
// all differ from one another. (An 8-bit TIM carries 256, as real ones do.)
std::vector<std::uint16_t> DistinctColours(unsigned count) {
  std::vector<std::uint16_t> colours(count, 0x7FFF);
  for (unsigned k = 0; k < 16; ++k) {
    colours[k] =
        static_cast<std::uint16_t>((2 * k) | ((31 - 2 * k) << 5U) | (((5 * k) % 32) << 10U));
  }
  return colours;
}

// The palette index of pixel i: neighbours and rows all differ.
unsigned IndexOf(unsigned i) { return (3 * i + i / 32) % 16; }

struct DecoderCase {
  const char* name;
  Bytes file;
};

// A 32 x 32 image in each palettised mode, holding IndexOf's pattern.
std::vector<DecoderCase> Cases() {
  Bytes eightBit;
  Bytes fourBit;
  for (unsigned i = 0; i < 1024; ++i) {
    eightBit.push_back(static_cast<std::uint8_t>(IndexOf(i)));
  }
  for (unsigned i = 0; i < 1024; i += 2) {  // the earlier pixel in the low nibble
    fourBit.push_back(static_cast<std::uint8_t>(IndexOf(i) | (IndexOf(i + 1) << 4U)));
  }
  return {
      {"FourBit",
       Cat({FileHeader(0x08), ClutBlock(DistinctColours(16)), ImageBlock(8, 32, fourBit)})},
      {"EightBit",
       Cat({FileHeader(0x09), ClutBlock(DistinctColours(256)), ImageBlock(16, 32, eightBit)})},
  };
}

class DecoderTest : public timtest::TempFolderTest,
                    public testing::WithParamInterface<DecoderCase> {
 protected:
  void SetUp() override {
    if (std::string(IMAGEMAGICK_CONVERT).empty()) {
      GTEST_SKIP() << "ImageMagick's convert is not installed (Debian: imagemagick)";
    }
    TempFolderTest::SetUp();
  }
};

TEST_P(DecoderTest, EveryTexelShowsTheColourAnIndependentDecoderSees) {
  Write("in.tim", GetParam().file);
  const RunResult conversion = timtest::RunProgram(kTimtex, {"in.tim", "out.tex"}, Folder());
  ASSERT_EQ(conversion.status, 0) << conversion.out;
  Bytes texture;
  ASSERT_TRUE(timtest::ReadFile(Path("out.tex"), texture));
  ASSERT_EQ(texture.size(), 544U);

  const RunResult decoded =
      timtest::RunProgram(IMAGEMAGICK_CONVERT, {"TIM:in.tim[0]", "-depth", "8", "rgb:-"}, Folder());
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  ASSERT_EQ(decoded.out.size(), std::size_t{32} * 32 * 3)
      << "ImageMagick did not see a 32 x 32 image";

  for (unsigned i = 0; i < 1024; ++i) {
    const unsigned pair = texture[32 + i / 2];
    const unsigned index = i % 2 == 0 ? pair >> 4U : pair & 0xFU;
    const unsigned argb = texture[std::size_t{2} * index] |
                          (static_cast<unsigned>(texture[std::size_t{2} * index + 1]) << 8U);
    const std::vector<unsigned> ours = {(argb >> 8U) & 0xFU, (argb >> 4U) & 0xFU, argb & 0xFU};
    // ImageMagick widens each 5-bit channel to 8 bits; its upper five bits
    // are the TIM channel, whose upper four are the texture's nibble.
    std::vector<unsigned> theirs;
    for (unsigned c = 0; c < 3; ++c) {
      theirs.push_back(static_cast<unsigned char>(decoded.out[3 * i + c]) >> 4U);
    }
    ASSERT_EQ(ours, theirs) << "pixel " << i << " (x " << i % 32 << ", y " << i / 32 << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(PalettisedModes, DecoderTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DecoderCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
