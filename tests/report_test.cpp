// The six-line header report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "report_text.h"
#include "tim/tim.h"

namespace {

// Returns a std::string, so that the expected reports can be joined to string literals with +.
std::string Rule() { return timtest::kRule; }

// Builds an image from the four header values alone, with no CLUT or pixel data, and returns what
// PrintTimInfo writes to standard output.
std::string Report(std::int16_t flags, std::int16_t width, std::int16_t height,
                   std::int16_t clutSize) {
  TimImage image;
  image.flags = flags;
  image.width = width;
  image.height = height;
  image.clutSize = clutSize;
  // Empties the stdio buffer before the redirection, or text printed earlier could end up in the
  // captured report.
  static_cast<void>(std::fflush(stdout));
  testing::internal::CaptureStdout();
  PrintTimInfo(image);
  static_cast<void>(std::fflush(stdout));
  return testing::internal::GetCapturedStdout();
}

TEST(PrintTimInfoTest, PrintsTheSixLinesOfAThirtyTwoSquareEightBitImage) {
  // The stored width of 16 is printed as 32: the report shows twice the header's width.
  EXPECT_EQ(Report(9, 16, 32, 512), Rule() +
                                        "Id          ->9 - 8 bit CLUT, Has CLUT section\n"
                                        "Width       ->32\n"
                                        "Height      ->32\n"
                                        "Clut size   ->512\n" +
                                        Rule());
}

struct IdLineCase {
  std::int16_t flags;
  const char* line;
};

class IdLineTest : public testing::TestWithParam<IdLineCase> {};

TEST_P(IdLineTest, ShowsFlagsPixelModeAndClutFlag) {
  const std::string report = Report(GetParam().flags, 1, 1, 0);
  // Cuts out the line after the opening rule, its newline included. The search for the newline
  // starts behind the rule, because the rule ends in one itself.
  EXPECT_EQ(report.substr(Rule().size(), report.find('\n', Rule().size()) + 1 - Rule().size()),
            GetParam().line);
}

// The low three bits of the flags choose the mode, where 5 to 7 have no name, and bit 3 tells
// whether there is a CLUT. Higher bits show only in the number: 258 is 0x0102, so mode 2 without a
// CLUT, and -32759 is 0x8009, so mode 1 with one. -1 has all bits set, which gives the unnamed
// mode 7 with a CLUT.
INSTANTIATE_TEST_SUITE_P(
    PixelModes, IdLineTest,
    testing::Values(IdLineCase{0, "Id          ->0 - 4 bit CLUT, No CLUT section\n"},
                    IdLineCase{1, "Id          ->1 - 8 bit CLUT, No CLUT section\n"},
                    IdLineCase{2, "Id          ->2 - 15 bit Direct, No CLUT section\n"},
                    IdLineCase{3, "Id          ->3 - 24 bit Direct, No CLUT section\n"},
                    IdLineCase{4, "Id          ->4 - Mixed, No CLUT section\n"},
                    IdLineCase{5, "Id          ->5, No CLUT section\n"},
                    IdLineCase{6, "Id          ->6, No CLUT section\n"},
                    IdLineCase{7, "Id          ->7, No CLUT section\n"},
                    IdLineCase{8, "Id          ->8 - 4 bit CLUT, Has CLUT section\n"},
                    IdLineCase{9, "Id          ->9 - 8 bit CLUT, Has CLUT section\n"},
                    IdLineCase{10, "Id          ->10 - 15 bit Direct, Has CLUT section\n"},
                    IdLineCase{11, "Id          ->11 - 24 bit Direct, Has CLUT section\n"},
                    IdLineCase{12, "Id          ->12 - Mixed, Has CLUT section\n"},
                    IdLineCase{15, "Id          ->15, Has CLUT section\n"},
                    IdLineCase{0x0102, "Id          ->258 - 15 bit Direct, No CLUT section\n"},
                    IdLineCase{-32759, "Id          ->-32759 - 8 bit CLUT, Has CLUT section\n"},
                    IdLineCase{-1, "Id          ->-1, Has CLUT section\n"}));

TEST(PrintTimInfoTest, PrintsDirectColourWithoutClut) {
  // The width doubles for direct colour as well, from 320 to 640, so the doubling does not depend
  // on the pixel mode.
  EXPECT_EQ(Report(2, 320, 240, 0), Rule() +
                                        "Id          ->2 - 15 bit Direct, No CLUT section\n"
                                        "Width       ->640\n"
                                        "Height      ->240\n"
                                        "Clut size   ->0\n" +
                                        Rule());
}

TEST(PrintTimInfoTest, PrintsNegativeDimensionsSignedAndWidthDoubled) {
  EXPECT_EQ(Report(1, -1, -32768, 0), Rule() +
                                          "Id          ->1 - 8 bit CLUT, No CLUT section\n"
                                          "Width       ->-2\n"
                                          "Height      ->-32768\n"
                                          "Clut size   ->0\n" +
                                          Rule());
  // Twice -32768 is -65536, which no longer fits in 16 bits, so the doubling has to be done in a
  // wider type.
  EXPECT_NE(Report(9, -32768, 1, 32).find("Width       ->-65536\n"), std::string::npos);
}

}  // namespace
