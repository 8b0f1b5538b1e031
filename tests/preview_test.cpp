// timtex-preview run as a process. Its PNGs are decoded with libspng and
// compared pixel by pixel with the texture they were made from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spng.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_folder.h"
#include "tim_builder.h"

namespace {

using timtest::Bytes;
using timtest::ChildSetup;
using timtest::RunResult;

// The timtex-preview under test; the environment variable PREVIEW_EXE
// names another.
const char* const kPreview = timtest::ToolPath("PREVIEW_EXE", PREVIEW_EXE);

std::string Usage() { return "Usage: timtex-preview [--scale N] input.tex output.png\n"; }

// Palette entry k has 16 distinct channels: alpha 15 - k, red k, green
// 7k mod 16, blue 11k mod 16, so every channel and the nibble order show.
unsigned Entry(unsigned k) {
  return ((15U - k) << 12U) | (k << 8U) | (((7U * k) % 16U) << 4U) | ((11U * k) % 16U);
}

// The palette index of texel i in the test texture: no two neighbours and
// no two rows alike.
unsigned IndexOf(unsigned i) { return (5U * i + i / 32U) % 16U; }

Bytes TestTexture() {
  Bytes file;
  for (unsigned k = 0; k < 16; ++k) {
    timtest::PutLe16(file, Entry(k));
  }
  for (unsigned i = 0; i < 1024; i += 2) {
    file.push_back(static_cast<std::uint8_t>((IndexOf(i) << 4U) | IndexOf(i + 1)));
  }
  return file;
}

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes a PNG as RGBA 8-bit, its palette's alphas applied; fails the test
// when libspng refuses it or when it is not 4-bit indexed.
Image Decode(const std::string& png) {
  Image image;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr header{};
  std::size_t size = 0;
  EXPECT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
  EXPECT_EQ(spng_get_ihdr(ctx, &header), 0);
  EXPECT_EQ(header.bit_depth, 4);
  EXPECT_EQ(header.color_type, SPNG_COLOR_TYPE_INDEXED);
  EXPECT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size), 0);
  image.rgba.resize(size);
  EXPECT_EQ(spng_decode_image(ctx, image.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS), 0);
  spng_ctx_free(ctx);
  image.width = header.width;
  image.height = header.height;
  return image;
}

// The PNG's chunks in order, each as its type and length.
std::vector<std::pair<std::string, std::size_t>> Chunks(const std::string& png) {
  std::vector<std::pair<std::string, std::size_t>> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::size_t length = 0;
    for (std::size_t b = 0; b < 4; ++b) {
      length = length << 8U | static_cast<unsigned char>(png[at + b]);
    }
    chunks.emplace_back(png.substr(at + 4, 4), length);
    at += 12 + length;
  }
  return chunks;
}

// The PNG decoded by ImageMagick as RGBA 8-bit; empty when ImageMagick is not
// there or fails.
Image DecodeWithImageMagick(const std::string& path, unsigned side) {
  Image image;
  const RunResult run = timtest::RunProgram(IMAGEMAGICK_CONVERT, {path, "-depth", "8", "rgba:-"},
                                            std::filesystem::path(path).parent_path().string());
  EXPECT_EQ(run.status, 0) << run.err;
  image.width = side;
  image.height = side;
  image.rgba.assign(run.out.begin(), run.out.end());
  return image;
}

// Checks every pixel of `image` against the texture of `palette` whose texel
// i shows entry IndexOf(i) % `used`, at `scale`.
void ExpectTexture(const Image& image, unsigned scale, const std::vector<unsigned>& palette,
                   unsigned used) {
  ASSERT_EQ(image.width, 32 * scale);
  ASSERT_EQ(image.height, 32 * scale);
  ASSERT_EQ(image.rgba.size(), std::size_t{4} * image.width * image.height);
  for (unsigned y = 0; y < image.height; ++y) {
    for (unsigned x = 0; x < image.width; ++x) {
      const unsigned argb = palette[IndexOf((y / scale) * 32 + x / scale) % used];
      const auto at = static_cast<std::ptrdiff_t>(4 * (std::size_t{y} * image.width + x));
      const std::vector<unsigned> got(image.rgba.begin() + at, image.rgba.begin() + at + 4);
      const std::vector<unsigned> want = {((argb >> 8U) & 15U) * 17U, ((argb >> 4U) & 15U) * 17U,
                                          (argb & 15U) * 17U, (argb >> 12U) * 17U};
      ASSERT_EQ(got, want) << "pixel (" << x << ", " << y << ")";
    }
  }
}

