// How timtex-tile puts an input's files in place, run as a process: two
// runs into one folder at once (the folder's lock), a run killed at any
// point of its commit and then run again, a temporary file it cannot
// remove, FIFOs where it reads or writes, and a file system without hard
// links or RENAME_NOREPLACE (through the preloaded fault library).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kept_manifests.h"
#include "temp_folder.h"
#include "tile_inputs.h"
#include "tim_builder.h"

namespace {

using timtest::Bytes;
using timtest::FewColourTim;
using timtest::RunResult;

using Files = std::map<std::string, Bytes>;

bool IsScratch(const std::string& name) { return name.rfind(".timtex-tile-", 0) == 0; }

// Everything in `folder` by name: a regular file's bytes, "<fifo>" for a
// FIFO, "<other>" for anything else.
Files Listing(const std::string& folder, bool withScratch = true) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!withScratch && IsScratch(name)) {
      continue;
    }
    const std::string marker = entry.is_fifo() ? "<fifo>" : "<other>";
    Bytes bytes(marker.begin(), marker.end());
    if (entry.is_regular_file() && !timtest::ReadFile(entry.path().string(), bytes)) {
      bytes.clear();
    }
    files[name] = bytes;
  }
  return files;
}

// The state of process `pid` from /proc ('Z' once it has ended and waits
// for its parent), or '?' when it cannot be read.
char ProcessState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// Whether process `pid` runs `program` and has `path` open (full paths):
// between its fork and its exec, a child has the descriptors of the test.
bool HasOpen(int pid, const std::string& program, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  if (std::filesystem::read_symlink(proc + "/exe", error) != program) {
    return false;
  }
  const std::string fds = proc + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    std::error_code unread;
    if (std::filesystem::read_symlink(entry.path(), unread) == path) {
      return true;
    }
  }
  return false;
}

// How long a test waits for a run to reach a point before it gives up on
// it, and kills it: a bound on a run that does not, never on one that does.
constexpr auto kPatience = std::chrono::seconds(20);

// Waits until `ready()` or the end of process `pid`; true for the first.
bool WaitFor(int pid, const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) {
      return true;
    }
    if (ProcessState(pid) == 'Z') {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class TileCommitTest : public timtest::TempFolderTest {
 protected:
  void TearDown() override {
    timtest::KeepManifests(Folder());
    TempFolderTest::TearDown();
  }

  // Writes `name`, below the test's folder, making its folders first.
  void Put(const std::string& name, const Bytes& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    Write(name, bytes);
  }

  static std::string Tool() { return timtest::ToolPath("TIMTEX_TILE_EXE", TIMTEX_TILE_EXE); }
  // The same as the full path that /proc shows.
  static std::string Program() { return std::filesystem::canonical(Tool()).string(); }

  // Runs timtex-tile in `sub` (made as needed) below the test's folder,
  // with the fault library preloaded when `faults` has settings for it.
  RunResult Run(const std::string& sub, const std::vector<std::string>& args,
                timtest::ChildSetup setup = {}, const std::vector<std::string>& faults = {}) const {
    std::filesystem::create_directories(Path(sub));
    if (!faults.empty()) {
      setup.environment = faults;
      setup.environment.push_back(std::string("LD_PRELOAD=") + FAULT_SHIM);
      const char* asan = std::getenv("ASAN_OPTIONS");
      setup.environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                  ":verify_asan_link_order=0");
    }
    return timtest::RunProgram(Tool(), args, Path(sub), setup);
  }

  // A watchdog for a run that should end by itself: killed if it has not
  // within kPatience.
  static timtest::ChildSetup EndsByItself() {
    timtest::ChildSetup setup;
    setup.whileRunning = [](int pid) {
      if (!WaitFor(pid, [] { return false; })) {
        kill(pid, SIGKILL);
      }
    };
    return setup;
  }
};

