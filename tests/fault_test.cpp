// timtex-tile's promise, tested by failing its system calls one at a time:
// after a run, each input's files are either exactly the new complete set
// or exactly what was there before, byte for byte, and a fresh input that
// fails leaves nothing. A preloaded library (fault/fault_shim.cpp) makes
// the Nth call fail; every N of a run is tried, on fresh folders and on
// reruns over an earlier run's files, with one thread and with four, and
// without unnamed files (O_TMPFILE), as on a file system that has none.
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
#include "tim_builder.h"

namespace {

using timtest::Bytes;

// A 15-bit TIM of a few colours per tile, so that no tile needs the
// quantizer and a run is quick; `shade` tells two versions apart.
Bytes Image(std::uint16_t width, std::uint16_t height, unsigned shade) {
  Bytes data;
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      timtest::PutLe16(data, ((x / 8 + y / 8 + shade) % 5) * 0x0C63U + shade);
    }
  }
  return timtest::Cat({timtest::FileHeader(0x02), timtest::ImageBlock(width, height, data)});
}

// The inputs of a run, by stem, as an earlier run saw them and as this one
// does: `a` shrinks from six tiles to four, so that two of its earlier
// tiles must go; `b` is one tile; `c` keeps its size but not its pixels.
struct Version {
  std::map<std::string, Bytes> inputs;
};

Version Earlier() {
  return {{{"a", Image(96, 64, 1)}, {"b", Image(20, 10, 2)}, {"c", Image(40, 33, 3)}}};
}

Version Now() {
  return {{{"a", Image(64, 64, 4)}, {"b", Image(20, 10, 5)}, {"c", Image(40, 33, 6)}}};
}

using Files = std::map<std::string, Bytes>;

// The files of the input `stem` among `files`: its tiles, preview and
// manifest.
Files FilesOf(const Files& files, const std::string& stem) {
  Files own;
  for (const auto& [name, bytes] : files) {
    if (name != stem + ".tim" && name.size() > stem.size() &&
        name.compare(0, stem.size(), stem) == 0 &&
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
    for (const auto& [stem, bytes] : version.inputs) {
      Write(stem + ".tim", bytes);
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
    const std::vector<std::string> args = {"--preview", "-j",    std::to_string(GetParam().jobs),
                                           "a.tim",     "b.tim", "c.tim"};
    return timtest::RunProgram(timtest::ToolPath("TIMTEX_TILE_EXE", TIMTEX_TILE_EXE), args,
                               Folder(), setup);
  }
};

TEST_P(FaultTest, EveryFailingCallLeavesTheOldSetOrTheNewOne) {
  const Version now = Now();
  // What the earlier run left, and what this one makes when nothing fails.
  Files before;
  if (GetParam().rerun) {
    Reset(Earlier());
    ASSERT_EQ(Run({}).status, 0);
    before = Listing();
    for (const auto& [stem, bytes] : now.inputs) {
      before[stem + ".tim"] = bytes;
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
    for (const auto& [stem, bytes] : now.inputs) {
      const Files files = FilesOf(left, stem);
      const bool isNew = files == FilesOf(after, stem);
      EXPECT_TRUE(isNew || files == FilesOf(before, stem))
          << "call " << call << ": the files of " << stem << " are neither the old nor the new\n"
          << result.err;
      EXPECT_TRUE(isNew || result.status != 0)
          << "call " << call << ": " << stem << " was not converted, yet the run succeeded";
      EXPECT_EQ(Contents(stem + ".tim"), bytes) << "call " << call << ": an input changed";
    }
    std::size_t known = 0;
    for (const auto& [stem, bytes] : now.inputs) {
      known += 1 + FilesOf(left, stem).size();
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
    testing::Values(FaultCase{"Fresh", false, 1, false},
                    FaultCase{"FreshFourThreads", false, 4, false},
                    FaultCase{"Rerun", true, 1, false},
                    FaultCase{"RerunFourThreads", true, 4, false},
                    FaultCase{"FreshWithoutTmpfile", false, 1, true},
                    FaultCase{"RerunWithoutTmpfile", true, 1, true},
                    FaultCase{"RerunFourThreadsWithoutTmpfile", true, 4, true}),
    [](const testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

}  // namespace
