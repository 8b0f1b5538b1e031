// The output sets of common/output_set.h, in-process: what a folder holds
// after a set is written into it as timtex-tile writes an input's files
// (tiles and preview, a commit, the manifest, a commit, the set discarded
// at the first failure). Every case runs twice: with unnamed files, as the
// programs write, and with them turned off, through named temporaries.
// Each listing is of everything in the folder, so a temporary left behind
// fails the test.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "common/folder_lock.h"
#include "common/output_set.h"
#include "error_checks.h"
#include "temp_folder.h"

namespace {

using timtest::Bytes;

// What is at a name in the folder.
enum class Kind {
  kFile,      // `content` is its bytes
  kLink,      // a symbolic link; `content` is its target
  kFolder,    // empty
  kHardLink,  // made as another name of the file `content`; listed as a file
};

struct Entry {
  std::string name;
  Kind kind = Kind::kFile;
  std::string content;
};

bool operator==(const Entry& a, const Entry& b) {
  return a.name == b.name && a.kind == b.kind && a.content == b.content;
}

// A file's bytes are shown by their size and a checksum, which tells two
// contents apart without printing them.
void PrintTo(const Entry& entry, std::ostream* out) {
  *out << entry.name;
  if (entry.kind == Kind::kLink) {
    *out << " -> " << entry.content;
  } else if (entry.kind == Kind::kFolder) {
    *out << "/";
  } else {
    unsigned sum = 0;
    for (const char c : entry.content) {
      sum = sum * 31U + static_cast<unsigned char>(c);
    }
    *out << " (" << entry.content.size() << " bytes, sum " << sum << ")";
  }
}

bool ByName(const Entry& a, const Entry& b) { return a.name < b.name; }

Entry File(const std::string& name, const std::string& content) {
  return {name, Kind::kFile, content};
}

// The bytes written as the output `name`: of a size and pattern of its own.
std::string Data(const std::string& name) {
  std::string data(500 + 997 * name.size(), '\0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] =
        static_cast<char>((i * 7 + static_cast<unsigned char>(name[i % name.size()])) & 0xFFU);
  }
  return data;
}

// An output as its final name shows it once written.
Entry Written(const std::string& name) { return File(name, Data(name)); }

// The outputs of a set, in the order they are added: an input's tiles and
// preview, then its manifest, which goes into place last.
std::vector<std::string> Outputs() {
  return {"x-0-0.tex", "x-0-1.tex", "x.preview.png", "x.tiles.json"};
}

std::vector<Entry> WrittenAll() {
  return {Written("x-0-0.tex"), Written("x-0-1.tex"), Written("x.preview.png"),
          Written("x.tiles.json")};
}

// Scratch names in these tests are ".timtex-tile-7-0-<n>", as thread 0 of
// process 7 would make them.
constexpr const char* kPrefix = "7-0-";

class OutputSetTest : public timtest::TempFolderTest {
 protected:
  void Make(const Entry& entry) const {
    const std::string path = Path(entry.name);
    switch (entry.kind) {
      case Kind::kFile:
        Write(entry.name, Bytes(entry.content.begin(), entry.content.end()));
        break;
      case Kind::kLink:
        ASSERT_EQ(symlink(entry.content.c_str(), path.c_str()), 0) << entry.name;
        break;
      case Kind::kFolder:
        ASSERT_EQ(mkdir(path.c_str(), 0777), 0) << entry.name;
        break;
      case Kind::kHardLink:
        ASSERT_EQ(link(Path(entry.content).c_str(), path.c_str()), 0) << entry.name;
        break;
    }
  }

  // Everything in the folder, by name.
  std::vector<Entry> Listing() const {
    std::vector<Entry> entries;
    DIR* dir = opendir(Folder().c_str());
    EXPECT_NE(dir, nullptr);
    while (dir != nullptr) {
      const dirent* item = readdir(dir);
      if (item == nullptr) {
        break;
      }
      const std::string name = item->d_name;
      if (name != "." && name != "..") {
        entries.push_back(Describe(name));
      }
    }
    if (dir != nullptr) {
      closedir(dir);
    }
    std::sort(entries.begin(), entries.end(), ByName);
    return entries;
  }

  // The folder `name` in this test's folder, opened, and temporary names
  // as in a real run.
  OutputFolder OpenFolder(bool unnamedFiles, const std::string& name = "") const {
    OutputFolder folder;
    folder.prefix = kPrefix;
    folder.unnamedFiles = unnamedFiles;
    const Error error = OpenOutputFolder(Path(name), folder);
    EXPECT_FALSE(Failed(error)) << error.text;
    return folder;
  }

