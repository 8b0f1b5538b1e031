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
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/cli.h"
#include "common/folder_lock.h"
#include "common/input_file.h"
#include "common/output_set.h"
#include "common/process.h"
#include "image/fixed_palette.h"
#include "preview/preview.h"
#include "tile/input_names.h"
#include "tile/tile.h"
#include "tile/tile_header.h"
#include "tile/tile_input.h"
#include "tile/tile_palettes.h"

namespace {

const char kUsage[] =
    "Usage: timtex-tile [-o DIR [--parents]] [-u] [-m] [--bank] [--header] [--tiled] "
    "[--transparent] [--palette FILE] [--clut N] [--palettes N [--shared-palettes]] [--dither] "
    "[--preview] [--scale N] [-j N] [-v] "
    "INPUT...\n";

// Inputs are converted by this many threads at most, each holding one
// image at a time: with 4096 x 4096 images, each can hold a few hundred MiB.
constexpr std::size_t kMaxJobs = 4;

// The highest CLUT row: the clut defn counts its rows in 16 bits.
constexpr std::size_t kMaxClutRow = 65534;

struct Settings {
  const char* outputDir = nullptr;  // each input's own folder when null
  bool parents = false;
  const char* paletteFile = nullptr;
  InputSettings input;
  bool verbose = false;
  std::size_t jobs = 0;  // threads; 0 until set, then the processors, up to kMaxJobs
};

constexpr Program kProgram{"timtex-tile", kUsage};

int PrintHelp() {
  std::printf("%s", kUsage);
  std::printf("Cuts TIM and PNG images into %zu x %zu-pixel timtex textures, with a manifest.\n",
              kTextureSide, kTextureSide);
  std::printf("  -o DIR          write into DIR (default: each input's own folder)\n");
  std::printf("  --parents       write into DIR/FOLDER, FOLDER the input's own, made as needed\n");
  std::printf("  -u, --unique    write each distinct tile once, STEM-N.tex, with a map\n");
  std::printf("  -m, --mirror    also reuse a tile for its flips (implies -u)\n");
  std::printf("  --bank          write all textures into STEM.bank instead, and with -u or -m\n");
  std::printf("                  the map into STEM.map\n");
  std::printf("  --header        also write STEM.tiles.h, the textures and map as C arrays\n");
  std::printf("  --tiled         also write STEM.tmj, STEM.tsj and STEM.tileset.png for Tiled\n");
  std::printf("  --transparent   a TIM colour 0x0000 becomes transparent\n");
  std::printf("  --palette FILE  the 16 colours of every tile, from a TIM's CLUT, a PNG's\n");
  std::printf("                  palette or a .tex file: indices kept without a CLUT, else\n");
  std::printf("                  each pixel the nearest colour\n");
  std::printf("  --clut N        use row N of the CLUT (0 to %zu; default: the CLUT as one)\n",
              kMaxClutRow);
  std::printf("  --palettes N    draw an image's tiles through at most N palettes (1 to %zu)\n",
              kMaxPaletteBudget);
  std::printf("  --shared-palettes  the same N palettes for every input of the run\n");
  std::printf("  --dither        dither tiles of more than 16 colours\n");
  std::printf("  --preview       also write STEM.preview.png, the image as the tiles show it\n");
  std::printf("  --scale N       enlarge the preview N times (%zu to %zu, default %zu)\n",
              kPreviewMinScale, kPreviewMaxScale, kPreviewMinScale);
  std::printf("  -j N            convert with N threads (1 to %zu, default: the processors)\n",
              kMaxJobs);
  std::printf("  -v              print one summary line per input, after its warnings, on\n");
  std::printf("                  standard error\n");
  std::printf("  -h, --help      print this help and exit\n");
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
  kParents,
  kPalette,
  kClut,
  kPalettes,
  kSharedPalettes,
  kHelp,
  kVersion
};
constexpr OptionDef kOptions[] = {{nullptr, 'o', true},
                                  {"unique", 'u', false},
                                  {"mirror", 'm', false},
                                  {"bank", '\0', false},
                                  {"header", '\0', false},
                                  {"tiled", '\0', false},
                                  {"transparent", '\0', false},
                                  {"dither", '\0', false},
                                  {"preview", '\0', false},
                                  {"scale", '\0', true},
                                  {nullptr, 'j', true},
                                  {nullptr, 'v', false},
                                  {"parents", '\0', false},
                                  {"palette", '\0', true},
                                  {"clut", '\0', true},
                                  {"palettes", '\0', true},
                                  {"shared-palettes", '\0', false},
                                  {"help", 'h', false},
                                  {"version", '\0', false}};

constexpr int kContinue = -1;

// A CLUT row from 0 to kMaxClutRow, or more than that for anything else.
std::size_t ParseClutRow(const char* text) {
  if (std::strcmp(text, "0") == 0) {
    return 0;
  }
  const std::size_t row = ParseWholeNumber(text, 1, kMaxClutRow);
  return row == 0 ? kMaxClutRow + 1 : row;
}

// Takes one option into `settings`. Returns kContinue, or the exit status
// when the run ends here.
int ApplyOption(const GivenOption& given, Settings& settings) {
  const char* value = given.value;
  switch (given.def) {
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
    case kParents:
      settings.parents = true;
      break;
    case kPalette:
      if (value[0] == '\0') {
        return ReportUsageError(kProgram, "--palette needs a file, not", value);
      }
      settings.paletteFile = value;
      break;
    case kClut:
      settings.input.decode.clutRowGiven = true;
      settings.input.decode.clutRow = ParseClutRow(value);
      if (settings.input.decode.clutRow > kMaxClutRow) {
        return ReportNumberError(kProgram, "--clut", 0, kMaxClutRow, value);
      }
      break;
    case kPalettes:
      settings.input.palettes = ParseWholeNumber(value, 1, kMaxPaletteBudget);
      if (settings.input.palettes == 0) {
        return ReportNumberError(kProgram, "--palettes", 1, kMaxPaletteBudget, value);
      }
      break;
    case kSharedPalettes:
      settings.input.sharedPalettes = true;
      break;
    case kHelp:
      return PrintHelp();
    default:
      std::printf("timtex-tile %s\n", TIMTEX_VERSION);
      return FinishInformation(kProgram);
  }
  return kContinue;
}

// Reads the --palette file into the settings: kContinue, or the exit
// status of the usage error that says why it gives no palette.
int ReadPalette(Settings& settings) {
  std::vector<std::uint8_t> bytes;
  Error error = ReadInput(settings.paletteFile, bytes);
  if (!Failed(error)) {
    error = ReadPaletteFile(bytes.data(), bytes.size(), settings.paletteFile,
                            settings.input.decode.transparent, settings.input.decode.palette);
  }
  if (!Failed(error)) {
    return kContinue;
  }
  if (error.code == ErrorCode::kStopped) {
    return 128 + StopSignal();
  }
  const std::string what = std::string("--palette '") + settings.paletteFile + "': " + error.text;
  return ReportUsageError(kProgram, what.c_str());
}

// The job of each input, or the exit status of the usage error of one
// that --parents cannot place.
int MakeJobs(const std::vector<const char*>& inputs, const Settings& settings,
             std::vector<Job>& jobs) {
  jobs.reserve(inputs.size());
  for (const char* input : inputs) {
    Job job = MakeJob(input, settings.outputDir);
    if (settings.parents && !MakeParentsJob(input, settings.outputDir, job)) {
      return ReportUsageError(kProgram, "--parents has no place inside the output folder for",
                              input);
    }
    jobs.push_back(std::move(job));
  }
  return kContinue;
}

// Refuses, before anything is written, inputs that would write the same
// names, or write over an input: one line for each pair, then the usage.
// 0, or kExitUsage.
int CheckNames(const std::vector<Job>& jobs, const Settings& settings) {
  const std::vector<Clash> clashes = FindClashes(jobs, settings.input.preview, settings.input.set);
  for (const Clash& clash : clashes) {
    const char* first = jobs[clash.first].path;
    const char* second = jobs[clash.second].path;
    if (clash.overInput) {
      static_cast<void>(std::fprintf(stderr, "%s: %s would write over an input: '%s'\n",
                                     kProgram.name, first, second));
    } else {
      static_cast<void>(std::fprintf(stderr,
                                     "%s: %s and another input would write the same files: '%s'\n",
                                     kProgram.name, first, second));
    }
  }
  // With headers, two inputs whose headers would define the same C names.
  Clash names;
  if (clashes.empty() && settings.input.set.header &&
      FindIdentifierClash(jobs, settings.input.palettes != 0, names)) {
    const std::string what =
        std::string(jobs[names.first].path) + " and another input would define the same C names:";
    return ReportUsageError(kProgram, what.c_str(), jobs[names.second].path);
  }
  if (clashes.empty()) {
    return 0;
  }
  static_cast<void>(std::fputs(kProgram.usage, stderr));
  return kExitUsage;
}

// Checks the -o folder once, before any input: 0, or the exit status after
// its message.
int CheckOutputFolder(const char* folder) {
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return ReportFailure(kProgram, folder, std::strerror(errno));
  }
  const int usable = faccessat(fd, ".", W_OK | X_OK, AT_EACCESS);
  const int error = errno;
  static_cast<void>(close(fd));
  return usable == 0 ? 0 : ReportFailure(kProgram, folder, std::strerror(error));
}

