#include "palettes/palette_set.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "palettes/palette_pack.h"
#include "quantize/colour4.h"

namespace {

constexpr std::size_t kColourValues = 0x10000;
// Fitting stops after this many rounds of Lloyd, local search and
// relocation even when a round still improved; each round lowers the error,
// so these only bound the time. A split's own rounds fit lightly (Lloyd
// alone): the settling that follows fits in full.
constexpr int kMaxFitRounds = 24;
constexpr int kMaxLloydSteps = 24;
constexpr int kMaxSplitRounds = 3;
constexpr int kMaxSettleRounds = 4;
// Relocation tries the least useful entry on this many of the worst-served
// colours.
constexpr std::size_t kRelocationCandidates = 4;
// The distance of the two colours farthest apart: 15 in each channel.
constexpr int kMostDistance = 4 * kChannelMax * kChannelMax;
constexpr std::int64_t kUnreachable = std::numeric_limits<std::int64_t>::max();

int Distance(const Colour4& a, const Colour4& b) {
  const int da = a[0] - b[0];
  const int dr = a[1] - b[1];
  const int dg = a[2] - b[2];
  const int db = a[3] - b[3];
  return da * da + dr * dr + dg * dg + db * db;
}

// Every distinct colour of the tiles, numbered in order of first appearance.
struct ColourTable {
  std::vector<Colour4> colours;
  std::vector<std::uint16_t> packed;
};

// A tile as its distinct colours (numbers in the table, ascending) and the
// pixels of each.
struct TileColours {
  std::vector<std::uint32_t> ids;
  std::vector<std::int64_t> counts;
  bool transparent = false;
};

void CountColours(const std::vector<TileBlock>& blocks, ColourTable& table,
                  std::vector<TileColours>& tiles) {
  std::vector<std::int32_t> idOf(kColourValues, -1);
  std::vector<std::int64_t> count;
  std::vector<std::uint32_t> touched;
  tiles.resize(blocks.size());
  for (std::size_t t = 0; t < blocks.size(); ++t) {
    LookForStop(t);
    const TileBlock& block = blocks[t];
    for (std::size_t y = 0; y < block.height; ++y) {
      const std::uint16_t* row = block.pixels + y * block.stride;
      for (std::size_t x = 0; x < block.width; ++x) {
        const std::uint16_t c = row[x];
        if (idOf[c] < 0) {
          idOf[c] = static_cast<std::int32_t>(table.packed.size());
          table.packed.push_back(c);
          table.colours.push_back(Unpack(c));
          count.push_back(0);
        }
        const auto id = static_cast<std::uint32_t>(idOf[c]);
        if (count[id]++ == 0) {
          touched.push_back(id);
        }
      }
    }
    std::sort(touched.begin(), touched.end());
    TileColours& tile = tiles[t];
    for (const std::uint32_t id : touched) {
      tile.ids.push_back(id);
      tile.counts.push_back(count[id]);
      tile.transparent = tile.transparent || table.packed[id] == kTransparent;
      count[id] = 0;
    }
    touched.clear();
  }
}

// Colours weighted by their pixels: what a palette is fitted to.
// The channels and weights are kept apart as well, for the loops that visit
// every colour for every trial: the weights as doubles, whose sums of
// products of a weight (at most 2^24 pixels) and a distance (at most 900)
// are exact, far below 2^53.
struct Weighted {
  std::vector<Colour4> colours;
  std::vector<std::int64_t> weights;
  std::array<std::vector<std::int32_t>, kChannels> channel;
  std::vector<double> weight;
};

void AddWeighted(const Colour4& colour, std::int64_t weight, Weighted& h) {
  h.colours.push_back(colour);
  h.weights.push_back(weight);
  for (std::size_t k = 0; k < kChannels; ++k) {
    h.channel[k].push_back(colour[k]);
  }
  h.weight.push_back(static_cast<double>(weight));
}

// The distances of every colour of `h` to `c`, into `d`.
void DistancesTo(const Weighted& h, const Colour4& c, std::int32_t* d) {
  const std::size_t n = h.colours.size();
  const std::int32_t* a = h.channel[0].data();
  const std::int32_t* r = h.channel[1].data();
  const std::int32_t* g = h.channel[2].data();
  const std::int32_t* b = h.channel[3].data();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t da = a[i] - c[0];
    const std::int32_t dr = r[i] - c[1];
    const std::int32_t dg = g[i] - c[2];
    const std::int32_t db = b[i] - c[3];
    d[i] = da * da + dr * dr + dg * dg + db * db;
  }
}

