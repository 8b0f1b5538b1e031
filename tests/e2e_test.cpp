// End-to-end tests: the built timtex run as a process on TIM files made here.
// Each checks standard output exactly, the exit status, that standard error
// stays empty, and the output file byte by byte, or that none appeared.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "tim_builder.h"

namespace {

using timtest::BlockHeader;
using timtest::Bytes;
using timtest::Cat;
using timtest::ClutBlock;
using timtest::FileHeader;
using timtest::ImageBlock;
using timtest::Repeat;
using timtest::RunResult;

constexpr int kFailure = 255;  // exit(-1) as a shell sees it
const std::string kRule = "----------------------------------------------------------\n";

std::string ReportText(const std::string& idLine, int width, int height, int clutSize) {
  return kRule + idLine + "Width       ->" + std::to_string(width) + "\n" + "Height      ->" +
         std::to_string(height) + "\n" + "Clut size   ->" + std::to_string(clutSize) + "\n" + kRule;
}

const std::string kEightBitClutLine = "Id          ->9 - 8 bit CLUT, Has CLUT section\n";

// Sixteen colours whose conversions are spelled out in kSixteenArgb.
const std::vector<std::uint16_t> kSixteenColours = {0x7FFF, 0x0000, 0x801F, 0x03E0, 0x7C00, 0x0421,
                                                    0x0842, 0x0C63, 0x1084, 0x14A5, 0x18C6, 0x1CE7,
                                                    0x2108, 0x2529, 0x294A, 0x2D6B};
const Bytes kSixteenArgb = {0xFF, 0xFF, 0x00, 0xF0, 0x00, 0xFF, 0xF0, 0xF0, 0x0F, 0xF0, 0x00,
                            0xF0, 0x11, 0xF1, 0x11, 0xF1, 0x22, 0xF2, 0x22, 0xF2, 0x33, 0xF3,
                            0x33, 0xF3, 0x44, 0xF4, 0x44, 0xF4, 0x55, 0xF5, 0x55, 0xF5};

std::vector<std::uint16_t> WithTail(std::vector<std::uint16_t> colours, std::size_t total,
                                    std::uint16_t fill) {
  colours.resize(total, fill);
  return colours;
}

// A valid 32 x 32 8-bit image, 256 CLUT colours, and the texture it makes.
Bytes ThirtyTwoSquare() {
  return timtest::Tim8(WithTail(kSixteenColours, 256, 0x1234), 16, 32,
                       Repeat({0x01, 0x0A, 0x21, 0xF3}, 1024));
}
Bytes ThirtyTwoSquareTexture() { return Cat({kSixteenArgb, Repeat({0x1A, 0x13}, 512)}); }
const std::string kThirtyTwoSquareReport = ReportText(kEightBitClutLine, 32, 32, 512);

class TimtexTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "timtex-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const Bytes& bytes) const {
    timtest::WriteFile(Path(name), bytes);
  }
  bool Exists(const std::string& name) const {
    struct stat info {};
    return lstat(Path(name).c_str(), &info) == 0;
  }
  Bytes Contents(const std::string& name) const {
    Bytes bytes;
    EXPECT_TRUE(timtest::ReadFile(Path(name), bytes)) << name << " is missing";
    return bytes;
  }
  // Runs timtex in the test's folder.
  RunResult Run(const std::vector<std::string>& args, const Bytes* stdinData = nullptr) const {
    return timtest::RunProgram(TIMTEX_EXE, args, dir_, stdinData);
  }

 private:
  std::string dir_;
};

// ---- Conversions ----------------------------------------------------------

TEST_F(TimtexTest, ConvertsAThirtyTwoSquareEightBitImage) {
  Write("in.tim", ThirtyTwoSquare());
  const RunResult run = Run({"in.tim", "out.tex"});
  EXPECT_EQ(run.out, kThirtyTwoSquareReport);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("out.tex"), ThirtyTwoSquareTexture());
}

TEST_F(TimtexTest, ZeroFillsTheTexelAreaOfASmallImage) {
  // 4-bit mode bits, exactly 16 colours, 2 x 2 units: four texel bytes. The
  // image data beyond 2 * n and the bytes after the file's blocks are unused.
  Write("in.tim",
        Cat({FileHeader(0x08), ClutBlock(kSixteenColours),
             ImageBlock(2, 2, {0x0F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xAA, 0xBB}),
             Bytes(100, 0xCC)}));
  const RunResult run = Run({"in.tim", "out.tex"});
  EXPECT_EQ(run.out, ReportText("Id          ->8 - 4 bit CLUT, Has CLUT section\n", 4, 2, 32));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("out.tex"), Cat({kSixteenArgb, {0xF1, 0x23, 0x45, 0x67}, Bytes(508, 0)}));
}

