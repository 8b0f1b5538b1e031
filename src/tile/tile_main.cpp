// timtex-tile: any TIM or PNG image as 32 x 32 timtex textures, with a
// JSON manifest and, if asked, a PNG preview of the result.
//
//   timtex-tile [options] INPUT...
//
// An ordinary Unix tool: silent on success; each input that fails prints
// "timtex-tile: <path>: <reason>" on standard error and the others are
// still converted, the exit status then being 1; bad usage prints the
// usage line on standard error with exit status 2. No file of an input
// shows under its name before it is complete, and its manifest comes last;
// a failed input leaves nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/cli.h"
#include "common/process.h"
#include "preview/preview.h"
#include "tile/manifest.h"
#include "tile/tile.h"

namespace {

// No input larger than this is read: a 4096 x 4096 PNG of 16-bit RGBA,
// stored without compression, is 128 MiB.
constexpr std::size_t kMaxInputBytes = std::size_t{256} * 1024 * 1024;
constexpr std::size_t kReadChunkBytes = std::size_t{64} * 1024;

const char kUsage[] =
    "Usage: timtex-tile [-o DIR] [--transparent] [--dither] [--preview] [--scale N] [-j N] [-v] "
    "INPUT...\n";

// Inputs are converted by this many threads at most, each holding one
// image at a time: with 4096 x 4096 images, each can hold a few hundred MiB.
constexpr std::size_t kMaxJobs = 4;

struct Settings {
  const char* outputDir = nullptr;  // each input's own folder when null
  DecodeOptions decode;
  TileOptions options;
  bool preview = false;
  std::size_t scale = kPreviewMinScale;
  bool verbose = false;
  std::size_t jobs = 0;  // threads; 0 until set, then the processors, up to kMaxJobs
};

// What a thread keeps from one input to the next: the open output folder
// (files are made and renamed relative to it, so that its path is looked up
// once, not for every file) and the number that makes temporary names
// unique; and the messages of the input it is converting, which are
// printed in the order of the inputs once all are done.
struct Outputs {
  std::string folder;
  int fd = -1;
  std::string prefix;  // "<pid>-<thread>-", so that no two threads or runs pick the same name
  unsigned long long sequence = 0;
  std::string messages;
};

// One input and where its files go.
struct Job {
  const char* path = nullptr;
  std::string folder;
  std::string stem;
};

// An output of the input being converted, and where it is: under a
// temporary name until it is renamed over the file of its final name, or
// already in place.
struct Pending {
  std::string temporary;  // both names relative to the output folder
  std::string final;
  bool inPlace = false;
};

constexpr Program kProgram{"timtex-tile", kUsage};

int PrintHelp() {
  std::printf("%s", kUsage);
  std::printf("Cuts TIM and PNG images into %zu x %zu-pixel timtex textures, with a manifest.\n",
              kTextureSide, kTextureSide);
  std::printf("  -o DIR          write into DIR (default: each input's own folder)\n");
  std::printf("  --transparent   a TIM colour 0x0000 becomes transparent\n");
  std::printf("  --dither        dither tiles of more than 16 colours\n");
  std::printf("  --preview       also write STEM.preview.png, the image as the tiles show it\n");
  std::printf("  --scale N       enlarge the preview N times (%zu to %zu, default %zu)\n",
              kPreviewMinScale, kPreviewMaxScale, kPreviewMinScale);
  std::printf("  -j N            convert with N threads (1 to %zu, default: the processors)\n",
              kMaxJobs);
  std::printf("  -v              print one summary line per input on standard error\n");
  std::printf("  --help          print this help and exit\n");
  std::printf("  --version       print the version and exit\n");
  return FinishInformation(kProgram);
}

// The options, in the order of the switch in ApplyOption.
enum TileOption : std::size_t {
  kOutput,
  kTransparent,
  kDither,
  kPreview,
  kScale,
  kJobs,
  kVerbose,
  kHelp,
  kVersion
};
constexpr OptionSpec kOptions[] = {
    {nullptr, 'o', true},   {"transparent", '\0', false}, {"dither", '\0', false},
    {"preview", '\0', false}, {"scale", '\0', true},       {nullptr, 'j', true},
    {nullptr, 'v', false},  {"help", '\0', false},        {"version", '\0', false}};

constexpr int kContinue = -1;

// Takes one option into `settings`. Returns kContinue, or the exit status
// when the run ends here.
int ApplyOption(const GivenOption& given, Settings& settings) {
  const char* value = given.value;
  switch (given.spec) {
    case kOutput:
      if (value[0] == '\0') {
        return ReportUsageError(kProgram, "-o needs a folder, not", value);
      }
      settings.outputDir = value;
      break;
    case kTransparent:
      settings.decode.transparent = true;
      break;
    case kDither:
      settings.options.dither = true;
      break;
    case kPreview:
      settings.preview = true;
      break;
    case kScale:
      settings.scale = ParseWholeNumber(value, kPreviewMinScale, kPreviewMaxScale);
      if (settings.scale == 0) {
        return ReportNumberError(kProgram, "--scale", kPreviewMinScale, kPreviewMaxScale, value);
      }
      break;
    case kJobs:
      settings.jobs = ParseWholeNumber(value, 1, kMaxJobs);
      if (settings.jobs == 0) {
        return ReportNumberError(kProgram, "-j", 1, kMaxJobs, value);
      }
      break;
    case kVerbose:
      settings.verbose = true;
      break;
    case kHelp:
      return PrintHelp();
    default:
      std::printf("timtex-tile %s\n", TIMTEX_VERSION);
      return FinishInformation(kProgram);
  }
  return kContinue;
}

// Where an input's files go and what they are called.
Job MakeJob(const char* path, const Settings& settings) {
  const std::filesystem::path input(path);
  Job job;
  job.path = path;
  job.stem = input.filename().stem().string();
  if (settings.outputDir != nullptr) {
    job.folder = settings.outputDir;
  } else {
    job.folder = input.parent_path().string();
    if (job.folder.empty()) {
      job.folder = ".";
    }
  }
  return job;
}

// What tells two folders apart: the file they are, when they exist.
std::string FolderKey(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) {
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  }
  return "?" + std::filesystem::path(folder).lexically_normal().string();
}