// A palette being fitted, and the tiles it serves.
struct Group {
  std::vector<Colour4> entries;  // entry 0 is 0x0000 when pinned
  bool pinned = false;
  std::vector<std::size_t> tiles;  // ascending
  std::int64_t error = 0;
  // For every colour of the table, its distance to the nearest entry.
  std::vector<std::uint16_t> nearest;
  // Fitted to the tiles it has now, lightly or in full (`fitted`): another
  // fit of the same kind would find little or nothing.
  bool current = false;
  bool fitted = false;
};

// The colours of `tiles`, weighted by their pixels in all of them, in the
// order of the table. `scratch` holds a zero for every colour of the table,
// and does again on return.
void GroupColours(const ColourTable& table, const std::vector<TileColours>& all,
                  const std::vector<std::size_t>& tiles, std::vector<std::int64_t>& scratch,
                  Weighted& out) {
  std::vector<std::uint32_t> touched;
  for (const std::size_t t : tiles) {
    const TileColours& tile = all[t];
    for (std::size_t i = 0; i < tile.ids.size(); ++i) {
      if (scratch[tile.ids[i]] == 0) {
        touched.push_back(tile.ids[i]);
      }
      scratch[tile.ids[i]] += tile.counts[i];
    }
  }
  std::sort(touched.begin(), touched.end());
  out = Weighted{};
  for (const std::uint32_t id : touched) {
    AddWeighted(table.colours[id], scratch[id], out);
    scratch[id] = 0;
  }
}

// Which entry serves each colour: the nearest (the lowest index on a tie),
// its distance and the distance to the nearest other entry; and the
// weighted total.
struct Fit {
  std::vector<std::int32_t> best;
  std::vector<std::int32_t> bestDistance;
  std::vector<std::int32_t> secondDistance;
  std::int64_t error = 0;
  std::vector<std::int32_t> scratch;  // a distance per colour
};

void Assign(const Weighted& h, const std::vector<Colour4>& entries, Fit& fit) {
  const std::size_t n = h.colours.size();
  fit.best.assign(n, 0);
  fit.bestDistance.assign(n, std::numeric_limits<std::int32_t>::max());
  fit.secondDistance.assign(n, std::numeric_limits<std::int32_t>::max());
  fit.scratch.resize(n);
  std::int32_t* best = fit.best.data();
  std::int32_t* bestDistance = fit.bestDistance.data();
  std::int32_t* secondDistance = fit.secondDistance.data();
  const std::int32_t* d = fit.scratch.data();
  for (std::size_t e = 0; e < entries.size(); ++e) {
    DistancesTo(h, entries[e], fit.scratch.data());
    const auto index = static_cast<std::int32_t>(e);
    // Every value is loaded before it is chosen from, so that the loop has
    // no branch and vectorises; a tie keeps the lower index.
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t di = d[i];
      const std::int32_t bd = bestDistance[i];
      const std::int32_t sd = secondDistance[i];
      const bool nearer = di < bd;
      secondDistance[i] = nearer ? bd : (di < sd ? di : sd);
      bestDistance[i] = nearer ? di : bd;
      best[i] = nearer ? index : best[i];
    }
  }
  double error = 0;
  for (std::size_t i = 0; i < n; ++i) {
    error += h.weight[i] * bestDistance[i];
  }
  fit.error = static_cast<std::int64_t>(error);
}

// For each colour, its distance to the nearest entry but `j`: what serves
// it when `j` moves away.
void OtherDistances(const Fit& fit, std::size_t j, std::vector<std::int32_t>& other) {
  const std::size_t n = fit.best.size();
  other.resize(n);
  const auto index = static_cast<std::int32_t>(j);
  for (std::size_t i = 0; i < n; ++i) {
    other[i] = fit.best[i] == index ? fit.secondDistance[i] : fit.bestDistance[i];
  }
}

// Colours counted at a time between looks at the limit.
constexpr std::size_t kMovedBlock = 256;

