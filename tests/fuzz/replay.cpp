// Runs every file of the given folders through the fuzz entry point, without
// libFuzzer, so that the seed corpus and every past regression are part of
// the ordinary test run.
//
//   replay folder...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_entry.h"

int main(int argc, char** argv) {
  SilenceReport();
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      if (entry.is_regular_file() && entry.path().filename() != "README.md") {
        files.push_back(entry.path());
      }
    }
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
      static_cast<void>(std::fprintf(stderr, "%s\n", file.string().c_str()));
      RunFuzzInput(bytes.data(), bytes.size());
      ++count;
    }
  }
  static_cast<void>(std::fprintf(stderr, "replayed %zu inputs\n", count));
  return count == 0 ? 1 : 0;
}
