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
#include "common/input_file.h"
#include "common/output_set.h"
#include "common/process.h"
#include "preview/preview.h"
#include "tile/manifest.h"
#include "tile/tile.h"

namespace {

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

// What a thread keeps from one input to the next: the open output folder,
// with its unique temporary names; and the messages of the input it is
// converting, which are printed in the order of the inputs once all are
// done.
struct Outputs {
  OutputFolder folder;
  std::string messages;
};

// One input and where its files go.
struct Job {
  const char* path = nullptr;
  std::string folder;
  std::string stem;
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

// Writes the files of one input: tiles, preview (when `png` is not empty),
// then, once all of those are in place, the manifest, so that a manifest
// present means its tiles are complete. 0, or the exit status after the
// message; nothing of the input is left then.
int WriteFiles(const Job& job, const DecodedImage& image, const std::vector<Tile>& tiles,
               const std::vector<std::uint8_t>& png, const std::string& manifest,
               Outputs& outputs) {
  const std::size_t rows = TileRows(image);
  const std::size_t columns = TileColumns(image);
  OutputFolder& folder = outputs.folder;
  OutputSet set;
  set.stem = job.stem;
  set.outputs.reserve(tiles.size() + 2);
  Error error = OpenOutputFolder(job.folder, folder);
  if (Failed(error)) {
    // Said of the first file, which is what could not be made there.
    error.path = TileFileName(job.stem, rows, columns, 0, 0);
  }
  for (const Tile& tile : tiles) {
    if (Failed(error)) {
      break;
    }
    error = AddOutput(folder, set, TileFileName(job.stem, rows, columns, tile.row, tile.column),
                      tile.texture.data(), tile.texture.size());
  }
  if (!Failed(error) && !png.empty()) {
    error = AddOutput(folder, set, job.stem + ".preview.png", png.data(), png.size());
  }
  if (!Failed(error)) {
    error = CommitOutputs(folder, set);
  }
  if (!Failed(error)) {
    error = AddOutput(folder, set, job.stem + ".tiles.json",
                      reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size());
  }
  if (!Failed(error)) {
    error = CommitOutputs(folder, set);
  }
  if (Failed(error)) {
    DiscardOutputs(folder, set);
    return InputFailure(outputs, (job.folder + "/" + error.path).c_str(), error.text.c_str());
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
  const Error readError = ReadInput(job.path, bytes);
  if (Failed(readError)) {
    return InputFailure(outputs, job.path, readError.text.c_str());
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
  outputs.folder.prefix = thread + "-";
  for (std::size_t i = next++; i < jobs.size(); i = next++) {
    statuses[i] = ConvertGuarded(jobs[i], settings, outputs);
    messages[i] = std::move(outputs.messages);
    outputs.messages.clear();
  }
  CloseOutputFolder(outputs.folder);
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