// The error were the entry whose absence leaves `other` moved to `c`;
// stops counting at `limit`.
std::int64_t MovedError(const Weighted& h, const std::vector<std::int32_t>& other, const Colour4& c,
                        std::int64_t limit, std::vector<std::int32_t>& d) {
  const std::size_t n = h.colours.size();
  d.resize(n);
  DistancesTo(h, c, d.data());
  const double most = static_cast<double>(limit);
  double sum = 0;
  for (std::size_t start = 0; start < n && sum < most; start += kMovedBlock) {
    const std::size_t end = std::min(n, start + kMovedBlock);
    double part = 0;
    for (std::size_t i = start; i < end; ++i) {
      part += h.weight[i] * std::min(d[i], other[i]);
    }
    sum += part;
  }
  return static_cast<std::int64_t>(sum);
}

bool IsEntry(const std::vector<Colour4>& entries, const Colour4& c) {
  return std::any_of(entries.begin(), entries.end(), [&c](const Colour4& e) { return Same(e, c); });
}

// One Lloyd step: each entry to the rounded weighted mean of the colours it
// serves, kept when the error drops.
bool LloydStep(const Weighted& h, std::size_t pinned, std::vector<Colour4>& entries, Fit& fit) {
  std::vector<std::array<std::int64_t, kChannels + 1>> sums(entries.size());
  for (std::size_t i = 0; i < h.colours.size(); ++i) {
    auto& s = sums[static_cast<std::size_t>(fit.best[i])];
    for (std::size_t k = 0; k < kChannels; ++k) {
      s[k] += h.weights[i] * h.colours[i][k];
    }
    s[kChannels] += h.weights[i];
  }
  std::vector<Colour4> moved = entries;
  bool changed = false;
  for (std::size_t j = pinned; j < entries.size(); ++j) {
    const std::int64_t w = sums[j][kChannels];
    if (w == 0) {
      continue;
    }
    Colour4 mean{};
    for (std::size_t k = 0; k < kChannels; ++k) {
      mean[k] = static_cast<int>((2 * sums[j][k] + w) / (2 * w));
    }
    if (!Same(mean, moved[j]) && !IsEntry(moved, mean)) {
      moved[j] = mean;
      changed = true;
    }
  }
  if (!changed) {
    return false;
  }
  Fit next;
  Assign(h, moved, next);
  if (next.error >= fit.error) {
    return false;
  }
  entries = std::move(moved);
  fit = std::move(next);
  return true;
}

// Each entry in turn to the best of its +-1 steps in one channel, where
// that lowers the error.
bool LocalSearch(const Weighted& h, std::size_t pinned, std::vector<Colour4>& entries, Fit& fit) {
  bool improved = false;
  std::vector<std::int32_t> other;
  std::vector<std::int32_t> d;
  for (std::size_t j = pinned; j < entries.size(); ++j) {
    std::int64_t bestError = fit.error;
    Colour4 bestColour = entries[j];
    OtherDistances(fit, j, other);
    for (std::size_t k = 0; k < kChannels; ++k) {
      for (const int step : {-1, 1}) {
        Colour4 c = entries[j];
        c[k] += step;
        if (c[k] < 0 || c[k] > kChannelMax || IsEntry(entries, c)) {
          continue;
        }
        const std::int64_t error = MovedError(h, other, c, bestError, d);
        if (error < bestError) {
          bestError = error;
          bestColour = c;
        }
      }
    }
    if (bestError < fit.error) {
      entries[j] = bestColour;
      Assign(h, entries, fit);
      improved = true;
    }
  }
  return improved;
}

// Moves the entry whose loss costs least onto one of the worst-served
// colours, where that lowers the error.
bool Relocate(const Weighted& h, std::size_t pinned, std::vector<Colour4>& entries, Fit& fit) {
  if (entries.size() <= pinned) {
    return false;
  }
  std::vector<std::int64_t> loss(entries.size(), 0);
  for (std::size_t i = 0; i < h.colours.size(); ++i) {
    const std::int64_t gap = static_cast<std::int64_t>(fit.secondDistance[i]) - fit.bestDistance[i];
    loss[static_cast<std::size_t>(fit.best[i])] +=
        h.weights[i] * std::min<std::int64_t>(gap, kMostDistance);
  }
  std::size_t least = pinned;
  for (std::size_t j = pinned + 1; j < entries.size(); ++j) {
    if (loss[j] < loss[least]) {
      least = j;
    }
  }
  std::vector<std::size_t> order(h.colours.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  const std::size_t tries = std::min(kRelocationCandidates, order.size());
  std::vector<std::int32_t> other;
  std::vector<std::int32_t> d;
  OtherDistances(fit, least, other);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(tries), order.end(),
                    [&h, &fit](std::size_t a, std::size_t b) {
                      const std::int64_t ea = h.weights[a] * fit.bestDistance[a];
                      const std::int64_t eb = h.weights[b] * fit.bestDistance[b];
                      return ea != eb ? ea > eb : a < b;
                    });
  for (std::size_t t = 0; t < tries; ++t) {
    const Colour4& c = h.colours[order[t]];
    if (fit.bestDistance[order[t]] == 0 || IsEntry(entries, c)) {
      continue;
    }
    const std::int64_t error = MovedError(h, other, c, fit.error, d);
    if (error < fit.error) {
      entries[least] = c;
      Assign(h, entries, fit);
      return true;
    }
  }
  return false;
}