// The processors this process may run on, as the default number of
// threads, up to kMaxJobs.
std::size_t DefaultJobs() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int count = sched_getaffinity(0, sizeof cpus, &cpus) == 0
                        ? CPU_COUNT(&cpus)
                        : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(count, 1)), 1, kMaxJobs);
}

// Adds the line "timtex-tile: <path>: <text>" to `messages`.
void AddMessage(std::string& messages, const char* path, const char* text) {
  messages.append(kProgram.name).append(": ").append(path).append(": ").append(text);
  messages += '\n';
}

// An input whose tiles are being made, by whichever threads are free.
struct Active {
  std::size_t input = 0;
  PreparedInput prepared;
  std::size_t nextTile = 0;   // the next tile to take
  std::size_t madeTiles = 0;  // tiles made, or given up after a failure
  Error error;                // the first failure among its tiles
  // Tiles that can be taken: those whose rows are decoded. A PNG decoded
  // by rows is decoded by the thread that took it (`decoding` meanwhile),
  // its tiles made by the others as the rows come.
  std::size_t readyTiles = 0;
  bool decoding = false;
  // Its textures written while the tiles are made, where the input allows
  // it (WritesTexturesEarly): `made` says which tiles are, and one thread
  // at a time (`writing`) adds the next made ones to the set, in order,
  // through `folder`, which then stays the input's until it is done.
  bool early = false;
  std::vector<bool> made;
  EarlyTextures textures;
  OutputFolder* folder = nullptr;
  bool writing = false;
};

