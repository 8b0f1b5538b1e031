// End-to-end tests: the built timtex run as a process on TIM files made here.
// Each checks standard output exactly, the exit status, that standard error
// stays empty, and the output file byte by byte, or that none appeared.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "malformed_inputs.h"
#include "temp_folder.h"
#include "tim_builder.h"

namespace {

using timtest::BlockHeader;
using timtest::Bytes;
using timtest::Cat;
using timtest::ChildSetup;
using timtest::ClutBlock;
using timtest::FileHeader;
using timtest::ImageBlock;
using timtest::kEightBitClutLine;
using timtest::kFourBitClutLine;
using timtest::Malformed;
using timtest::Repeat;
using timtest::ReportText;
using timtest::RunResult;

// The timtex under test; the environment variable TIMTEX_EXE names another.
const char* const kTimtex = timtest::ToolPath("TIMTEX_EXE", TIMTEX_EXE);

constexpr int kFailure = 255;  // exit(-1) as a shell sees it

// Sixteen colours whose conversions are spelled out in SixteenArgb().
std::vector<std::uint16_t> SixteenColours() {
  // The first five entries are white, black, pure red, pure green and pure blue; the rest are
  // greys with all three channels equal to 1, 2, 3 and so on up to 11. Only 0x801F has its top bit
  // set, so a converter that let that bit into the result would be caught there.
  return {0x7FFF, 0x0000, 0x801F, 0x03E0, 0x7C00, 0x0421, 0x0842, 0x0C63,
          0x1084, 0x14A5, 0x18C6, 0x1CE7, 0x2108, 0x2529, 0x294A, 0x2D6B};
}
Bytes SixteenArgb() {
  // Each colour becomes 16 bits, low byte first: four bits of ones, then the upper four bits of
  // red, green and blue. 0x801F has red 31, giving 0xFF00, stored as 00 FF. Halving drops the
  // lowest bit, so greys 2 and 3 both give 0xF111, stored as 11 F1. The order must match
  // SixteenColours() entry by entry.
  return {0xFF, 0xFF, 0x00, 0xF0, 0x00, 0xFF, 0xF0, 0xF0, 0x0F, 0xF0, 0x00,
          0xF0, 0x11, 0xF1, 0x11, 0xF1, 0x22, 0xF2, 0x22, 0xF2, 0x33, 0xF3,
          0x33, 0xF3, 0x44, 0xF4, 0x44, 0xF4, 0x55, 0xF5, 0x55, 0xF5};
}

std::vector<std::uint16_t> WithTail(std::vector<std::uint16_t> colours, std::size_t total,
                                    std::uint16_t fill) {
  // Entries already there are kept and only the added ones take `fill`; a `total` below the
  // current size would cut the list short instead.
  colours.resize(total, fill);
  return colours;
}

// A valid 32 x 32 8-bit image, 256 CLUT colours, and the texture it makes.
Bytes ThirtyTwoSquare() {
  // A unit is two bytes, so 16 units make a row of 32 one-byte indices and 32 rows take 1024
  // bytes. The filler colour 0x1234 must not show up in the texture, which holds the first sixteen
  // colours alone. Indices such as 0x21 and 0xF3 go past those sixteen on purpose.
  return timtest::Tim8(WithTail(SixteenColours(), 256, 0x1234), 16, 32,
                       Repeat({0x01, 0x0A, 0x21, 0xF3}, 1024));
}
// Just the low four bits of an index survive, two texels to a byte with the earlier one high: 01
// 0A gives 1A, and 21 F3 gives 13. The 1024 indices thus shrink to 512 bytes, which with the 32
// palette bytes makes a 544-byte file.
Bytes ThirtyTwoSquareTexture() { return Cat({SixteenArgb(), Repeat({0x1A, 0x13}, 512)}); }
// The last number is the size of the CLUT in bytes: 256 colours of two bytes are 512, while the
// tests with sixteen colours expect 32.
std::string ThirtyTwoSquareReport() { return ReportText(kEightBitClutLine, 32, 32, 512); }

class TimtexTest : public timtest::TempFolderTest {
 protected:
  // Runs timtex in the test's folder.
  RunResult Run(const std::vector<std::string>& args, const Bytes* stdinData = nullptr) const {
    // The child works in the test's folder, so the tests can pass bare file names and find the
    // results through Contents() and Exists(). With no `stdinData` the child reads /dev/null.
    return timtest::RunProgram(kTimtex, args, Folder(), stdinData);
  }
  RunResult Run(const std::vector<std::string>& args, const ChildSetup& setup) const {
    return timtest::RunProgram(kTimtex, args, Folder(), setup);
  }
};

// ---- Conversions ----------------------------------------------------------

TEST_F(TimtexTest, ConvertsAThirtyTwoSquareEightBitImage) {
  Write("in.tim", ThirtyTwoSquare());
  const RunResult run = Run({"in.tim", "out.tex"});
  EXPECT_EQ(run.out, ThirtyTwoSquareReport());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // Comparing the whole file also checks its length, so stray bytes after the texels fail the test
  // as well.
  EXPECT_EQ(Contents("out.tex"), ThirtyTwoSquareTexture());
}

TEST_F(TimtexTest, ZeroFillsTheTexelAreaOfASmallImage) {
  // Exactly 16 colours, 2 x 2 units of 8-bit indices: four texel bytes. The
  // image data beyond 2u and the bytes after the file's blocks are unused.
  Write("in.tim",
        Cat({FileHeader(0x09), ClutBlock(SixteenColours()),
             ImageBlock(2, 2, {0x0F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xAA, 0xBB}),
             Bytes(100, 0xCC)}));
  const RunResult run = Run({"in.tim", "out.tex"});
  EXPECT_EQ(run.out, ReportText(kEightBitClutLine, 4, 2, 32));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // The eight indices 0F 01 02 03 04 05 06 07 pack to F1 23 45 67. The second row follows directly
  // after the first, with no padding to a 32-texel stride, and 508 zero bytes complete the
  // 512-byte texel area.
  EXPECT_EQ(Contents("out.tex"), Cat({SixteenArgb(), {0xF1, 0x23, 0x45, 0x67}, Bytes(508, 0)}));
}

TEST_F(TimtexTest, ConvertsAThirtyTwoSquareFourBitImage) {
  // 8 units by 32 rows of two pixels a byte, earlier pixel in the low nibble;
  // the texture has the earlier texel in the high nibble. Mode bits only: the
  // flag word's upper half and the unused bits are junk, as in real files.
  Write("in.tim", Cat({FileHeader(0xA5A50008), ClutBlock(WithTail(SixteenColours(), 256, 7)),
                       ImageBlock(8, 32, Repeat({0x21, 0x0F, 0xE3, 0x54}, 512))}));
  const RunResult run = Run({"in.tim", "out.tex"});
  // The expected width is two per unit in this mode too: 8 units are reported as 16, although each
  // row carries 32 four-bit pixels. The 512 is the CLUT of 256 colours, of which the texture keeps
  // sixteen.
  EXPECT_EQ(run.out, ReportText(kFourBitClutLine, 16, 32, 512));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // Each byte has its nibbles swapped and nothing else: 21 becomes 12, 0F becomes F0, E3 becomes
  // 3E and 54 becomes 45.
  EXPECT_EQ(Contents("out.tex"), Cat({SixteenArgb(), Repeat({0x12, 0xF0, 0x3E, 0x45}, 512)}));
}

// One unit by three rows is six bytes of pixels, so the seventh byte, DC, must not reach the
// texture. Six texel bytes and 506 zeros fill the 512-byte area.
TEST_F(TimtexTest, ZeroFillsTheTexelAreaOfASmallFourBitImage) {
  Write("in.tim", Cat({FileHeader(0x08), ClutBlock(SixteenColours()),
                       ImageBlock(1, 3, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC})}));
  const RunResult run = Run({"in.tim", "out.tex"});
  EXPECT_EQ(run.out, ReportText(kFourBitClutLine, 2, 3, 32));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("out.tex"),
            Cat({SixteenArgb(), {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}, Bytes(506, 0)}));
}