// A box of the median cut: colours order[begin] to order[end - 1].
struct Box {
  std::size_t begin;
  std::size_t end;
};

// The weighted spread of a box's colours in each channel (`channel`), and
// in all four.
double BoxSpread(const Weighted& h, const std::vector<std::size_t>& order, const Box& box,
                 std::array<double, kChannels>& channel) {
  std::array<double, kChannels> sum{};
  std::array<double, kChannels> squares{};
  double weight = 0;
  for (std::size_t at = box.begin; at < box.end; ++at) {
    const std::size_t i = order[at];
    const auto w = static_cast<double>(h.weights[i]);
    weight += w;
    for (std::size_t k = 0; k < kChannels; ++k) {
      sum[k] += w * h.colours[i][k];
      squares[k] += w * h.colours[i][k] * h.colours[i][k];
    }
  }
  double total = 0;
  for (std::size_t k = 0; k < kChannels; ++k) {
    channel[k] = weight > 0 ? squares[k] - sum[k] * sum[k] / weight : 0;
    total += channel[k];
  }
  return total;
}

// Sorts a box by channel `k` and returns where to cut it: after the colour
// at which half its weight is reached, moved to the edge of a run of equal
// values, never at either end. The box holds two values of `k` at least.
std::size_t CutBox(const Weighted& h, std::size_t k, const Box& box,
                   std::vector<std::size_t>& order) {
  const auto first = order.begin() + static_cast<std::ptrdiff_t>(box.begin);
  const auto last = order.begin() + static_cast<std::ptrdiff_t>(box.end);
  std::stable_sort(first, last, [&h, k](std::size_t a, std::size_t b) {
    return h.colours[a][k] < h.colours[b][k];
  });
  std::int64_t total = 0;
  for (std::size_t at = box.begin; at < box.end; ++at) {
    total += h.weights[order[at]];
  }
  std::size_t cut = box.begin;
  std::int64_t below = 0;
  while (cut + 1 < box.end && 2 * (below + h.weights[order[cut]]) < total) {
    below += h.weights[order[cut++]];
  }
  ++cut;
  while (cut < box.end && h.colours[order[cut]][k] == h.colours[order[cut - 1]][k]) {
    ++cut;
  }
  if (cut == box.end) {
    cut = box.begin + 1;
    while (cut < box.end && h.colours[order[cut]][k] == h.colours[order[box.begin]][k]) {
      ++cut;
    }
  }
  return cut;
}

// The rounded weighted mean of a box's colours.
Colour4 BoxMean(const Weighted& h, const std::vector<std::size_t>& order, const Box& box) {
  std::array<std::int64_t, kChannels> sum{};
  std::int64_t weight = 0;
  for (std::size_t at = box.begin; at < box.end; ++at) {
    const std::size_t i = order[at];
    weight += h.weights[i];
    for (std::size_t k = 0; k < kChannels; ++k) {
      sum[k] += h.weights[i] * h.colours[i][k];
    }
  }
  Colour4 mean{};
  for (std::size_t k = 0; k < kChannels; ++k) {
    mean[k] = static_cast<int>((2 * sum[k] + weight) / (2 * weight));
  }
  return mean;
}

