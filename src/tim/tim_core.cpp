#include "tim/tim_core.h"

#include <algorithm>
#include <utility>

#include "common/bytes.h"

namespace {

TimError MakeError(TimErrorCode code, std::size_t needed, std::uint32_t declared = 0) {
  TimError error;
  error.code = code;
  error.declared = declared;
  error.needed = needed;
  return error;
}

// The data size of the block whose header starts at `header`, or the
// error for a length below the header or a size above `most`.
TimError BlockSize(const std::uint8_t* header, std::uint32_t most, TimErrorCode tooLong,
                   std::uint32_t& size) {
  const std::uint32_t length = ReadLe32(header);
  if (length < kTimBlockHeaderBytes) {
    return MakeError(tooLong, 0, length);
  }
  size = length - kTimBlockHeaderBytes;
  if (size > most) {
    return MakeError(tooLong, 0, size);
  }
  return TimError{};
}

// The block whose header is at `at`: its header, then its data, which must
// be there in full and not empty. On success `at` moves past the block and
// `blockData`, `blockBytes` give its data.
TimError ReadBlock(const std::uint8_t* file, std::size_t fileSize, std::size_t& at,
                   std::uint32_t most, TimErrorCode shortDefn, TimErrorCode badLength,
                   TimErrorCode shortData, const std::uint8_t*& blockData,
                   std::uint32_t& blockBytes) {
  const std::size_t dataAt = at + kTimBlockHeaderBytes;
  if (fileSize < dataAt) {
    return MakeError(shortDefn, dataAt);
  }
  const TimError length = BlockSize(file + at, most, badLength, blockBytes);
  if (Failed(length)) {
    return length;
  }
  // An empty block never counts as read.
  if (blockBytes == 0 || fileSize - dataAt < blockBytes) {
    return MakeError(shortData, dataAt + blockBytes, blockBytes);
  }
  blockData = file + dataAt;
  at = dataAt + blockBytes;
  return TimError{};
}

// The file header and the CLUT block, when there is one, into `read`; on
// success `at` is where the texture defn starts.
TimError ReadHeaderAndClut(const std::uint8_t* data, std::size_t size, TimImage& read,
                           std::size_t& at) {
  if (size < kTimHeaderBytes) {
    return MakeError(TimErrorCode::kShortHeader, kTimHeaderBytes);
  }
  if (data[0] != kTimId) {
    return MakeError(TimErrorCode::kBadId, 0);
  }
  const std::uint32_t flagWord = ReadLe32(data + 4);
  read.flags = AsSigned16(static_cast<std::uint16_t>(flagWord & 0xFFFFU));
  at = kTimHeaderBytes;
  if ((flagWord & kTimHasClut) != 0) {
    const std::uint8_t* blockData = nullptr;
    std::uint32_t blockBytes = 0;
    const TimError clut =
        ReadBlock(data, size, at, kTimMaxClutBytes, TimErrorCode::kShortClutDefn,
                  TimErrorCode::kClutLength, TimErrorCode::kShortClut, blockData, blockBytes);
    if (Failed(clut)) {
      return clut;
    }
    read.clutSize = static_cast<std::int16_t>(blockBytes);
    read.clut.assign(blockData, blockData + blockBytes);
  }
  return TimError{};
}

// The bytes of image data that the size in the texture defn at `defn`
// needs, 2 W H, or 0 when W or H is zero or negative.
std::size_t SizeBytes(const std::uint8_t* defn) {
  TimImage sized;
  sized.width = AsSigned16(ReadLe16(defn + 8));
  sized.height = AsSigned16(ReadLe16(defn + 10));
  return 2 * ImageUnits(sized);
}

}  // namespace

TimError DecodeTim(const std::uint8_t* data, std::size_t size, TimImage& image) {
  TimImage read;
  std::size_t at = 0;
  const TimError header = ReadHeaderAndClut(data, size, read, at);
  if (Failed(header)) {
    return header;
  }
  const std::uint8_t* blockData = nullptr;
  std::uint32_t blockBytes = 0;
  const std::size_t defn = at;
  const TimError pixels =
      ReadBlock(data, size, at, kTimMaxImageBytes, TimErrorCode::kShortTextureDefn,
                TimErrorCode::kImageLength, TimErrorCode::kShortImage, blockData, blockBytes);
  if (Failed(pixels)) {
    return pixels;
  }
  read.width = AsSigned16(ReadLe16(data + defn + 8));
  read.height = AsSigned16(ReadLe16(data + defn + 10));
  read.pixels.assign(blockData, blockData + blockBytes);
  image = std::move(read);
  return TimError{};
}