// The width field 0xFFFF is taken as a signed 16-bit number, -1 unit, and is reported as -2. No
// texel is converted, so the single image byte is not used and the conversion still succeeds with
// 512 zero bytes.
TEST_F(TimtexTest, ConvertsAnImageWithNegativeWidthToAnEmptyTexelArea) {
  Write("in.tim", Cat({FileHeader(0x09), ClutBlock(SixteenColours()), ImageBlock(0xFFFF, 4, {1})}));
  const RunResult run = Run({"in.tim", "out.tex"});
  EXPECT_EQ(run.out, ReportText(kEightBitClutLine, -2, 4, 32));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("out.tex"), Cat({SixteenArgb(), Bytes(512, 0)}));
}

TEST_F(TimtexTest, ReplacesAnExistingOutputFile) {
  Write("in.tim", ThirtyTwoSquare());
  // The old file is far longer than the 544-byte texture, so output written over it without
  // truncation would leave a tail of 0x77 and fail the comparison. The same run shows that
  // arguments after the second are ignored.
  Write("out.tex", Bytes(5000, 0x77));
  const RunResult run = Run({"in.tim", "out.tex", "ignored", "arguments"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("out.tex"), ThirtyTwoSquareTexture());
}

// ---- Refusals: one message, after the report when the file was read ------

std::string WithPath(std::string message, const std::string& path) {
  // The messages in the table carry "%s" where the path belongs. The first one is replaced as
  // plain text, and a message without one comes back unchanged.
  const std::size_t at = message.find("%s");
  if (at != std::string::npos) {
    message.replace(at, 2, path);
  }
  return message;
}

class MalformedTest : public TimtexTest, public testing::WithParamInterface<Malformed> {};

// The same input runs twice, because a refusal must neither create a missing output nor truncate
// one that exists. An output opened before the input has been fully checked would fail one half or
// the other.
TEST_P(MalformedTest, PrintsOneMessageAndLeavesTheOutputAlone) {
  const Malformed& input = GetParam();
  Write("in.tim", input.file);
  RunResult run = Run({"in.tim", "out.tex"});
  EXPECT_EQ(run.out, input.report + WithPath(input.message, "in.tim"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_FALSE(Exists("out.tex"));

  const Bytes previous(600, 0x5A);
  Write("out.tex", previous);
  run = Run({"in.tim", "out.tex"});
  EXPECT_EQ(run.status, kFailure);
  EXPECT_EQ(Contents("out.tex"), previous) << "an existing output must be left as it was";
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedTest, testing::ValuesIn(timtest::MalformedInputs()),
                         [](const testing::TestParamInfo<Malformed>& param) {
                           // The name becomes part of the test's name, so googletest needs it to
                           // be unique in the table and made of letters, digits and underscores.
                           // RefusedInPlaceTest also looks its entries up by this name.
                           return param.param.name;
                         });

// A refused file given as both input and output must survive the run.
class RefusedInPlaceTest : public TimtexTest, public testing::WithParamInterface<std::string> {};

TEST_P(RefusedInPlaceTest, LeavesTheInputIntact) {
  for (const Malformed& input : timtest::MalformedInputs()) {
    if (input.name == GetParam()) {
      Write("image", input.file);
      const RunResult run = Run({"image", "image"});
      // The message is compared without WithPath(), so the entries chosen for this suite must have
      // messages that hold no "%s".
      EXPECT_EQ(run.out, input.report + input.message);
      EXPECT_EQ(run.status, kFailure);
      EXPECT_EQ(Contents("image"), input.file);
      return;
    }
  }
  // Reached when no table entry matches, so that renaming an entry in the table breaks this test
  // instead of leaving it to pass without having run anything.
  FAIL() << "no malformed input named " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedInPlaceTest,
                         testing::Values("FourBitThirtySixByThirtyTwo", "FourBitOneByteShort",
                                         "Mode3WithClut", "Mode3WithoutClut"));

// ---- Command line -----------------------------------------------------------

class UsageTest : public TimtexTest,
                  public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UsageTest, PrintsUsageAndTouchesNoFile) {
  // The input is valid and present, so in the case with one argument the missing output name is
  // the sole reason to refuse.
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

// A path that cannot be used: one message on standard output, after the
// report when the input was read, and nothing created.
struct UnusablePathCase {
  const char* name;
  bool withInput;      // in.tim holds ThirtyTwoSquare()
  const char* folder;  // a folder made before the run, when not null
  std::vector<std::string> args;
  // The whole of standard output, including the report where the input could be read.
  std::string out;
  // For an output in a missing directory this names the topmost missing folder, so that creating
  // any part of the path would be noticed.
  const char* absent;  // nothing is at this path after the run
};

class UnusablePathTest : public TimtexTest, public testing::WithParamInterface<UnusablePathCase> {};

TEST_P(UnusablePathTest, FailsWithOneMessageAndCreatesNothing) {
  const UnusablePathCase& c = GetParam();
  if (c.withInput) {
    Write("in.tim", ThirtyTwoSquare());
  }
  if (c.folder != nullptr) {
    std::filesystem::create_directory(Path(c.folder));
  }
  const RunResult run = Run(c.args);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_FALSE(Exists(c.absent));
}

// A directory can be opened for reading on Linux, but reading from it fails. That is why the
// second case expects the message about the header and not "Cannot open". In the third case the
// input is good, so the report comes before the message.
INSTANTIATE_TEST_SUITE_P(
    FileSystem, UnusablePathTest,
    testing::Values(UnusablePathCase{"MissingInputCreatesNoOutput",
                                     false,
                                     nullptr,
                                     {"missing.tim", "out.tex"},
                                     "Cannot open missing.tim\n",
                                     "out.tex"},
                    UnusablePathCase{"DirectoryAsInputCannotBeRead",
                                     false,
                                     "folder.tim",
                                     {"folder.tim", "out.tex"},
                                     "Could not read Tim Header info....\n",
                                     "out.tex"},
                    UnusablePathCase{"OutputInAMissingDirectoryFailsAfterTheReport",
                                     true,
                                     nullptr,
                                     {"in.tim", "no/such/dir/out.tex"},
                                     ThirtyTwoSquareReport() +
                                         "Could not open Output file ->no/such/dir/out.tex\n",
                                     "no"}),
    [](const testing::TestParamInfo<UnusablePathCase>& param) {
      return std::string(param.param.name);
    });

// This works only if the input has been read completely before the output is opened, since opening
// it for replacement empties the very same file. RefusedInPlaceTest covers the other half, where
// the input is refused and must stay as it was.
TEST_F(TimtexTest, SamePathInAndOutReplacesTheInputWithTheTexture) {
  Write("image", ThirtyTwoSquare());
  const RunResult run = Run({"image", "image"});
  EXPECT_EQ(run.out, ThirtyTwoSquareReport());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("image"), ThirtyTwoSquareTexture());
}

// /dev/full opens normally and fails each write with "no space left", so the error arises after
// the open has succeeded. Cleaning up after a failed write must therefore tell a file the run
// created from something that was there before.
TEST_F(TimtexTest, FullDeviceIsAWriteFailure) {
  if (access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/full";
  }
  Write("in.tim", ThirtyTwoSquare());
  const RunResult run = Run({"in.tim", "/dev/full"});
  EXPECT_EQ(run.out, ThirtyTwoSquareReport() + "Could not write Output file ->/dev/full\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_EQ(access("/dev/full", W_OK), 0) << "the device must not be removed";
}

TEST_F(TimtexTest, ReadsItsInputFromAPipe) {
  // The excess follows a complete image and is not needed, so timtex can finish while part of the
  // input is still waiting to be written.
  const Bytes input = Cat({ThirtyTwoSquare(), Bytes(200000, 0xEE)});  // more than a pipe holds
  const RunResult run = Run({"/dev/stdin", "out.tex"}, &input);
  EXPECT_EQ(run.out, ThirtyTwoSquareReport());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("out.tex"), ThirtyTwoSquareTexture());
}

// The block length counts its own 12-byte header, so 12 + 1024 promises 16 units by 32 rows, of
// which 700 bytes arrive. A pipe has no size to look up beforehand; the shortage shows only when
// the data ends. No report is expected in front of the message.
TEST_F(TimtexTest, ReportsAShortPipedInput) {
  const Bytes input = Cat({FileHeader(0x09), ClutBlock(SixteenColours()),
                           BlockHeader(12 + 1024, 16, 32), Bytes(700, 1)});
  const RunResult run = Run({"/dev/stdin", "out.tex"}, &input);
  EXPECT_EQ(run.out, "Cannot load texture data for /dev/stdin\n");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_FALSE(Exists("out.tex"));
}

// The paths go through each place that prints one: a failed output, a missing input and a bad
// identifier. If a path were used as a format string, "%s" and "%n" would read or write through
// arguments that do not exist.
TEST_F(TimtexTest, PrintsPathsHoldingFormatDirectivesAsText) {
  Write("in%s%n%d.tim", ThirtyTwoSquare());
  RunResult run = Run({"in%s%n%d.tim", "no%s/out%n.tex"});
  EXPECT_EQ(run.out, ThirtyTwoSquareReport() + "Could not open Output file ->no%s/out%n.tex\n");
  EXPECT_EQ(run.status, kFailure);

  run = Run({"in%s%n%d.tim", "out%s%x.tex"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("out%s%x.tex"), ThirtyTwoSquareTexture());

  run = Run({"gone%s%n.tim", "out.tex"});
  EXPECT_EQ(run.out, "Cannot open gone%s%n.tim\n");
  EXPECT_EQ(run.status, kFailure);

  // Eight bytes are a whole file header, so the refusal comes from the wrong first byte and not
  // from a short read.
  Write("bad%s.tim", {0x11, 0, 0, 0, 0, 0, 0, 0});
  run = Run({"bad%s.tim", "out.tex"});
  EXPECT_EQ(run.out, "Invalid Tim ID in bad%s.tim....\n");
  EXPECT_EQ(run.err, "");
}

// ---- The process: signals, limits, shared streams, descriptors -------------

TEST_F(TimtexTest, FileSizeLimitIsAWriteFailureThatRemovesOnlyANewOutput) {
  Write("in.tim", ThirtyTwoSquare());
  ChildSetup setup;
  // Passing the limit raises SIGXFSZ, whose default action ends the process. The expected exit
  // status of 255 therefore also requires timtex to survive the signal and see the write fail. The
  // texture needs 544 bytes, so the 512th byte is the last that fits.
  setup.fileSizeLimit = 512;  // less than the texture
  RunResult run = Run({"in.tim", "out.tex"}, setup);
  EXPECT_EQ(run.out, ThirtyTwoSquareReport() + "Could not write Output file ->out.tex\n");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_FALSE(Exists("out.tex")) << "a partial new output must not be left behind";

  Write("out.tex", Bytes(10, 1));
  run = Run({"in.tim", "out.tex"}, setup);
  EXPECT_EQ(run.out, ThirtyTwoSquareReport() + "Could not write Output file ->out.tex\n");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_TRUE(Exists("out.tex")) << "a file that was there before is not removed";
}

TEST_F(TimtexTest, ConvertsWithASixteenKibStack) {
  if (timtest::kSanitizedTools) {
    GTEST_SKIP() << "a sanitizer build needs more stack";
  }
  Write("in.tim", ThirtyTwoSquare());
  ChildSetup setup;
  setup.stackLimit = 16LL * 1024;
  const RunResult run = Run({"in.tim", "out.tex"}, setup);
  // Running out of stack ends the process by a signal, so this is checked first and names the
  // cause more clearly than the status of -1 that goes with it.
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.out, ThirtyTwoSquareReport());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("out.tex"), ThirtyTwoSquareTexture());
}

TEST_F(TimtexTest, PipeOutputWithoutAReaderIsAWriteFailure) {
  Write("in.tim", ThirtyTwoSquare());
  // The pipe object has to outlive the run, since its descriptor is what the child receives as
  // number 3. A write there raises SIGPIPE, which by default kills the process, so an exit status
  // of 255 shows that timtex got past the signal.
  const timtest::DeadPipe output;
  ChildSetup setup;
  setup.fd3 = output.write;
  const RunResult run = Run({"in.tim", "/dev/fd/3"}, setup);
  EXPECT_EQ(run.out, ThirtyTwoSquareReport() + "Could not write Output file ->/dev/fd/3\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kFailure);
}

TEST_F(TimtexTest, ReportThatCannotBeWrittenDoesNotStopTheConversion) {
  Write("in.tim", ThirtyTwoSquare());
  const timtest::DeadPipe report;
  ChildSetup setup;
  // Standard output goes to the dead pipe and not to the capture, so run.out says nothing here;
  // the status and the file are what can be checked.
  setup.stdoutFd = report.write;
  const RunResult run = Run({"in.tim", "out.tex"}, setup);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("out.tex"), ThirtyTwoSquareTexture());
}

// Standard output to a pipe is normally buffered in full, while the texture goes through a
// separate opening of the same pipe. Unless the report is flushed before the texture is written,
// the two arrive in the wrong order.
TEST_F(TimtexTest, ReportComesBeforeTheTextureOnASharedPipe) {
  Write("in.tim", ThirtyTwoSquare());
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ChildSetup setup;
  setup.stdoutFd = ends[1];
  const RunResult run = Run({"in.tim", "/dev/stdout"}, setup);
  // Nothing reads the pipe until the child has ended, which works because the report and 544 bytes
  // fit in it. Closing this end first makes the read return zero, not wait forever, if the child
  // wrote nothing.
  close(ends[1]);
  std::string piped(4096, '\0');
  const ssize_t got = read(ends[0], piped.data(), piped.size());
  close(ends[0]);
  // A failed read returns -1, which would turn into a huge size if it were converted directly.
  piped.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_EQ(run.status, 0);
  const Bytes texture = ThirtyTwoSquareTexture();
  EXPECT_EQ(piped, ThirtyTwoSquareReport() + std::string(texture.begin(), texture.end()));
}

class ClosedDescriptorsTest : public TimtexTest,
                              public testing::WithParamInterface<std::vector<int>> {};

// A newly opened file takes the lowest free descriptor. With 1 closed, the input or output file
// could itself become descriptor 1, and the report would be written into it. Closing 0 as well
// shifts which file lands there, so both files are compared in full.
TEST_P(ClosedDescriptorsTest, KeepTheReportOutOfTheFiles) {
  Write("in.tim", ThirtyTwoSquare());
  ChildSetup setup;
  setup.closedFds = GetParam();
  const RunResult run = Run({"in.tim", "out.tex"}, setup);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Contents("in.tim"), ThirtyTwoSquare());
  EXPECT_EQ(Contents("out.tex"), ThirtyTwoSquareTexture());
}

