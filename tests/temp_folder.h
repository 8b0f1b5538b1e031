// A GoogleTest fixture that gives each test a new, empty folder of its own,
// removed with everything in it when the test ends, and helpers for the
// files in it.
#ifndef TIMTEX_TESTS_TEMP_FOLDER_H
#define TIMTEX_TESTS_TEMP_FOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "child_process.h"
#include "tim_builder.h"

namespace timtest {

class TempFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "timtex-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_);
    }
  }

  // The folder itself, empty before SetUp has made it.
  const std::string& Folder() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const Bytes& bytes) const { WriteFile(Path(name), bytes); }
  // Whether anything, a dangling symbolic link included, is at `name`.
  bool Exists(const std::string& name) const {
    struct stat info {};
    return lstat(Path(name).c_str(), &info) == 0;
  }
  // The file's bytes; fails the test when it cannot be read.
  Bytes Contents(const std::string& name) const {
    Bytes bytes;
    EXPECT_TRUE(ReadFile(Path(name), bytes)) << name << " is missing";
    return bytes;
  }
  // The same as text.
  std::string Text(const std::string& name) const {
    const Bytes bytes = Contents(name);
    return {bytes.begin(), bytes.end()};
  }

 private:
  std::string dir_;
};

}  // namespace timtest

#endif  // TIMTEX_TESTS_TEMP_FOLDER_H
