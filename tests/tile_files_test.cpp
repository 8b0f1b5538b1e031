// timtex-tile run as a process over folders that earlier runs left files
// in: what a run removes, and where the files of an input that is not a
// plain file go. Each folder that a sequence of runs leaves is checked file
// by file, byte by byte, against the same last run in a fresh folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "kept_manifests.h"
#include "temp_folder.h"
#include "tile_inputs.h"
#include "tim_builder.h"

namespace {

const char* const kTile = timtest::ToolPath("TIMTEX_TILE_EXE", TIMTEX_TILE_EXE);

using timtest::Bytes;
using timtest::RunResult;
using Json = nlohmann::ordered_json;

// A truecolour PNG of `width` x `height` pixels, of at most 16 colours a
// tile, whose tiles differ from one another and from those of another
// `seed`, so that -u keeps each one.
Bytes Picture(std::uint32_t width, std::uint32_t height, unsigned seed) {
  timtest::PngImage png;
  png.width = width;
  png.height = height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned tile = x / 32 + y / 32 * 7 + seed * 13;
      const unsigned shade = (x / 4 + y / 8) % 4;
      png.samples.push_back(static_cast<std::uint16_t>((tile * 37) % 256));
      png.samples.push_back(static_cast<std::uint16_t>(shade * 64));
      png.samples.push_back(static_cast<std::uint16_t>((tile * 11 + shade * 16) % 256));
    }
  }
  return timtest::EncodeTestPng(png);
}

// An input file to write before a run: its path and its picture.
struct InputFile {
  std::string path;
  std::uint32_t width;
  std::uint32_t height;
  unsigned seed;
};

class TileFilesTest : public timtest::ManifestKeepingTest {
 protected:
  // Writes the inputs below the folder `at` of the test's folder, making
  // the folders they need.
  void WriteInputs(const std::string& at, const std::vector<InputFile>& inputs) const {
    for (const InputFile& input : inputs) {
      const std::string path = at + "/" + input.path;
      std::filesystem::create_directories(std::filesystem::path(Path(path)).parent_path());
      Write(path, Picture(input.width, input.height, input.seed));
    }
  }

  RunResult Run(const std::string& at, const std::vector<std::string>& args) const {
    return timtest::RunProgram(kTile, args, Path(at));
  }

  // Every file below the folder `at`, by its path there, with its bytes.
  std::map<std::string, Bytes> Tree(const std::string& at) const {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path(at))) {
      if (!entry.is_directory()) {
        const std::string name = std::filesystem::relative(entry.path(), Path(at)).string();
        files[name] = Contents(std::string(at).append("/").append(name));
      }
    }
    return files;
  }

  // Checks that each manifest in `tree` lists in "files" every file of its
  // input's set but itself, and that these, the manifests and the inputs
  // are all the files there are, each once.
  static void ExpectManifestsListEveryFile(const std::map<std::string, Bytes>& tree,
                                           const std::set<std::string>& inputs) {
    std::map<std::string, int> seen;
    for (const auto& [name, bytes] : tree) {
      const std::string suffix = ".tiles.json";
      if (inputs.count(name) != 0) {
        ++seen[name];
      }
      if (name.size() <= suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      ++seen[name];
      const std::string folder = std::filesystem::path(name).parent_path().string();
      const Json manifest = Json::parse(bytes.begin(), bytes.end());
      for (const Json& file : manifest["files"]) {
        ++seen[folder.empty() ? file.get<std::string>() : folder + "/" + file.get<std::string>()];
      }
    }
    for (const auto& [name, bytes] : tree) {
      EXPECT_EQ(seen[name], 1) << name;
    }
    EXPECT_EQ(seen.size(), tree.size());
  }
};

// Runs one after the other in a folder, the files they leave, and what the
// last one must leave: the files it makes in a folder of its inputs alone.
struct Sequence {
  std::string name;
  std::vector<InputFile> first;      // the inputs of the earlier run
  std::vector<std::string> earlier;  // its arguments
  std::vector<InputFile> then;       // the inputs written (again) before the last run
  std::vector<std::string> last;     // the last run's arguments
  std::vector<std::string> reads;    // files of the earlier run the last one reads
};

class RunAfterRunTest : public TileFilesTest, public testing::WithParamInterface<Sequence> {};