// The progress line shown on a terminal during a long run.
struct Progress {
  bool terminal = false;  // standard error is one
  bool shown = false;     // the line is on the screen now
  std::chrono::steady_clock::time_point start;
  std::chrono::milliseconds after{0};  // how long the run goes on before the line shows
  std::chrono::steady_clock::time_point drawn;
  std::size_t inputsDone = 0;
  std::size_t tilesDone = 0;
  std::size_t tilesKnown = 0;  // of the inputs read so far
};

// What the threads share, under `lock`. The inputs are taken in order, at
// most one per thread in hand at a time, and the tiles of every input in
// hand are shared among all threads; each input's messages are printed
// once it is done, in the order of the inputs.
struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Job>* jobs = nullptr;
  const Settings* settings = nullptr;
  std::size_t nextInput = 0;
  std::size_t preparing = 0;  // inputs taken and not yet in hand
  std::size_t maxActive = 1;
  std::list<Active> active;  // a list, so that an input stays where it is
  // The threads besides the first, started only as there is work for them
  // (so that a run of one small input starts none), up to `threads` in all.
  std::size_t threads = 1;
  std::string prefix;  // "<pid>-", which every folder's scratch names start with
  std::vector<std::thread> workers;
  // The output folders, each used by one thread at a time and kept open
  // from one input to the next, each with scratch names of its own: an
  // input's files all go through one of them, whichever threads write.
  std::list<OutputFolder> folders;
  std::vector<OutputFolder*> freeFolders;
  bool cannotStart = false;  // the system refused a thread: no more are tried
  std::vector<std::string> messages;
  std::vector<int> statuses;
  std::vector<bool> done;
  std::size_t nextToPrint = 0;
  Progress progress;
  // A palette budget shared by the run: every input is held until all are
  // read, their palettes are planned together, and none is written before
  // every tile of the run is made and the run's palettes are listed.
  bool runPalettes = false;
  std::shared_ptr<PalettePlan> plan;
  bool planning = false;
  bool planned = false;
  bool listing = false;
  bool listed = false;
  // The folders the run writes into (with --parents, the -o folder), locked
  // before its first file by one thread (`locking` meanwhile) and held to
  // its end, so that another run waits for it (folder_lock.h).
  std::vector<std::string> lockFolders;
  FolderLocks locks;
  bool locking = false;
  bool locked = false;
};

