// Writes the fuzzer's seed corpus: valid images of several sizes and pixel
// modes, and one input for each way the reader or the converter refuses.
//
//   make_corpus folder
//
// The committed corpus is this program's output; a test regenerates it and
// compares the two.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tim_builder.h"

namespace {

using timtest::BlockHeader;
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
  const Bytes image = ImageBlock(1, 1, {1, 2});
  return {
      // Converted.
      {"valid-32x32-8bit-256-colours", timtest::Tim8(Greys(256), 16, 32, Indices(1024))},
      {"valid-16x16-8bit-16-colours", timtest::Tim8(Greys(16), 8, 16, Indices(256))},
      {"valid-2x1-8bit", timtest::Tim8(Greys(16), 1, 1, {0x21, 0xF3})},
      {"valid-4bit-32x32", Cat({FileHeader(0x08), clut16, ImageBlock(8, 32, Indices(512))})},
      {"valid-mixed-mode-junk-flags",
       Cat({FileHeader(0xABCD000C), clut16, ImageBlock(4, 4, Indices(32))})},
      {"valid-negative-width", Cat({FileHeader(0x09), clut16, ImageBlock(0xFFFF, 4, {1})})},
      {"valid-trailing-bytes", Cat({timtest::Tim8(Greys(16), 2, 2, Indices(8)), Bytes(64, 0xEE)})},
      // Refused by the converter.
      {"refused-15bit-direct", Cat({FileHeader(0x02), ImageBlock(4, 2, Bytes(16, 0x7F))})},
      {"refused-24bit-direct", Cat({FileHeader(0x03), ImageBlock(3, 2, Bytes(12, 0x40))})},
      {"refused-15-colours", timtest::Tim8(Greys(15), 1, 1, {0, 1})},
      {"refused-64x64", Cat({FileHeader(0x09), clut16, ImageBlock(32, 64, Indices(4096))})},
      {"refused-data-short", Cat({FileHeader(0x09), clut16, ImageBlock(16, 32, Indices(1023))})},
      // Refused by the reader.
      {"reader-empty", {}},
      {"reader-short-header", {0x10, 0, 0, 0, 9, 0, 0}},
      {"reader-wrong-id", Cat({FileHeader(0x09, 0x11), clut16, image})},
      {"reader-short-clut-defn", Cat({FileHeader(0x09), Bytes(11, 0)})},
      {"reader-clut-length-12", Cat({FileHeader(0x09), BlockHeader(12, 0, 1), image})},
      {"reader-clut-length-11", Cat({FileHeader(0x09), BlockHeader(11, 0, 1), image})},
      {"reader-clut-32768-bytes", Cat({FileHeader(0x09), BlockHeader(12 + 32768, 0, 1)})},
      {"reader-clut-wraps-to-32",
       Cat({FileHeader(0x09), BlockHeader(12 + 65568, 16, 1), Bytes(32, 0), image})},
      {"reader-clut-2gib", Cat({FileHeader(0x09), BlockHeader(0x80000000U, 0, 1), Bytes(80, 0)})},
      {"reader-clut-data-short", Cat({FileHeader(0x09), BlockHeader(44, 16, 1), Bytes(31, 0)})},
      {"reader-no-texture-defn", Cat({FileHeader(0x09), clut16})},
      {"reader-image-length-12", Cat({FileHeader(0x09), clut16, BlockHeader(12, 0, 0)})},
      {"reader-image-length-11",
       Cat({FileHeader(0x09), clut16, BlockHeader(11, 1, 1), Bytes(8, 0)})},
      {"reader-image-data-short",
       Cat({FileHeader(0x09), clut16, BlockHeader(12 + 1024, 16, 32), Bytes(1000, 1)})},
      {"reader-image-2gib",
       Cat({FileHeader(0x01), BlockHeader(0x80000000U, 16, 32), Bytes(80, 0)})},
  };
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
