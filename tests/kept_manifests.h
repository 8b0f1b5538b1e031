// Every manifest that a test of timtex-tile writes is kept, so that one
// CTest test (tile_manifests_match_the_schema) checks them all against
// docs/tiles.schema.json with a real validator at the end, instead of each
// test starting one. They go into TIMTEX_MANIFEST_DIR, named after the test
// and the manifest's path below the test's folder.
#ifndef TIMTEX_TESTS_KEPT_MANIFESTS_H
#define TIMTEX_TESTS_KEPT_MANIFESTS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "temp_folder.h"

namespace timtest {

// Copies every *.tiles.json under `folder` into TIMTEX_MANIFEST_DIR.
inline void KeepManifests(const std::string& folder) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string prefix = std::string(test->test_suite_name()) + "." + test->name();
  std::replace(prefix.begin(), prefix.end(), '/', '_');
  const std::filesystem::path kept(TIMTEX_MANIFEST_DIR);
  std::error_code error;
  std::filesystem::create_directories(kept, error);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    const std::string suffix = ".tiles.json";
    if (!entry.is_regular_file() || name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    std::string relative = std::filesystem::relative(entry.path(), folder).string();
    std::replace(relative.begin(), relative.end(), '/', '_');
    std::string copy = prefix;
    copy.append("-").append(relative);
    // A name too long for the folder is cut, and told apart by its hash.
    constexpr std::size_t kLongest = 200;
    if (copy.size() > kLongest) {
      const std::string hash = std::to_string(std::hash<std::string>{}(copy));
      copy.resize(kLongest - 30);
      copy.append("-").append(hash).append(suffix);
    }
    std::filesystem::copy_file(entry.path(), kept / copy,
                               std::filesystem::copy_options::overwrite_existing, error);
    EXPECT_FALSE(error) << "cannot keep " << entry.path() << ": " << error.message();
  }
}

// A test of timtex-tile in a folder of its own (temp_folder.h), whose
// manifests are kept when it ends.
class ManifestKeepingTest : public TempFolderTest {
 protected:
  void TearDown() override {
    if (!Folder().empty()) {
      KeepManifests(Folder());
    }
    TempFolderTest::TearDown();
  }
};

}  // namespace timtest

#endif  // TIMTEX_TESTS_KEPT_MANIFESTS_H