std::vector<unsigned> TestPalette() {
  std::vector<unsigned> palette;
  for (unsigned k = 0; k < 16; ++k) {
    palette.push_back(Entry(k));
  }
  return palette;
}

// Checks every pixel of `image` against the test texture at `scale`.
void ExpectTestTexture(const Image& image, unsigned scale) {
  ExpectTexture(image, scale, TestPalette(), 16);
}

class PreviewTest : public timtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    Write("in.tex", TestTexture());
  }
  RunResult Run(const std::vector<std::string>& args, const ChildSetup& setup = {}) const {
    return timtest::RunProgram(kPreview, args, Folder(), setup);
  }
};

// A texture of `palette`, texel i showing entry IndexOf(i) % `used`.
Bytes PaletteTexture(const std::vector<unsigned>& palette, unsigned used) {
  Bytes file;
  for (const unsigned entry : palette) {
    timtest::PutLe16(file, entry);
  }
  for (unsigned i = 0; i < 1024; i += 2) {
    file.push_back(static_cast<std::uint8_t>((IndexOf(i) % used << 4U) | IndexOf(i + 1) % used));
  }
  return file;
}

// ---- Rendering ------------------------------------------------------------

struct ScaleCase {
  std::vector<std::string> args;
  unsigned scale;
};

class RenderTest : public PreviewTest, public testing::WithParamInterface<ScaleCase> {};

