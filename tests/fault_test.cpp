// timtex-tile's promise, tested by failing its system calls one at a time:
// after a run, each input's files are either exactly the new complete set
// or exactly what was there before, byte for byte, and a fresh input that
// fails leaves nothing. A preloaded library (fault/fault_shim.cpp) makes
// the Nth call fail; every N of a run is tried, on fresh folders and on
// reruns over an earlier run's files, with one thread and with four, and
// without unnamed files (O_TMPFILE), as on a file system that has none,
// and as on FAT, without unnamed files, hard links or RENAME_NOREPLACE;
// and with a PNG of 16 tiles, whose textures several of four threads
// write while its rows are still being decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_folder.h"
#include "tile_inputs.h"
#include "tim_builder.h"

namespace {

using timtest::Bytes;
using timtest::FewColourTim;

// An RGB PNG of the same kind, decoded a row of tiles at a time.
Bytes PngImage(std::uint32_t width, std::uint32_t height, unsigned shade) {
  timtest::PngImage png;
  png.width = width;
  png.height = height;
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const unsigned level = (x / 8 + y / 8 + shade) % 5;
      png.samples.insert(png.samples.end(), {static_cast<std::uint16_t>(level * 60),
                                             static_cast<std::uint16_t>(shade * 40),
                                             static_cast<std::uint16_t>(255 - level * 50)});
    }
  }
  return timtest::EncodeTestPng(png);
}

// The inputs of a run, by file name, as an earlier run saw them and as
// this one does: `a` shrinks from six tiles to four, so that two of its
// earlier tiles must go; `b` is one tile; `c` keeps its size but not its
// pixels; `d`, a PNG, goes from 6 x 2 tiles to 4 x 4.
struct Version {
  std::map<std::string, Bytes> inputs;
};

Version Earlier(bool png) {
  Version version{{{"a.tim", FewColourTim(96, 64, 1)},
                   {"b.tim", FewColourTim(20, 10, 2)},
                   {"c.tim", FewColourTim(40, 33, 3)}}};
  if (png) {
    version.inputs["d.png"] = PngImage(192, 64, 1);
  }
  return version;
}

Version Now(bool png) {
  Version version{{{"a.tim", FewColourTim(64, 64, 4)},
                   {"b.tim", FewColourTim(20, 10, 5)},
                   {"c.tim", FewColourTim(40, 33, 6)}}};
  if (png) {
    version.inputs["d.png"] = PngImage(128, 128, 2);
  }
  return version;
}

// The stem of the input `name`: its name without the extension.
std::string StemOf(const std::string& name) { return name.substr(0, name.rfind('.')); }

using Files = std::map<std::string, Bytes>;

// The files of the input `input` among `files`: its tiles, preview and
// manifest.
Files FilesOf(const Files& files, const std::string& input) {
  const std::string stem = StemOf(input);
  Files own;
  for (const auto& [name, bytes] : files) {
    if (name != input && name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
        (name[stem.size()] == '.' || name[stem.size()] == '-')) {
      own.emplace(name, bytes);
    }
  }
  return own;
}

bool IsScratch(const std::string& name) { return name.rfind(".timtex-tile-", 0) == 0; }

struct FaultCase {
  std::string name;
  bool rerun;      // over the files of a run of the earlier inputs
  int jobs;        // -j
  bool noTmpfile;  // as without O_TMPFILE
  bool png;        // with the PNG `d` among the inputs
  bool fat;        // as on FAT: no O_TMPFILE, no hard links, no RENAME_NOREPLACE
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class FaultTest : public timtest::TempFolderTest, public testing::WithParamInterface<FaultCase> {
 protected:
  // Everything in the test's folder, by name.
  Files Listing() const {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
      const std::string name = entry.path().filename().string();
      files[name] = entry.is_regular_file() ? Contents(name) : Bytes{'/'};
    }
    return files;
  }

  // Empties the folder, then writes the inputs of `version`.
  void Reset(const Version& version) const {
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directories(Folder());
    for (const auto& [input, bytes] : version.inputs) {
      Write(input, bytes);
    }
  }

  // Sets the folder to `files` exactly.
  void Restore(const Files& files) const {
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directories(Folder());
    for (const auto& [name, bytes] : files) {
      Write(name, bytes);
    }
  }