bool PeekTimSize(const std::uint8_t* data, std::size_t size, TimImage& headers) {
  TimImage read;
  std::size_t defn = 0;
  if (Failed(ReadHeaderAndClut(data, size, read, defn)) || size < defn + kTimBlockHeaderBytes) {
    return false;
  }
  headers.flags = read.flags;
  headers.width = AsSigned16(ReadLe16(data + defn + 8));
  headers.height = AsSigned16(ReadLe16(data + defn + 10));
  return true;
}

TimError DecodeTimLenient(const std::uint8_t* data, std::size_t size, TimImage& image,
                          TimLayout& layout) {
  TimLayout found;
  TimImage read;
  std::size_t defn = 0;
  const bool clutRead = !Failed(ReadHeaderAndClut(data, size, read, defn));
  if (clutRead && HasClutSection(read)) {
    found.clutRowColours = ReadLe16(data + kTimHeaderBytes + 8);
    found.clutRows = ReadLe16(data + kTimHeaderBytes + 10);
  }
  const std::size_t dataAt = defn + kTimBlockHeaderBytes;
  if (clutRead && size >= dataAt) {
    // The block is taken to end where its length or its size says,
    // whichever is later: only a length that ends before the pixels is
    // passed over, and only when the file holds every one of them.
    found.imageLength = ReadLe32(data + defn);
    const std::size_t needed = SizeBytes(data + defn);
    const bool endsBefore = found.imageLength < kTimBlockHeaderBytes ||
                            std::size_t{found.imageLength - kTimBlockHeaderBytes} < needed;
    found.readBySize =
        endsBefore && needed != 0 && needed <= kTimMaxImageBytes && size - dataAt >= needed;
    if (found.readBySize) {
      read.width = AsSigned16(ReadLe16(data + defn + 8));
      read.height = AsSigned16(ReadLe16(data + defn + 10));
      read.pixels.assign(data + dataAt, data + dataAt + needed);
      image = std::move(read);
      layout = found;
      return TimError{};
    }
  }
  const TimError error = DecodeTim(data, size, image);
  if (!Failed(error)) {
    layout = found;
  }
  return error;
}

const char* TimErrorMessage(TimErrorCode code) {
  // The converter's messages, each ending in a line feed; "%s" is the path.
  static const struct {
    TimErrorCode code;
    const char* message;
  } kMessages[] = {
      {TimErrorCode::kShortHeader, "Could not read Tim Header info....\n"},
      {TimErrorCode::kBadId, "Invalid Tim ID in %s....\n"},
      {TimErrorCode::kShortClutDefn, "Cannot load clut defn for %s\n"},
      {TimErrorCode::kClutLength, "Cannot alloc mem for CLUT\n"},
      {TimErrorCode::kShortClut, "Cannot load CLUT for %s\n"},
      {TimErrorCode::kShortTextureDefn, "Cannot load texture defn for %s\n"},
      {TimErrorCode::kImageLength, "Cannot alloc mem for texture for %s\n"},
      {TimErrorCode::kShortImage, "Cannot load texture data for %s\n"},
  };
  for (const auto& entry : kMessages) {
    if (entry.code == code) {
      return entry.message;
    }
  }
  return "";
}

std::size_t ImageUnits(const TimImage& image) {
  if (image.width <= 0 || image.height <= 0) {
    return 0;
  }
  return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
}

std::size_t TimRowPixels(int mode, std::size_t units) {
  switch (mode) {
    case kPixelMode4Bit:
      return units * 4;
    case kPixelMode8Bit:
      return units * 2;
    case kPixelMode15Bit:
      return units;
    default:
      return units * 2 / 3;
  }
}

void UnpackTimIndices(int mode, const std::uint8_t* source, std::size_t count,
                      std::uint8_t* indices) {
  if (mode != kPixelMode4Bit) {
    std::copy(source, source + count, indices);
    return;
  }
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    const unsigned pair = source[i / 2];
    indices[i] = static_cast<std::uint8_t>(pair & 0x0FU);
    indices[i + 1] = static_cast<std::uint8_t>(pair >> 4U);
  }
}