TEST_P(RenderTest, ShowsEveryTexelInOrderWithWidenedChannels) {
  const RunResult run = Run(GetParam().args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  ExpectTestTexture(Decode(Text("out.png")), GetParam().scale);
}

INSTANTIATE_TEST_SUITE_P(Scales, RenderTest,
                         testing::Values(ScaleCase{{"in.tex", "out.png"}, 1},
                                         ScaleCase{{"--scale", "3", "in.tex", "out.png"}, 3},
                                         ScaleCase{{"in.tex", "--scale=32", "out.png"}, 32}));

// ImageMagick, another decoder, reads the same pixels from the PNG.
TEST_P(RenderTest, ImageMagickReadsTheSamePixels) {
  if (std::string(IMAGEMAGICK_CONVERT).empty()) {
    GTEST_SKIP() << "SKIPPED: ImageMagick's convert is not installed (Debian: imagemagick)";
  }
  ASSERT_EQ(Run(GetParam().args).status, 0);
  ExpectTestTexture(DecodeWithImageMagick(Path("out.png"), 32 * GetParam().scale),
                    GetParam().scale);
}

// The palette: the colours the texture shows, each once, those not fully
// opaque first; the alphas only as far as the last of those, and none when
// every colour is opaque.
struct PaletteCase {
  const char* name;
  std::vector<unsigned> palette;
  unsigned used;  // the entries the texels show: 0 to used - 1
  std::size_t colours;
  std::size_t alphas;  // 0: no tRNS chunk
};

class PaletteTest : public PreviewTest, public testing::WithParamInterface<PaletteCase> {};

TEST_P(PaletteTest, HoldsTheColoursShownAndAsManyAlphasAsNeeded) {
  const PaletteCase& c = GetParam();
  Write("in.tex", PaletteTexture(c.palette, c.used));
  ASSERT_EQ(Run({"--scale", "5", "in.tex", "out.png"}).status, 0);
  const std::string png = Text("out.png");
  std::vector<std::pair<std::string, std::size_t>> want = {{"IHDR", 13}, {"PLTE", 3 * c.colours}};
  if (c.alphas > 0) {
    want.emplace_back("tRNS", c.alphas);
  }
  std::vector<std::pair<std::string, std::size_t>> got = Chunks(png);
  ASSERT_GE(got.size(), want.size() + 2);
  EXPECT_EQ(got.back(), std::make_pair(std::string("IEND"), std::size_t{0}));
  for (std::size_t i = want.size(); i + 1 < got.size(); ++i) {
    EXPECT_EQ(got[i].first, "IDAT");
  }
  got.resize(want.size());
  EXPECT_EQ(got, want);
  ExpectTexture(Decode(png), 5, c.palette, c.used);
  if (!std::string(IMAGEMAGICK_CONVERT).empty()) {
    ExpectTexture(DecodeWithImageMagick(Path("out.png"), 160), 5, c.palette, c.used);
  }
}

std::vector<unsigned> Opaque(std::vector<unsigned> palette) {
  for (unsigned& entry : palette) {
    entry |= 0xF000U;
  }
  return palette;
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, PaletteTest,
    testing::Values(
        // Entry 0 is opaque, the other 15 are not.
        PaletteCase{"TestTexture", TestPalette(), 16, 16, 15},
        PaletteCase{"AllOpaque", Opaque(TestPalette()), 16, 16, 0},
        // Only entry 15, shown last, is translucent: it comes first.
        PaletteCase{"OneTranslucent",
                    [] {
                      std::vector<unsigned> p = Opaque(TestPalette());
                      p[15] = 0x7123;
                      return p;
                    }(),
                    16, 16, 1},
        // Entries 4 to 15 are not shown, and 2 and 3 repeat 0 and 1.
        PaletteCase{"UnusedAndRepeated",
                    [] {
                      std::vector<unsigned> p = TestPalette();
                      p[2] = p[0];
                      p[3] = p[1];
                      return p;
                    }(),
                    4, 2, 1},
        // Fully transparent entries keep their colour.
        PaletteCase{"Transparent", std::vector<unsigned>(16, 0x0ABCU), 16, 1, 1}),
    [](const testing::TestParamInfo<PaletteCase>& param) { return std::string(param.param.name); });

TEST_F(PreviewTest, WritesThePngToStandardOutput) {
  const RunResult run = Run({"--scale", "2", "in.tex", "-"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ExpectTestTexture(Decode(run.out), 2);
}

TEST_F(PreviewTest, ReadsTheTextureFromStandardInput) {
  const Bytes texture = TestTexture();
  ChildSetup setup;
  setup.stdinData = &texture;
  const RunResult run = Run({"-", "out.png"}, setup);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ExpectTestTexture(Decode(Text("out.png")), 1);
}

TEST_F(PreviewTest, ReplacesAnExistingOutput) {
  Write("out.png", Bytes(5000, 0x77));
  const RunResult run = Run({"in.tex", "out.png"});
  EXPECT_EQ(run.status, 0);
  ExpectTestTexture(Decode(Text("out.png")), 1);
}

TEST_F(PreviewTest, HelpAndVersionGoToStandardOutput) {
  RunResult run = Run({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind(Usage(), 0), 0U) << run.out;
  EXPECT_EQ(run.err, "");
  const RunResult h = Run({"-h"});
  EXPECT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(h.out, run.out) << "-h is --help";
  EXPECT_EQ(h.err, "");
  run = Run({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("timtex-preview ") + TIMTEX_VERSION + "\n");
}

// ---- Failures: a message on standard error, nothing else, no PNG -----------

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  std::size_t inputBytes;  // the size of in.tex
  int status;
  std::string err;
};

class FailureTest : public PreviewTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ReportsOnStandardErrorAndWritesNothing) {
  const FailureCase& c = GetParam();
  Bytes input = TestTexture();
  input.resize(c.inputBytes, 0);
  Write("in.tex", input);
  std::filesystem::create_directory(Path("dir.tex"));
  const RunResult run = Run(c.args);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(Exists("out.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTest,
    testing::Values(
        FailureCase{"ShortInput",
                    {"in.tex", "out.png"},
                    543,
                    1,
                    "timtex-preview: in.tex: 543 bytes, not a texture (a texture is 544 bytes)\n"},
        FailureCase{"LongInput",
                    {"in.tex", "out.png"},
                    545,
                    1,
                    "timtex-preview: in.tex: 545 bytes, not a texture (a texture is 544 bytes)\n"},
        FailureCase{"EmptyInput",
                    {"in.tex", "out.png"},
                    0,
                    1,
                    "timtex-preview: in.tex: 0 bytes, not a texture (a texture is 544 bytes)\n"},
        FailureCase{"MissingInput",
                    {"missing.tex", "out.png"},
                    544,
                    1,
                    "timtex-preview: missing.tex: No such file or directory\n"},
        FailureCase{"DirectoryAsInput",
                    {"dir.tex", "out.png"},
                    544,
                    1,
                    "timtex-preview: dir.tex: Is a directory\n"},
        FailureCase{"OutputInMissingDirectory",
                    {"in.tex", "no/out.png"},
                    544,
                    1,
                    "timtex-preview: no/out.png: No such file or directory\n"},
        FailureCase{
            "ScaleZero",
            {"--scale", "0", "in.tex", "out.png"},
            544,
            2,
            "timtex-preview: --scale takes a whole number from 1 to 32, not '0'\n" + Usage()},
        FailureCase{
            "ScaleThirtyThree",
            {"--scale=33", "in.tex", "out.png"},
            544,
            2,
            "timtex-preview: --scale takes a whole number from 1 to 32, not '33'\n" + Usage()},
        FailureCase{
            "ScaleNotANumber",
            {"--scale", "2x", "in.tex", "out.png"},
            544,
            2,
            "timtex-preview: --scale takes a whole number from 1 to 32, not '2x'\n" + Usage()},
        FailureCase{"ScaleWithoutValue",
                    {"in.tex", "out.png", "--scale"},
                    544,
                    2,
                    "timtex-preview: option needs a value: '--scale'\n" + Usage()},
        FailureCase{"UnknownOption",
                    {"-x", "in.tex", "out.png"},
                    544,
                    2,
                    "timtex-preview: unknown option '-x'\n" + Usage()},
        FailureCase{"NoArguments",
                    {},
                    544,
                    2,
                    "timtex-preview: missing input and output paths\n" + Usage()},
        FailureCase{
            "OneArgument", {"in.tex"}, 544, 2, "timtex-preview: missing output path\n" + Usage()},
        FailureCase{"ThreePaths",
                    {"in.tex", "out.png", "extra"},
                    544,
                    2,
                    "timtex-preview: unexpected argument 'extra'\n" + Usage()}),
    [](const testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST_F(PreviewTest, NamesAPipedInputThatIsTooLong) {
  const Bytes input(100000, 0);
  ChildSetup setup;
  setup.stdinData = &input;
  const RunResult run = Run({"-", "out.png"}, setup);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "timtex-preview: (standard input): more than 544 bytes, not a texture (a texture is "
            "544 bytes)\n");
  EXPECT_FALSE(Exists("out.png"));
}

TEST_F(PreviewTest, FullDeviceIsReportedAndKept) {
  if (access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/full";
  }
  const RunResult run = Run({"in.tex", "/dev/full"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "timtex-preview: /dev/full: No space left on device\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(access("/dev/full", W_OK), 0) << "the device must not be removed";
}

TEST_F(PreviewTest, FailedWriteRemovesOnlyAnOutputItCreated) {
  ChildSetup setup;
  setup.fileSizeLimit = 100;  // less than the PNG
  RunResult run = Run({"--scale", "8", "in.tex", "out.png"}, setup);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "timtex-preview: out.png: File too large\n");
  EXPECT_FALSE(Exists("out.png"));

  Write("out.png", Bytes(10, 1));
  run = Run({"--scale", "8", "in.tex", "out.png"}, setup);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Exists("out.png")) << "a file that was there before is not removed";
}

// ---- The process: limits, standard output, readers that have gone --------

TEST_F(PreviewTest, RunsOutOfMemoryWithAMessageAndNoPng) {
  // Address-space limits from below what encoding a 1024 x 1024 PNG needs to
  // well above it. Where the limit falls decides which allocation fails
  // first: the rendered image (the C++ allocation: strerror(ENOMEM)) or
  // libspng's and zlib's own (their error texts); a limit too small for the
  // dynamic loader ends the run before the program starts, and is no test
  // of it. Every run that starts must succeed or fail cleanly.
  if (timtest::kSanitizedTools) {
    GTEST_SKIP() << "a sanitizer build reserves more address space than these limits";
  }
  const std::string prefix = "timtex-preview: s.png: ";
  const std::vector<std::string> clean = {prefix + std::strerror(ENOMEM) + "\n",
                                          prefix + spng_strerror(SPNG_EMEM) + "\n",
                                          prefix + spng_strerror(SPNG_EZLIB_INIT) + "\n"};
  ASSERT_EQ(Run({"--scale", "32", "in.tex", "s.png"}).status, 0);
  const std::string reference = Text("s.png");
  ExpectTestTexture(Decode(reference), 32);
  std::filesystem::remove(Path("s.png"));
  int withErrno = 0;
  for (long long kib = 3000; kib <= 16000; kib += 500) {
    SCOPED_TRACE("address space limit " + std::to_string(kib) + " KiB");
    ChildSetup setup;
    setup.addressSpaceLimit = kib * 1024;
    const RunResult run = Run({"--scale", "32", "in.tex", "s.png"}, setup);
    if (run.status == 127 &&
        run.err.find("error while loading shared libraries") != std::string::npos) {
      continue;  // the loader could not map the libraries
    }
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
    if (run.status == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(Text("s.png"), reference) << "a PNG other than the unlimited run's";
      std::filesystem::remove(Path("s.png"));
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(std::find(clean.begin(), clean.end(), run.err) != clean.end()) << run.err;
    EXPECT_FALSE(Exists("s.png"));
    withErrno += run.err == clean[0] ? 1 : 0;
  }
  EXPECT_GT(withErrno, 0) << "no limit made the rendered image's allocation fail";
}

// Nothing large lives on the stack. libspng's encoder of indexed images
// takes a few KiB more than its RGBA one did, so that 16 KiB, arguments,
// environment and the loader's own use included, held on some runs and not
// on others; 32 KiB is still a small fraction of any real thread's stack.
TEST_F(PreviewTest, ConvertsWithAThirtyTwoKibStack) {
  if (timtest::kSanitizedTools) {
    GTEST_SKIP() << "a sanitizer build needs more stack";
  }
  ChildSetup setup;
  setup.stackLimit = 32LL * 1024;
  const RunResult run = Run({"--scale", "32", "in.tex", "out.png"}, setup);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err, "");
  ExpectTestTexture(Decode(Text("out.png")), 32);
}

class ClosedStandardOutputTest : public PreviewTest,
                                 public testing::WithParamInterface<const char*> {};

TEST_P(ClosedStandardOutputTest, IsNotWrittenTo) {
  ChildSetup setup;
  setup.closedFds = {1};
  const std::string path = GetParam();
  const RunResult run = Run({"in.tex", path}, setup);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "timtex-preview: " + (path == "-" ? std::string("(standard output)") : path) +
                         ": standard output is closed\n");
}

INSTANTIATE_TEST_SUITE_P(Names, ClosedStandardOutputTest, testing::Values("-", "/dev/stdout"));

class InformationOnFullDeviceTest : public PreviewTest,
                                    public testing::WithParamInterface<const char*> {};

TEST_P(InformationOnFullDeviceTest, IsAFailure) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) {
    GTEST_SKIP() << "no writable /dev/full";
  }
  ChildSetup setup;
  setup.stdoutFd = full;
  const RunResult run = Run({GetParam()}, setup);
  close(full);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "timtex-preview: (standard output): No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Options, InformationOnFullDeviceTest,
                         testing::Values("--help", "--version"));

TEST_F(PreviewTest, StandardOutputWithoutAReaderIsABrokenPipe) {
  const timtest::DeadPipe output;
  ChildSetup setup;
  setup.stdoutFd = output.write;
  const RunResult run = Run({"in.tex", "-"}, setup);
  EXPECT_EQ(run.signal, 0) << "killed by a signal";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "timtex-preview: (standard output): Broken pipe\n");
}

TEST_F(PreviewTest, FifoWhoseReaderLeavesIsABrokenPipe) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // The reader is there before the writer, so that the writer's open does
  // not wait. The pipe holds one page, which the test fills ahead of the run
  // to leave less room than the PNG takes, so the writer is still writing
  // when the reader leaves without having read a byte. The test's own writer
  // has gone by then: the reader sees a hang-up until the run opens the FIFO.
  const int reader = open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  constexpr int kPipe = 4096;
  constexpr int kRoom = 1024;
  ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, kPipe), kPipe);
  const RunResult reference = Run({"--scale", "32", "in.tex", "-"});
  ASSERT_GT(reference.out.size(), std::size_t{kRoom}) << "the PNG must not fit in the pipe";
  const int filler = open(Path("fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  const Bytes ahead(kPipe - kRoom, 0);
  ASSERT_EQ(write(filler, ahead.data(), ahead.size()), kPipe - kRoom);
  close(filler);
  ChildSetup setup;
  setup.whileRunning = [reader](int /*pid*/) {
    // However long the run takes to open the FIFO: no bound on the wait.
    pollfd watch{reader, POLLIN, 0};
    for (;;) {
      ASSERT_EQ(poll(&watch, 1, 0), 1);
      if ((watch.revents & POLLHUP) == 0) {
        break;  // the run has opened the FIFO
      }
      usleep(1000);
    }
    close(reader);
  };
  const RunResult run = Run({"--scale", "32", "in.tex", "fifo"}, setup);
  EXPECT_EQ(run.signal, 0) << "killed by a signal";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "timtex-preview: fifo: Broken pipe\n");
  struct stat info {};
  EXPECT_EQ(lstat(Path("fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO is not replaced";
}

TEST_F(PreviewTest, CountsOnlyWhatFollowsTheOffsetOfStandardInput) {
  Write("long.tex", Bytes(1000, 0x11));
  const int in = open(Path("long.tex").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_EQ(lseek(in, 450, SEEK_SET), 450);
  ChildSetup setup;
  setup.stdinFd = in;
  const RunResult run = Run({"-", "out.png"}, setup);
  close(in);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "timtex-preview: (standard input): 550 bytes, not a texture (a texture is 544 "
            "bytes)\n");
  EXPECT_FALSE(Exists("out.png"));
}

}  // namespace
