#include "tim/tim.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>

#include "common/bytes.h"
#include "common/fail.h"

namespace {

// Block data is read in chunks of this size straight into its buffer,
// which grows by one chunk ahead of the bytes that have arrived, never by
// the declared length: a declared length sets no allocation, it only says
// when to stop. Each read asks for no more than what is left of the block.
constexpr std::size_t kReadChunkBytes = std::size_t{64} * 1024;

enum class BlockRead { kComplete, kShort, kNoMemory };

// Reads exactly `size` bytes of block data into `out`. An empty block never
// counts as read. The buffer's capacity grows geometrically with the data,
// so its resident memory stays within twice the bytes read plus one chunk.
BlockRead ReadBlockData(std::FILE* stream, std::size_t size, std::vector<std::uint8_t>& out) {
  if (size == 0) {
    return BlockRead::kShort;
  }
  try {
    while (out.size() < size) {
      const std::size_t have = out.size();
      const std::size_t want = std::min(size - have, kReadChunkBytes);
      out.resize(have + want);
      const std::size_t got = std::fread(out.data() + have, 1, want, stream);
      out.resize(have + got);
      if (got < want) {
        return BlockRead::kShort;
      }
    }
  } catch (const std::bad_alloc&) {
    return BlockRead::kNoMemory;
  } catch (const std::length_error&) {
    return BlockRead::kNoMemory;
  }
  return BlockRead::kComplete;
}

// Reads a 12-byte clut defn or texture defn; false when it is incomplete.
bool ReadBlockHeader(std::FILE* stream, std::uint8_t (&header)[kTimBlockHeaderBytes]) {
  return std::fread(header, 1, sizeof header, stream) == sizeof header;
}

void ReadClut(std::FILE* stream, const char* path, TimImage& image) {
  std::uint8_t defn[kTimBlockHeaderBytes];
  if (!ReadBlockHeader(stream, defn)) {
    Fail("Cannot load clut defn for %s\n", path);
  }
  const std::uint32_t length = ReadLe32(defn);
  if (length < kTimBlockHeaderBytes || length - kTimBlockHeaderBytes > kTimMaxClutBytes) {
    Fail("Cannot alloc mem for CLUT\n");
  }
  const std::uint32_t size = length - kTimBlockHeaderBytes;
  image.clutSize = static_cast<std::int16_t>(size);
  switch (ReadBlockData(stream, size, image.clut)) {
    case BlockRead::kComplete:
      return;
    case BlockRead::kNoMemory:
      Fail("Cannot alloc mem for CLUT\n");
    case BlockRead::kShort:
      break;
  }
  Fail("Cannot load CLUT for %s\n", path);
}

void ReadImage(std::FILE* stream, const char* path, TimImage& image) {
  std::uint8_t defn[kTimBlockHeaderBytes];
  if (!ReadBlockHeader(stream, defn)) {
    Fail("Cannot load texture defn for %s\n", path);
  }
  image.width = AsSigned16(ReadLe16(defn + 8));
  image.height = AsSigned16(ReadLe16(defn + 10));
  const std::uint32_t length = ReadLe32(defn);
  if (length < kTimBlockHeaderBytes || length - kTimBlockHeaderBytes > kTimMaxImageBytes) {
    Fail("Cannot alloc mem for texture for %s\n", path);
  }
  switch (ReadBlockData(stream, length - kTimBlockHeaderBytes, image.pixels)) {
    case BlockRead::kComplete:
      return;
    case BlockRead::kNoMemory:
      Fail("Cannot alloc mem for texture for %s\n", path);
    case BlockRead::kShort:
      break;
  }
  Fail("Cannot load texture data for %s\n", path);
}

const char* PixelModeText(const TimImage& image) {
  switch (PixelMode(image)) {
    case kPixelMode4Bit:
      return " - 4 bit CLUT";
    case kPixelMode8Bit:
      return " - 8 bit CLUT";
    case kPixelMode15Bit:
      return " - 15 bit Direct";
    case kPixelMode24Bit:
      return " - 24 bit Direct";
    case kPixelModeMixed:
      return " - Mixed";
    default:
      return "";
  }
}

}  // namespace

TimImage ReadTim(std::FILE* stream, const char* path) {
  TimImage image;
  std::uint8_t header[kTimHeaderBytes];
  if (std::fread(header, 1, sizeof header, stream) != sizeof header) {
    Fail("Could not read Tim Header info....\n");
  }
  if (header[0] != kTimId) {
    Fail("Invalid Tim ID in %s....\n", path);
  }
  const std::uint32_t flagWord = ReadLe32(header + 4);
  image.flags = AsSigned16(static_cast<std::uint16_t>(flagWord & 0xFFFFU));
  if ((flagWord & kTimHasClut) != 0) {
    ReadClut(stream, path, image);
  }
  ReadImage(stream, path, image);
  return image;
}

TimImage LoadTim(const char* path) {
  std::FILE* stream = std::fopen(path, "rb");
  if (stream == nullptr) {
    Fail("Cannot open %s\n", path);
  }
  // Unbuffered, so that each read asks the system for exactly the bytes the
  // format needs next: nothing after the image data is taken from a shared
  // pipe, and the next reader of that stream finds it where this one ended.
  static_cast<void>(std::setvbuf(stream, nullptr, _IONBF, 0));
  TimImage image = ReadTim(stream, path);
  // Everything needed has been read; closing a read-only stream cannot lose data.
  static_cast<void>(std::fclose(stream));
  return image;
}

void PrintTimInfo(const TimImage& image) {
  static const char kRule[] = "----------------------------------------------------------\n";
  std::printf("%s", kRule);
  std::printf("Id          ->%d", image.flags);
  std::printf("%s", PixelModeText(image));
  std::printf("%s", HasClutSection(image) ? ", Has CLUT section\n" : ", No CLUT section\n");
  std::printf("Width       ->%d\n", image.width * 2);
  std::printf("Height      ->%d\n", image.height);
  std::printf("Clut size   ->%d\n", image.clutSize);
  std::printf("%s", kRule);
}