// How often the progress line is drawn again, and how long a run goes on
// before it is shown at all, unless the environment variable
// kProgressAfterVariable gives that in milliseconds (a whole number up to
// kMostProgressAfter): so that a test sees the line whatever the speed of
// the machine.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
constexpr auto kProgressAfter = std::chrono::milliseconds(500);
constexpr const char* kProgressAfterVariable = "TIMTEX_TILE_PROGRESS_AFTER";
constexpr std::size_t kMostProgressAfter = std::size_t{3600} * 1000;
// How often a waiting thread looks for a stop signal.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

std::chrono::milliseconds ProgressAfter() {
  const char* value = std::getenv(kProgressAfterVariable);
  if (value == nullptr) {
    return kProgressAfter;
  }
  if (std::strcmp(value, "0") == 0) {
    return std::chrono::milliseconds(0);
  }
  const std::size_t given = ParseWholeNumber(value, 1, kMostProgressAfter);
  return given == 0 ? kProgressAfter : std::chrono::milliseconds(given);
}

void EraseProgress(Progress& progress) {
  if (progress.shown) {
    static_cast<void>(std::fputs("\r\033[K", stderr));
    progress.shown = false;
  }
}

// Draws the progress line, when standard error is a terminal and the run
// has gone on a while; `force` draws it whatever the time since the last.
void DrawProgress(Shared& shared, bool force) {
  Progress& progress = shared.progress;
  const auto now = std::chrono::steady_clock::now();
  if (!progress.terminal || now - progress.start < progress.after ||
      (!force && progress.shown && now - progress.drawn < kProgressEvery)) {
    return;
  }
  static_cast<void>(std::fprintf(stderr, "\r%s: %zu/%zu inputs, %zu/%zu tiles\033[K", kProgram.name,
                                 progress.inputsDone, shared.jobs->size(), progress.tilesDone,
                                 progress.tilesKnown));
  static_cast<void>(std::fflush(stderr));
  progress.shown = true;
  progress.drawn = now;
}

// Notes that input `i` is done, and prints the messages of every input
// done up to the first that is not.
void Record(Shared& shared, std::size_t i, int status, std::string messages) {
  shared.statuses[i] = status;
  shared.messages[i] = std::move(messages);
  shared.done[i] = true;
  ++shared.progress.inputsDone;
  while (shared.nextToPrint < shared.done.size() && shared.done[shared.nextToPrint]) {
    std::string& text = shared.messages[shared.nextToPrint];
    if (!text.empty()) {
      EraseProgress(shared.progress);
      static_cast<void>(std::fputs(text.c_str(), stderr));
      std::string().swap(text);
    }
    ++shared.nextToPrint;
  }
  DrawProgress(shared, true);
  shared.changed.notify_all();
}

// The status and messages of an input that ends with `error` (none on
// success, then its summary under -v).
int Outcome(const Error& error, const Job& job, const Settings& settings,
            const std::string& summary, const InputWarnings& warnings, std::string& messages) {
  if (error.code == ErrorCode::kStopped) {
    return kExitFailure;  // the run ends with the signal's status, without a word
  }
  if (Failed(error)) {
    AddMessage(messages, error.path.c_str(), error.text.c_str());
    return kExitFailure;
  }
  if (settings.verbose) {
    for (const std::string& warning : warnings.read) {
      AddMessage(messages, job.path, ("warning: " + warning).c_str());
    }
  }
  for (const std::string& loss : warnings.losses) {
    AddMessage(messages, job.path, ("warning: " + loss).c_str());
  }
  if (settings.verbose) {
    AddMessage(messages, job.path, summary.c_str());
  }
  return 0;
}

// Adds a warning for each temporary or second name of `job`'s set that
// could not be removed: the input's files are right, its status stays.
void AddLeftFiles(const Job& job, const std::vector<Error>& left, std::string& messages) {
  for (const Error& file : left) {
    char text[160];
    static_cast<void>(std::snprintf(
        text, sizeof text, "warning: could not remove this temporary file: %s", file.text.c_str()));
    AddMessage(messages, (job.folder + "/" + file.path).c_str(), text);
  }
}

// An error about input `job`, from an exception that escaped its work.
Error Escaped(const Job& job, const std::exception& exception) {
  Error error = InputError(exception.what());
  error.path = job.path;
  return error;
}