  timtest::RunResult Run(const std::vector<std::string>& environment) const {
    timtest::ChildSetup setup;
    setup.environment = environment;
    setup.environment.push_back(std::string("LD_PRELOAD=") + FAULT_SHIM);
    // A sanitized build wants its own runtime first among the libraries.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setup.environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                ":verify_asan_link_order=0");
    if (GetParam().noTmpfile) {
      setup.environment.emplace_back("TIMTEX_FAULT_NO_TMPFILE=1");
    }
    if (GetParam().fat) {
      setup.environment.emplace_back("TIMTEX_FAULT_FAT=1");
    }
    std::vector<std::string> args = {"--preview", "-j", std::to_string(GetParam().jobs)};
    for (const auto& [input, bytes] : Now(GetParam().png).inputs) {
      args.push_back(input);
    }
    return timtest::RunProgram(timtest::ToolPath("TIMTEX_TILE_EXE", TIMTEX_TILE_EXE), args,
                               Folder(), setup);
  }
};

TEST_P(FaultTest, EveryFailingCallLeavesTheOldSetOrTheNewOne) {
  const Version now = Now(GetParam().png);
  // What the earlier run left, and what this one makes when nothing fails.
  Files before;
  if (GetParam().rerun) {
    Reset(Earlier(GetParam().png));
    ASSERT_EQ(Run({}).status, 0);
    before = Listing();
    for (const auto& [input, bytes] : now.inputs) {
      before[input] = bytes;
    }
  } else {
    Reset(now);
    before = Listing();
  }
  Restore(before);
  const std::string countFile = Path("../fault-count-" + GetParam().name);
  const timtest::RunResult counted = Run({"TIMTEX_FAULT_COUNT=" + countFile});
  ASSERT_EQ(counted.status, 0) << counted.err;
  const Files after = Listing();
  Bytes count;
  ASSERT_TRUE(timtest::ReadFile(countFile, count));
  std::filesystem::remove(countFile);
  const int calls =
      static_cast<int>(std::strtol(std::string(count.begin(), count.end()).c_str(), nullptr, 10));
  ASSERT_GT(calls, 20);

  int failedRuns = 0;
  for (int call = 1; call <= calls + 5; ++call) {
    Restore(before);
    const timtest::RunResult result = Run({"TIMTEX_FAULT_AT=" + std::to_string(call)});
    ASSERT_TRUE(result.status == 0 || result.status == 1)
        << "call " << call << ": status " << result.status << ", signal " << result.signal << "\n"
        << result.err;
    failedRuns += result.status == 1 ? 1 : 0;
    Files left = Listing();
    bool scratch = false;
    for (auto entry = left.begin(); entry != left.end();) {
      scratch = scratch || IsScratch(entry->first);
      entry = IsScratch(entry->first) ? left.erase(entry) : std::next(entry);
    }
    for (const auto& [input, bytes] : now.inputs) {
      const Files files = FilesOf(left, input);
      const bool isNew = files == FilesOf(after, input);
      EXPECT_TRUE(isNew || files == FilesOf(before, input))
          << "call " << call << ": the files of " << input << " are neither the old nor the new\n"
          << result.err;
      EXPECT_TRUE(isNew || result.status != 0)
          << "call " << call << ": " << input << " was not converted, yet the run succeeded";
      EXPECT_EQ(Contents(input), bytes) << "call " << call << ": an input changed";
    }
    std::size_t known = 0;
    for (const auto& [input, bytes] : now.inputs) {
      known += 1 + FilesOf(left, input).size();
    }
    EXPECT_EQ(left.size(), known) << "call " << call << ": a file of no input is left";
    if (scratch) {
      // What a failed run leaves, the next one removes.
      ASSERT_EQ(Run({}).status, 0);
      for (const auto& [name, bytes] : Listing()) {
        EXPECT_FALSE(IsScratch(name)) << "call " << call << ": " << name << " stayed";
      }
    }
    if (testing::Test::HasFailure()) {
      break;
    }
  }
  EXPECT_GT(failedRuns, 0);
  std::printf("%d calls, %d runs failed\n", calls, failedRuns);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FaultTest,
    testing::Values(FaultCase{"Fresh", false, 1, false, false, false},
                    FaultCase{"FreshFourThreads", false, 4, false, false, false},
                    FaultCase{"Rerun", true, 1, false, false, false},
                    FaultCase{"RerunFourThreads", true, 4, false, false, false},
                    FaultCase{"FreshWithoutTmpfile", false, 1, true, false, false},
                    FaultCase{"RerunWithoutTmpfile", true, 1, true, false, false},
                    FaultCase{"RerunFourThreadsWithoutTmpfile", true, 4, true, false, false},
                    FaultCase{"FreshFourThreadsPng", false, 4, false, true, false},
                    FaultCase{"RerunFourThreadsPng", true, 4, false, true, false},
                    FaultCase{"FreshOnFat", false, 1, false, false, true},
                    FaultCase{"RerunOnFat", true, 1, false, false, true},
                    FaultCase{"RerunFourThreadsOnFat", true, 4, false, false, true}),
    [](const testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

}  // namespace
