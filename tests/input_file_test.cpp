// ReadInput of common/input_file.h, in-process: a whole regular file, a
// pipe read to its end in chunks, a file over the limit refused by its
// size, and the errors of a file that cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/input_file.h"
#include "error_checks.h"
#include "temp_folder.h"

namespace {

using timtest::Bytes;

// Bytes of a pattern that a misplaced chunk would not repeat.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFFU);
  }
  return bytes;
}

class InputFileTest : public timtest::TempFolderTest {};

TEST_F(InputFileTest, ReadsARegularFileWhole) {
  const Bytes data = Pattern(200000);
  Write("in.png", data);
  Bytes bytes;
  const Error error = ReadInput(Path("in.png").c_str(), bytes);
  EXPECT_FALSE(Failed(error)) << error.text;
  EXPECT_EQ(bytes, data);
}

// More than three chunks through a pipe, whose size is not known ahead.
TEST_F(InputFileTest, ReadsAPipeToItsEnd) {
  const Bytes data = Pattern(200000);
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, 256 * 1024), static_cast<int>(data.size()));
  ASSERT_EQ(write(ends[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(ends[1]);
  Bytes bytes;
  const Error error = ReadInput(("/proc/self/fd/" + std::to_string(ends[0])).c_str(), bytes);
  close(ends[0]);
  EXPECT_FALSE(Failed(error)) << error.text;
  EXPECT_EQ(bytes, data);
}

// A sparse file one byte over the limit: refused from its size, unread.
TEST_F(InputFileTest, RefusesAFileOverTheLimit) {
  Write("big.png", Bytes{});
  ASSERT_EQ(truncate(Path("big.png").c_str(), static_cast<off_t>(kMaxInputBytes + 1)), 0);
  Bytes bytes;
  const Error error = ReadInput(Path("big.png").c_str(), bytes);
  EXPECT_EQ(error.code, ErrorCode::kInput);
  EXPECT_EQ(error.text, "file is larger than 256 MiB, the most an input may be");
  EXPECT_EQ(error.path, "");
  EXPECT_TRUE(bytes.empty());
}

class UnreadableInputTest : public InputFileTest,
                            public testing::WithParamInterface<timtest::FailingPath> {};

// The errno of the open or read that failed, with no path: the error is
// about the input itself. The test's folder holds the folder "sub".
TEST_P(UnreadableInputTest, IsASystemError) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0777), 0);
  Bytes bytes;
  const Error error = ReadInput(Path(GetParam().path).c_str(), bytes);
  EXPECT_TRUE(timtest::IsSystemError(error, GetParam().number, ""));
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadableInputTest,
                         testing::Values(timtest::FailingPath{"Missing", "missing.tim", ENOENT},
                                         timtest::FailingPath{"AFolder", "sub", EISDIR}),
                         timtest::RowName);

}  // namespace