// Makes tile `k` of `work`, unless one of its tiles has failed already.
void MakeTileOf(std::unique_lock<std::mutex>& guard, Shared& shared, Active& work) {
  const std::size_t k = work.nextTile++;
  const bool skip = Failed(work.error);
  guard.unlock();
  Error error;
  if (!skip) {
    error = MakeInputTile(shared.settings->input, work.prepared, k);
    error.path = (*shared.jobs)[work.input].path;
  }
  guard.lock();
  if (Failed(error) && !Failed(work.error)) {
    work.error = error;
  }
  if (work.early) {
    work.made[k] = true;
  }
  ++work.madeTiles;
  ++shared.progress.tilesDone;
  DrawProgress(shared, false);
}

// Takes the locks of the run's folders, once, before the first file is
// written, waiting for another run that holds one: whether the run may
// write, false when a stop signal has come first.
bool LockOutputs(std::unique_lock<std::mutex>& guard, Shared& shared) {
  while (shared.locking) {
    shared.changed.wait(guard);
  }
  if (!shared.locked && !StopRequested()) {
    shared.locking = true;
    guard.unlock();
    const Error error = LockFolders(shared.lockFolders, shared.locks);
    guard.lock();
    shared.locking = false;
    shared.locked = !Failed(error);
    shared.changed.notify_all();
  }
  return shared.locked;
}

// A folder of the pool for an input's files, unused until given back:
// one open at `path` already when there is one.
OutputFolder* TakeFolder(Shared& shared, const std::string& path) {
  auto free =
      std::find_if(shared.freeFolders.begin(), shared.freeFolders.end(),
                   [&path](const OutputFolder* f) { return f->fd >= 0 && f->path == path; });
  if (free == shared.freeFolders.end() && !shared.freeFolders.empty()) {
    free = shared.freeFolders.begin();
  }
  if (free != shared.freeFolders.end()) {
    OutputFolder* folder = *free;
    shared.freeFolders.erase(free);
    return folder;
  }
  OutputFolder folder;
  folder.prefix = shared.prefix + std::to_string(shared.folders.size()) + "-";
  folder.keepNames = shared.jobs->size() > 1;
  shared.freeFolders.reserve(shared.folders.size() + 1);  // so that giving it back cannot fail
  shared.folders.push_back(std::move(folder));
  return &shared.folders.back();
}

// Textures are written this many at a time, or up to the last: a thread
// that went from making a tile to creating a file and back at every tile
// lost more to the change than the files cost.
constexpr std::size_t kTexturesAtOnce = 64;

// Adds the textures of `work` made so far to its set, in order, unless
// another thread is doing that now or the input has failed.
void WriteMadeTextures(std::unique_lock<std::mutex>& guard, Shared& shared, Active& work) {
  if (!work.early || work.writing) {
    return;
  }
  const Job& job = (*shared.jobs)[work.input];
  EarlyTextures& textures = work.textures;
  work.writing = true;
  while (!StopRequested() && !Failed(work.error) && !Failed(textures.error) &&
         textures.written < work.made.size() && work.made[textures.written]) {
    std::size_t end = textures.written;
    while (end < work.made.size() && work.made[end]) {
      ++end;
    }
    if (end - textures.written < kTexturesAtOnce && end < work.made.size()) {
      break;
    }
    if (!LockOutputs(guard, shared)) {
      break;
    }
    if (work.folder == nullptr) {
      work.folder = TakeFolder(shared, job.folder);
    }
    guard.unlock();
    while (textures.written < end && !Failed(textures.error)) {
      WriteNextTexture(job, work.prepared, *work.folder, textures);
    }
    guard.lock();
  }
  work.writing = false;
}

// Whether `work` is done: every tile made, and no thread decoding it or
// writing its textures (the one that was finishes it, once it is back).
bool Finishable(const Active& work) {
  return work.madeTiles == work.prepared.tiles.size() && !work.decoding && !work.writing;
}