// Two runs that write one input's files into one folder at the same time:
// one waits for the other, so that the folder ends with exactly the files
// of one of them, the second, whose manifest names tiles of its own bytes,
// and never a mixture. The two images differ in size, so that each run's
// set also removes the other's tiles. Without the lock this failed in most
// tries.
TEST_F(TileCommitTest, TwoRunsIntoOneFolderAtOnceLeaveTheFilesOfOne) {
  Put("one/a.tim", FewColourTim(320, 256, 1));
  Put("two/a.tim", FewColourTim(256, 320, 2));
  ASSERT_EQ(Run("ref-one", {"-o", ".", "../one/a.tim"}).status, 0);
  ASSERT_EQ(Run("ref-two", {"-o", ".", "../two/a.tim"}).status, 0);
  const Files one = Listing(Path("ref-one"));
  const Files two = Listing(Path("ref-two"));
  ASSERT_NE(one, two);
  for (int attempt = 0; attempt < 12; ++attempt) {
    std::filesystem::remove_all(Path("out"));
    RunResult second;
    timtest::ChildSetup setup;
    setup.whileRunning = [this, &second](int) { second = Run("out", {"-o", ".", "../two/a.tim"}); };
    const RunResult first = Run("out", {"-o", ".", "../one/a.tim"}, setup);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.err;
    const Files left = Listing(Path("out"));
    EXPECT_TRUE(left == one || left == two) << "try " << attempt << ": a mixture of two runs";
    if (testing::Test::HasFailure()) {
      break;
    }
  }
}

// A run waits while another holds the folder's lock, writing nothing
// meanwhile; it goes on once the lock is given up, and a stop signal ends
// the wait with 128 + the signal, nothing written.
TEST_F(TileCommitTest, ARunWaitsForTheFolderLockAndAStopSignalEndsTheWait) {
  Write("a.tim", FewColourTim(64, 64, 1));
  const int lock = open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const std::string canonical = std::filesystem::canonical(Folder()).string();
  const Files before = Listing(Folder());
  for (const bool stop : {true, false}) {
    bool waited = false;
    Files meanwhile;
    timtest::ChildSetup setup;
    setup.whileRunning = [&](int pid) {
      // The run has the folder open only to lock it, before it writes.
      waited = WaitFor(pid, [&] { return HasOpen(pid, Program(), canonical); });
      meanwhile = Listing(Folder());
      if (stop) {
        kill(pid, SIGTERM);
      } else {
        flock(lock, LOCK_UN);
      }
      if (!WaitFor(pid, [] { return false; })) {
        kill(pid, SIGKILL);
      }
    };
    const RunResult result = Run(".", {"a.tim"}, setup);
    EXPECT_TRUE(waited) << "the run did not wait for the lock";
    EXPECT_EQ(meanwhile, before) << "the run wrote while another held the lock";
    if (stop) {
      EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(Listing(Folder()), before);
    } else {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(Exists("a.tiles.json"));
      EXPECT_TRUE(Exists("a-1-1.tex"));
    }
  }
  close(lock);
}

