// Every way timtex refuses an input, one row each: the file's bytes and what
// the tool prints for it. The end-to-end tests run each row, and the fuzz
// corpus generator writes each row as a seed, so a new refusal added here is
// both a test case and a seed.
#ifndef TIMTEX_TESTS_MALFORMED_INPUTS_H
#define TIMTEX_TESTS_MALFORMED_INPUTS_H

#include <string>
#include <vector>

#include "report_text.h"
#include "tim_builder.h"

namespace timtest {

struct Malformed {
  std::string name;  // a test name and, prefixed, a seed's file name
  Bytes file;
  std::string report;   // the header report, empty when the reader refuses
  std::string message;  // "%s" stands for the input path
};

inline const char kNotPalettised[] =
    "Cannot convert texture: pixel mode is not 4-bit or 8-bit CLUT\n";
inline const char kNeedsClut[] = "Cannot convert texture: needs a CLUT of at least 16 colours\n";
inline const char kTooLarge[] = "Cannot convert texture: more than 1024 pixels\n";
inline const char kDataShort[] = "Cannot convert texture: image data shorter than its size\n";

// The pixel modes that hold no palette indices, with and without a CLUT.
inline void AddUnpalettisedModes(std::vector<Malformed>& rows, const Bytes& clut) {
  static const char* const kModeText[] = {
      "", "", " - 15 bit Direct", " - 24 bit Direct", " - Mixed", "", "", ""};
  for (std::uint32_t mode = 2; mode <= 7; ++mode) {
    for (const bool withClut : {false, true}) {
      const std::uint32_t flags = mode | (withClut ? 0x08U : 0U);
      rows.push_back(
          {"Mode" + std::to_string(mode) + (withClut ? "WithClut" : "WithoutClut"),
           Cat({FileHeader(flags), withClut ? clut : Bytes{}, ImageBlock(2, 2, Bytes(8, 1))}),
           ReportText("Id          ->" + std::to_string(flags) + kModeText[mode] +
                          (withClut ? ", Has CLUT section\n" : ", No CLUT section\n"),
                      4, 2, withClut ? 32 : 0),
           kNotPalettised});
    }
  }
}

inline std::vector<Malformed> MalformedInputs() {
  const Bytes clut = ClutBlock(Greys(16));
  const Bytes image = ImageBlock(1, 1, {1, 2});
  // A 4-bit (flag word 0x08) or 8-bit (0x09) image with 16 colours and
  // `bytes` bytes of image data.
  const auto withClut = [&clut](std::uint32_t flags, std::uint16_t width, std::uint16_t height,
                                std::size_t bytes) {
    return Cat({FileHeader(flags), clut, ImageBlock(width, height, Bytes(bytes, 0x21))});
  };
  const auto tim8 = [&withClut](std::uint16_t width, std::uint16_t height, std::size_t bytes) {
    return withClut(0x09, width, height, bytes);
  };
  const auto tim4 = [&withClut](std::uint16_t width, std::uint16_t height, std::size_t bytes) {
    return withClut(0x08, width, height, bytes);
  };
  std::vector<Malformed> rows = {
      // Refused by the reader, before the report.
      {"EmptyFile", {}, "", "Could not read Tim Header info....\n"},
      {"SevenByteFile", {0x10, 0, 0, 0, 0x09, 0, 0}, "", "Could not read Tim Header info....\n"},
      {"WrongId", Cat({FileHeader(0x09, 0x11), clut, image}), "", "Invalid Tim ID in %s....\n"},
      {"HeaderOnlyWithClutFlag", FileHeader(0x09), "", "Cannot load clut defn for %s\n"},
      {"ShortClutDefn", Cat({FileHeader(0x09), Bytes(11, 0)}), "",
       "Cannot load clut defn for %s\n"},
      {"ClutLengthTwelve", Cat({FileHeader(0x09), BlockHeader(12, 0, 1), image}), "",
       "Cannot load CLUT for %s\n"},
      {"ClutLengthBelowTwelve", Cat({FileHeader(0x09), BlockHeader(11, 0, 1), image}), "",
       "Cannot alloc mem for CLUT\n"},
      {"ClutLengthZero", Cat({FileHeader(0x09), BlockHeader(0, 0, 1), image}), "",
       "Cannot alloc mem for CLUT\n"},
      {"ClutOf32768Bytes", Cat({FileHeader(0x09), BlockHeader(12 + 32768, 0, 1)}), "",
       "Cannot alloc mem for CLUT\n"},
      {"ClutOf65535Bytes", Cat({FileHeader(0x09), BlockHeader(12 + 65535, 0, 1)}), "",
       "Cannot alloc mem for CLUT\n"},
      // 65568 bytes would cut to 32 in 16 bits and pass for a 16-colour CLUT.
      {"ClutSizeThatWrapsToThirtyTwo",
       Cat({FileHeader(0x09), BlockHeader(12 + 65536 + 32, 16, 1), Bytes(32, 0), image}), "",
       "Cannot alloc mem for CLUT\n"},
      {"ClutLengthTwoGiB", Cat({FileHeader(0x09), BlockHeader(0x80000000U, 0, 1), Bytes(80, 0)}),
       "", "Cannot alloc mem for CLUT\n"},
      {"ClutLengthMaximal", Cat({FileHeader(0x09), BlockHeader(0xFFFFFFFFU, 0, 1)}), "",
       "Cannot alloc mem for CLUT\n"},
      {"ClutDataShort", Cat({FileHeader(0x09), BlockHeader(12 + 32, 16, 1), Bytes(31, 0)}), "",
       "Cannot load CLUT for %s\n"},
      {"HeaderOnlyWithoutClut", FileHeader(0x01), "", "Cannot load texture defn for %s\n"},
      {"NoTextureDefnAfterClut", Cat({FileHeader(0x09), clut}), "",
       "Cannot load texture defn for %s\n"},
      {"ShortTextureDefn", Cat({FileHeader(0x09), clut, Bytes(11, 0)}), "",
       "Cannot load texture defn for %s\n"},
      {"ImageLengthTwelve", Cat({FileHeader(0x09), clut, BlockHeader(12, 0, 0)}), "",
       "Cannot load texture data for %s\n"},
      {"ImageLengthBelowTwelve", Cat({FileHeader(0x09), clut, BlockHeader(11, 1, 1), Bytes(8, 0)}),
       "", "Cannot alloc mem for texture for %s\n"},
      {"ImageLengthZero", Cat({FileHeader(0x09), clut, BlockHeader(0, 1, 1)}), "",
       "Cannot alloc mem for texture for %s\n"},
      {"ImageDataShort",
       Cat({FileHeader(0x09), clut, BlockHeader(12 + 1024, 16, 32), Bytes(1023, 0)}), "",
       "Cannot load texture data for %s\n"},
      // Image data is at most 1 MiB, refused from the texture defn alone.
      {"ImageDataOfOneMiBButShort",
       Cat({FileHeader(0x01), BlockHeader(12 + 1048576, 16, 32), Bytes(80, 0)}), "",
       "Cannot load texture data for %s\n"},
      {"ImageDataAboveOneMiB",
       Cat({FileHeader(0x01), BlockHeader(12 + 1048577, 16, 32), Bytes(80, 0)}), "",
       "Cannot alloc mem for texture for %s\n"},
      {"ImageLengthTwoGiB", Cat({FileHeader(0x01), BlockHeader(0x80000000U, 16, 32), Bytes(80, 0)}),
       "", "Cannot alloc mem for texture for %s\n"},
      {"ImageLengthMaximal",
       Cat({FileHeader(0x01), BlockHeader(0xFFFFFFFFU, 16, 32), Bytes(80, 0)}), "",
       "Cannot alloc mem for texture for %s\n"},
      // Lengths that end before pixels the file holds in full: the
      // converter goes by the length (timtex-tile reads these by the size).
      {"ImageLengthTwelveBeforeWholePixels",
       Cat({FileHeader(0x09), clut, BlockHeader(12, 16, 32), Bytes(1024, 0x21)}), "",
       "Cannot load texture data for %s\n"},
      {"ImageLengthZeroBeforeWholePixels",
       Cat({FileHeader(0x09), clut, BlockHeader(0, 16, 32), Bytes(1024, 0x21)}), "",
       "Cannot alloc mem for texture for %s\n"},

      // Refused by the converter, after the report.
      {"EightBitNoClutSection", Cat({FileHeader(0x01), ImageBlock(16, 32, Bytes(1024, 1))}),
       ReportText("Id          ->1 - 8 bit CLUT, No CLUT section\n", 32, 32, 0), kNeedsClut},
      {"FourBitNoClutSection", Cat({FileHeader(0x00), ImageBlock(8, 32, Bytes(512, 1))}),
       ReportText("Id          ->0 - 4 bit CLUT, No CLUT section\n", 16, 32, 0), kNeedsClut},
      {"FifteenColours",
       Cat({FileHeader(0x09), ClutBlock(Greys(15)), ImageBlock(16, 32, Bytes(1024, 1))}),
       ReportText(kEightBitClutLine, 32, 32, 30), kNeedsClut},
      {"OddClutOf31Bytes",
       Cat({FileHeader(0x09), BlockHeader(12 + 31, 16, 1), Bytes(31, 0), ImageBlock(1, 1, {0, 0})}),
       ReportText(kEightBitClutLine, 2, 1, 31), kNeedsClut},
      {"TooLargeAndNoClut", Cat({FileHeader(0x01), ImageBlock(32, 32, Bytes(2048, 1))}),
       ReportText("Id          ->1 - 8 bit CLUT, No CLUT section\n", 64, 32, 0), kNeedsClut},
      {"EightBitOf513TexelBytes", tim8(19, 27, 1026), ReportText(kEightBitClutLine, 38, 27, 32),
       kTooLarge},
      {"EightBitSixtyFourSquare", tim8(32, 64, 4096), ReportText(kEightBitClutLine, 64, 64, 32),
       kTooLarge},
      {"ProductOverflowingSixteenBits", tim8(0x7FFF, 0x7FFF, 16),
       ReportText(kEightBitClutLine, 65534, 32767, 32), kTooLarge},
      // 36 x 32 and 32 x 33 4-bit pixels: 9 x 32 and 8 x 33 units.
      {"FourBitThirtySixByThirtyTwo", tim4(9, 32, 576), ReportText(kFourBitClutLine, 18, 32, 32),
       kTooLarge},
      {"FourBitThirtyTwoByThirtyThree", tim4(8, 33, 528), ReportText(kFourBitClutLine, 16, 33, 32),
       kTooLarge},
      {"EightBitOneByteShort", tim8(16, 32, 1023), ReportText(kEightBitClutLine, 32, 32, 32),
       kDataShort},
      {"EightBitMoreRowsThanTheDataHolds", tim8(8, 40, 512),
       ReportText(kEightBitClutLine, 16, 40, 32), kDataShort},
      {"FourBitOneByteShort", tim4(8, 32, 511), ReportText(kFourBitClutLine, 16, 32, 32),
       kDataShort},
      {"ImageLengthWithoutItsHeader",
       Cat({FileHeader(0x09), clut, BlockHeader(1024, 16, 32), Bytes(1024, 0x21)}),
       ReportText(kEightBitClutLine, 32, 32, 32), kDataShort},
      {"ImageLengthTwentyEightBeforeWholePixels",
       Cat({FileHeader(0x08), clut, BlockHeader(28, 8, 32), Bytes(512, 0x21)}),
       ReportText(kFourBitClutLine, 16, 32, 32), kDataShort},
  };
  AddUnpalettisedModes(rows, clut);
  return rows;
}

}  // namespace timtest

#endif  // TIMTEX_TESTS_MALFORMED_INPUTS_H
