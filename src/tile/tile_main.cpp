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
#include "common/output_set.h"
#include "common/process.h"
#include "preview/preview.h"
#include "tile/input_names.h"
#include "tile/tile_header.h"
#include "tile/tile_input.h"

namespace {

const char kUsage[] =
    "Usage: timtex-tile [-o DIR] [-u] [-m] [--bank] [--header] [--tiled] [--transparent] "
    "[--dither] [--preview] [--scale N] [-j N] [-v] INPUT...\n";

// Inputs are converted by this many threads at most, each holding one
// image at a time: with 4096 x 4096 images, each can hold a few hundred MiB.
constexpr std::size_t kMaxJobs = 4;

struct Settings {
  const char* outputDir = nullptr;  // each input's own folder when null
  InputSettings input;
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

constexpr Program kProgram{"timtex-tile", kUsage};

int PrintHelp() {
  std::printf("%s", kUsage);
  std::printf("Cuts TIM and PNG images into %zu x %zu-pixel timtex textures, with a manifest.\n",
              kTextureSide, kTextureSide);
  std::printf("  -o DIR          write into DIR (default: each input's own folder)\n");
  std::printf("  -u, --unique    write each distinct tile once, STEM-N.tex, with a map\n");
  std::printf("  -m, --mirror    also reuse a tile for its flips (implies -u)\n");
  std::printf("  --bank          write all textures into STEM.bank instead\n");
  std::printf("  --header        also write STEM.h, the textures and map as C arrays\n");
  std::printf("  --tiled         also write STEM.tmj, STEM.tsj and STEM.tileset.png for Tiled\n");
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
  kUnique,
  kMirror,
  kBank,
  kHeader,
  kTiled,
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
    {nullptr, 'o', true},         {"unique", 'u', false},  {"mirror", 'm', false},
    {"bank", '\0', false},        {"header", '\0', false}, {"tiled", '\0', false},
    {"transparent", '\0', false}, {"dither", '\0', false}, {"preview", '\0', false},
    {"scale", '\0', true},        {nullptr, 'j', true},    {nullptr, 'v', false},
    {"help", '\0', false},        {"version", '\0', false}};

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
    case kUnique:
      settings.input.set.sharing.unique = true;
      break;
    case kMirror:
      settings.input.set.sharing.mirror = true;
      break;
    case kBank:
      settings.input.set.bank = true;
      break;
    case kHeader:
      settings.input.set.header = true;
      break;
    case kTiled:
      settings.input.set.tiled = true;
      break;
    case kTransparent:
      settings.input.decode.transparent = true;
      break;
    case kDither:
      settings.input.tile.dither = true;
      break;
    case kPreview:
      settings.input.preview = true;
      break;
    case kScale:
      settings.input.scale = ParseWholeNumber(value, kPreviewMinScale, kPreviewMaxScale);
      if (settings.input.scale == 0) {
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

// Refuses two inputs that would write the same names in one folder, and,
// with headers, two whose headers would define the same C names.
int CheckNames(const std::vector<Job>& jobs, const Settings& settings) {
  Clash clash;
  if (FindClash(jobs, clash)) {
    const std::string what =
        std::string(jobs[clash.first].path) + " and another input would write the same files:";
    return ReportUsageError(kProgram, what.c_str(), jobs[clash.second].path);
  }
  if (settings.input.set.header && FindIdentifierClash(jobs, clash)) {
    const std::string what =
        std::string(jobs[clash.first].path) + " and another input would define the same C names:";
    return ReportUsageError(kProgram, what.c_str(), jobs[clash.second].path);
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

// Converts one input, whatever happens, adding its messages: 0, or the exit
// status after its message.
int Convert(const Job& job, const Settings& settings, Outputs& outputs) {
  std::string summary;
  Error error;
  try {
    error = TileInput(job, settings.input, outputs.folder, summary);
  } catch (const std::exception& exception) {
    error = InputError(exception.what());
    error.path = job.path;
  }
  if (Failed(error)) {
    return InputFailure(outputs, error.path.c_str(), error.text.c_str());
  }
  if (settings.verbose) {
    AddMessage(outputs, job.path, summary.c_str());
  }
  return 0;
}

// Converts inputs, taking the next one from `next` until none is left, and
// keeps each one's messages and exit status.
void Work(const std::vector<Job>& jobs, const Settings& settings, const std::string& thread,
          std::atomic<std::size_t>& next, std::vector<std::string>& messages,
          std::vector<int>& statuses) {
  Outputs outputs;
  outputs.folder.prefix = thread + "-";
  for (std::size_t i = next++; i < jobs.size(); i = next++) {
    statuses[i] = Convert(jobs[i], settings, outputs);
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
    jobs.push_back(MakeJob(input, settings.outputDir));
  }
  const int clash = CheckNames(jobs, settings);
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