// Refuses two inputs that would write the same names in one folder.
int CheckNames(const std::vector<Job>& jobs) {
  std::unordered_map<std::string, std::string> folderKeys;
  std::unordered_map<std::string, const char*> seen;
  seen.reserve(jobs.size());
  for (const Job& job : jobs) {
    auto known = folderKeys.find(job.folder);
    if (known == folderKeys.end()) {
      known = folderKeys.emplace(job.folder, FolderKey(job.folder)).first;
    }
    const auto inserted = seen.emplace(known->second + "/" + job.stem, job.path);
    if (!inserted.second) {
      const std::string what =
          std::string(inserted.first->second) + " and another input would write the same files:";
      return ReportUsageError(kProgram, what.c_str(), job.path);
    }
  }
  return 0;
}

// Reads the whole file at `path`, refusing one larger than kMaxInputBytes.
// 0, or an errno; `tooLarge` when it is the size that is refused. A regular
// file is read in one piece of its own size; anything else in chunks.
int ReadInput(const char* path, std::vector<std::uint8_t>& bytes, bool& tooLarge) {
  tooLarge = false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return errno;
  }
  struct stat info {};
  std::size_t expected = 0;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    if (static_cast<unsigned long long>(info.st_size) > kMaxInputBytes) {
      tooLarge = true;
      static_cast<void>(close(fd));
      return 0;
    }
    expected = static_cast<std::size_t>(info.st_size);
  }
  int error = 0;
  std::size_t have = 0;
  bytes.resize(expected != 0 ? expected : kReadChunkBytes);
  for (;;) {
    if (have == bytes.size()) {
      if (have == expected) {
        break;  // all of a regular file; growing while read, the rest is not ours
      }
      if (have > kMaxInputBytes) {
        tooLarge = true;
        break;
      }
      bytes.resize(have + kReadChunkBytes);
    }
    const ssize_t got = read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      error = got < 0 ? errno : 0;
      break;
    }
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  static_cast<void>(close(fd));
  return error;
}