// Weighted median cut of the colours of `h` (all but 0x0000 when `skip`)
// into at most `size` boxes: each time the box of the widest spread is cut
// across its widest channel. Each box gives `entries` its mean.
void MedianCut(const Weighted& h, std::size_t size, bool skip, std::vector<Colour4>& entries) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < h.colours.size(); ++i) {
    if (!(skip && Pack(h.colours[i]) == kTransparent)) {
      order.push_back(i);
    }
  }
  std::vector<Box> boxes;
  if (!order.empty()) {
    boxes.push_back({0, order.size()});
  }
  while (boxes.size() < size) {
    std::size_t widest = boxes.size();
    double widestSpread = 0;
    std::array<double, kChannels> widestChannels{};
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      std::array<double, kChannels> channels{};
      const double spread =
          boxes[b].end - boxes[b].begin > 1 ? BoxSpread(h, order, boxes[b], channels) : 0;
      if (spread > widestSpread) {
        widestSpread = spread;
        widest = b;
        widestChannels = channels;
      }
    }
    if (widest == boxes.size()) {
      break;
    }
    const auto k = static_cast<std::size_t>(
        std::max_element(widestChannels.begin(), widestChannels.end()) - widestChannels.begin());
    const std::size_t cut = CutBox(h, k, boxes[widest], order);
    boxes.push_back({cut, boxes[widest].end});
    boxes[widest].end = cut;
  }
  for (const Box& box : boxes) {
    const Colour4 mean = BoxMean(h, order, box);
    if (!IsEntry(entries, mean)) {
      entries.push_back(mean);
    }
  }
}

// Adds colours of `h` to `entries` until there are `size`: each time the
// one its nearest entry serves worst.
void FillWorstServed(const Weighted& h, std::size_t size, std::vector<Colour4>& entries) {
  while (entries.size() < size) {
    Fit fit;
    Assign(h, entries, fit);
    std::size_t worst = h.colours.size();
    std::int64_t worstError = 0;
    for (std::size_t i = 0; i < h.colours.size(); ++i) {
      const std::int64_t e = h.weights[i] * fit.bestDistance[i];
      if (e > worstError) {
        worstError = e;
        worst = i;
      }
    }
    if (worst == h.colours.size()) {
      return;
    }
    entries.push_back(h.colours[worst]);
  }
}

// Fits `entries` (entry 0 kept when `pinned`) to `h`, from where they are:
// every step keeps the error or lowers it. `full` adds local search and
// relocation to the Lloyd steps. Returns the error.
std::int64_t Refit(const Weighted& h, bool pinned, bool full, std::vector<Colour4>& entries) {
  const std::size_t fixed = pinned ? 1 : 0;
  std::size_t others = 0;
  for (const Colour4& c : h.colours) {
    others += pinned && Pack(c) == kTransparent ? 0U : 1U;
  }
  if (others + fixed <= kPaletteColours) {
    entries.resize(fixed);
    for (const Colour4& c : h.colours) {
      if (!(pinned && Pack(c) == kTransparent)) {
        entries.push_back(c);
      }
    }
    return 0;
  }
  FillWorstServed(h, kPaletteColours, entries);
  Fit fit;
  Assign(h, entries, fit);
  for (int round = 0; round < kMaxFitRounds; ++round) {
    ThrowIfStopped();
    bool improved = false;
    for (int step = 0; step < kMaxLloydSteps && LloydStep(h, fixed, entries, fit); ++step) {
      improved = true;
    }
    if (!full) {
      break;
    }
    improved = LocalSearch(h, fixed, entries, fit) || improved;
    improved = Relocate(h, fixed, entries, fit) || improved;
    if (!improved) {
      break;
    }
  }
  return fit.error;
}

// The tile's error under a group: its pixels at their distances.
std::int64_t TileError(const TileColours& tile, const Group& group) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < tile.ids.size(); ++i) {
    sum += tile.counts[i] * group.nearest[tile.ids[i]];
  }
  return sum;
}

// Whether the group can serve the tile: a tile's transparent pixels need
// the pinned 0x0000.
bool CanServe(const Group& group, const TileColours& tile) {
  return group.pinned || !tile.transparent;
}

// Everything a fitting works with.
struct Work {
  ColourTable table;
  std::vector<TileColours> tiles;
  std::vector<Group> groups;
  std::vector<std::size_t> tileGroup;
  std::vector<std::int64_t> scratch;  // a zero for every colour of the table
};

void MeasureNearest(const ColourTable& table, Group& group) {
  group.nearest.resize(table.colours.size());
  for (std::size_t i = 0; i < table.colours.size(); ++i) {
    int best = std::numeric_limits<int>::max();
    for (const Colour4& e : group.entries) {
      best = std::min(best, Distance(table.colours[i], e));
    }
    group.nearest[i] = static_cast<std::uint16_t>(best);
  }
}

