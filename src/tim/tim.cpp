#include "tim/tim.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "common/fail.h"

namespace {

// Data is read in chunks of this size straight into the buffer, which grows
// by one chunk ahead of the bytes that have arrived, never by a declared
// length: a declared length sets no allocation, it only says when to stop.
constexpr std::size_t kReadChunkBytes = std::size_t{64} * 1024;
// What the buffer holds from the start: a small image, such as the 32 x 32
// ones the converter is made for, is read without the buffer growing.
constexpr std::size_t kSmallFileBytes = 4096;

// Whether a TIM error says that the bytes so far end before a part that
// the file may still hold, so that reading more can change the outcome.
bool WantsMore(const TimError& error, std::size_t have) {
  switch (error.code) {
    case TimErrorCode::kShortHeader:
    case TimErrorCode::kShortClutDefn:
    case TimErrorCode::kShortClut:
    case TimErrorCode::kShortTextureDefn:
    case TimErrorCode::kShortImage:
      return have < error.needed;
    default:
      return false;
  }
}

// Reads from `stream` until `bytes` holds `needed` bytes or the stream
// ends. False when it ended first. The buffer's capacity grows
// geometrically with the data, so its resident memory stays within twice
// the bytes read plus one chunk.
bool ReadUpTo(std::FILE* stream, std::size_t needed, std::vector<std::uint8_t>& bytes) {
  while (bytes.size() < needed) {
    const std::size_t have = bytes.size();
    const std::size_t want = std::min(needed - have, kReadChunkBytes);
    bytes.resize(have + want);
    const std::size_t got = std::fread(bytes.data() + have, 1, want, stream);
    bytes.resize(have + got);
    if (got < want) {
      return false;
    }
  }
  return true;
}

// Prints the message of `error` and ends the run.
[[noreturn]] void FailWith(TimErrorCode code, const char* path) {
  const char* message = TimErrorMessage(code);
  Fail(message, std::strstr(message, "%s") != nullptr ? path : nullptr);
}

// Memory ran out while reading the part that `error` waited for: the
// message of that block's size refusal.
[[noreturn]] void FailNoMemory(const TimError& error, const char* path) {
  FailWith(error.code == TimErrorCode::kShortClut ? TimErrorCode::kClutLength
                                                  : TimErrorCode::kImageLength,
           path);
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
  // The file is read part by part: the format says, from the bytes so far,
  // how long the file must be to hold the next part, and only that much is
  // read. When the stream ends early, the bytes it gave are a short file,
  // and the format's error for them is the message.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kSmallFileBytes);
  TimImage image;
  TimError error = DecodeTim(bytes.data(), 0, image);
  while (WantsMore(error, bytes.size())) {
    bool complete = false;
    try {
      complete = ReadUpTo(stream, error.needed, bytes);
      error = DecodeTim(bytes.data(), bytes.size(), image);
    } catch (const std::bad_alloc&) {
      FailNoMemory(error, path);
    } catch (const std::length_error&) {
      FailNoMemory(error, path);
    }
    if (!complete) {
      break;
    }
  }
  if (Failed(error)) {
    FailWith(error.code, path);
  }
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
