// The reader on well-formed input, tested in-process from memory streams.
// Its failures end the process, so they are tested end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "tim/tim.h"
#include "tim_builder.h"

namespace {

using timtest::Bytes;
using timtest::Cat;
using timtest::FileHeader;
using timtest::ImageBlock;

// unique_ptr skips its deleter when it holds null, so fclose is not called if fmemopen failed.
struct StreamCloser {
  void operator()(std::FILE* stream) const { static_cast<void>(std::fclose(stream)); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// The stream reads straight from the vector's storage, without a copy, so `bytes` must outlive the
// stream and must not be resized while it is open.
Stream OpenBytes(Bytes& bytes) { return Stream(fmemopen(bytes.data(), bytes.size(), "rb")); }

// Taking the file by value lets callers pass temporaries and keeps the buffer alive until the
// local stream has closed.
TimImage Read(Bytes bytes) {
  Stream stream = OpenBytes(bytes);
  return ReadTim(stream.get(), "memory");
}

TEST(ReadTimTest, LoadsAThirtyTwoSquareEightBitImage) {
  // 16 units of 2 bytes by 32 rows make 1024 bytes.
  const Bytes pixels = timtest::Repeat({1, 2, 3, 4, 5}, 1024);
  const TimImage image = Read(timtest::Tim8(timtest::Greys(256), 16, 32, pixels));
  EXPECT_EQ(image.flags, 9);
  EXPECT_EQ(image.width, 16);
  EXPECT_EQ(image.height, 32);
  // The size is in bytes: 256 colours of 2 bytes.
  EXPECT_EQ(image.clutSize, 512);
  ASSERT_EQ(image.clut.size(), 512U);
  EXPECT_EQ(image.clut[2], 0x21);  // colour 1, 0x0421, low byte first
  EXPECT_EQ(image.clut[3], 0x04);
  EXPECT_EQ(image.pixels, pixels);
}

TEST(ReadTimTest, KeepsOnlyTheLowSixteenBitsOfTheFlagWord) {
  EXPECT_EQ(Read(Cat({FileHeader(0xABCD0002), ImageBlock(1, 1, {7, 7})})).flags, 2);
  // The kept bits are signed: 0x8002 is 32770, and 32770 - 65536 = -32766.
  EXPECT_EQ(Read(Cat({FileHeader(0x00008002), ImageBlock(1, 1, {7, 7})})).flags, -32766);
}

TEST(ReadTimTest, IgnoresVersionAndReservedBytes) {
  Bytes bytes = Cat({FileHeader(0x02), ImageBlock(1, 1, {7, 7})});
  bytes[1] = 0xFF;
  bytes[2] = 0x12;
  bytes[3] = 0x80;
  EXPECT_EQ(Read(bytes).pixels, (Bytes{7, 7}));
}

// 0xF7 sets each bit of the low byte except 0x08, the CLUT flag.
TEST(ReadTimTest, WithoutClutFlagLeavesClutEmptyAndSizeZero) {
  // Pixel modes and other flag bits change nothing in the reading.
  const TimImage image = Read(Cat({FileHeader(0xF7), ImageBlock(2, 1, {1, 2, 3, 4})}));
  EXPECT_EQ(image.clutSize, 0);
  EXPECT_TRUE(image.clut.empty());
  EXPECT_EQ(image.pixels, (Bytes{1, 2, 3, 4}));
}

TEST(ReadTimTest, KeepsDimensionsAsSignedValuesUncheckedAgainstTheData) {
  // The block length, 12 + 1, alone decides that one pixel byte is read.
  const TimImage image = Read(Cat({FileHeader(0x02), ImageBlock(0xFFFF, 0x8000, {9})}));
  EXPECT_EQ(image.width, -1);
  EXPECT_EQ(image.height, -32768);
  EXPECT_EQ(image.pixels, (Bytes{9}));
}

TEST(ReadTimTest, AcceptsTheLargestClut) {
  // The defn's 1 x 1 would mean 2 bytes, so the size has to come from the block length.
  const TimImage image = Read(Cat({FileHeader(0x08), timtest::BlockHeader(12 + 32767, 1, 1),
                                   Bytes(32767, 0x5A), ImageBlock(1, 1, {1, 2})}));
  EXPECT_EQ(image.clutSize, 32767);
  EXPECT_EQ(image.clut.size(), 32767U);
}

TEST(ReadTimTest, StopsReadingRightAfterTheImageData) {
  Bytes bytes = Cat({FileHeader(0x02), ImageBlock(1, 1, {1, 2}), Bytes{0xEE, 0xEE, 0xEE}});
  Stream stream = OpenBytes(bytes);
  ReadTim(stream.get(), "memory");
  // The position is 22, with the three 0xEE bytes still unread.
  EXPECT_EQ(std::ftell(stream.get()), 8 + 12 + 2);
}

// Image data is read in growing chunks; sizes around the chunk boundaries
// must come out whole and in order.
class LargeBlockTest : public testing::TestWithParam<std::size_t> {};

TEST_P(LargeBlockTest, ReadsEveryByteInOrder) {
  Bytes pixels(GetParam());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // i * 7 alone repeats every 256 bytes, which would hide swapped chunks. The second term breaks
    // that: byte 0 is 0, but byte 65536 is 261 mod 256 = 5.
    pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  EXPECT_EQ(Read(Cat({FileHeader(0x02), ImageBlock(1, 1, pixels)})).pixels, pixels);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeBlockTest,
                         testing::Values(1, 65535, 65536, 65537, 131072, 131073, 700001));

}  // namespace