// Fits group `g` to its tiles.
void FitGroupWith(Work& work, std::size_t g, bool full, std::vector<std::int64_t>& scratch) {
  Group& group = work.groups[g];
  Weighted h;
  GroupColours(work.table, work.tiles, group.tiles, scratch, h);
  group.error = h.colours.empty() ? 0 : Refit(h, group.pinned, full, group.entries);
  group.current = true;
  group.fitted = full;
  MeasureNearest(work.table, group);
}

void FitGroup(Work& work, std::size_t g, bool full) { FitGroupWith(work, g, full, work.scratch); }

// What the threads that fit groups share.
struct FitQueue {
  std::vector<std::size_t> groups;  // to fit
  bool full = false;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> outOfMemory{false};
  std::atomic<bool> stopped{false};
};

// One thread's share of a FitQueue: groups taken in turn until none is
// left. Each group's fit touches that group alone and the thread's own
// scratch, so the groups come out the same whichever thread fits them.
void FitShare(Work& work, FitQueue& queue) {
  try {
    std::vector<std::int64_t> scratch(work.table.colours.size(), 0);
    for (std::size_t at = queue.next++; at < queue.groups.size(); at = queue.next++) {
      ThrowIfStopped();
      FitGroupWith(work, queue.groups[at], queue.full, scratch);
    }
  } catch (const std::bad_alloc&) {
    queue.outOfMemory = true;
    queue.next = queue.groups.size();
  } catch (const WorkStopped&) {
    queue.stopped = true;
    queue.next = queue.groups.size();
  }
}

// Fits every group not fitted to its tiles, lightly or (`full`) in full,
// on up to `threads` threads; a thread the system cannot start leaves its
// share to the others.
void FitUnfitted(Work& work, bool full, std::size_t threads) {
  FitQueue queue;
  queue.full = full;
  for (std::size_t g = 0; g < work.groups.size(); ++g) {
    if (full ? !work.groups[g].fitted : !work.groups[g].current) {
      queue.groups.push_back(g);
    }
  }
  std::vector<std::thread> others;
  for (std::size_t t = 1; t < threads && t < queue.groups.size(); ++t) {
    try {
      others.emplace_back(FitShare, std::ref(work), std::ref(queue));
    } catch (const std::system_error&) {
      break;
    }
  }
  FitShare(work, queue);
  for (std::thread& other : others) {
    other.join();
  }
  if (queue.stopped) {
    throw WorkStopped{};
  }
  if (queue.outOfMemory) {
    throw std::bad_alloc();
  }
}

// A new group's entries from tile `t` alone.
void SeedFromTile(Work& work, std::size_t t, Group& group) {
  Weighted h;
  GroupColours(work.table, work.tiles, {t}, work.scratch, h);
  group.pinned = work.tiles[t].transparent;
  group.entries.clear();
  if (group.pinned) {
    group.entries.push_back(Unpack(kTransparent));
  }
  MedianCut(h, kPaletteColours - group.entries.size(), group.pinned, group.entries);
  Refit(h, group.pinned, true, group.entries);
}

std::int64_t TotalError(const Work& work) {
  std::int64_t total = 0;
  for (const Group& group : work.groups) {
    total += group.error;
  }
  return total;
}

// Moves each of `tiles` to whichever of `groups` serves it best, where
// that is strictly better than its own. Returns whether any moved; the
// groups' tile lists are made again.
bool Reassign(Work& work, const std::vector<std::size_t>& tiles,
              const std::vector<std::size_t>& groups) {
  bool moved = false;
  std::size_t step = 0;
  for (const std::size_t t : tiles) {
    LookForStop(step++);
    const std::size_t own = work.tileGroup[t];
    std::int64_t best = TileError(work.tiles[t], work.groups[own]);
    for (const std::size_t g : groups) {
      if (g == own || !CanServe(work.groups[g], work.tiles[t])) {
        continue;
      }
      const std::int64_t error =
          best == 0 ? kUnreachable : TileError(work.tiles[t], work.groups[g]);
      if (error < best) {
        best = error;
        work.tileGroup[t] = g;
      }
    }
    moved = moved || work.tileGroup[t] != own;
  }
  if (moved) {
    std::vector<std::vector<std::size_t>> before(groups.size());
    for (std::size_t at = 0; at < groups.size(); ++at) {
      before[at].swap(work.groups[groups[at]].tiles);
    }
    for (const std::size_t t : tiles) {
      work.groups[work.tileGroup[t]].tiles.push_back(t);
    }
    // A group whose tiles are the same needs no new fit.
    for (std::size_t at = 0; at < groups.size(); ++at) {
      Group& group = work.groups[groups[at]];
      group.current = group.current && group.tiles == before[at];
      group.fitted = group.fitted && group.current;
    }
  }
  return moved;
}