TEST_F(TimtexTest, ConvertsAnImageWithNegativeWidthToAnEmptyTexelArea) {
  Write("in.tim", Cat({FileHeader(0x09), ClutBlock(kSixteenColours), ImageBlock(0xFFFF, 4, {1})}));
  const RunResult run = Run({"in.tim", "out.tex"});
  EXPECT_EQ(run.out, ReportText(kEightBitClutLine, -2, 4, 32));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("out.tex"), Cat({kSixteenArgb, Bytes(512, 0)}));
}

TEST_F(TimtexTest, ReplacesAnExistingOutputFile) {
  Write("in.tim", ThirtyTwoSquare());
  Write("out.tex", Bytes(5000, 0x77));
  const RunResult run = Run({"in.tim", "out.tex", "ignored", "arguments"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("out.tex"), ThirtyTwoSquareTexture());
}

// ---- The reader's failures: one message, no report, no file ---------------

struct ReadFailure {
  const char* name;
  Bytes file;
  const char* message;  // "%s" stands for the input path
};

std::string WithPath(std::string message, const std::string& path) {
  const std::size_t at = message.find("%s");
  if (at != std::string::npos) {
    message.replace(at, 2, path);
  }
  return message;
}

class ReadFailureTest : public TimtexTest, public testing::WithParamInterface<ReadFailure> {};

TEST_P(ReadFailureTest, PrintsOneMessageAndCreatesNoOutput) {
  Write("in.tim", GetParam().file);
  const RunResult run = Run({"in.tim", "out.tex"});
  EXPECT_EQ(run.out, WithPath(GetParam().message, "in.tim"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_FALSE(Exists("out.tex"));
}

const Bytes kImage = ImageBlock(1, 1, {1, 2});
const Bytes kClut = ClutBlock(kSixteenColours);

INSTANTIATE_TEST_SUITE_P(
    Reader, ReadFailureTest,
    testing::Values(
        ReadFailure{"EmptyFile", {}, "Could not read Tim Header info....\n"},
        ReadFailure{
            "SevenByteFile", {0x10, 0, 0, 0, 0x09, 0, 0}, "Could not read Tim Header info....\n"},
        ReadFailure{"WrongId", Cat({FileHeader(0x09, 0x11), kClut, kImage}),
                    "Invalid Tim ID in %s....\n"},
        ReadFailure{"HeaderOnlyWithClutFlag", FileHeader(0x09), "Cannot load clut defn for %s\n"},
        ReadFailure{"ShortClutDefn", Cat({FileHeader(0x09), Bytes(11, 0)}),
                    "Cannot load clut defn for %s\n"},
        ReadFailure{"ClutLengthTwelve", Cat({FileHeader(0x09), BlockHeader(12, 0, 1), kImage}),
                    "Cannot load CLUT for %s\n"},
        ReadFailure{"ClutLengthBelowTwelve", Cat({FileHeader(0x09), BlockHeader(11, 0, 1), kImage}),
                    "Cannot alloc mem for CLUT\n"},
        ReadFailure{"ClutLengthZero", Cat({FileHeader(0x09), BlockHeader(0, 0, 1), kImage}),
                    "Cannot alloc mem for CLUT\n"},
        ReadFailure{"ClutOf32768Bytes", Cat({FileHeader(0x09), BlockHeader(12 + 32768, 0, 1)}),
                    "Cannot alloc mem for CLUT\n"},
        ReadFailure{"ClutOf65535Bytes", Cat({FileHeader(0x09), BlockHeader(12 + 65535, 0, 1)}),
                    "Cannot alloc mem for CLUT\n"},
        // 65568 bytes would cut to 32 in 16 bits and pass for a 16-colour CLUT.
        ReadFailure{
            "ClutSizeThatWrapsToThirtyTwo",
            Cat({FileHeader(0x09), BlockHeader(12 + 65536 + 32, 16, 1), Bytes(32, 0), kImage}),
            "Cannot alloc mem for CLUT\n"},
        ReadFailure{"ClutLengthTwoGiB", Cat({FileHeader(0x09), BlockHeader(0x80000000U, 0, 1)}),
                    "Cannot alloc mem for CLUT\n"},
        ReadFailure{"ClutLengthMaximal", Cat({FileHeader(0x09), BlockHeader(0xFFFFFFFFU, 0, 1)}),
                    "Cannot alloc mem for CLUT\n"},
        ReadFailure{"ClutDataShort",
                    Cat({FileHeader(0x09), BlockHeader(12 + 32, 16, 1), Bytes(31, 0)}),
                    "Cannot load CLUT for %s\n"},
        ReadFailure{"HeaderOnlyWithoutClut", FileHeader(0x01), "Cannot load texture defn for %s\n"},
        ReadFailure{"NoTextureDefnAfterClut", Cat({FileHeader(0x09), kClut}),
                    "Cannot load texture defn for %s\n"},
        ReadFailure{"ShortTextureDefn", Cat({FileHeader(0x09), kClut, Bytes(11, 0)}),
                    "Cannot load texture defn for %s\n"},
        ReadFailure{"ImageLengthTwelve", Cat({FileHeader(0x09), kClut, BlockHeader(12, 0, 0)}),
                    "Cannot load texture data for %s\n"},
        ReadFailure{"ImageLengthBelowTwelve",
                    Cat({FileHeader(0x09), kClut, BlockHeader(11, 1, 1), Bytes(8, 0)}),
                    "Cannot alloc mem for texture for %s\n"},
        ReadFailure{"ImageLengthZero", Cat({FileHeader(0x09), kClut, BlockHeader(0, 1, 1)}),
                    "Cannot alloc mem for texture for %s\n"},
        ReadFailure{"ImageDataShort",
                    Cat({FileHeader(0x09), kClut, BlockHeader(12 + 1024, 16, 32), Bytes(1023, 0)}),
                    "Cannot load texture data for %s\n"},
        // A 100-byte file declaring a 2 GiB image block.
        ReadFailure{"ImageLengthTwoGiB",
                    Cat({FileHeader(0x01), BlockHeader(0x80000000U, 16, 32), Bytes(80, 0)}),
                    "Cannot load texture data for %s\n"},
        ReadFailure{"ImageLengthMaximal",
                    Cat({FileHeader(0x01), BlockHeader(0xFFFFFFFFU, 16, 32), Bytes(80, 0)}),
                    "Cannot load texture data for %s\n"}),
    [](const testing::TestParamInfo<ReadFailure>& param) { return std::string(param.param.name); });

// ---- Refusals: the report, then one message, no file ----------------------

struct Refusal {
  const char* name;
  Bytes file;
  std::string report;
  const char* message;
};

class RefusalTest : public TimtexTest, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, PrintsTheReportThenTheMessageAndCreatesNoOutput) {
  Write("in.tim", GetParam().file);
  const RunResult run = Run({"in.tim", "out.tex"});
  EXPECT_EQ(run.out, GetParam().report + GetParam().message);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_FALSE(Exists("out.tex"));
}

const char kNeedsClut[] = "Cannot convert texture: needs a CLUT of at least 16 colours\n";
const char kTooLarge[] = "Cannot convert texture: more than 1024 pixels\n";
const char kDataShort[] = "Cannot convert texture: image data shorter than its size\n";

INSTANTIATE_TEST_SUITE_P(
    Writer, RefusalTest,
    testing::Values(
        Refusal{"NoClutSection", Cat({FileHeader(0x01), ImageBlock(16, 32, Bytes(1024, 1))}),
                ReportText("Id          ->1 - 8 bit CLUT, No CLUT section\n", 32, 32, 0),
                kNeedsClut},
        Refusal{"DirectColour", Cat({FileHeader(0x02), ImageBlock(2, 2, Bytes(8, 1))}),
                ReportText("Id          ->2 - 15 bit Direct, No CLUT section\n", 4, 2, 0),
                kNeedsClut},
        Refusal{"FifteenColours",
                Cat({FileHeader(0x09), ClutBlock(timtest::Greys(15)),
                     ImageBlock(16, 32, Bytes(1024, 1))}),
                ReportText(kEightBitClutLine, 32, 32, 30), kNeedsClut},
        Refusal{"OddClutOf31Bytes",
                Cat({FileHeader(0x09), BlockHeader(12 + 31, 16, 1), Bytes(31, 0),
                     ImageBlock(1, 1, {0, 0})}),
                ReportText(kEightBitClutLine, 2, 1, 31), kNeedsClut},
        Refusal{"TooLargeAndNoClut", Cat({FileHeader(0x01), ImageBlock(32, 32, Bytes(2048, 1))}),
                ReportText("Id          ->1 - 8 bit CLUT, No CLUT section\n", 64, 32, 0),
                kNeedsClut},
        Refusal{"FiveHundredThirteenTexelBytes",
                Cat({FileHeader(0x09), kClut, ImageBlock(19, 27, Bytes(1026, 1))}),
                ReportText(kEightBitClutLine, 38, 27, 32), kTooLarge},
        Refusal{"SixtyFourSquare",
                Cat({FileHeader(0x09), kClut, ImageBlock(32, 64, Bytes(4096, 1))}),
                ReportText(kEightBitClutLine, 64, 64, 32), kTooLarge},
        Refusal{"ProductOverflowingSixteenBits",
                Cat({FileHeader(0x09), kClut, ImageBlock(0x7FFF, 0x7FFF, Bytes(16, 1))}),
                ReportText(kEightBitClutLine, 65534, 32767, 32), kTooLarge},
        Refusal{"OneByteShort", Cat({FileHeader(0x09), kClut, ImageBlock(16, 32, Bytes(1023, 1))}),
                ReportText(kEightBitClutLine, 32, 32, 32), kDataShort},
        Refusal{"MoreRowsThanTheDataHolds",
                Cat({FileHeader(0x09), kClut, ImageBlock(8, 40, Bytes(512, 0x11))}),
                ReportText(kEightBitClutLine, 16, 40, 32), kDataShort}),
    [](const testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

// ---- Command line -----------------------------------------------------------

class UsageTest : public TimtexTest,
                  public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UsageTest, PrintsUsageAndTouchesNoFile) {
  Write("in.tim", ThirtyTwoSquare());
  const RunResult run = Run(GetParam());
  EXPECT_EQ(run.out, "Usage: timtex input.tim output.tex\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_EQ(Contents("in.tim"), ThirtyTwoSquare());
  EXPECT_FALSE(Exists("out.tex"));
}

INSTANTIATE_TEST_SUITE_P(FewerThanTwoArguments, UsageTest,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"in.tim"}));

// ---- The file system ------------------------------------------------------

TEST_F(TimtexTest, MissingInputCreatesNoOutput) {
  const RunResult run = Run({"missing.tim", "out.tex"});
  EXPECT_EQ(run.out, "Cannot open missing.tim\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_FALSE(Exists("out.tex"));
}

TEST_F(TimtexTest, DirectoryAsInputCannotBeRead) {
  std::filesystem::create_directory(Path("folder.tim"));
  const RunResult run = Run({"folder.tim", "out.tex"});
  EXPECT_EQ(run.out, "Could not read Tim Header info....\n");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_FALSE(Exists("out.tex"));
}

TEST_F(TimtexTest, OutputInAMissingDirectoryFailsAfterTheReport) {
  Write("in.tim", ThirtyTwoSquare());
  const RunResult run = Run({"in.tim", "no/such/dir/out.tex"});
  EXPECT_EQ(run.out, kThirtyTwoSquareReport + "Could not open Output file ->no/such/dir/out.tex\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_FALSE(Exists("no"));
}

TEST_F(TimtexTest, SamePathInAndOutReplacesTheInputWithTheTexture) {
  Write("image", ThirtyTwoSquare());
  const RunResult run = Run({"image", "image"});
  EXPECT_EQ(run.out, kThirtyTwoSquareReport);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("image"), ThirtyTwoSquareTexture());
}

TEST_F(TimtexTest, FullDeviceIsAWriteFailure) {
  if (access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/full";
  }
  Write("in.tim", ThirtyTwoSquare());
  const RunResult run = Run({"in.tim", "/dev/full"});
  EXPECT_EQ(run.out, kThirtyTwoSquareReport + "Could not write Output file ->/dev/full\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_EQ(access("/dev/full", W_OK), 0) << "the device must not be removed";
}

TEST_F(TimtexTest, ReadsItsInputFromAPipe) {
  const Bytes input = Cat({ThirtyTwoSquare(), Bytes(200000, 0xEE)});  // more than a pipe holds
  const RunResult run = Run({"/dev/stdin", "out.tex"}, &input);
  EXPECT_EQ(run.out, kThirtyTwoSquareReport);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("out.tex"), ThirtyTwoSquareTexture());
}

TEST_F(TimtexTest, ReportsAShortPipedInput) {
  const Bytes input = Cat({FileHeader(0x09), kClut, BlockHeader(12 + 1024, 16, 32), Bytes(700, 1)});
  const RunResult run = Run({"/dev/stdin", "out.tex"}, &input);
  EXPECT_EQ(run.out, "Cannot load texture data for /dev/stdin\n");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_FALSE(Exists("out.tex"));
}

TEST_F(TimtexTest, PrintsPathsHoldingFormatDirectivesAsText) {
  Write("in%s%n%d.tim", ThirtyTwoSquare());
  RunResult run = Run({"in%s%n%d.tim", "no%s/out%n.tex"});
  EXPECT_EQ(run.out, kThirtyTwoSquareReport + "Could not open Output file ->no%s/out%n.tex\n");
  EXPECT_EQ(run.status, kFailure);

  run = Run({"in%s%n%d.tim", "out%s%x.tex"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("out%s%x.tex"), ThirtyTwoSquareTexture());

  run = Run({"gone%s%n.tim", "out.tex"});
  EXPECT_EQ(run.out, "Cannot open gone%s%n.tim\n");
  EXPECT_EQ(run.status, kFailure);

  Write("bad%s.tim", {0x11, 0, 0, 0, 0, 0, 0, 0});
  run = Run({"bad%s.tim", "out.tex"});
  EXPECT_EQ(run.out, "Invalid Tim ID in bad%s.tim....\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