// Writes an input whose every tile is made, and records its outcome.
void FinishActive(std::unique_lock<std::mutex>& guard, Shared& shared,
                  std::list<Active>::iterator work) {
  const std::size_t input = work->input;
  const Job& job = (*shared.jobs)[input];
  OutputFolder* folder = work->folder != nullptr ? work->folder : TakeFolder(shared, job.folder);
  std::string summary;
  InputWarnings warnings;
  std::vector<Error> left;
  Error error;
  {
    // Out of the list and, at the end of this block, out of memory before
    // the next input is taken.
    Active finished = std::move(*work);
    shared.active.erase(work);
    error = finished.error;
    if (!Failed(error) && !LockOutputs(guard, shared)) {
      error = StoppedError();
    }
    guard.unlock();
    if (Failed(error)) {
      DiscardTextures(*folder, finished.textures);
    } else {
      try {
        error = FinishInput(job, shared.settings->input, finished.prepared, finished.textures,
                            *folder, summary, warnings);
      } catch (const std::exception& exception) {
        DiscardTextures(*folder, finished.textures);
        error = Escaped(job, exception);
      }
    }
    left = std::move(finished.textures.set.left);
  }
  std::string messages;
  const int status = Outcome(error, job, *shared.settings, summary, warnings, messages);
  AddLeftFiles(job, left, messages);
  guard.lock();
  shared.freeFolders.push_back(folder);
  Record(shared, input, status, std::move(messages));
}

void StartThreads(Shared& shared);

// Decodes the rows of `work` a row of tiles at a time, each row's tiles
// given to the threads as soon as it is decoded. A failure is the input's,
// before any of its tiles': the tiles not yet taken are given up.
void DecodeActive(std::unique_lock<std::mutex>& guard, Shared& shared, Active& work) {
  const Job& job = (*shared.jobs)[work.input];
  Error error;
  while (!Failed(error) && !InputDecoded(work.prepared) && !StopRequested()) {
    guard.unlock();
    try {
      error = DecodeInputRows(job, work.prepared);
    } catch (const std::exception& exception) {
      error = Escaped(job, exception);
    }
    guard.lock();
    work.readyTiles = DecodedTiles(work.prepared);
    shared.changed.notify_all();
  }
  if (Failed(error)) {
    work.error = error;
    work.madeTiles += work.prepared.tiles.size() - work.nextTile;
    shared.progress.tilesDone += work.prepared.tiles.size() - work.nextTile;
    work.nextTile = work.prepared.tiles.size();
    work.readyTiles = work.nextTile;
  }
  work.decoding = false;
}

// Reads and lays out the next input, and puts it in hand.
void TakeInput(std::unique_lock<std::mutex>& guard, Shared& shared) {
  const std::size_t i = shared.nextInput++;
  ++shared.preparing;
  Job& job = (*shared.jobs)[i];
  guard.unlock();
  Active work;
  work.input = i;
  Error error;
  try {
    error = PrepareInputByRows(job, shared.settings->input, work.prepared);
    if (!Failed(error)) {
      error = PlanInputPalettes(shared.settings->input, work.prepared);
      if (Failed(error)) {
        error.path = job.path;
      }
    }
  } catch (const std::exception& exception) {
    error = Escaped(job, exception);
  }
  guard.lock();
  --shared.preparing;
  if (Failed(error)) {
    std::string messages;
    const int status = Outcome(error, job, *shared.settings, "", {}, messages);
    Record(shared, i, status, std::move(messages));
    return;
  }
  shared.progress.tilesKnown += work.prepared.tiles.size();
  // Textures are written early only by an input's own threads: under a
  // budget shared by the run every input is in hand at once, and each would
  // hold an output folder open.
  work.early = !shared.runPalettes && WritesTexturesEarly(shared.settings->input, work.prepared);
  if (work.early) {
    work.made.assign(work.prepared.tiles.size(), false);
  }
  // Under a budget shared by the run no tile is ready before the run's
  // palettes are planned.
  work.readyTiles = shared.runPalettes ? 0 : DecodedTiles(work.prepared);
  work.decoding = !InputDecoded(work.prepared);
  shared.active.push_back(std::move(work));
  StartThreads(shared);
  shared.changed.notify_all();
  const auto taken = std::prev(shared.active.end());
  if (taken->decoding) {
    DecodeActive(guard, shared, *taken);
    if (Finishable(*taken)) {
      FinishActive(guard, shared, taken);
    }
  }
}

void Work(Shared& shared);

// The inputs in hand, in the order of the inputs, as a budget's scope.
std::vector<std::list<Active>::iterator> InputOrder(Shared& shared) {
  std::vector<std::list<Active>::iterator> order;
  for (auto it = shared.active.begin(); it != shared.active.end(); ++it) {
    order.push_back(it);
  }
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a->input < b->input; });
  return order;
}