// Opens `folder` for the files of the inputs that go there, keeping it open
// for the next input of the same folder. 0, or an errno.
int OpenFolder(const std::string& folder, Outputs& outputs) {
  if (outputs.fd >= 0 && outputs.folder == folder) {
    return 0;
  }
  if (outputs.fd >= 0) {
    static_cast<void>(close(outputs.fd));
  }
  outputs.folder = folder;
  outputs.fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return outputs.fd >= 0 ? 0 : errno;
}

// Adds the line "timtex-tile: <path>: <text>" to the input's messages.
void AddMessage(Outputs& outputs, const char* path, const char* text) {
  outputs.messages.append(kProgram.name).append(": ").append(path).append(": ").append(text);
  outputs.messages += '\n';
}

// Adds the reason an input failed to its messages; returns kExitFailure.
int InputFailure(Outputs& outputs, const char* path, const char* reason) {
  AddMessage(outputs, path, reason);
  return kExitFailure;
}

// The next temporary name for an output of `job`: .STEM.<pid>-<n>.
std::string TemporaryName(const Job& job, Outputs& outputs) {
  return "." + job.stem + "." + outputs.prefix + std::to_string(outputs.sequence++);
}

// How many temporary names are tried before giving up.
constexpr int kTemporaryAttempts = 100;

// Writes `size` bytes under a new temporary name, created exclusively with
// the mode a new file gets (0666 less the umask). 0, or the errno of the
// step that failed; nothing is left then.
int WriteTemporary(const Job& job, const std::string& name, const std::uint8_t* data,
                   std::size_t size, Outputs& outputs, std::vector<Pending>& pending) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryAttempts && fd < 0; ++attempt) {
    temporary = TemporaryName(job, outputs);
    fd = openat(outputs.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                0666);
    if (fd < 0 && errno != EEXIST) {
      return errno;
    }
  }
  if (fd < 0) {
    return EEXIST;
  }
  int error = WriteAll(fd, data, size);
  if (close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error != 0) {
    static_cast<void>(unlinkat(outputs.fd, temporary.c_str(), 0));
    return error;
  }
  pending.push_back(Pending{temporary, name, false});
  return 0;
}

// Writes an output of `job` in full, then gives it a name: its final name
// at once when that is free, else a temporary name, to be renamed over the
// existing file once every output is written. The data goes to an unnamed
// file (O_TMPFILE) that is linked into the folder only when complete, so no
// name ever shows a partial file; that costs half of creating a temporary
// name and renaming it, which matters in a batch of small files. Where the
// system cannot do that (no O_TMPFILE, no /proc), it is a named temporary.
// 0, or the errno of the step that failed; nothing new is left then.
int WriteOutput(const Job& job, const std::string& name, const std::uint8_t* data, std::size_t size,
                Outputs& outputs, std::vector<Pending>& pending) {
  const int fd = openat(outputs.fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
  if (fd < 0) {
    return WriteTemporary(job, name, data, size, outputs, pending);
  }
  int error = WriteAll(fd, data, size);
  if (error != 0) {
    static_cast<void>(close(fd));  // the unnamed file goes with it
    return error;
  }
  // Linking a descriptor through /proc works for every user; linking it
  // directly (AT_EMPTY_PATH) needs a privilege.
  char self[32];
  static_cast<void>(std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd));
  Pending output{"", name, true};
  int linked = linkat(AT_FDCWD, self, outputs.fd, name.c_str(), AT_SYMLINK_FOLLOW);
  for (int attempt = 0; linked != 0 && errno == EEXIST && attempt < kTemporaryAttempts; ++attempt) {
    output.temporary = TemporaryName(job, outputs);
    output.inPlace = false;
    linked = linkat(AT_FDCWD, self, outputs.fd, output.temporary.c_str(), AT_SYMLINK_FOLLOW);
  }
  if (linked != 0) {
    error = errno;
    static_cast<void>(close(fd));
    if (error == EEXIST) {
      return error;
    }
    return WriteTemporary(job, name, data, size, outputs, pending);
  }
  const std::string& at = output.inPlace ? output.final : output.temporary;
  if (close(fd) != 0) {
    error = errno;
    static_cast<void>(unlinkat(outputs.fd, at.c_str(), 0));
    return error;
  }
  pending.push_back(output);
  return 0;
}

