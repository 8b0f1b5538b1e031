// Writes examples/sample.tim: a 32 x 32 8-bit CLUT TIM whose pixels use the
// first 16 of its 256 CLUT colours, in a pattern that shows every colour.
//
//   make_sample path/to/sample.tim [side]
//
// `side` (an even number from 2 to 32, default 32) makes a smaller square
// image of the same kind, as used by the CMake consumer example.
//
// The committed sample is this program's output; a test rebuilds it and
// compares the two, so the sample and its source cannot drift apart.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tim_builder.h"

namespace {

using timtest::Bytes;
using timtest::PutLe16;
using timtest::PutLe32;

unsigned TimColour(unsigned red, unsigned green, unsigned blue) {
  return red | (green << 5U) | (blue << 10U);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long side = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 32;
  if (argc < 2 || argc > 3 || side < 2 || side > 32 || side % 2 != 0) {
    std::printf("Usage: make_sample output.tim [side]\n");
    return 1;
  }
  const auto sideLength = static_cast<unsigned>(side);
  constexpr unsigned kClutColours = 256;
  // Sixteen colours with 5-bit channels: greys, primaries, secondaries and
  // a few in between, one with the semi-transparency bit set.
  const unsigned palette[16] = {
      TimColour(0, 0, 0),           TimColour(31, 31, 31), TimColour(31, 0, 0),
      TimColour(0, 31, 0),          TimColour(0, 0, 31),   TimColour(31, 31, 0),
      TimColour(0, 31, 31),         TimColour(31, 0, 31),  TimColour(15, 15, 15),
      TimColour(23, 23, 23),        TimColour(31, 15, 0),  TimColour(15, 0, 31),
      TimColour(0, 15, 7),          TimColour(7, 3, 1),    TimColour(30, 20, 10),
      TimColour(1, 2, 3) | 0x8000U,
  };

  Bytes file = timtest::FileHeader(0x09);  // 8-bit CLUT, CLUT block follows

  PutLe32(file, 12 + 2 * kClutColours);
  PutLe16(file, 0);    // frame-buffer x
  PutLe16(file, 480);  // frame-buffer y
  PutLe16(file, kClutColours);
  PutLe16(file, 1);
  for (unsigned k = 0; k < kClutColours; ++k) {
    PutLe16(file, k < 16 ? palette[k] : 0);
  }

  PutLe32(file, 12 + sideLength * sideLength);
  PutLe16(file, 320);             // frame-buffer x
  PutLe16(file, 0);               // frame-buffer y
  PutLe16(file, sideLength / 2);  // row length in 16-bit units
  PutLe16(file, sideLength);
  for (unsigned y = 0; y < sideLength; ++y) {
    for (unsigned x = 0; x < sideLength; ++x) {
      file.push_back(static_cast<std::uint8_t>(((x / 2) ^ (y / 2)) & 0x0FU));
    }
  }

  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::printf("Cannot create %s\n", argv[1]);
    return 1;
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (std::fclose(out) != 0 || !written) {
    std::printf("Cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