// Splits the group that serves its tiles worst, the tile it serves worst
// seeding the new group. False when no group can be split to advantage.
bool Split(Work& work) {
  std::vector<std::size_t> order(work.groups.size());
  for (std::size_t g = 0; g < order.size(); ++g) {
    order[g] = g;
  }
  std::stable_sort(order.begin(), order.end(), [&work](std::size_t a, std::size_t b) {
    return work.groups[a].error > work.groups[b].error;
  });
  for (const std::size_t p : order) {
    ThrowIfStopped();
    const Group& group = work.groups[p];
    if (group.error == 0 || group.tiles.size() < 2) {
      break;
    }
    std::size_t worst = group.tiles.front();
    std::int64_t worstError = -1;
    for (const std::size_t t : group.tiles) {
      const std::int64_t error = TileError(work.tiles[t], group);
      if (error > worstError) {
        worstError = error;
        worst = t;
      }
    }
    Group seeded;
    SeedFromTile(work, worst, seeded);
    MeasureNearest(work.table, seeded);
    const std::size_t q = work.groups.size();
    work.groups.push_back(std::move(seeded));
    const std::vector<std::size_t> members = work.groups[p].tiles;
    bool any = false;
    for (int round = 0; round < kMaxSplitRounds && Reassign(work, members, {p, q}); ++round) {
      any = true;
      FitGroup(work, p, false);
      FitGroup(work, q, false);
    }
    if (any && !work.groups[q].tiles.empty()) {
      return true;
    }
    work.groups.pop_back();
  }
  return false;
}

// Every tile to the group that serves it best, every group refitted, until
// no tile moves.
void Settle(Work& work, std::size_t threads) {
  std::vector<std::size_t> all(work.tiles.size());
  for (std::size_t t = 0; t < all.size(); ++t) {
    all[t] = t;
  }
  std::vector<std::size_t> groups(work.groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    groups[g] = g;
  }
  // Lloyd alone while the tiles move; then each group changed since its
  // last full fit is fitted in full, once.
  for (int round = 0; round < kMaxSettleRounds && Reassign(work, all, groups); ++round) {
    FitUnfitted(work, false, threads);
  }
  FitUnfitted(work, true, threads);
}

void JointPalettes(const std::vector<TileBlock>& blocks, std::size_t budget, std::size_t threads,
                   PaletteChoice& choice) {
  Work work;
  CountColours(blocks, work.table, work.tiles);
  work.scratch.assign(work.table.colours.size(), 0);
  work.tileGroup.assign(work.tiles.size(), 0);
  Group first;
  for (std::size_t t = 0; t < work.tiles.size(); ++t) {
    first.tiles.push_back(t);
    first.pinned = first.pinned || work.tiles[t].transparent;
  }
  if (first.pinned) {
    first.entries.push_back(Unpack(kTransparent));
  }
  {
    Weighted h;
    GroupColours(work.table, work.tiles, first.tiles, work.scratch, h);
    MedianCut(h, kPaletteColours - first.entries.size(), first.pinned, first.entries);
  }
  work.groups.push_back(std::move(first));
  FitGroup(work, 0, true);
  std::size_t settled = 1;
  while (work.groups.size() < budget && TotalError(work) > 0 && Split(work)) {
    const std::size_t count = work.groups.size();
    if ((count & (count - 1)) == 0) {
      Settle(work, threads);
      settled = count;
    }
  }
  if (settled != work.groups.size()) {
    Settle(work, threads);
  }
  // The palettes in order of first use; a group left without tiles is none.
  std::vector<std::size_t> number(work.groups.size(), work.groups.size());
  choice.tilePalette.assign(work.tiles.size(), 0);
  for (std::size_t t = 0; t < work.tiles.size(); ++t) {
    const std::size_t g = work.tileGroup[t];
    if (number[g] == work.groups.size()) {
      number[g] = choice.palettes.size();
      const Group& group = work.groups[g];
      Palette palette{};
      for (std::size_t j = 0; j < group.entries.size(); ++j) {
        palette[j] = Pack(group.entries[j]);
      }
      choice.palettes.push_back(palette);
      choice.used.push_back(group.entries.size());
      choice.keepsTransparent.push_back(group.pinned);
    }
    choice.tilePalette[t] = number[g];
  }
  choice.exact = TotalError(work) == 0;
}

