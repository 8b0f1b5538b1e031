// timtex-preview: renders a timtex texture file as a PNG.
//
//   timtex-preview [--scale N] input.tex output.png
//
// An ordinary Unix tool: silent on success; errors on standard error as
// "timtex-preview: <path>: <reason>" with exit status 1; bad usage with the
// usage line on standard error and exit status 2. "-" as the input reads
// standard input, "-" as the output writes standard output. Nothing is
// written until the input has been read and checked.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "common/cli.h"
#include "common/output_file.h"
#include "common/process.h"
#include "preview/preview.h"
#include "texture/texture_format.h"

namespace {

const char kUsage[] = "Usage: timtex-preview [--scale N] input.tex output.png\n";

constexpr Program kProgram{"timtex-preview", kUsage};

int PrintHelp() {
  std::printf("%s", kUsage);
  std::printf("Renders a %zu-byte timtex texture as a %zu x %zu PNG (4-bit indexed).\n",
              kTextureBytes, kTextureSide, kTextureSide);
  std::printf("  --scale N   enlarge N times, nearest neighbour (%zu to %zu, default %zu)\n",
              kPreviewMinScale, kPreviewMaxScale, kPreviewMinScale);
  std::printf("  -h, --help  print this help and exit\n");
  std::printf("  --version   print the version and exit\n");
  std::printf("Either path may be '-' for standard input or standard output.\n");
  return FinishInformation(kProgram);
}

// How many bytes a stream holds from `start` on, for a regular file; -1
// when that cannot be known (a pipe, a device).
long long BytesFrom(std::FILE* stream, long long start) {
  struct stat info {};
  if (start >= 0 && fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode)) {
    return static_cast<long long>(info.st_size) - start;
  }
  return -1;
}

// Reads the texture at `path`; 0, or the exit status after the message.
int ReadTexture(const char* path, TextureFile& texture) {
  const bool fromStdin = std::strcmp(path, "-") == 0;
  const char* name = fromStdin ? kStdinName : path;
  std::FILE* stream = fromStdin ? stdin : std::fopen(path, "rb");
  if (stream == nullptr) {
    return ReportFailure(kProgram, name, std::strerror(errno));
  }
  // Where reading starts: standard input may be a file opened part of the
  // way through, and only what follows is this run's.
  const long long start = static_cast<long long>(lseek(fileno(stream), 0, SEEK_CUR));
  std::uint8_t bytes[kTextureBytes + 1];  // one more, to see a longer file
  const std::size_t got = std::fread(bytes, 1, sizeof bytes, stream);
  const int readError = std::ferror(stream) != 0 ? errno : 0;
  const long long size =
      got > kTextureBytes ? BytesFrom(stream, start) : static_cast<long long>(got);
  if (!fromStdin) {
    static_cast<void>(std::fclose(stream));
  }
  if (readError != 0) {
    return ReportFailure(kProgram, name, std::strerror(readError));
  }
  if (got != kTextureBytes) {
    char reason[128];
    if (size >= 0) {
      static_cast<void>(std::snprintf(reason, sizeof reason,
                                      "%lld bytes, not a texture (a texture is %zu bytes)", size,
                                      kTextureBytes));
    } else {
      static_cast<void>(std::snprintf(reason, sizeof reason,
                                      "more than %zu bytes, not a texture (a texture is %zu bytes)",
                                      kTextureBytes, kTextureBytes));
    }
    return ReportFailure(kProgram, name, reason);
  }
  std::memcpy(texture.data(), bytes, kTextureBytes);
  return 0;
}

// Writes `png` to `path`; 0, or the exit status after the message. A file
// that this run created is removed again when the write fails. A standard
// output that was closed when the run started is not written to at all: it
// now leads to /dev/null, and the PNG would go nowhere.
int WritePng(const char* path, const std::vector<std::uint8_t>& png, bool stdoutWasClosed) {
  const bool toStdout = std::strcmp(path, "-") == 0;
  if (stdoutWasClosed && NamesStandardOutput(path)) {
    return ReportFailure(kProgram, toStdout ? kStdoutName : path, "standard output is closed");
  }
  if (toStdout) {
    if (std::fwrite(png.data(), 1, png.size(), stdout) != png.size() || std::fflush(stdout) != 0) {
      return ReportFailure(kProgram, kStdoutName, std::strerror(errno));
    }
    return 0;
  }
  bool opened = false;
  const Error error = WriteOutputFile(path, png.data(), png.size(), opened);
  return Failed(error) ? ReportFailure(kProgram, path, error.text.c_str()) : 0;
}

// The options, in the order of the switch in Run.
enum PreviewOption : std::size_t { kScale, kHelp, kVersion };
constexpr OptionDef kOptions[] = {
    {"scale", '\0', true}, {"help", 'h', false}, {"version", '\0', false}};

// The run after the process set-up: 0, or the exit status after the
// message.
int Run(int argc, char** argv, bool stdoutWasClosed) {
  CommandLine line;
  const int read = ReadCommandLine(kProgram, argc, argv, kOptions, std::size(kOptions), line);
  if (read != kCommandLineRead) {
    return read;
  }
  std::size_t scale = kPreviewMinScale;
  for (const GivenOption& given : line.options) {
    switch (given.def) {
      case kHelp:
        return PrintHelp();
      case kVersion:
        std::printf("timtex-preview %s\n", TIMTEX_VERSION);
        return FinishInformation(kProgram);
      default:
        scale = ParseWholeNumber(given.value, kPreviewMinScale, kPreviewMaxScale);
        if (scale == 0) {
          return ReportNumberError(kProgram, "--scale", kPreviewMinScale, kPreviewMaxScale,
                                   given.value);
        }
    }
  }
  if (line.operands.size() > 2) {
    return ReportUsageError(kProgram, "unexpected argument", line.operands[2]);
  }
  if (line.operands.size() < 2) {
    return ReportUsageError(
        kProgram, line.operands.empty() ? "missing input and output paths" : "missing output path");
  }
  const char* paths[2] = {line.operands[0], line.operands[1]};

  TextureFile texture{};
  const int readStatus = ReadTexture(paths[0], texture);
  if (readStatus != 0) {
    return readStatus;
  }
  const char* outputName = std::strcmp(paths[1], "-") == 0 ? kStdoutName : paths[1];
  try {
    std::vector<std::uint8_t> png;
    const Error error =
        EncodePreview(TextureColours(texture), kTextureSide, kTextureSide, scale, png);
    if (Failed(error)) {
      return ReportFailure(kProgram, outputName, error.text.c_str());
    }
    return WritePng(paths[1], png, stdoutWasClosed);
  } catch (const std::bad_alloc&) {
    return ReportFailure(kProgram, outputName, std::strerror(ENOMEM));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ClosedAtStart closed;
  if (!PrepareProcess(closed)) {
    return kExitFailure;
  }
  return Run(argc, argv, closed.output);
}