std::vector<ImageTiles> ScopeOf(const Shared& shared,
                                const std::vector<std::list<Active>::iterator>& order) {
  std::vector<ImageTiles> scope;
  scope.reserve(order.size());
  for (const auto& it : order) {
    scope.push_back(
        ImageTiles{&it->prepared.image, &it->prepared.tiles, (*shared.jobs)[it->input].path});
  }
  return scope;
}

// Plans the run's palettes once every input is read: its tiles can then
// be made. When planning fails, so does every input.
void PlanRun(std::unique_lock<std::mutex>& guard, Shared& shared) {
  shared.planning = true;
  const std::vector<std::list<Active>::iterator> order = InputOrder(shared);
  const std::vector<ImageTiles> scope = ScopeOf(shared, order);
  guard.unlock();
  Error error;
  try {
    shared.plan = std::make_shared<PalettePlan>();
    error = PlanPalettes(scope, shared.settings->input.palettes, shared.settings->input.threads,
                         *shared.plan);
  } catch (const std::bad_alloc&) {
    error = NoMemoryError();
  }
  guard.lock();
  std::size_t first = 0;
  for (const auto& it : order) {
    it->prepared.plan = shared.plan;
    it->prepared.firstTile = first;
    first += it->prepared.tiles.size();
    it->readyTiles = it->prepared.tiles.size();
    if (Failed(error) && !Failed(it->error)) {
      it->error = error;
      it->error.path = (*shared.jobs)[it->input].path;
    }
  }
  shared.planned = true;
  StartThreads(shared);
  shared.changed.notify_all();
}

// Lists the run's palettes once every tile of the run is made: its inputs
// can then be written.
void ListRun(std::unique_lock<std::mutex>& guard, Shared& shared) {
  shared.listing = true;
  const std::vector<std::list<Active>::iterator> order = InputOrder(shared);
  const std::vector<ImageTiles> scope = ScopeOf(shared, order);
  guard.unlock();
  const Error error = ListPalettes(scope, *shared.plan);
  guard.lock();
  for (const auto& it : order) {
    if (Failed(error) && !Failed(it->error)) {
      it->error = error;
      it->error.path = (*shared.jobs)[it->input].path;
    }
  }
  shared.listed = true;
  shared.changed.notify_all();
}

// Whether every tile of every input in hand is made.
bool AllMade(const Shared& shared) {
  return std::all_of(shared.active.begin(), shared.active.end(),
                     [](const Active& a) { return a.madeTiles == a.prepared.tiles.size(); });
}

// Starts threads while there is more work than threads to do it: inputs
// not yet taken, and tiles of the inputs in hand not yet taken. A thread
// that cannot start leaves its share to the others, down to the first.
void StartThreads(Shared& shared) {
  std::size_t waiting = shared.jobs->size() - shared.nextInput;
  for (const Active& work : shared.active) {
    waiting += work.prepared.tiles.size() - work.nextTile;
  }
  while (!shared.cannotStart && shared.workers.size() + 1 < shared.threads &&
         shared.workers.size() + 1 < waiting) {
    try {
      shared.workers.emplace_back(Work, std::ref(shared));
    } catch (const std::system_error&) {
      shared.cannotStart = true;
    }
  }
}

// One thread's share of the run: a tile of an input in hand when there is
// one to make, else the next input, until every input is done or a stop
// signal has come.
void Work(Shared& shared) {
  std::unique_lock<std::mutex> guard(shared.lock);
  while (!StopRequested()) {
    auto work = std::find_if(shared.active.begin(), shared.active.end(),
                             [](const Active& a) { return a.nextTile < a.readyTiles; });
    const bool allRead = shared.nextInput == shared.jobs->size() && shared.preparing == 0;
    if (work != shared.active.end()) {
      MakeTileOf(guard, shared, *work);
      WriteMadeTextures(guard, shared, *work);
      if (!shared.runPalettes && Finishable(*work)) {
        FinishActive(guard, shared, work);
      }
    } else if (shared.runPalettes && allRead && !shared.planning) {
      PlanRun(guard, shared);
    } else if (shared.runPalettes && shared.planned && !shared.listing && AllMade(shared)) {
      ListRun(guard, shared);
    } else if (shared.runPalettes && shared.listed && !shared.active.empty()) {
      FinishActive(guard, shared, shared.active.begin());
    } else if (shared.nextInput < shared.jobs->size() && shared.active.size() < shared.maxActive) {
      TakeInput(guard, shared);
    } else if (shared.nextInput == shared.jobs->size() && shared.active.empty() &&
               shared.preparing == 0) {
      break;
    } else {
      shared.changed.wait_for(guard, kStopPoll);
    }
  }
}