// The sorted colours of every tile; false when one has more than 16.
bool ColourSets(const std::vector<TileBlock>& blocks, std::vector<ColourSet>& sets) {
  sets.resize(blocks.size());
  std::vector<std::uint16_t> pixels;
  for (std::size_t t = 0; t < blocks.size(); ++t) {
    LookForStop(t);
    const TileBlock& block = blocks[t];
    pixels.clear();
    for (std::size_t y = 0; y < block.height; ++y) {
      const std::uint16_t* row = block.pixels + y * block.stride;
      pixels.insert(pixels.end(), row, row + block.width);
    }
    std::sort(pixels.begin(), pixels.end());
    pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
    if (pixels.size() > kPaletteColours) {
      return false;
    }
    sets[t] = pixels;
  }
  return true;
}

// The exact palettes of `bins`: each the union of its tiles' colours, in
// order of first appearance over them.
void ExactPalettes(const std::vector<TileBlock>& blocks, const std::vector<std::size_t>& bins,
                   std::size_t count, PaletteChoice& choice) {
  choice.palettes.assign(count, Palette{});
  choice.used.assign(count, 0);
  choice.keepsTransparent.assign(count, false);
  std::vector<std::vector<bool>> held(count, std::vector<bool>(kColourValues, false));
  for (std::size_t t = 0; t < blocks.size(); ++t) {
    const std::size_t b = bins[t];
    const TileBlock& block = blocks[t];
    for (std::size_t y = 0; y < block.height; ++y) {
      const std::uint16_t* row = block.pixels + y * block.stride;
      for (std::size_t x = 0; x < block.width; ++x) {
        if (!held[b][row[x]]) {
          held[b][row[x]] = true;
          choice.palettes[b][choice.used[b]++] = row[x];
        }
      }
    }
  }
  choice.tilePalette = bins;
  choice.exact = true;
}

// The fewest palettes found that keep every tile exact, each tile's in
// `bins`; 0 when a tile has more than 16 colours.
std::size_t PackExactly(const std::vector<TileBlock>& tiles, std::vector<std::size_t>& bins) {
  std::vector<ColourSet> sets;
  return ColourSets(tiles, sets) ? PackColourSets(sets, bins) : 0;
}

// The name the thread that chooses a budget's palettes goes by while it does, and the
// threads it starts to fit them with: what `top -H` or /proc/PID/task/TID/comm shows.
constexpr char kFittingName[] = "timtex-palettes";
constexpr std::size_t kThreadNameSize = 16;  // the system's limit, with the final zero

// What ChoosePalettes does, under the name the calling thread has then.
Error ChooseNamed(const std::vector<TileBlock>& tiles, std::size_t budget, std::size_t threads,
                  PaletteChoice& choice) {
  try {
    std::vector<std::size_t> bins;
    choice.exactPalettes = PackExactly(tiles, bins);
    if (choice.exactPalettes != 0 && choice.exactPalettes <= budget) {
      ExactPalettes(tiles, bins, choice.exactPalettes, choice);
      return Error();
    }
    JointPalettes(tiles, budget, std::max<std::size_t>(threads, 1), choice);
  } catch (const std::bad_alloc&) {
    choice = PaletteChoice{};
    return NoMemoryError();
  } catch (const WorkStopped&) {
    choice = PaletteChoice{};
    return StoppedError();
  }
  return Error();
}

}  // namespace

Error ExactPaletteCount(const std::vector<TileBlock>& tiles, std::size_t& count) {
  count = 0;
  try {
    std::vector<std::size_t> bins;
    count = PackExactly(tiles, bins);
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  } catch (const WorkStopped&) {
    return StoppedError();
  }
  return Error();
}

Error ChoosePalettes(const std::vector<TileBlock>& tiles, std::size_t budget, std::size_t threads,
                     PaletteChoice& choice) {
  choice = PaletteChoice{};
  if (budget == 0 || tiles.empty()) {
    return Error();
  }
  // A name the system refuses to set or give leaves the thread's own.
  std::array<char, kThreadNameSize> before{};
  const bool named = pthread_getname_np(pthread_self(), before.data(), before.size()) == 0 &&
                     pthread_setname_np(pthread_self(), kFittingName) == 0;
  Error error = ChooseNamed(tiles, budget, threads, choice);
  if (named) {
    static_cast<void>(pthread_setname_np(pthread_self(), before.data()));
  }
  return error;
}