struct KillCase {
  std::string name;
  bool fat;  // as on FAT: no O_TMPFILE, no hard links, no RENAME_NOREPLACE
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class KillTest : public TileCommitTest, public testing::WithParamInterface<KillCase> {};

// A run killed outright (SIGKILL) at any of its file calls, over the files
// of an earlier run of an image that had more tiles, leaves what the next
// run puts right: after that rerun the folder holds exactly the new files,
// besides the killed run's temporary files. Before, a kill after the new
// manifest was in place and before the old tiles were removed left those
// tiles for good, since the new manifest no longer listed them.
TEST_P(KillTest, ARunKilledAtAnyPointLeavesWhatARerunPutsRight) {
  std::vector<std::string> faults;
  if (GetParam().fat) {
    faults.emplace_back("TIMTEX_FAULT_FAT=1");
  }
  Put("ref/a.tim", FewColourTim(64, 64, 2));
  ASSERT_EQ(Run("ref", {"--preview", "a.tim"}).status, 0);
  const Files now = Listing(Path("ref"));
  Put("old/a.tim", FewColourTim(128, 96, 1));
  ASSERT_EQ(Run("old", {"--preview", "a.tim"}).status, 0);
  Files earlier = Listing(Path("old"));
  earlier["a.tim"] = now.at("a.tim");

  const auto restore = [this](const Files& files) {
    std::filesystem::remove_all(Path("run"));
    std::filesystem::create_directories(Path("run"));
    for (const auto& [name, bytes] : files) {
      Write("run/" + name, bytes);
    }
  };
  restore(earlier);
  std::vector<std::string> counting = faults;
  counting.push_back("TIMTEX_FAULT_COUNT=" + Path("count"));
  ASSERT_EQ(Run("run", {"--preview", "a.tim"}, {}, counting).status, 0);
  ASSERT_EQ(Listing(Path("run")), now);
  std::ifstream countFile(Path("count"));
  int calls = 0;
  countFile >> calls;
  ASSERT_GT(calls, 20);
  int killed = 0;
  for (int call = 1; call <= calls; ++call) {
    restore(earlier);
    std::vector<std::string> kill = faults;
    kill.emplace_back("TIMTEX_FAULT_KILL=1");
    kill.push_back("TIMTEX_FAULT_AT=" + std::to_string(call));
    const RunResult cut = Run("run", {"--preview", "a.tim"}, {}, kill);
    killed += cut.signal == SIGKILL ? 1 : 0;
    const RunResult rerun = Run("run", {"--preview", "a.tim"}, {}, faults);
    ASSERT_EQ(rerun.status, 0) << "call " << call << ": " << rerun.err;
    EXPECT_EQ(Listing(Path("run"), false), now)
        << "call " << call << ": the rerun after the kill did not put the files right";
    if (testing::Test::HasFailure()) {
      break;
    }
  }
  EXPECT_GT(killed, calls / 2);
}

INSTANTIATE_TEST_SUITE_P(Commits, KillTest,
                         testing::Values(KillCase{"Ordinary", false}, KillCase{"OnFat", true}),
                         [](const testing::TestParamInfo<KillCase>& param) {
                           return param.param.name;
                         });

// A temporary file (here an old file's second name) whose removal fails
// once the input's files are in place is named in a warning on standard
// error, with or without -v; the files are right and the status is 0.
TEST_F(TileCommitTest, ATemporaryFileThatCannotBeRemovedIsNamedInAWarning) {
  Put("ref/a.tim", FewColourTim(64, 64, 2));
  ASSERT_EQ(Run("ref", {"a.tim"}).status, 0);
  const Files now = Listing(Path("ref"));
  Put("run/a.tim", FewColourTim(64, 64, 1));
  ASSERT_EQ(Run("run", {"a.tim"}).status, 0);
  Write("run/a.tim", FewColourTim(64, 64, 2));
  const RunResult result =
      Run("run", {"a.tim"}, {}, {"TIMTEX_FAULT_ONLY=unlinkat", "TIMTEX_FAULT_AT=1"});
  EXPECT_EQ(result.status, 0) << result.err;
  // "timtex-tile: ./NAME: warning: ...", NAME a scratch name of this run.
  const std::string start = "timtex-tile: ./";
  const std::string end = ": warning: could not remove this temporary file: Input/output error\n";
  const std::string& err = result.err;
  ASSERT_TRUE(err.size() > start.size() + end.size() && err.compare(0, start.size(), start) == 0 &&
              err.compare(err.size() - end.size(), end.size(), end) == 0)
      << err;
  const std::string name = err.substr(start.size(), err.size() - start.size() - end.size());
  EXPECT_EQ(name.rfind(".timtex-tile-", 0), 0U) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789-", std::string(".timtex-tile-").size()),
            std::string::npos)
      << name;
  const Files left = Listing(Path("run"));
  EXPECT_EQ(left.count(name), 1U) << name << " is not there";
  EXPECT_EQ(Listing(Path("run"), false), now);
}

// Where a FIFO is, and what the run does with it.
struct FifoCase {
  std::string name;
  std::vector<std::string> args;  // a.tim is a regular input
  std::string fifo;               // made before the run
  int signal;                     // sent once the run has the FIFO open; 0 for none
};

void PrintTo(const FifoCase& c, std::ostream* out) { *out << c.name; }

class FifoTest : public TileCommitTest, public testing::WithParamInterface<FifoCase> {};