  // Writes the outputs of Outputs() as timtex-tile writes an input's files,
  // with `removals` to go, discarding the set at the first failure, whose
  // error it returns.
  static Error WriteSet(OutputFolder& folder, OutputSet& set,
                        const std::vector<std::string>& removals) {
    Error error;
    for (const std::string& name : removals) {
      RemoveAtCommit(set, name);
    }
    for (const std::string& name : Outputs()) {
      if (!Failed(error)) {
        const std::string data = Data(name);
        error = AddOutput(folder, set, name, reinterpret_cast<const std::uint8_t*>(data.data()),
                          data.size());
      }
    }
    if (!Failed(error)) {
      error = CommitOutputs(folder, set);
    }
    if (Failed(error)) {
      DiscardOutputs(folder, set);
    }
    return error;
  }

  static Error Add(OutputFolder& folder, OutputSet& set, const std::string& name) {
    const std::string data = Data(name);
    return AddOutput(folder, set, name, reinterpret_cast<const std::uint8_t*>(data.data()),
                     data.size());
  }

  // Whether this folder takes unnamed files that can be linked in, the way
  // AddOutput makes them; where not, it falls back to named temporaries.
  bool TakesUnnamedFiles() const {
    const int fd = open(Folder().c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0) {
      return false;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const bool linked =
        linkat(AT_FDCWD, self.c_str(), AT_FDCWD, Path("probe").c_str(), AT_SYMLINK_FOLLOW) == 0;
    close(fd);
    unlink(Path("probe").c_str());
    return linked;
  }

 private:
  Entry Describe(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(lstat(Path(name).c_str(), &info), 0) << name;
    if (S_ISLNK(info.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t length = readlink(Path(name).c_str(), target.data(), target.size());
      target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
      return {name, Kind::kLink, target};
    }
    if (S_ISDIR(info.st_mode)) {
      return {name, Kind::kFolder, ""};
    }
    return File(name, Text(name));
  }
};

// What the folder holds before the set is written, the old files the set
// removes, the output that cannot be put in place (none when empty), and
// all the folder holds at the end.
struct SetCase {
  std::string name;
  std::vector<Entry> before;
  std::vector<std::string> removals;
  std::string failing;
  std::vector<Entry> after;
};

void PrintTo(const SetCase& c, std::ostream* out) { *out << c.name; }

std::vector<SetCase> SetCases() {
  std::vector<SetCase> cases;
  cases.push_back({"FreshFolder", {}, {}, "", WrittenAll()});

  // An old tile is replaced; a name that is a symbolic link, dangling or
  // not, or another name of a file, becomes a file of its own, and the
  // files the links led to keep their bytes; a file of another name is
  // left as it is.
  SetCase existing{"OverExistingFiles", {}, {}, "", WrittenAll()};
  existing.before = {File("x-0-0.tex", "old tile"),
                     File("target.tex", "linked"),
                     {"x-0-1.tex", Kind::kLink, "target.tex"},
                     File("copy.png", "old preview"),
                     {"x.preview.png", Kind::kHardLink, "copy.png"},
                     {"x.tiles.json", Kind::kLink, "missing.json"},
                     File("notes.txt", "not ours")};
  existing.after.push_back(File("copy.png", "old preview"));
  existing.after.push_back(File("notes.txt", "not ours"));
  existing.after.push_back(File("target.tex", "linked"));
  cases.push_back(existing);

  // A folder under a tile's name: the tile cannot be put over it, and
  // nothing of the set is left, not even the tile already in place.
  cases.push_back({"FolderUnderATile",
                   {File("notes.txt", "not ours"), {"x-0-1.tex", Kind::kFolder, ""}},
                   {},
                   "x-0-1.tex",
                   {File("notes.txt", "not ours"), {"x-0-1.tex", Kind::kFolder, ""}}});
  cases.push_back({"FolderUnderTheManifest",
                   {{"x.tiles.json", Kind::kFolder, ""}},
                   {},
                   "x.tiles.json",
                   {{"x.tiles.json", Kind::kFolder, ""}}});

  // An earlier run's complete set, with a tile more than the new one: the
  // commit replaces the set and removes that tile, and removes nothing it
  // was not asked to, nor a folder of that name.
  const std::vector<Entry> earlier = {File("x-0-0.tex", "old 0"), File("x-0-1.tex", "old 1"),
                                      File("x-1-0.tex", "old 2"), File("x.tiles.json", "old")};
  SetCase rerun{"RerunRemovesTheStaleTile", earlier, {"x-1-0.tex", "x-1-1.tex"}, "", WrittenAll()};
  cases.push_back(rerun);
  // Failing at the preview, then at the manifest, the last to go into
  // place: every old file is back as it was, and the stale one too.
  std::vector<Entry> blocked = earlier;
  blocked.push_back({"x.preview.png", Kind::kFolder, ""});
  cases.push_back(
      {"RerunFailingMidwayKeepsTheOldSet", blocked, {"x-1-0.tex"}, "x.preview.png", blocked});
  std::vector<Entry> lastBlocked = earlier;
  lastBlocked.back() = {"x.tiles.json", Kind::kFolder, ""};
  cases.push_back(
      {"RerunFailingLastKeepsTheOldSet", lastBlocked, {"x-1-0.tex"}, "x.tiles.json", lastBlocked});
  for (SetCase& c : cases) {
    std::sort(c.before.begin(), c.before.end(), ByName);
    std::sort(c.after.begin(), c.after.end(), ByName);
  }
  return cases;
}

std::string ModeName(bool unnamedFiles) {
  return unnamedFiles ? "UnnamedFiles" : "NamedTemporaries";
}

class OutputSetTableTest : public OutputSetTest,
                           public testing::WithParamInterface<std::tuple<SetCase, bool>> {};

TEST_P(OutputSetTableTest, LeavesTheFolderAsExpected) {
  const SetCase& c = std::get<0>(GetParam());
  for (const Entry& entry : c.before) {
    Make(entry);
  }
  OutputFolder folder = OpenFolder(std::get<1>(GetParam()));
  OutputSet set;
  const Error error = WriteSet(folder, set, c.removals);
  CloseOutputFolder(folder);
  if (c.failing.empty()) {
    EXPECT_FALSE(Failed(error)) << error.path << ": " << error.text;
  } else {
    EXPECT_TRUE(timtest::IsSystemError(error, EISDIR, c.failing));
    EXPECT_TRUE(set.outputs.empty());
  }
  EXPECT_EQ(Listing(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, OutputSetTableTest,
                         testing::Combine(testing::ValuesIn(SetCases()), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<SetCase, bool>>& param) {
                           return std::get<0>(param.param).name +
                                  ModeName(std::get<1>(param.param));
                         });

class OutputSetModeTest : public OutputSetTest, public testing::WithParamInterface<bool> {};

// Until the commit, an output whose name is taken waits under a temporary
// name and the old file keeps its bytes; so does every output after it,
// even one whose name is free, so that the outputs take their names in
// order. The scratch names number on from one output to the next, and
// none is left after the commit.
TEST_P(OutputSetModeTest, OnlyTheCommitReplacesAFile) {
  Make(File("x-0-0.tex", "old tile"));
  OutputFolder folder = OpenFolder(GetParam());
  OutputSet set;
  ASSERT_FALSE(Failed(Add(folder, set, "x-0-0.tex")));
  ASSERT_FALSE(Failed(Add(folder, set, "x-0-1.tex")));
  EXPECT_EQ(Listing(), (std::vector<Entry>{File(".timtex-tile-7-0-0", Data("x-0-0.tex")),
                                           File(".timtex-tile-7-0-1", Data("x-0-1.tex")),
                                           File("x-0-0.tex", "old tile")}));
  ASSERT_EQ(set.outputs.size(), 2U);
  EXPECT_FALSE(set.outputs[0].placed);

  const Error error = CommitOutputs(folder, set);
  EXPECT_FALSE(Failed(error)) << error.path << ": " << error.text;
  EXPECT_TRUE(set.outputs.empty());
  EXPECT_EQ(Listing(), (std::vector<Entry>{Written("x-0-0.tex"), Written("x-0-1.tex")}));
  CloseOutputFolder(folder);
}

// An output added once a file is to be removed waits for the commit, even
// where its name is free, so that a run cut short before the commit leaves
// the last output (an input's manifest) as it was, listing what is to go.
// Before the removal, a free name is taken at once where files can be
// written unnamed.
TEST_P(OutputSetModeTest, AnOutputAfterARemovalWaitsForTheCommit) {
  Make(File("x-0-2.tex", "stale tile"));
  OutputFolder folder = OpenFolder(GetParam());
  OutputSet set;
  ASSERT_FALSE(Failed(Add(folder, set, "x-0-0.tex")));
  RemoveAtCommit(set, "x-0-2.tex");
  ASSERT_FALSE(Failed(Add(folder, set, "x.tiles.json")));
  const bool unnamed = GetParam() && TakesUnnamedFiles();
  std::vector<Entry> pending{
      File(".timtex-tile-7-0-" + std::string(unnamed ? "0" : "1"), Data("x.tiles.json")),
      File("x-0-2.tex", "stale tile")};
  if (unnamed) {
    pending.insert(pending.begin() + 1, Written("x-0-0.tex"));
  } else {
    pending.insert(pending.begin(), File(".timtex-tile-7-0-0", Data("x-0-0.tex")));
  }
  EXPECT_EQ(Listing(), pending);
  const Error error = CommitOutputs(folder, set);
  EXPECT_FALSE(Failed(error)) << error.path << ": " << error.text;
  EXPECT_EQ(Listing(), (std::vector<Entry>{Written("x-0-0.tex"), Written("x.tiles.json")}));
  CloseOutputFolder(folder);
}

// An output that cannot be written in full (here past a file-size limit)
// leaves nothing, under any name; the outputs before it stay until the set
// is discarded.
TEST_P(OutputSetModeTest, AFailedWriteLeavesNothingOfItsOutput) {
  Make(File("notes.txt", "not ours"));
  OutputFolder folder = OpenFolder(GetParam());
  OutputSet set;
  ASSERT_FALSE(Failed(Add(folder, set, "x-0-0.tex")));
  ASSERT_EQ(set.outputs.size(), 1U);
  const PendingOutput first = set.outputs[0];

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit limit = old;
  limit.rlim_cur = Data("x-0-0.tex").size();
  const auto oldAction = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const Error error = Add(folder, set, "x.preview.png");
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  static_cast<void>(std::signal(SIGXFSZ, oldAction));

  EXPECT_TRUE(timtest::IsSystemError(error, EFBIG, "x.preview.png"));
  EXPECT_EQ(set.outputs.size(), 1U);
  const std::string& at = first.placed ? first.final : first.temporary;
  std::vector<Entry> left{File(at, Data("x-0-0.tex")), File("notes.txt", "not ours")};
  std::sort(left.begin(), left.end(), ByName);
  EXPECT_EQ(Listing(), left);

  DiscardOutputs(folder, set);
  EXPECT_TRUE(set.outputs.empty());
  EXPECT_EQ(Listing(), std::vector<Entry>{File("notes.txt", "not ours")});
  CloseOutputFolder(folder);
}

// An output whose file already holds exactly its bytes is left alone, the
// same file with its times; one of other bytes, or with another name linked
// to it, or a link to such a file, is replaced.
TEST_P(OutputSetModeTest, AFileThatHoldsTheBytesAlreadyIsLeftAlone) {
  Make(Written("x-0-0.tex"));
  Make(File("x-0-1.tex", "other bytes"));
  Make(Written("x.preview.png"));
  Make({"copy.png", Kind::kHardLink, "x.preview.png"});
  Make(Written("target.json"));
  Make({"x.tiles.json", Kind::kLink, "target.json"});
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("x-0-0.tex").c_str(), old, 0), 0);
  struct stat before {};
  ASSERT_EQ(stat(Path("x-0-0.tex").c_str(), &before), 0);

  OutputFolder folder = OpenFolder(GetParam());
  OutputSet set;
  ASSERT_FALSE(Failed(WriteSet(folder, set, {})));
  CloseOutputFolder(folder);
  struct stat after {};
  ASSERT_EQ(stat(Path("x-0-0.tex").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  std::vector<Entry> expected = WrittenAll();
  expected.push_back(Written("x.preview.png"));
  expected.back().name = "copy.png";
  expected.push_back(Written("target.json"));
  std::sort(expected.begin(), expected.end(), ByName);
  EXPECT_EQ(Listing(), expected);
  struct stat link {};
  ASSERT_EQ(lstat(Path("x.tiles.json").c_str(), &link), 0);
  EXPECT_TRUE(S_ISREG(link.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Modes, OutputSetModeTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return ModeName(param.param);
                         });

// The folder stays open from one set to the next while it is the same
// path: renamed meanwhile, it still gets the files. Another path is opened
// in its place, and the temporary names number on.
TEST_F(OutputSetTest, AFolderStaysOpenForTheSamePath) {
  Make({"a", Kind::kFolder, ""});
  Make({"b", Kind::kFolder, ""});
  OutputFolder folder = OpenFolder(false, "a");
  const int fd = folder.fd;
  ASSERT_EQ(rename(Path("a").c_str(), Path("moved").c_str()), 0);
  ASSERT_FALSE(Failed(OpenOutputFolder(Path("a"), folder)));
  EXPECT_EQ(folder.fd, fd);
  OutputSet set;
  ASSERT_FALSE(Failed(Add(folder, set, "x-0-0.tex")));
  ASSERT_FALSE(Failed(CommitOutputs(folder, set)));
  EXPECT_TRUE(Exists("moved/x-0-0.tex"));

  ASSERT_FALSE(Failed(OpenOutputFolder(Path("b"), folder)));
  EXPECT_EQ(folder.path, Path("b"));
  OutputSet next;
  ASSERT_FALSE(Failed(Add(folder, next, "y-0-0.tex")));
  ASSERT_EQ(next.outputs.size(), 1U);
  EXPECT_EQ(next.outputs[0].temporary, ".timtex-tile-7-0-1");
  EXPECT_TRUE(Exists("b/.timtex-tile-7-0-1"));
  CloseOutputFolder(folder);
  EXPECT_EQ(folder.fd, -1);
  CloseOutputFolder(folder);
}

// Opening a folder removes the scratch files of processes that have ended,
// as a run killed midway leaves them, and nothing else.
TEST_F(OutputSetTest, OpeningAFolderRemovesWhatEndedRunsLeft) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    _exit(0);
  }
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string ended = ".timtex-tile-" + std::to_string(child) + "-0-";
  const std::string running = ".timtex-tile-" + std::to_string(getpid()) + "-1-0";
  for (const std::string& name : {ended + "0", ended + "12", running,
                                  std::string(".timtex-tile-notes"), std::string("x-0-0.tex")}) {
    Make(File(name, "left"));
  }
  OutputFolder folder;
  folder.prefix = kPrefix;
  folder.keepNames = true;
  ASSERT_FALSE(Failed(OpenOutputFolder(Path(""), folder)));
  CloseOutputFolder(folder);
  EXPECT_EQ(Listing(),
            (std::vector<Entry>{File(running, "left"), File(".timtex-tile-notes", "left"),
                                File("x-0-0.tex", "left")}));
}

class OpenFolderTest : public OutputSetTest,
                       public testing::WithParamInterface<timtest::FailingPath> {};

// A folder that cannot be opened is an error about the folder itself. The
// test's folder holds the file "file".
TEST_P(OpenFolderTest, FailsWithTheFoldersPath) {
  Make(File("file", "not a folder"));
  OutputFolder folder;
  const Error error = OpenOutputFolder(Path(GetParam().path), folder);
  EXPECT_TRUE(timtest::IsSystemError(error, GetParam().number, Path(GetParam().path)));
  EXPECT_EQ(folder.fd, -1);
}

INSTANTIATE_TEST_SUITE_P(Table, OpenFolderTest,
                         testing::Values(timtest::FailingPath{"Missing", "nowhere", ENOENT},
                                         timtest::FailingPath{"AFile", "file", ENOTDIR},
                                         timtest::FailingPath{"UnderAFile", "file/sub", ENOTDIR}),
                         timtest::RowName);

}  // namespace

// The folder locks of common/folder_lock.h. A lock that another open
// descriptor of the folder holds is waited for until a stop signal, which
// ends the wait with no lock held; once it is free it is taken, the same
// folder under two paths once (a second lock of its own would wait for
// ever), and nothing is left in the folder.
TEST_F(OutputSetTest, AFolderLockIsWaitedForUntilAStopSignal) {
  const int other = open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t was;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &was), 0);
  ASSERT_EQ(raise(SIGTERM), 0);  // held back, as timtex-tile holds it
  FolderLocks locks;
  const Error stopped = LockFolders({Folder(), Folder() + "/."}, locks);
  EXPECT_EQ(stopped.code, ErrorCode::kStopped);
  EXPECT_TRUE(locks.held.empty());
  const timespec none{0, 0};
  EXPECT_EQ(sigtimedwait(&term, nullptr, &none), SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &was, nullptr), 0);
  ASSERT_EQ(close(other), 0);  // gives the lock up

  const Error taken = LockFolders({Folder(), Folder() + "/.", Folder() + "/missing"}, locks);
  EXPECT_FALSE(Failed(taken)) << taken.text;
  ASSERT_EQ(locks.held.size(), 1U);
  const int again = open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  UnlockFolders(locks);
  EXPECT_TRUE(locks.held.empty());
  EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(close(again), 0);
  EXPECT_TRUE(std::filesystem::is_empty(Folder()));
}