INSTANTIATE_TEST_SUITE_P(AtStart, ClosedDescriptorsTest,
                         testing::Values(std::vector<int>{1}, std::vector<int>{0, 1},
                                         std::vector<int>{0, 1, 2}));

// With standard output closed at start, a texture sent there would go
// nowhere: that is a failure, not a success. ("-" is a file like any other
// to timtex.)
TEST_F(TimtexTest, StandardOutputClosedAtStartIsNotAnOutput) {
  Write("in.tim", ThirtyTwoSquare());
  ChildSetup setup;
  setup.closedFds = {1};
  // Three names for the same descriptor, so that recognising just one spelling is not enough.
  for (const char* output : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    EXPECT_EQ(Run({"in.tim", output}, setup).status, kFailure) << output;
  }
  EXPECT_EQ(Run({"in.tim", "-"}, setup).status, 0);
  EXPECT_EQ(Contents("-"), ThirtyTwoSquareTexture());
}

// Each run must take exactly its own file from the shared pipe. Reading ahead, as buffered input
// does, would swallow the start of the second file and the next run would fail on its header.
TEST_F(TimtexTest, SuccessiveRunsOnOneStreamConvertSuccessiveFiles) {
  const Bytes first = ThirtyTwoSquare();
  const Bytes second = Cat({FileHeader(0x08), ClutBlock(SixteenColours()),
                            ImageBlock(8, 32, Repeat({0x10, 0x32}, 512))});
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const Bytes both = Cat({first, second});
  // No reader exists yet, so both files must fit in the pipe at once, or this write would block;
  // together they are about two KiB. The writing end is closed next, so that the third run meets
  // the end of the stream instead of waiting.
  ASSERT_EQ(write(ends[1], both.data(), both.size()), static_cast<ssize_t>(both.size()));
  close(ends[1]);
  ChildSetup setup;
  setup.stdinFd = ends[0];
  const RunResult one = Run({"/dev/stdin", "first.tex"}, setup);
  const RunResult two = Run({"/dev/stdin", "second.tex"}, setup);
  const RunResult three = Run({"/dev/stdin", "third.tex"}, setup);
  close(ends[0]);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(Contents("first.tex"), ThirtyTwoSquareTexture());
  EXPECT_EQ(two.out, ReportText(kFourBitClutLine, 16, 32, 32));
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(Contents("second.tex"), Cat({SixteenArgb(), Repeat({0x01, 0x23}, 512)}));
  EXPECT_EQ(three.out, "Could not read Tim Header info....\n") << "the stream is used up";
}

// The declared data is one byte over 1 MiB, though 16 units by 32 rows need just 1024 bytes, so it
// is the declared length that is refused. All of the declared bytes are supplied, which rules out
// a short stream as the cause.
TEST_F(TimtexTest, RefusesAPipedStreamDeclaringMoreThanOneMiBBeforeItsData) {
  const Bytes input = Cat({FileHeader(0x09), ClutBlock(SixteenColours()),
                           BlockHeader(12 + 1048577, 16, 32), Bytes(1048577, 0)});
  const RunResult run = Run({"/dev/stdin", "out.tex"}, &input);
  EXPECT_EQ(run.out, "Cannot alloc mem for texture for /dev/stdin\n");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_FALSE(Exists("out.tex"));
}

}  // namespace