// Once every thread has ended: removes the textures of the inputs that a
// stop signal cut short, and closes the output folders.
void CloseFolders(Shared& shared) {
  for (Active& work : shared.active) {
    if (work.folder != nullptr) {
      DiscardTextures(*work.folder, work.textures);
    }
  }
  for (OutputFolder& folder : shared.folders) {
    CloseOutputFolder(folder);
  }
}

// The usage errors of options and inputs taken together: kContinue, or
// the exit status after the message.
int CheckTogether(const Settings& settings, const std::vector<const char*>& inputs) {
  if (inputs.empty()) {
    return ReportUsageError(kProgram, "missing input");
  }
  if (settings.parents && settings.outputDir == nullptr) {
    return ReportUsageError(kProgram, "--parents needs -o DIR");
  }
  if (settings.input.sharedPalettes && settings.input.palettes == 0) {
    return ReportUsageError(kProgram, "--shared-palettes needs --palettes N");
  }
  return kContinue;
}

// Measures the inputs whose tiles' names may clash (MeasureInput):
// kContinue, or the exit status when a stop signal came meanwhile, as it
// may while an input that is not a file is waited for.
int MeasureInputs(std::vector<Job>& jobs) {
  const std::vector<bool> measure = TilesMayClash(jobs);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (measure[i]) {
      MeasureInput(jobs[i]);
    }
  }
  return StopRequested() ? 128 + StopSignal() : kContinue;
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
  const int together = CheckTogether(settings, inputs);
  if (together != kContinue) {
    return together;
  }
  if (settings.jobs == 0) {
    settings.jobs = DefaultJobs();
  }
  settings.input.threads = settings.jobs;
  if (settings.outputDir != nullptr) {
    const int status = CheckOutputFolder(settings.outputDir);
    if (status != 0) {
      return status;
    }
  }
  std::vector<Job> jobs;
  const int made = MakeJobs(inputs, settings, jobs);
  if (made != kContinue) {
    return made;
  }
  if (settings.paletteFile != nullptr) {
    const int palette = ReadPalette(settings);
    if (palette != kContinue) {
      return palette;
    }
  }
  const int measured = MeasureInputs(jobs);
  if (measured != kContinue) {
    return measured;
  }
  const int clash = CheckNames(jobs, settings);
  if (clash != 0) {
    return clash;
  }
  // What each input's stale files must not be: another input's files.
  RunFiles runFiles;
  ListRunFiles(jobs, settings.input.preview, settings.input.set, settings.paletteFile, runFiles);
  settings.input.run = &runFiles;
  // The threads share the inputs and their tiles (see Shared). A thread
  // that cannot start leaves its share to the others, down to this one.
  Shared shared;
  shared.jobs = &jobs;
  shared.settings = &settings;
  const std::size_t threads = settings.jobs;
  shared.runPalettes = settings.input.sharedPalettes;
  shared.maxActive = shared.runPalettes ? jobs.size() : threads;
  shared.messages.resize(jobs.size());
  shared.statuses.assign(jobs.size(), 0);
  shared.done.assign(jobs.size(), false);
  shared.progress.terminal = isatty(STDERR_FILENO) == 1;
  shared.progress.after = ProgressAfter();
  shared.progress.start = std::chrono::steady_clock::now();
  shared.threads = threads;
  shared.prefix = std::to_string(getpid()) + "-";
  for (const Job& job : jobs) {
    shared.lockFolders.push_back(settings.parents ? job.root : job.folder);
  }
  {
    const std::lock_guard<std::mutex> guard(shared.lock);
    StartThreads(shared);
  }
  Work(shared);
  // No thread is started once the first has found nothing left to do.
  for (std::thread& worker : shared.workers) {
    worker.join();
  }
  CloseFolders(shared);
  UnlockFolders(shared.locks);
  EraseProgress(shared.progress);
  int status = 0;
  for (const int input : shared.statuses) {
    status = input != 0 ? kExitFailure : status;
  }
  const int signal = StopSignal();
  return signal != 0 ? 128 + signal : status;
}

}  // namespace

int main(int argc, char** argv) {
  ClosedAtStart closed;
  if (!PrepareProcess(closed) || !HoldStopSignals()) {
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