// The last run leaves exactly what it makes in a fresh folder: nothing of
// the earlier run's that it no longer writes, and nothing of another
// input's, nor an input, removed.
TEST_P(RunAfterRunTest, LeavesWhatAFreshRunMakes) {
  const Sequence& sequence = GetParam();
  for (const char* folder : {"work/out", "fresh/out"}) {
    std::filesystem::create_directories(Path(folder));
  }
  WriteInputs("work", sequence.first);
  const RunResult earlier = Run("work", sequence.earlier);
  ASSERT_EQ(earlier.status, 0) << earlier.err;
  WriteInputs("work", sequence.then);
  const RunResult last = Run("work", sequence.last);
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(last.err, "");

  // The fresh folder holds each input, and each file the last run reads,
  // as the last run found it.
  std::set<std::string> inputs(sequence.reads.begin(), sequence.reads.end());
  for (const std::vector<InputFile>* files : {&sequence.first, &sequence.then}) {
    for (const InputFile& input : *files) {
      inputs.insert(input.path);
    }
  }
  for (const std::string& input : inputs) {
    const std::string path = "fresh/" + input;
    std::filesystem::create_directories(std::filesystem::path(Path(path)).parent_path());
    Write(path, Contents("work/" + input));
  }
  const RunResult fresh = Run("fresh", sequence.last);
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  const std::map<std::string, Bytes> left = Tree("work");
  const std::map<std::string, Bytes> made = Tree("fresh");
  std::set<std::string> leftNames;
  std::set<std::string> madeNames;
  for (const auto& [name, bytes] : left) {
    leftNames.insert(name);
  }
  for (const auto& [name, bytes] : made) {
    madeNames.insert(name);
  }
  EXPECT_EQ(leftNames, madeNames);
  EXPECT_TRUE(left == made) << "a file holds other bytes than the fresh run's";
  ExpectManifestsListEveryFile(left, inputs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunAfterRunTest,
    testing::Values(
        // a's earlier textures a-0.tex to a-3.tex are stale, but a-1.tex is
        // now the one texture of the input a-1.
        Sequence{"AnotherInputsTextureIsNotStale",
                 {{"a.png", 64, 64, 0}},
                 {"-u", "a.png"},
                 {{"a-1.png", 32, 32, 1}},
                 {"-j", "1", "a-1.png", "a.png"},
                 {}},
        Sequence{"AnotherInputsTextureIsNotStaleInEitherOrder",
                 {{"a.png", 64, 64, 0}},
                 {"-u", "a.png"},
                 {{"a-1.png", 32, 32, 1}},
                 {"-j", "1", "a.png", "a-1.png"},
                 {}},
        // a's earlier texture a-0.tex is now an input of the run.
        Sequence{"AnInputIsNeverStale",
                 {{"a.png", 64, 64, 0}},
                 {"-u", "a.png"},
                 {{"a-0.tex", 64, 64, 1}},
                 {"-j", "1", "a.png", "a-0.tex"},
                 {}},
        // ... and the --palette file the run reads.
        Sequence{"ThePaletteFileIsNeverStale",
                 {{"a.png", 64, 64, 0}},
                 {"-u", "a.png"},
                 {},
                 {"--palette", "a-2.tex", "a.png"},
                 {"a-2.tex"}},
        // The header, Tiled's files and the preview of the earlier options.
        Sequence{"FilesOfEarlierOptionsGo",
                 {{"a.png", 64, 64, 0}},
                 {"-m", "--header", "--tiled", "--preview", "a.png"},
                 {},
                 {"-m", "a.png"},
                 {}},
        Sequence{"ABankOfEarlierOptionsGoes",
                 {{"a.png", 64, 64, 0}},
                 {"--bank", "--header", "a.png"},
                 {},
                 {"--header", "a.png"},
                 {}},
        Sequence{"FilesOfEarlierOptionsGoBelowTheOutputFolder",
                 {{"art/a.png", 64, 64, 0}, {"b.png", 32, 32, 1}},
                 {"--parents", "-o", ".", "-u", "--preview", "b.png", "art/a.png"},
                 {},
                 {"--parents", "-o", ".", "b.png", "art/a.png"},
                 {}},
        // With --parents, whichever folder the input before it had.
        Sequence{"ParentsLeaveNoStaleTilesAfterAnotherFolder",
                 {{"top.png", 32, 32, 0}, {"sub/x.png", 64, 64, 1}},
                 {"--parents", "-o", "out", "-j", "1", "top.png", "sub/x.png"},
                 {{"sub/x.png", 32, 32, 2}},
                 {"--parents", "-o", "out", "-j", "1", "top.png", "sub/x.png"},
                 {}},
        Sequence{"ParentsLeaveNoStaleTilesAfterAnotherFolderBelow",
                 {{"a/y.png", 32, 32, 0}, {"b/x.png", 64, 64, 1}},
                 {"--parents", "-o", "out", "-j", "1", "a/y.png", "b/x.png"},
                 {{"b/x.png", 32, 32, 2}},
                 {"--parents", "-o", "out", "-j", "1", "a/y.png", "b/x.png"},
                 {}}),
    [](const testing::TestParamInfo<Sequence>& param) { return param.param.name; });

// An input that fails keeps its earlier files, even those whose names
// another input's earlier manifest lists as stale.
TEST_F(TileFilesTest, AnInputThatFailsKeepsItsFilesFromAnotherInputsCleanUp) {
  WriteInputs("work", {{"a.png", 64, 64, 0}, {"a-1.png", 32, 32, 1}});
  ASSERT_EQ(Run("work", {"-u", "a.png"}).status, 0);
  ASSERT_EQ(Run("work", {"a-1.png"}).status, 0);
  const Bytes texture = Contents("work/a-1.tex");
  const Bytes manifest = Contents("work/a-1.tiles.json");
  Write("work/a-1.png", Bytes{'n', 'o'});
  const RunResult result = Run("work", {"-j", "1", "a.png", "a-1.png"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "timtex-tile: a-1.png: not a TIM or PNG image\n");
  EXPECT_EQ(Contents("work/a-1.tex"), texture);
  EXPECT_EQ(Contents("work/a-1.tiles.json"), manifest);
  for (const std::string stale : {"a-0.tex", "a-2.tex", "a-3.tex"}) {
    EXPECT_FALSE(Exists("work/" + stale)) << stale;
  }
  EXPECT_TRUE(Exists("work/a-1-1.tex"));
}

// A manifest from before "files" keeps what it lists removed as it was: its
// tiles and its bank go when the new set has them no more, and the other
// files of its set, which it does not name, stay.
TEST_F(TileFilesTest, AManifestWithoutFilesRemovesItsTilesAndBankAlone) {
  WriteInputs("work", {{"a.png", 64, 64, 0}});
  ASSERT_EQ(Run("work", {"--bank", "--header", "--preview", "a.png"}).status, 0);
  Json manifest = Json::parse(Text("work/a.tiles.json"));
  manifest.erase("files");
  const std::string text = manifest.dump(2) + "\n";
  Write("work/a.tiles.json", Bytes(text.begin(), text.end()));
  const Bytes header = Contents("work/a.tiles.h");
  const Bytes preview = Contents("work/a.preview.png");
  const RunResult result = Run("work", {"-u", "a.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Path("work"))) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.png", "a.tiles.h", "a.preview.png", "a-0.tex",
                                          "a-1.tex", "a-2.tex", "a-3.tex", "a.tiles.json"}));
  EXPECT_EQ(Contents("work/a.tiles.h"), header);
  EXPECT_EQ(Contents("work/a.preview.png"), preview);
  const Json files = Json::parse(Text("work/a.tiles.json"))["files"];
  EXPECT_EQ(files, Json({"a-0.tex", "a-1.tex", "a-2.tex", "a-3.tex"}));
}

// A name that "files" lists but that is not one of the input's, such as
// another file of the folder or a path out of it, is never removed.
TEST_F(TileFilesTest, OnlyNamesOfTheInputsFilesAreRemoved) {
  WriteInputs("work", {{"a.png", 64, 64, 0}});
  ASSERT_EQ(Run("work", {"-u", "a.png"}).status, 0);
  Json manifest = Json::parse(Text("work/a.tiles.json"));
  for (const std::string name : {"notes.txt", "../outside.tex", "b.h", "a.png", "a-x.tex"}) {
    manifest["files"].push_back(name);
  }
  const std::string text = manifest.dump(2) + "\n";
  Write("work/a.tiles.json", Bytes(text.begin(), text.end()));
  for (const std::string name : {"work/notes.txt", "outside.tex", "work/b.h", "work/a-x.tex"}) {
    Write(name, Bytes{'k'});
  }
  const RunResult result = Run("work", {"a.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Path("work"))) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.png", "notes.txt", "b.h", "a-x.tex", "a-0-0.tex",
                                          "a-0-1.tex", "a-1-0.tex", "a-1-1.tex", "a.tiles.json"}));
  EXPECT_TRUE(Exists("outside.tex"));
}

