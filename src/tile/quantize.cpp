// A small deterministic median cut: the tile's pixels are split, box by
// box, at the median of the channel with the widest range, until there are
// 16 boxes or none can be split; each box's mean colour is a palette entry
// and each pixel takes its nearest entry, with Floyd-Steinberg error
// diffusion when asked.
#include "tile/quantize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

constexpr std::size_t kChannels = 4;
constexpr std::size_t kMaxTilePixels = std::size_t{32} * 32;

// Channel `c` of an ARGB4444 colour: 0 alpha, 1 red, 2 green, 3 blue.
unsigned Channel(std::uint16_t colour, std::size_t c) {
  return (static_cast<unsigned>(colour) >> (12U - 4U * static_cast<unsigned>(c))) & 0xFU;
}

struct Box {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The channel of widest range over colours[begin, end), and that range.
std::size_t WidestChannel(const std::vector<std::uint16_t>& colours, const Box& box,
                          unsigned& range) {
  std::size_t widest = 0;
  range = 0;
  for (std::size_t c = 0; c < kChannels; ++c) {
    unsigned low = 15;
    unsigned high = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) {
      low = std::min(low, Channel(colours[i], c));
      high = std::max(high, Channel(colours[i], c));
    }
    if (high > low && high - low > range) {
      range = high - low;
      widest = c;
    }
  }
  return widest;
}

std::uint16_t MeanColour(const std::vector<std::uint16_t>& colours, const Box& box) {
  unsigned result = 0;
  const auto count = static_cast<unsigned>(box.end - box.begin);
  for (std::size_t c = 0; c < kChannels; ++c) {
    unsigned sum = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) {
      sum += Channel(colours[i], c);
    }
    result |= ((sum + count / 2) / count) << (12U - 4U * static_cast<unsigned>(c));
  }
  return static_cast<std::uint16_t>(result);
}

// The palette entry nearest to the 8-bit channels `value`.
std::uint8_t Nearest(const std::array<std::uint16_t, kTilePaletteColours>& palette,
                     std::size_t used, const std::array<int, kChannels>& value) {
  std::uint8_t best = 0;
  long bestDistance = std::numeric_limits<long>::max();
  for (std::size_t k = 0; k < used; ++k) {
    long distance = 0;
    for (std::size_t c = 0; c < kChannels; ++c) {
      const long d = value[c] - static_cast<long>(Channel(palette[k], c) * 17U);
      distance += d * d;
    }
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<std::uint8_t>(k);
    }
  }
  return best;
}

// Splits `sorted` (the tile's colours, reordered in place) into at most 16
// boxes; each box is a range of `sorted`.
std::vector<Box> MedianCut(std::vector<std::uint16_t>& sorted) {
  std::vector<Box> boxes{Box{0, sorted.size()}};
  while (boxes.size() < kTilePaletteColours) {
    std::size_t pick = boxes.size();
    unsigned pickRange = 0;
    std::size_t pickChannel = 0;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      unsigned range = 0;
      const std::size_t channel = WidestChannel(sorted, boxes[b], range);
      if (range > pickRange) {
        pick = b;
        pickRange = range;
        pickChannel = channel;
      }
    }
    if (pick == boxes.size()) {
      break;  // every box holds one colour
    }
    const Box box = boxes[pick];
    const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(box.begin);
    const auto last = sorted.begin() + static_cast<std::ptrdiff_t>(box.end);
    std::stable_sort(first, last, [pickChannel](std::uint16_t a, std::uint16_t b) {
      return Channel(a, pickChannel) < Channel(b, pickChannel);
    });
    // Split at the median, moved so that equal values stay in one box; the
    // box's range is not zero, so one of the two directions finds a split.
    const unsigned median = Channel(sorted[box.begin + (box.end - box.begin) / 2], pickChannel);
    std::size_t middle = box.begin;
    while (Channel(sorted[middle], pickChannel) < median) {
      ++middle;
    }
    if (middle == box.begin) {
      while (Channel(sorted[middle], pickChannel) == median) {
        ++middle;
      }
    }
    boxes[pick] = Box{box.begin, middle};
    boxes.push_back(Box{middle, box.end});
  }
  return boxes;
}

// Spreads the error `diff` of pixel (x, y) to its unvisited neighbours,
// in sixteenths: 7 right, 3 below left, 5 below, 1 below right.
void Diffuse(std::vector<std::array<int, kChannels>>& error, std::size_t x, std::size_t y,
             std::size_t width, std::size_t height, std::size_t c, int diff) {
  const std::size_t i = y * width + x;
  if (x + 1 < width) {
    error[i + 1][c] += diff * 7;
  }
  if (y + 1 == height) {
    return;
  }
  if (x > 0) {
    error[i + width - 1][c] += diff * 3;
  }
  error[i + width][c] += diff * 5;
  if (x + 1 < width) {
    error[i + width + 1][c] += diff;
  }
}

// Gives each pixel its nearest palette entry, after the error diffused to
// it when `dither` is set.
void MapPixels(const std::uint16_t* colours, std::size_t width, std::size_t height, bool dither,
               std::size_t used, QuantizedTile& out) {
  const std::size_t count = width * height;
  out.indices.assign(count, 0);
  std::vector<std::array<int, kChannels>> error(count, std::array<int, kChannels>{});
  for (std::size_t i = 0; i < count; ++i) {
    std::array<int, kChannels> value{};
    for (std::size_t c = 0; c < kChannels; ++c) {
      const int wanted = static_cast<int>(Channel(colours[i], c) * 17U);
      value[c] = dither ? std::clamp(wanted + error[i][c] / 16, 0, 255) : wanted;
    }
    const std::uint8_t index = Nearest(out.palette, used, value);
    out.indices[i] = index;
    for (std::size_t c = 0; dither && c < kChannels; ++c) {
      const int diff = value[c] - static_cast<int>(Channel(out.palette[index], c) * 17U);
      Diffuse(error, i % width, i / width, width, height, c, diff);
    }
  }
}

}  // namespace

bool QuantizeTile(const std::uint16_t* colours, std::size_t width, std::size_t height, bool dither,
                  QuantizedTile& out) {
  const std::size_t count = width * height;
  if (count == 0 || width > 32 || height > 32 || count > kMaxTilePixels) {
    return false;
  }
  try {
    std::vector<std::uint16_t> sorted(colours, colours + count);
    const std::vector<Box> boxes = MedianCut(sorted);
    out.palette.fill(0);
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      out.palette[b] = MeanColour(sorted, boxes[b]);
    }
    MapPixels(colours, width, height, dither, boxes.size(), out);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

double TilePsnr(const std::uint16_t* source,
                const std::array<std::uint16_t, kTilePaletteColours>& palette,
                const std::uint8_t* indices, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t shown = palette[indices[i] % kTilePaletteColours];
    for (std::size_t c = 0; c < kChannels; ++c) {
      const double d = static_cast<double>(Channel(source[i], c) * 17U) -
                       static_cast<double>(Channel(shown, c) * 17U);
      sum += d * d;
    }
  }
  if (sum == 0.0 || count == 0) {
    return std::numeric_limits<double>::infinity();
  }
  const double mse = sum / static_cast<double>(kChannels * count);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}
