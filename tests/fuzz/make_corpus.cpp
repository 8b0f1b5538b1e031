// Writes the fuzzer's seed corpus: valid images of several sizes in both
// palettised modes, and each malformed input of the tests' table.
//
//   make_corpus folder
//
// The committed corpus is this program's output; a test regenerates it and
// compares the two.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "malformed_inputs.h"
#include "tim_builder.h"

namespace {

using timtest::Bytes;
using timtest::Cat;
using timtest::ClutBlock;
using timtest::FileHeader;
using timtest::Greys;
using timtest::ImageBlock;
using timtest::Repeat;

Bytes Indices(std::size_t count) {
  return Repeat({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, count);
}

std::vector<std::pair<std::string, Bytes>> Seeds() {
  const Bytes clut16 = ClutBlock(Greys(16));
  std::vector<std::pair<std::string, Bytes>> seeds = {
      // Converted.
      {"valid-32x32-8bit-256-colours", timtest::Tim8(Greys(256), 16, 32, Indices(1024))},
      {"valid-16x16-8bit-16-colours", timtest::Tim8(Greys(16), 8, 16, Indices(256))},
      {"valid-2x1-8bit", timtest::Tim8(Greys(16), 1, 1, {0x21, 0xF3})},
      {"valid-32x32-4bit", Cat({FileHeader(0x08), clut16, ImageBlock(8, 32, Indices(512))})},
      {"valid-12x5-4bit-256-colours",
       Cat({FileHeader(0x08), ClutBlock(Greys(256)), ImageBlock(3, 5, Indices(30))})},
      {"valid-junk-flag-bits",
       Cat({FileHeader(0xABCD0009), clut16, ImageBlock(4, 4, Indices(32))})},
      {"valid-negative-width", Cat({FileHeader(0x09), clut16, ImageBlock(0xFFFF, 4, {1})})},
      {"valid-trailing-bytes", Cat({timtest::Tim8(Greys(16), 2, 2, Indices(8)), Bytes(64, 0xEE)})},
  };
  // Every refusal the tests know, one seed each.
  for (const timtest::Malformed& input : timtest::MalformedInputs()) {
    seeds.emplace_back("malformed-" + input.name, input.file);
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Usage: make_corpus folder\n");
    return 1;
  }
  for (const auto& [name, bytes] : Seeds()) {
    const std::string path = std::string(argv[1]) + "/" + name + ".tim";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
      std::printf("Cannot create %s\n", path.c_str());
      return 1;
    }
    const bool written = bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, out) == 1;
    if (std::fclose(out) != 0 || !written) {
      std::printf("Cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