// A FIFO where a file is read or written never blocks a run that a stop
// signal cannot end. One under an output's name (the previous manifest
// included, which is read for the tiles it lists) is replaced like any
// file; an input or --palette that is a FIFO with no writer is waited for until a
// stop signal, which ends the run with 128 + the signal and nothing
// written. Before, each of the waits blocked in open() with every stop
// signal held back.
TEST_P(FifoTest, AFifoNeverBlocksTheRun) {
  const FifoCase& c = GetParam();
  Put("ref/a.tim", FewColourTim(64, 64, 1));
  ASSERT_EQ(Run("ref", {"a.tim"}).status, 0);
  Write("a.tim", FewColourTim(64, 64, 1));
  ASSERT_EQ(mkfifo(Path(c.fifo).c_str(), 0644), 0);
  const Files before = Listing(Folder());
  const std::string fifoPath = std::filesystem::canonical(Path(c.fifo)).string();
  bool opened = false;
  timtest::ChildSetup setup;
  setup.whileRunning = [&](int pid) {
    if (c.signal != 0) {
      opened = WaitFor(pid, [&] { return HasOpen(pid, Program(), fifoPath); });
      kill(pid, c.signal);
    }
    if (!WaitFor(pid, [] { return false; })) {
      kill(pid, SIGKILL);
    }
  };
  const RunResult result = Run(".", c.args, setup);
  if (c.signal != 0) {
    EXPECT_TRUE(opened) << "the run never had the FIFO open";
    EXPECT_EQ(result.status, 128 + c.signal) << result.err << " signal " << result.signal;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Listing(Folder()), before);
    return;
  }
  EXPECT_EQ(result.status, 0) << result.err << " signal " << result.signal;
  EXPECT_EQ(result.err, "");
  Files expected = Listing(Path("ref"));
  expected["ref"] = Listing(Folder()).at("ref");
  EXPECT_EQ(Listing(Folder()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fifos, FifoTest,
    testing::Values(FifoCase{"AtTheManifest", {"a.tim"}, "a.tiles.json", 0},
                    FifoCase{"AtATile", {"a.tim"}, "a-1-0.tex", 0},
                    FifoCase{"AsAnInput", {"f.tim"}, "f.tim", SIGTERM},
                    FifoCase{"AsThePalette", {"--palette", "p.tim", "a.tim"}, "p.tim", SIGINT}),
    [](const testing::TestParamInfo<FifoCase>& param) { return param.param.name; });

// A FIFO given as an input is read as its writer feeds it, however late
// the writer comes: the files are those of the same bytes in a file.
TEST_F(TileCommitTest, AFifoInputIsReadAsItsWriterFeedsIt) {
  const Bytes image = FewColourTim(64, 32, 3);
  Put("ref/f.tim", image);
  ASSERT_EQ(Run("ref", {"f.tim"}).status, 0);
  ASSERT_EQ(mkfifo(Path("f.tim").c_str(), 0644), 0);
  const std::string fifoPath = std::filesystem::canonical(Path("f.tim")).string();
  timtest::ChildSetup setup;
  setup.whileRunning = [&](int pid) {
    if (WaitFor(pid, [&] { return HasOpen(pid, Program(), fifoPath); })) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a writer that comes late
      const int fd = open(fifoPath.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        const std::size_t half = image.size() / 2;
        EXPECT_EQ(write(fd, image.data(), half), static_cast<ssize_t>(half));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(write(fd, image.data() + half, image.size() - half),
                  static_cast<ssize_t>(image.size() - half));
        close(fd);
      }
    }
    if (!WaitFor(pid, [] { return false; })) {
      kill(pid, SIGKILL);
    }
  };
  const RunResult result = Run(".", {"f.tim"}, setup);
  EXPECT_EQ(result.status, 0) << result.err << " signal " << result.signal;
  EXPECT_EQ(result.err, "");
  Files expected = Listing(Path("ref"));
  const Files left = Listing(Folder());
  expected["f.tim"] = left.at("f.tim");
  expected["ref"] = left.at("ref");
  EXPECT_EQ(left, expected);
}

// On a file system without unnamed files, hard links or RENAME_NOREPLACE
// (FAT and exFAT through FUSE), a run and a rerun that replaces and removes
// files write what they write elsewhere. Before, every file failed there.
TEST_F(TileCommitTest, AFileSystemWithoutHardLinksOrNoReplaceRenamesTakesTheFiles) {
  const std::vector<std::string> fat = {"TIMTEX_FAULT_FAT=1"};
  for (const auto& [width, shade] : {std::pair<std::uint16_t, unsigned>{128, 1}, {64, 2}}) {
    std::filesystem::remove_all(Path("ref"));
    Put("ref/a.tim", FewColourTim(width, 64, shade));
    ASSERT_EQ(Run("ref", {"--preview", "a.tim"}).status, 0);
    Put("fat/a.tim", FewColourTim(width, 64, shade));
    const RunResult result = Run("fat", {"--preview", "a.tim"}, {}, fat);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Listing(Path("fat")), Listing(Path("ref"))) << width << " pixels wide";
  }
}

}  // namespace