// Renames every output still under a temporary name into place. 0, or the
// errno of the rename that failed, with `failed` its final name.
int RenamePending(std::vector<Pending>& pending, int folder, std::string& failed) {
  for (Pending& output : pending) {
    if (output.inPlace) {
      continue;
    }
    if (renameat(folder, output.temporary.c_str(), folder, output.final.c_str()) != 0) {
      failed = output.final;
      return errno;
    }
    output.inPlace = true;
  }
  return 0;
}

// Removes every output of the input, under whichever name it is.
void Discard(const std::vector<Pending>& pending, int folder) {
  for (const Pending& output : pending) {
    const std::string& name = output.inPlace ? output.final : output.temporary;
    static_cast<void>(unlinkat(folder, name.c_str(), 0));
  }
}

// Writes the files of one input: tiles, preview (when `png` is not empty),
// then, once all of those are in place, the manifest, so that a manifest
// present means its tiles are complete. 0, or the exit status after the
// message; nothing of the input is left then.
int WriteFiles(const Job& job, const DecodedImage& image, const std::vector<Tile>& tiles,
               const std::vector<std::uint8_t>& png, const std::string& manifest,
               Outputs& outputs) {
  const std::size_t rows = TileRows(image);
  const std::size_t columns = TileColumns(image);
  std::vector<Pending> pending;
  pending.reserve(tiles.size() + 2);
  std::string failed = TileFileName(job.stem, rows, columns, 0, 0);
  int error = OpenFolder(job.folder, outputs);
  for (const Tile& tile : tiles) {
    if (error != 0) {
      break;
    }
    failed = TileFileName(job.stem, rows, columns, tile.row, tile.column);
    error = WriteOutput(job, failed, tile.texture.data(), tile.texture.size(), outputs, pending);
  }
  if (error == 0 && !png.empty()) {
    failed = job.stem + ".preview.png";
    error = WriteOutput(job, failed, png.data(), png.size(), outputs, pending);
  }
  if (error == 0) {
    error = RenamePending(pending, outputs.fd, failed);
  }
  if (error == 0) {
    failed = job.stem + ".tiles.json";
    error = WriteOutput(job, failed, reinterpret_cast<const std::uint8_t*>(manifest.data()),
                        manifest.size(), outputs, pending);
  }
  if (error == 0) {
    error = RenamePending(pending, outputs.fd, failed);
  }
  if (error != 0) {
    Discard(pending, outputs.fd);
    return InputFailure(outputs, (job.folder + "/" + failed).c_str(), std::strerror(error));
  }
  return 0;
}

// Adds the input's summary line (-v) to its messages.
void AddSummary(const Job& job, const DecodedImage& image, const std::vector<Tile>& tiles,
                Outputs& outputs) {
  std::size_t quantized = 0;
  for (const Tile& tile : tiles) {
    quantized += tile.quantized ? 1 : 0;
  }
  char summary[160];
  static_cast<void>(std::snprintf(summary, sizeof summary,
                                  "%zu x %zu, %zu tile%s, %s, %zu quantized", image.width,
                                  image.height, tiles.size(), tiles.size() == 1 ? "" : "s",
                                  image.shared ? "shared palette" : "per-tile palette", quantized));
  AddMessage(outputs, job.path, summary);
}

// Converts one input: 0, or the exit status after its message.
int Convert(const Job& job, const Settings& settings, Outputs& outputs) {
  std::vector<std::uint8_t> bytes;
  bool tooLarge = false;
  const int readError = ReadInput(job.path, bytes, tooLarge);
  if (readError != 0) {
    return InputFailure(outputs, job.path, std::strerror(readError));
  }
  if (tooLarge) {
    char reason[96];
    static_cast<void>(std::snprintf(reason, sizeof reason,
                                    "file is larger than %zu MiB, the most an input may be",
                                    kMaxInputBytes >> 20U));
    return InputFailure(outputs, job.path, reason);
  }
  DecodedImage image;
  std::vector<Tile> tiles;
  Error error = DecodeImage(bytes.data(), bytes.size(), job.path, settings.decode, image);
  if (!Failed(error)) {
    error = MakeTiles(image, settings.options, tiles);
  }
  if (Failed(error)) {
    return InputFailure(outputs, job.path, error.text.c_str());
  }
  bytes = std::vector<std::uint8_t>();
  std::vector<std::uint8_t> png;
  if (settings.preview) {
    std::vector<std::uint8_t> rgba;
    error = RenderTiles(image, tiles, settings.scale, rgba);
    if (!Failed(error)) {
      error = EncodePng(rgba, image.width * settings.scale, image.height * settings.scale, png);
    }
    if (Failed(error)) {
      return InputFailure(outputs, job.path, error.text.c_str());
    }
  }
  const std::string manifest = ManifestJson(job.path, job.stem, image, tiles);

  const int status = WriteFiles(job, image, tiles, png, manifest, outputs);
  if (status == 0 && settings.verbose) {
    AddSummary(job, image, tiles, outputs);
  }
  return status;
}