// How a test gives standard input: a pipe, or the file itself.
enum class Feed { kPipe, kFile };

struct StandardInput {
  std::string name;
  std::string path;  // the input as given
  Feed feed;
  std::string stem;  // of the files it makes
};

class StandardInputTest : public TileFilesTest,
                          public testing::WithParamInterface<StandardInput> {};

// Standard input, a device or a process's file is converted into the
// current folder, never into /dev or /proc, whatever it leads to: the same
// files as the image itself makes, under their stem, the manifest's source
// the path as given.
TEST_P(StandardInputTest, WritesIntoTheCurrentFolder) {
  const StandardInput& input = GetParam();
  std::filesystem::create_directories(Path("work"));
  std::filesystem::create_directories(Path("image"));
  const Bytes picture = Picture(64, 32, 0);
  Write("image/" + input.stem + ".png", picture);
  ASSERT_EQ(Run("image", {input.stem + ".png"}).status, 0);
  // The names a run would wrongly write into a system folder, and which
  // of them are there before it.
  std::vector<std::string> wrong;
  for (const std::string folder : {"/dev/", "/dev/fd/", "/proc/self/fd/"}) {
    for (const std::string& name : std::vector<std::string>{
             input.stem + ".tiles.json", input.stem + "-0-0.tex", input.stem + "-0-1.tex"}) {
      struct stat info {};
      if (lstat((folder + name).c_str(), &info) != 0) {
        wrong.push_back(folder + name);
      }
    }
  }
  timtest::ChildSetup setup;
  int fd = -1;
  if (input.feed == Feed::kPipe) {
    setup.stdinData = &picture;
  } else {
    fd = open(Path("image/" + input.stem + ".png").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    setup.stdinFd = fd;
  }
  const RunResult result = timtest::RunProgram(kTile, {input.path}, Path("work"), setup);
  if (fd >= 0) {
    close(fd);
  }
  // Whatever a run wrongly left in a system folder goes again.
  for (const std::string& path : wrong) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      ADD_FAILURE() << "written into a system folder: " << path;
      unlink(path.c_str());
    }
  }
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::map<std::string, Bytes> expected = Tree("image");
  expected.erase(input.stem + ".png");
  Json manifest = Json::parse(Text("image/" + input.stem + ".tiles.json"));
  manifest["source"] = input.path;
  const std::string text = manifest.dump(2) + "\n";
  expected[input.stem + ".tiles.json"] = Bytes(text.begin(), text.end());
  EXPECT_TRUE(Tree("work") == expected);
  std::set<std::string> names;
  for (const auto& [name, bytes] : Tree("work")) {
    names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{input.stem + "-0-0.tex", input.stem + "-0-1.tex",
                                          input.stem + ".tiles.json"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StandardInputTest,
    testing::Values(StandardInput{"DashFromAPipe", "-", Feed::kPipe, "stdin"},
                    StandardInput{"DashFromAFile", "-", Feed::kFile, "stdin"},
                    StandardInput{"DevStdinFromAFile", "/dev/stdin", Feed::kFile, "stdin"},
                    StandardInput{"DevFdFromAFile", "/dev/fd/0", Feed::kFile, "0"},
                    StandardInput{"ProcFromAFile", "/proc/self/fd/0", Feed::kFile, "0"}),
    [](const testing::TestParamInfo<StandardInput>& param) { return param.param.name; });

// "-" given twice is two inputs of the same files.
TEST_F(TileFilesTest, StandardInputTwiceIsAClash) {
  std::filesystem::create_directories(Path("work"));
  const Bytes picture = Picture(32, 32, 0);
  const RunResult result = timtest::RunProgram(kTile, {"-", "/dev/stdin"}, Path("work"), &picture);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err.rfind(
                "timtex-tile: - and another input would write the same files: '/dev/stdin'\n", 0),
            0U)
      << result.err;
  EXPECT_TRUE(std::filesystem::is_empty(Path("work")));
}

// "files" lists the set in the order the manual gives: the bank and its
// map, the header, Tiled's tileset image, tileset and map, the preview.
TEST_F(TileFilesTest, FilesListsTheSetInTheOrderItIsWritten) {
  WriteInputs("work", {{"a.png", 64, 64, 0}});
  const RunResult result =
      Run("work", {"-m", "--bank", "--header", "--tiled", "--preview", "a.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
      Json::parse(Text("work/a.tiles.json"))["files"],
      Json({"a.bank", "a.map", "a.tiles.h", "a.tileset.png", "a.tsj", "a.tmj", "a.preview.png"}));
}

}  // namespace
