// How both programs treat the file they write, timtex its texture and
// timtex-preview its PNG: one table of what is at the output path before
// the run, each case run once with a file-size limit of 0 (so that the
// write fails) or without one. A failed write removes only a file the run
// created; an existing file, or a symbolic link's existing target, is
// truncated in place and rewritten, and a link stays a link. A file that
// already holds exactly the result is left alone, times and all, so the
// run succeeds even where nothing can be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "report_text.h"
#include "temp_folder.h"
#include "tim_builder.h"

namespace {

using timtest::Bytes;
using timtest::Cat;
using timtest::ChildSetup;
using timtest::RunResult;

// One program, the input it is given and what it says when the output
// cannot be written. "%s" in the messages stands for the output path.
struct Program {
  std::string name;
  std::string exe;
  std::string input;  // the input's file name
  Bytes inputBytes;
  std::string extension;  // of the output
  std::string successOut;
  int failureStatus;
  std::string failureOut;
  std::string failureErr;
};

// Test names show the program's name, not its bytes.
void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

std::vector<Program> Programs() {
  const std::string report = timtest::ReportText(timtest::kFourBitClutLine, 16, 32, 32);
  std::vector<Program> programs = {
      {"Timtex", timtest::ToolPath("TIMTEX_EXE", TIMTEX_EXE), "in.tim",
       Cat({timtest::FileHeader(0x08), timtest::ClutBlock(timtest::Greys(16)),
            timtest::ImageBlock(8, 32, timtest::Repeat({0x10, 0x32}, 512))}),
       ".tex", report, 255, report + "Could not write Output file ->%s\n", ""},
  };
#ifdef PREVIEW_EXE
  programs.push_back({"Preview", timtest::ToolPath("PREVIEW_EXE", PREVIEW_EXE), "in.tex",
                      timtest::Repeat({0x34, 0xF2, 0x10, 0x7C}, 544), ".png", "", 1, "",
                      "timtex-preview: %s: File too large\n"});
#endif
  return programs;
}

std::string WithPath(std::string message, const std::string& path) {
  const std::size_t at = message.find("%s");
  if (at != std::string::npos) {
    message.replace(at, 2, path);
  }
  return message;
}

// What is at the output path before the run.
enum class Before {
  kNothing,
  kFile,          // a file of the same name
  kDanglingLink,  // a symbolic link to a file that does not exist
  kLinkToFile,    // a symbolic link to an existing file
  kSameFile,      // a file that holds exactly the result
  kLinkToSame,    // a symbolic link to a file that holds exactly the result
  kSameSize,      // a file of the result's size, its last byte different
};

// Whether the file there before holds exactly what the run writes.
bool HoldsTheResult(Before before) {
  return before == Before::kSameFile || before == Before::kLinkToSame;
}

struct OutputCase {
  const char* name;
  Before before;
  bool writeFails;  // run with a file-size limit of 0
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

const OutputCase kOutputCases[] = {
    {"NewOutputIsRemoved", Before::kNothing, true},
    {"ExistingOutputIsTruncatedInPlace", Before::kFile, true},
    {"DanglingLinkStaysAndItsTargetIsRemoved", Before::kDanglingLink, true},
    {"LinkToAFileStaysAndTheFileIsTruncatedInPlace", Before::kLinkToFile, true},
    {"DanglingLinkGetsItsTarget", Before::kDanglingLink, false},
    {"LinkToAFileHasTheFileRewrittenInPlace", Before::kLinkToFile, false},
    {"SameFileIsLeftAloneThoughNothingCanBeWritten", Before::kSameFile, true},
    {"SameFileIsLeftAlone", Before::kSameFile, false},
    {"LinkToTheSameFileIsLeftAlone", Before::kLinkToSame, true},
    {"SameSizeOtherBytesIsTruncatedInPlace", Before::kSameSize, true},
    {"SameSizeOtherBytesIsRewrittenInPlace", Before::kSameSize, false},
};

// A time long before any run, given to the file there before, so that a
// rewrite shows in its modification time.
constexpr time_t kLongAgo = 1000000000;

class OutputFileTest : public timtest::TempFolderTest,
                       public testing::WithParamInterface<std::tuple<Program, OutputCase>> {
 protected:
  RunResult Run(const std::string& output, const ChildSetup& setup = {}) const {
    const Program& program = std::get<0>(GetParam());
    return timtest::RunProgram(program.exe, {program.input, output}, Folder(), setup);
  }
  // The inode of the file at `name`, following links; 0 when there is none.
  ino_t Inode(const std::string& name) const {
    struct stat info {};
    return stat(Path(name).c_str(), &info) == 0 ? info.st_ino : 0;
  }
  // The modification time of the file at `name`, following links.
  timespec ModifiedAt(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(stat(Path(name).c_str(), &info), 0) << name;
    return info.st_mtim;
  }
  void SetModifiedLongAgo(const std::string& name) const {
    const timespec times[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(name).c_str(), times, 0), 0) << name;
  }
  // Where the symbolic link at `name` points; empty when it is not one.
  std::string LinkTarget(const std::string& name) const {
    std::string target(4096, '\0');
    const ssize_t length = readlink(Path(name).c_str(), target.data(), target.size());
    target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return target;
  }
};

TEST_P(OutputFileTest, HoldsTheWholeResultOrNothingThisRunCreated) {
  const Program& program = std::get<0>(GetParam());
  const OutputCase& c = std::get<1>(GetParam());
  Write(program.input, program.inputBytes);
  // What a run writes to a new file of its own, to compare with.
  ASSERT_EQ(Run("reference" + program.extension).status, 0);
  const Bytes result = Contents("reference" + program.extension);
  ASSERT_FALSE(result.empty());

  const std::string output = "out" + program.extension;
  const std::string target = "target" + program.extension;
  Bytes previous(5000, 0x77);
  if (HoldsTheResult(c.before)) {
    previous = result;
  }
  if (c.before == Before::kSameSize) {
    previous = result;
    previous.back() ^= 0x01;
  }
  const bool link = c.before == Before::kDanglingLink || c.before == Before::kLinkToFile ||
                    c.before == Before::kLinkToSame;
  // The file written through the output path, and its inode when it exists.
  const std::string written = link ? target : output;
  if (c.before != Before::kNothing && c.before != Before::kDanglingLink) {
    Write(written, previous);
    SetModifiedLongAgo(written);
  }
  if (link) {
    ASSERT_EQ(symlink(target.c_str(), Path(output).c_str()), 0);
  }
  const ino_t inode = Inode(written);

  ChildSetup setup;
  setup.fileSizeLimit = c.writeFails ? 0 : -1;
  const RunResult run = Run(output, setup);
  if (link) {
    EXPECT_EQ(LinkTarget(output), target) << "the link must stay as it was";
  }
  if (!c.writeFails || HoldsTheResult(c.before)) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, program.successOut);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Contents(written), result);
    if (inode != 0) {
      EXPECT_EQ(Inode(written), inode) << "rewritten in place, not replaced";
      // Left alone when it held the result already, else written now.
      EXPECT_EQ(ModifiedAt(written).tv_sec == kLongAgo, HoldsTheResult(c.before));
    }
    return;
  }
  EXPECT_EQ(run.status, program.failureStatus);
  EXPECT_EQ(run.out, WithPath(program.failureOut, output));
  EXPECT_EQ(run.err, WithPath(program.failureErr, output));
  if (inode == 0) {
    EXPECT_FALSE(Exists(written)) << "a file this run created must not be left behind";
  } else {
    // Truncated when opened, and the limit let nothing be written.
    EXPECT_EQ(Inode(written), inode) << "truncated in place, not replaced";
    EXPECT_EQ(Contents(written), Bytes{});
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, OutputFileTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kOutputCases)),
                         [](const testing::TestParamInfo<std::tuple<Program, OutputCase>>& param) {
                           return std::get<0>(param.param).name + "_" +
                                  std::get<1>(param.param).name;
                         });

// timtex with its input as its output, when the texture cannot be written:
// the input is truncated when the output is opened, and is not removed, as
// it was there before the run.
class InputAsOutputTest : public timtest::TempFolderTest {};

TEST_F(InputAsOutputTest, IsLeftTruncatedWhenTheWriteFails) {
  const Program timtex = Programs().front();
  Write("self.tim", timtex.inputBytes);
  ChildSetup setup;
  setup.fileSizeLimit = 0;
  const RunResult run = timtest::RunProgram(timtex.exe, {"self.tim", "self.tim"}, Folder(), setup);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, WithPath(timtex.failureOut, "self.tim"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Contents("self.tim"), Bytes{});
}

}  // namespace