// One input, whatever happens: 0, or the exit status after its message.
int ConvertGuarded(const Job& job, const Settings& settings, Outputs& outputs) {
  try {
    return Convert(job, settings, outputs);
  } catch (const std::bad_alloc&) {
    return InputFailure(outputs, job.path, std::strerror(ENOMEM));
  } catch (const std::exception& error) {
    return InputFailure(outputs, job.path, error.what());
  }
}

// Converts inputs, taking the next one from `next` until none is left, and
// keeps each one's messages and exit status.
void Work(const std::vector<Job>& jobs, const Settings& settings, const std::string& thread,
          std::atomic<std::size_t>& next, std::vector<std::string>& messages,
          std::vector<int>& statuses) {
  Outputs outputs;
  outputs.prefix = thread + "-";
  for (std::size_t i = next++; i < jobs.size(); i = next++) {
    statuses[i] = ConvertGuarded(jobs[i], settings, outputs);
    messages[i] = std::move(outputs.messages);
    outputs.messages.clear();
  }
  if (outputs.fd >= 0) {
    static_cast<void>(close(outputs.fd));
  }
}

int Run(int argc, char** argv) {
  CommandLine line;
  const int read = ReadCommandLine(kProgram, argc, argv, kOptions, std::size(kOptions), line);
  if (read != kCommandLineRead) {
    return read;
  }
  Settings settings;
  for (const GivenOption& given : line.options) {
    const int status = ApplyOption(given, settings);
    if (status != kContinue) {
      return status;
    }
  }
  const std::vector<const char*>& inputs = line.operands;
  if (inputs.empty()) {
    return ReportUsageError(kProgram, "missing input");
  }
  if (settings.jobs == 0) {
    settings.jobs = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxJobs);
  }
  std::vector<Job> jobs;
  jobs.reserve(inputs.size());
  for (const char* input : inputs) {
    jobs.push_back(MakeJob(input, settings));
  }
  const int clash = CheckNames(jobs);
  if (clash != 0) {
    return clash;
  }
  // Threads take the inputs one at a time, in order; each keeps the
  // messages of its inputs, and they are printed in the order of the
  // inputs at the end, so that the output is the same however the inputs
  // were shared out.
  std::vector<std::string> messages(jobs.size());
  std::vector<int> statuses(jobs.size(), 0);
  std::atomic<std::size_t> next{0};
  const std::size_t threads = std::min(settings.jobs, jobs.size());
  const std::string prefix = std::to_string(getpid()) + "-";
  std::vector<std::thread> workers;
  for (std::size_t t = 1; t < threads; ++t) {
    workers.emplace_back(Work, std::cref(jobs), std::cref(settings), prefix + std::to_string(t),
                         std::ref(next), std::ref(messages), std::ref(statuses));
  }
  Work(jobs, settings, prefix + "0", next, messages, statuses);
  for (std::thread& worker : workers) {
    worker.join();
  }
  int status = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    static_cast<void>(std::fputs(messages[i].c_str(), stderr));
    status = statuses[i] != 0 ? kExitFailure : status;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  ClosedAtStart closed;
  if (!PrepareProcess(closed)) {
    return kExitFailure;
  }
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    static_cast<void>(std::fprintf(stderr, "timtex-tile: %s\n", std::strerror(ENOMEM)));
  } catch (const std::exception& error) {
    static_cast<void>(std::fprintf(stderr, "timtex-tile: %s\n", error.what()));
  }
  return kExitFailure;
}
