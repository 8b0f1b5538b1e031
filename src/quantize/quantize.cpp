#include "quantize/quantize.h"

#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "quantize/colour4.h"
#include "quantize/exact_palette.h"
#include "quantize/quantize_unrefined.h"

namespace {

// A distance no two colours reach: 4 channels of at most 15^2 each.
constexpr int kFarther = 4 * 15 * 15 + 1;
// Refinement stops after this many rounds of Lloyd, local search and relocation even when a
// round still improved; each round lowers the error, so this only bounds the time.
constexpr int kMaxRounds = 64;
constexpr int kMaxLloydSteps = 64;
// Relocation tries each entry on this many of the worst-served colours.
constexpr std::size_t kRelocationCandidates = 8;

// The loops that visit every colour for every trial hold their values in 16 bits: a channel
// (0..15), a pixel count (at most 1024), a distance (at most 900, or kFarther) and an entry's
// index all fit, and a compiler's vector loops take twice as many 16-bit values at a time as
// 32-bit ones. Weighted distances and their sums are taken in int, where they are exact: a
// tile's total weight is at most 1024 pixels and a distance at most kFarther.
using Lane = std::int16_t;
// The colours near an entry are padded with colours of weight 0 to a multiple of this many, so
// that the vector loops over them leave no remainder to finish one at a time.
constexpr std::size_t kLaneBlock = 16;

// The squared distance of channel differences da, dr, dg and db, each -15..15.
Lane Squared(Lane da, Lane dr, Lane dg, Lane db) {
  return static_cast<Lane>(da * da + dr * dr + dg * dg + db * db);
}

// Colours given channel by channel, one array of Lanes each.
using Channels = std::array<std::vector<Lane>, kChannels>;

// The tile's distinct colours in ascending order of their ARGB4444 value, with pixel counts. The
// channels and counts are also kept as Lanes, for the loops that visit every colour for every
// trial.
struct Histogram {
  std::vector<std::uint16_t> packed;
  std::vector<Colour4> colours;
  std::vector<std::int64_t> weights;
  Channels channel;
  std::vector<Lane> weight;
};

// `from` sorted (stably) by byte `shift / 8` of each value, into `to`.
void SortByByte(const std::vector<std::uint16_t>& from, unsigned shift,
                std::vector<std::uint16_t>& to) {
  std::array<std::size_t, 257> start{};
  for (const std::uint16_t v : from) {
    ++start[((v >> shift) & 0xFFU) + 1];
  }
  for (std::size_t b = 1; b < start.size(); ++b) {
    start[b] += start[b - 1];
  }
  to.resize(from.size());
  for (const std::uint16_t v : from) {
    to[start[(v >> shift) & 0xFFU]++] = v;
  }
}

void BuildHistogram(const std::uint16_t* pixels, std::size_t count, Histogram& hist) {
  // In ascending order, by a radix sort: the low bytes, then the high ones.
  std::vector<std::uint16_t> sorted(pixels, pixels + count);
  std::vector<std::uint16_t> byLowByte;
  SortByByte(sorted, 0, byLowByte);
  SortByByte(byLowByte, 8, sorted);
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j < sorted.size() && sorted[j] == sorted[i]) {
      ++j;
    }
    const Colour4 c = Unpack(sorted[i]);
    hist.packed.push_back(sorted[i]);
    hist.colours.push_back(c);
    hist.weights.push_back(static_cast<std::int64_t>(j - i));
    hist.weight.push_back(static_cast<Lane>(j - i));
    for (std::size_t k = 0; k < kChannels; ++k) {
      hist.channel[k].push_back(static_cast<Lane>(c[k]));
    }
    i = j;
  }
}

// Position of `colour` in the histogram, which holds it.
std::size_t HistogramIndex(const Histogram& hist, std::uint16_t colour) {
  const auto it = std::lower_bound(hist.packed.begin(), hist.packed.end(), colour);
  return static_cast<std::size_t>(it - hist.packed.begin());
}

// kReach[b] = b + 4 ceil(sqrt(b)) + 4, for every distance b.
constexpr std::array<int, kFarther + 1> MakeReach() {
  std::array<int, kFarther + 1> reach{};
  int root = 0;
  for (std::size_t b = 0; b < reach.size(); ++b) {
    const int distance = static_cast<int>(b);
    while (root * root < distance) {
      ++root;
    }
    reach[b] = distance + 4 * root + 4;
  }
  return reach;
}
constexpr std::array<int, kFarther + 1> kReach = MakeReach();

// Which entry serves each distinct colour, and how well: the nearest entry (the lowest index on a
// tie), its distance, the distance to the nearest other entry, and the weighted total. The
// distances of every colour to every entry are kept too, a row of them per entry, with the
// colour each row was measured from: a row is measured again only when its entry has moved.
struct Assignment {
  std::size_t colours = 0;  // the length of a row
  std::vector<Lane> best;
  std::vector<Lane> second;  // the entry at the second distance
  std::vector<Lane> bestDistance;
  std::vector<Lane> secondDistance;
  std::vector<Lane> reach;  // kReach of the best distance
  std::int64_t error = 0;
  std::vector<Lane> rows;
  std::vector<Colour4> rowColours;
  std::vector<Lane> scratch;  // one distance per colour
};

Lane* Row(Assignment& a, std::size_t e) { return a.rows.data() + e * a.colours; }

const Lane* Row(const Assignment& a, std::size_t e) { return a.rows.data() + e * a.colours; }

// Distances from every colour to `c`, into `d`.
void DistancesTo(const Histogram& hist, const Colour4& c, Lane* d) {
  const std::size_t n = hist.weight.size();
  const Lane* a = hist.channel[0].data();
  const Lane* r = hist.channel[1].data();
  const Lane* g = hist.channel[2].data();
  const Lane* b = hist.channel[3].data();
  const auto ca = static_cast<Lane>(c[0]);
  const auto cr = static_cast<Lane>(c[1]);
  const auto cg = static_cast<Lane>(c[2]);
  const auto cb = static_cast<Lane>(c[3]);
  for (std::size_t i = 0; i < n; ++i) {
    d[i] = Squared(static_cast<Lane>(a[i] - ca), static_cast<Lane>(r[i] - cr),
                   static_cast<Lane>(g[i] - cg), static_cast<Lane>(b[i] - cb));
  }
}

void Distances(const Histogram& hist, const Colour4& c, std::vector<Lane>& out) {
  out.resize(hist.weight.size());
  DistancesTo(hist, c, out.data());
}

// The weighted sum of `n` distances.
int WeightedSum(const Lane* weight, const Lane* distance, std::size_t n) {
  int sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += weight[i] * distance[i];
  }
  return sum;
}

// The error and the reach of every colour, once its best distance is known.
void SumError(const Histogram& hist, Assignment& a) {
  const std::size_t n = hist.weight.size();
  a.error = WeightedSum(hist.weight.data(), a.bestDistance.data(), n);
  a.reach.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    a.reach[i] = static_cast<Lane>(kReach[static_cast<std::size_t>(a.bestDistance[i])]);
  }
}

// Takes entry `index`, at distances `d` from the colours, into the assignment of the entries
// before it.
void AssignNext(const Lane* d, Lane index, Assignment& a) {
  const std::size_t n = a.colours;
  Lane* best = a.best.data();
  Lane* second = a.second.data();
  Lane* bestDistance = a.bestDistance.data();
  Lane* secondDistance = a.secondDistance.data();
  // Every value is loaded before it is chosen from, so that the loop has no branch and
  // vectorises.
  for (std::size_t i = 0; i < n; ++i) {
    const Lane di = d[i];
    const Lane b = best[i];
    const Lane s = second[i];
    const Lane bd = bestDistance[i];
    const Lane sd = secondDistance[i];
    const bool nearer = di < bd;
    const bool nearerSecond = di < sd;
    secondDistance[i] = nearer ? bd : (nearerSecond ? di : sd);
    second[i] = nearer ? b : (nearerSecond ? index : s);
    bestDistance[i] = nearer ? di : bd;
    best[i] = nearer ? index : b;
  }
}

// Measures again the rows of the entries that have moved since theirs was measured.
void MeasureRows(const Histogram& hist, const std::vector<Colour4>& entries, Assignment& a) {
  if (a.colours != hist.weight.size() || a.rowColours.size() != entries.size()) {
    a.colours = hist.weight.size();
    a.rows.assign(entries.size() * a.colours, 0);
    a.rowColours.assign(entries.size(), Colour4{-1, -1, -1, -1});  // no colour: measure all
  }
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (!Same(a.rowColours[e], entries[e])) {
      DistancesTo(hist, entries[e], Row(a, e));
      a.rowColours[e] = entries[e];
    }
  }
}

void Assign(const Histogram& hist, const std::vector<Colour4>& entries, Assignment& a) {
  MeasureRows(hist, entries, a);
  const std::size_t n = a.colours;
  a.best.assign(n, 0);
  a.second.assign(n, 0);
  a.bestDistance.assign(n, kFarther);
  a.secondDistance.assign(n, kFarther);
  for (std::size_t j = 0; j < entries.size(); ++j) {
    AssignNext(Row(a, j), static_cast<Lane>(j), a);
  }
  SumError(hist, a);
}

// Moves entry `j` to `colour` and brings the assignment up to date: only the colours that `j`
// served, or was second for, need all entries again; the others compare with its new place.
// Gives what Assign would, ties included.
void MoveEntry(const Histogram& hist, std::size_t j, const Colour4& colour,
               std::vector<Colour4>& entries, Assignment& a) {
  entries[j] = colour;
  Lane* moved = Row(a, j);
  DistancesTo(hist, colour, moved);
  a.rowColours[j] = colour;
  const auto index = static_cast<Lane>(j);
  for (std::size_t i = 0; i < hist.weight.size(); ++i) {
    if (a.best[i] == index || a.second[i] == index) {
      int bestDistance = kFarther;
      int secondDistance = kFarther;
      auto best = static_cast<std::size_t>(a.best[i]);
      auto second = static_cast<std::size_t>(a.second[i]);
      for (std::size_t e = 0; e < entries.size(); ++e) {
        const int d = Row(a, e)[i];
        if (d < bestDistance) {
          secondDistance = bestDistance;
          second = best;
          bestDistance = d;
          best = e;
        } else if (d < secondDistance) {
          secondDistance = d;
          second = e;
        }
      }
      a.bestDistance[i] = static_cast<Lane>(bestDistance);
      a.secondDistance[i] = static_cast<Lane>(secondDistance);
      a.best[i] = static_cast<Lane>(best);
      a.second[i] = static_cast<Lane>(second);
      continue;
    }
    const Lane d = moved[i];
    if (d < a.bestDistance[i] || (d == a.bestDistance[i] && index < a.best[i])) {
      a.secondDistance[i] = a.bestDistance[i];
      a.second[i] = a.best[i];
      a.bestDistance[i] = d;
      a.best[i] = index;
    } else if (d < a.secondDistance[i]) {
      a.secondDistance[i] = d;
      a.second[i] = index;
    }
  }
  SumError(hist, a);
}

bool SameAsAnother(const std::vector<Colour4>& entries, std::size_t j, const Colour4& c) {
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (k != j && Same(entries[k], c)) {
      return true;
    }
  }
  return false;
}

// The distinct colour (not already an entry) whose weighted distance to its entry is largest;
// false when every colour is an entry.
bool WorstServed(const Histogram& hist, const Assignment& a, std::size_t& worst) {
  std::int64_t worstCost = 0;
  bool found = false;
  for (std::size_t i = 0; i < hist.colours.size(); ++i) {
    const std::int64_t cost = hist.weights[i] * a.bestDistance[i];
    if (cost > worstCost) {
      worstCost = cost;
      worst = i;
      found = true;
    }
  }
  return found;
}

// Per entry, the weight and the weighted channel sums of the colours it serves.
struct ClusterSums {
  std::vector<std::array<std::int64_t, kChannels>> sums;
  std::vector<std::int64_t> totals;
};

void SumClusters(const Histogram& hist, const Assignment& a, std::size_t entries, ClusterSums& c) {
  c.sums.assign(entries, std::array<std::int64_t, kChannels>{});
  c.totals.assign(entries, 0);
  for (std::size_t i = 0; i < hist.colours.size(); ++i) {
    const auto j = static_cast<std::size_t>(a.best[i]);
    c.totals[j] += hist.weights[i];
    for (std::size_t k = 0; k < kChannels; ++k) {
      c.sums[j][k] += hist.weights[i] * hist.colours[i][k];
    }
  }
}

// Where Lloyd puts entry `j`: the rounded weighted mean of its colours, or for an entry that
// serves none, the worst-served colour.
Colour4 LloydTarget(const Histogram& hist, const Assignment& a, const ClusterSums& c, std::size_t j,
                    const Colour4& entry) {
  Colour4 target = entry;
  const std::int64_t total = c.totals[j];
  if (total > 0) {
    for (std::size_t k = 0; k < kChannels; ++k) {
      target[k] = static_cast<int>((2 * c.sums[j][k] + total) / (2 * total));
    }
    return target;
  }
  std::size_t worst = 0;
  if (WorstServed(hist, a, worst)) {
    target = hist.colours[worst];
  }
  return target;
}

// Lloyd iterations: each movable entry (from `pinned` on) becomes the rounded weighted mean of
// the colours it serves, which per channel is the best grid value for them; an entry that serves
// none moves onto the worst-served colour. Never raises the error.
void Lloyd(const Histogram& hist, std::size_t pinned, std::vector<Colour4>& entries,
           Assignment& a) {
  ClusterSums c;
  for (int step = 0; step < kMaxLloydSteps; ++step) {
    SumClusters(hist, a, entries.size(), c);
    bool changed = false;
    for (std::size_t j = pinned; j < entries.size(); ++j) {
      const Colour4 target = LloydTarget(hist, a, c, j, entries[j]);
      if (Same(target, entries[j]) || SameAsAnother(entries, j, target)) {
        continue;
      }
      entries[j] = target;
      changed = true;
      if (c.totals[j] == 0) {
        Assign(hist, entries, a);  // the next empty entry must see this one
      }
    }
    if (!changed) {
      return;
    }
    Assign(hist, entries, a);
  }
}

// The colours a small step of one entry can affect, copied together so that every trial step
// runs over them alone: those it serves, and those near enough to it to be won over; then
// colours of weight 0 (whose cap is 0) up to a multiple of kLaneBlock. Each array has room for
// every colour of the tile and a block more, so that it is made once for a whole local search.
struct Neighbourhood {
  std::size_t size = 0;  // the colours in it, with the padding
  Channels channel;
  std::vector<Lane> weight;
  std::vector<Lane> cap;  // the distance kept when the entry moves away
  int nowSum = 0;         // the weighted sum of the distances now
  // For every colour of the tile, while gathering: whether it belongs (1) or not (0), and its cap;
  // then the positions of those that belong.
  std::vector<Lane> belongs;
  std::vector<Lane> caps;
  std::vector<std::size_t> members;
  // The distance of each colour to every step of the entry, in halves: with D the colour less the
  // entry and o the step's offset in a channel, row oa + 1 + 3 (or + 1) holds (D - o)^2 summed
  // over alpha and red, row 9 + og + 1 + 3 (ob + 1) the same over green and blue. Each row has
  // the room of a channel.
  std::vector<Lane> halves;
};

constexpr std::size_t kHalfRows = 9;

void MakeNeighbourhood(std::size_t colours, Neighbourhood& nb) {
  const std::size_t room = colours + kLaneBlock;
  for (std::size_t k = 0; k < kChannels; ++k) {
    nb.channel[k].assign(room, 0);
  }
  nb.weight.assign(room, 0);
  nb.cap.assign(room, 0);
  nb.belongs.assign(colours, 0);
  nb.caps.assign(colours, 0);
  nb.members.assign(colours, 0);
  nb.halves.assign(2 * kHalfRows * room, 0);
}

// Row `row` of the neighbourhood's halves.
Lane* HalfRow(Neighbourhood& nb, std::size_t row) {
  return nb.halves.data() + row * nb.weight.size();
}

// Gathers the neighbourhood of entry `j` for steps of squared length at most 4: a colour it does
// not serve can only come to it when sqrt(d) - 2 < sqrt(best), that is d < best + 4 sqrt(best) + 4,
// its reach. Which colours belong, their caps and the sum now are found for all colours at once
// (a loop that vectorises); then the positions of those that belong are listed without a branch
// to mispredict, and only they are copied.
void GatherNeighbourhood(const Histogram& hist, const Assignment& a, std::size_t j,
                         Neighbourhood& nb) {
  const std::size_t n = hist.weight.size();
  const Lane* d = Row(a, j);
  const Lane* best = a.best.data();
  const Lane* bestDistance = a.bestDistance.data();
  const Lane* secondDistance = a.secondDistance.data();
  const Lane* reach = a.reach.data();
  const Lane* weight = hist.weight.data();
  Lane* belongs = nb.belongs.data();
  Lane* caps = nb.caps.data();
  const auto index = static_cast<Lane>(j);
  // Three loops of few arrays each, without a branch, so that each vectorises.
  for (std::size_t i = 0; i < n; ++i) {
    belongs[i] =
        static_cast<Lane>(static_cast<int>(best[i] == index) | static_cast<int>(d[i] < reach[i]));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto served = static_cast<Lane>(best[i] == index);
    caps[i] = static_cast<Lane>(bestDistance[i] + served * (secondDistance[i] - bestDistance[i]));
  }
  int nowSum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    nowSum += static_cast<Lane>(belongs[i] * weight[i]) * bestDistance[i];
  }
  nb.nowSum = nowSum;
  std::size_t size = 0;
  for (std::size_t i = 0; i < n; ++i) {
    nb.members[size] = i;
    size += static_cast<std::size_t>(belongs[i]);
  }
  for (std::size_t m = 0; m < size; ++m) {
    const std::size_t i = nb.members[m];
    for (std::size_t k = 0; k < kChannels; ++k) {
      nb.channel[k][m] = hist.channel[k][i];
    }
    nb.weight[m] = weight[i];
    nb.cap[m] = caps[i];
  }
  nb.size = (size + kLaneBlock - 1) / kLaneBlock * kLaneBlock;
  for (std::size_t m = size; m < nb.size; ++m) {
    for (std::size_t k = 0; k < kChannels; ++k) {
      nb.channel[k][m] = 0;
    }
    nb.weight[m] = 0;
    nb.cap[m] = 0;
  }
}

// Fills the rows first + o + 3 p of the halves, for the o and p (0..2, the offsets -1, 0, +1)
// that `wanted` marks, with (x - e + 1 - o)^2 + (y - f + 1 - p)^2 for each colour, x and y its
// values in channels k and k + 1 and e and f the entry's.
void FillHalves(std::size_t k, const Colour4& entry, const std::array<bool, kHalfRows>& wanted,
                std::size_t first, Neighbourhood& nb) {
  const Lane* x = nb.channel[k].data();
  const Lane* y = nb.channel[k + 1].data();
  for (std::size_t o = 0; o < 3; ++o) {
    for (std::size_t p = 0; p < 3; ++p) {
      if (!wanted[o + 3 * p]) {
        continue;
      }
      Lane* out = HalfRow(nb, first + o + 3 * p);
      const auto ex = static_cast<Lane>(entry[k] - 1 + static_cast<int>(o));
      const auto fy = static_cast<Lane>(entry[k + 1] - 1 + static_cast<int>(p));
      for (std::size_t i = 0; i < nb.size; ++i) {
        const auto dx = static_cast<Lane>(x[i] - ex);
        const auto dy = static_cast<Lane>(y[i] - fy);
        out[i] = static_cast<Lane>(dx * dx + dy * dy);
      }
    }
  }
}

// The weighted sum over the neighbourhood of each colour's distance to one step of its entry,
// given in its halves `low` (alpha and red) and `high` (green and blue), capped at the colour's
// cap.
int CappedSum(const Neighbourhood& nb, const Lane* low, const Lane* high) {
  const Lane* cap = nb.cap.data();
  const Lane* weight = nb.weight.data();
  int sum = 0;
  for (std::size_t i = 0; i < nb.size; ++i) {
    sum += weight[i] * std::min(cap[i], static_cast<Lane>(low[i] + high[i]));
  }
  return sum;
}

// The trial steps are numbered 0..80, each of the four base-3 digits (alpha's the lowest) an
// offset of -1, 0 or +1 for one channel; 40 is no step at all. Step oa + 3 or + 9 og + 27 ob has
// the offsets oa - 1, or - 1, og - 1 and ob - 1.
constexpr std::size_t kNoStep = 40;

// The best of the 80 steps of entry `j` whose neighbourhood is `nb`, into `best`: the one that
// lowers the error most, the earliest on a tie, never off the grid, in a channel in which all
// colours agree or onto another entry; false when none lowers the error. (Whether a step lands
// on another entry is asked only of a step that would be the best so far: it rarely does, and a
// step that does is passed over all the same.)
bool BestStep(Neighbourhood& nb, const std::vector<Colour4>& entries, std::size_t j,
              const std::array<bool, kChannels>& varies, Colour4& best) {
  const Colour4& entry = entries[j];
  // allowed[k][o]: whether offset o - 1 may be taken in channel k.
  std::array<std::array<bool, 3>, kChannels> allowed{};
  for (std::size_t k = 0; k < kChannels; ++k) {
    allowed[k] = {varies[k] && entry[k] > 0, true, varies[k] && entry[k] < kChannelMax};
  }
  std::array<bool, kHalfRows> wantedLow{};
  std::array<bool, kHalfRows> wantedHigh{};
  for (std::size_t o = 0; o < 3; ++o) {
    for (std::size_t p = 0; p < 3; ++p) {
      wantedLow[o + 3 * p] = allowed[0][o] && allowed[1][p];
      wantedHigh[o + 3 * p] = allowed[2][o] && allowed[3][p];
    }
  }
  FillHalves(0, entry, wantedLow, 0, nb);
  FillHalves(2, entry, wantedHigh, kHalfRows, nb);
  // The rows of each half that are wanted, in ascending order.
  std::array<std::size_t, kHalfRows> lows{};
  std::array<std::size_t, kHalfRows> highs{};
  std::size_t lowCount = 0;
  std::size_t highCount = 0;
  for (std::size_t row = 0; row < kHalfRows; ++row) {
    lows[lowCount] = row;
    lowCount += static_cast<std::size_t>(wantedLow[row]);
    highs[highCount] = row;
    highCount += static_cast<std::size_t>(wantedHigh[row]);
  }
  int bestDelta = 0;
  // In the order of the step numbers: green and blue are the high digits.
  for (std::size_t h = 0; h < highCount; ++h) {
    const std::size_t high = highs[h];
    const Lane* highRow = HalfRow(nb, kHalfRows + high);
    for (std::size_t l = 0; l < lowCount; ++l) {
      const std::size_t low = lows[l];
      if (low + kHalfRows * high == kNoStep) {
        continue;
      }
      const int delta = CappedSum(nb, HalfRow(nb, low), highRow) - nb.nowSum;
      if (delta >= bestDelta) {
        continue;
      }
      const Colour4 candidate = {
          entry[0] + static_cast<int>(low % 3) - 1, entry[1] + static_cast<int>(low / 3) - 1,
          entry[2] + static_cast<int>(high % 3) - 1, entry[3] + static_cast<int>(high / 3) - 1};
      if (!SameAsAnother(entries, j, candidate)) {
        bestDelta = delta;
        best = candidate;
      }
    }
  }
  return bestDelta < 0;
}

// Every step of -1, 0 or +1 per channel of one entry, keeping the best one that lowers the error,
// entry after entry (from `pinned` on, round and round) until each has been tried since the last
// change and found nothing. Channels in which all colours agree are left alone: Lloyd has put
// every entry on their value already. True when anything changed.
bool LocalSearch(const Histogram& hist, std::size_t pinned, std::vector<Colour4>& entries,
                 Assignment& a) {
  std::array<bool, kChannels> varies{};
  for (std::size_t k = 0; k < kChannels; ++k) {
    const auto [low, high] = std::minmax_element(hist.channel[k].begin(), hist.channel[k].end());
    varies[k] = *low != *high;
  }
  Neighbourhood nb;
  MakeNeighbourhood(hist.colours.size(), nb);
  bool improvedAny = false;
  const std::size_t movable = entries.size() - pinned;
  std::size_t unchanged = 0;  // entries tried in a row that found nothing
  for (std::size_t j = pinned; unchanged < movable; j = j + 1 < entries.size() ? j + 1 : pinned) {
    GatherNeighbourhood(hist, a, j, nb);
    Colour4 best = entries[j];
    if (BestStep(nb, entries, j, varies, best)) {
      MoveEntry(hist, j, best, entries, a);
      improvedAny = true;
      unchanged = 0;
    } else {
      ++unchanged;
    }
  }
  return improvedAny;
}

// The colours worst served, worst first (the lowest index on a tie), as many as relocation
// tries and only while their distance is not 0: those whose colour is not an entry already.
std::vector<std::size_t> RelocationColours(const Histogram& hist, const Assignment& a) {
  const std::size_t n = hist.colours.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    order[i] = i;
  }
  const std::size_t m = std::min(kRelocationCandidates, n);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(m), order.end(),
                    [&](std::size_t x, std::size_t y) {
                      const int cx = hist.weight[x] * a.bestDistance[x];
                      const int cy = hist.weight[y] * a.bestDistance[y];
                      return cx != cy ? cx > cy : x < y;
                    });
  std::size_t tried = 0;
  while (tried < m && a.bestDistance[order[tried]] != 0) {
    ++tried;
  }
  order.resize(tried);
  return order;
}

// The exact error of every movable entry moved onto each colour of `to`, as errors[j * |to| + c].
// With entry j on colour c, a colour keeps the lesser of its distance to c and its cap: its
// second distance when j serves it, its best one otherwise. So the error is the sum over all
// colours of w min(best, d) (d the distance to c), the same for every entry, plus the sum over
// the colours j serves of w (min(second, d) - min(best, d)): one pass over the colours for each
// colour of `to` serves every entry at once.
void RelocationErrors(const Histogram& hist, Assignment& a, std::size_t entries,
                      const std::vector<std::size_t>& to, std::vector<std::int64_t>& errors) {
  const std::size_t n = hist.colours.size();
  const std::size_t m = to.size();
  errors.assign(entries * m, 0);
  std::vector<int> gain(n);
  for (std::size_t c = 0; c < m; ++c) {
    Distances(hist, hist.colours[to[c]], a.scratch);
    int base = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Lane d = a.scratch[i];
      const Lane kept = std::min(a.bestDistance[i], d);
      base += hist.weight[i] * kept;
      gain[i] = hist.weight[i] * (std::min(a.secondDistance[i], d) - kept);
    }
    for (std::size_t j = 0; j < entries; ++j) {
      errors[j * m + c] = base;
    }
    for (std::size_t i = 0; i < n; ++i) {
      errors[static_cast<std::size_t>(a.best[i]) * m + c] += gain[i];
    }
  }
}

// Moves one entry onto one of the worst-served colours when that lowers the error: the best such
// pair over all movable entries (the earliest entry, then the worst colour, on a tie). True when
// it moved one.
bool Relocate(const Histogram& hist, std::size_t pinned, std::vector<Colour4>& entries,
              Assignment& a) {
  const std::vector<std::size_t> to = RelocationColours(hist, a);
  const std::size_t m = to.size();
  std::vector<std::int64_t> errors;
  RelocationErrors(hist, a, entries.size(), to, errors);
  std::int64_t bestError = a.error;
  std::size_t bestEntry = 0;
  std::size_t bestColour = 0;
  for (std::size_t j = pinned; j < entries.size(); ++j) {
    for (std::size_t c = 0; c < m; ++c) {
      const std::int64_t error = errors[j * m + c];
      if (error < bestError) {
        bestError = error;
        bestEntry = j;
        bestColour = to[c];
      }
    }
  }
  if (bestError >= a.error) {
    return false;
  }
  MoveEntry(hist, bestEntry, hist.colours[bestColour], entries, a);
  return true;
}

// Lloyd, local search and relocation in turn until none of them improves.
std::int64_t Refine(const Histogram& hist, std::size_t pinned, std::vector<Colour4>& entries) {
  Assignment a;
  Assign(hist, entries, a);
  for (int round = 0; round < kMaxRounds; ++round) {
    Lloyd(hist, pinned, entries, a);
    LocalSearch(hist, pinned, entries, a);
    if (!Relocate(hist, pinned, entries, a)) {
      break;
    }
  }
  return a.error;
}

// Lowers each of `nearest` to the distance `d` beside it where that is nearer.
void KeepNearer(const std::vector<Lane>& d, std::vector<Lane>& nearest) {
  for (std::size_t i = 0; i < nearest.size(); ++i) {
    nearest[i] = std::min(nearest[i], d[i]);
  }
}

// Adds the farthest colours (weighted squared distance to the nearest entry, the earliest on a
// tie) until there are `size` entries or every colour is one.
void FillFarthest(const Histogram& hist, std::size_t size, std::vector<Colour4>& entries) {
  const std::size_t n = hist.colours.size();
  std::vector<Lane> nearest(n, kFarther);
  std::vector<Lane> d;
  for (const Colour4& e : entries) {
    Distances(hist, e, d);
    KeepNearer(d, nearest);
  }
  while (entries.size() < size) {
    std::int64_t farthest = 0;
    std::size_t pick = 0;
    bool found = false;
    for (std::size_t i = 0; i < hist.colours.size(); ++i) {
      const std::int64_t cost =
          hist.weights[i] * (nearest[i] == kFarther ? 1 : static_cast<std::int64_t>(nearest[i]));
      if (nearest[i] > 0 && cost > farthest) {
        farthest = cost;
        pick = i;
        found = true;
      }
    }
    if (!found) {
      return;
    }
    entries.push_back(hist.colours[pick]);
    Distances(hist, hist.colours[pick], d);
    KeepNearer(d, nearest);
  }
}

// A start of our own: the most frequent colour, then farthest-point seeding.
void SeedFarthest(const Histogram& hist, std::size_t size, std::vector<Colour4>& entries) {
  if (entries.empty()) {
    std::size_t top = 0;
    for (std::size_t i = 1; i < hist.colours.size(); ++i) {
      if (hist.weights[i] > hist.weights[top]) {
        top = i;
      }
    }
    entries.push_back(hist.colours[top]);
  }
  FillFarthest(hist, size, entries);
}

// Sum of squared deviations from the weighted mean over all channels of the colours `members`.
struct BoxStats {
  std::int64_t weight = 0;
  std::array<std::int64_t, kChannels> sum{};
  std::array<std::int64_t, kChannels> squares{};
};

void AddToStats(const Histogram& hist, std::size_t i, BoxStats& s) {
  s.weight += hist.weights[i];
  for (std::size_t k = 0; k < kChannels; ++k) {
    const std::int64_t v = hist.colours[i][k];
    s.sum[k] += hist.weights[i] * v;
    s.squares[k] += hist.weights[i] * v * v;
  }
}

double BoxError(const BoxStats& s) {
  if (s.weight == 0) {
    return 0.0;
  }
  double e = 0.0;
  for (std::size_t k = 0; k < kChannels; ++k) {
    const auto sum = static_cast<double>(s.sum[k]);
    e += static_cast<double>(s.squares[k]) - sum * sum / static_cast<double>(s.weight);
  }
  return e;
}

// A box of the median cut: its colours and their statistics.
struct Box {
  std::vector<std::size_t> members;
  BoxStats stats;
};

// The box with the largest squared error among those of two or more colours; boxes.size() when
// there is none.
std::size_t WidestBox(const std::vector<Box>& boxes) {
  std::size_t widest = boxes.size();
  double widestError = 0.0;
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    const double e = BoxError(boxes[b].stats);
    if (boxes[b].members.size() > 1 && e > widestError) {
      widestError = e;
      widest = b;
    }
  }
  return widest;
}

void AddStats(const BoxStats& from, BoxStats& to) {
  to.weight += from.weight;
  for (std::size_t c = 0; c < kChannels; ++c) {
    to.sum[c] += from.sum[c];
    to.squares[c] += from.squares[c];
  }
}

BoxStats LessStats(const BoxStats& total, const BoxStats& part) {
  BoxStats rest = total;
  rest.weight -= part.weight;
  for (std::size_t c = 0; c < kChannels; ++c) {
    rest.sum[c] -= part.sum[c];
    rest.squares[c] -= part.squares[c];
  }
  return rest;
}

// Where to cut a box along one channel: the colours below `value` go to the lower half, `count`
// of them, with the statistics `lower`; the two halves' errors add up to `error`.
struct Cut {
  double error = 0.0;
  int value = 0;
  std::size_t count = 0;
  BoxStats lower;
};

// Along channel `k`, the cut (between two different values) where the two halves' errors add up
// to the least, the lowest such value on a tie; false when the channel is the same throughout.
// The statistics of each value are added up first, so that each cut is one step further.
bool BestCut(const Histogram& hist, std::size_t k, const Box& box, Cut& best) {
  std::array<BoxStats, kChannelMax + 1> byValue{};
  std::array<std::size_t, kChannelMax + 1> count{};
  for (const std::size_t i : box.members) {
    const auto v = static_cast<std::size_t>(hist.colours[i][k]);
    AddToStats(hist, i, byValue[v]);
    ++count[v];
  }
  bool found = false;
  bool below = false;  // whether a value below v is in the box
  Cut cut;
  for (std::size_t v = 0; v < byValue.size(); ++v) {
    if (count[v] == 0) {
      continue;
    }
    if (below) {
      cut.error = BoxError(cut.lower) + BoxError(LessStats(box.stats, cut.lower));
      cut.value = static_cast<int>(v);
      if (!found || cut.error < best.error) {
        best = cut;
        found = true;
      }
    }
    AddStats(byValue[v], cut.lower);
    cut.count += count[v];
    below = true;
  }
  return found;
}

// Splits `box` at `cut` along channel `k`: the colours below the cut stay, the others go to
// `upper`.
void SplitBox(const Histogram& hist, std::size_t k, const Cut& cut, Box& box, Box& upper) {
  std::vector<std::size_t> lower;
  lower.reserve(cut.count);
  upper.members.reserve(box.members.size() - cut.count);
  for (const std::size_t i : box.members) {
    (hist.colours[i][k] < cut.value ? lower : upper.members).push_back(i);
  }
  upper.stats = LessStats(box.stats, cut.lower);
  box.members.swap(lower);
  box.stats = cut.lower;
}

// Another start of our own: a median cut that splits the box with the largest squared error
// where, along the best of the four channels, the two halves' errors add up to the least. The
// colour `skip` (the pinned one, or none when past the end) is left out.
void SeedMedianCut(const Histogram& hist, std::size_t size, std::size_t skip,
                   std::vector<Colour4>& entries) {
  std::vector<Box> boxes(1);
  for (std::size_t i = 0; i < hist.colours.size(); ++i) {
    if (i != skip) {
      boxes[0].members.push_back(i);
      AddToStats(hist, i, boxes[0].stats);
    }
  }
  const std::size_t wanted = size - entries.size();
  boxes.reserve(wanted);
  while (boxes.size() < wanted) {
    const std::size_t widest = WidestBox(boxes);
    if (widest == boxes.size()) {
      break;
    }
    Cut best;
    std::size_t bestChannel = kChannels;
    for (std::size_t k = 0; k < kChannels; ++k) {
      Cut cut;
      if (BestCut(hist, k, boxes[widest], cut) &&
          (bestChannel == kChannels || cut.error < best.error)) {
        best = cut;
        bestChannel = k;
      }
    }
    if (bestChannel == kChannels) {
      break;
    }
    Box upper;
    SplitBox(hist, bestChannel, best, boxes[widest], upper);
    boxes.push_back(std::move(upper));
  }
  for (const Box& box : boxes) {
    const BoxStats& s = box.stats;
    if (s.weight == 0) {
      continue;
    }
    Colour4 mean{};
    for (std::size_t k = 0; k < kChannels; ++k) {
      mean[k] = static_cast<int>((2 * s.sum[k] + s.weight) / (2 * s.weight));
    }
    if (!SameAsAnother(entries, entries.size(), mean)) {
      entries.push_back(mean);
    }
  }
  FillFarthest(hist, size, entries);
}

// libimagequant's palette for the tile, each entry rounded to 4 bits per channel. When `remapped`
// is given, the pixels remapped by libimagequant go there. False when libimagequant fails.
bool LiqPalette(const std::uint16_t* pixels, std::size_t width, std::size_t height,
                std::vector<Colour4>& palette, std::vector<std::uint8_t>* remapped) {
  const std::size_t count = width * height;
  std::vector<std::uint8_t> rgba(count * 4);
  for (std::size_t p = 0; p < count; ++p) {
    const Colour4 c = Unpack(pixels[p]);
    rgba[4 * p + 0] = static_cast<std::uint8_t>(c[1] * 17);
    rgba[4 * p + 1] = static_cast<std::uint8_t>(c[2] * 17);
    rgba[4 * p + 2] = static_cast<std::uint8_t>(c[3] * 17);
    rgba[4 * p + 3] = static_cast<std::uint8_t>(c[0] * 17);
  }
  // Everything that can throw is allocated before libimagequant's objects,
  // which a throw would leak.
  if (remapped != nullptr) {
    remapped->assign(count, 0);
  }
  palette.clear();
  palette.reserve(kTilePaletteColours);
  liq_attr* attr = liq_attr_create();
  if (attr == nullptr) {
    throw std::bad_alloc();
  }
  bool outOfMemory = false;
  bool ok = liq_set_max_colors(attr, static_cast<int>(kTilePaletteColours)) == LIQ_OK &&
            liq_set_min_posterization(attr, 4) == LIQ_OK && liq_set_speed(attr, 4) == LIQ_OK &&
            liq_set_quality(attr, 0, 100) == LIQ_OK;
  liq_image* image = nullptr;
  if (ok) {
    image = liq_image_create_rgba(attr, rgba.data(), static_cast<int>(width),
                                  static_cast<int>(height), 0.0);
    ok = image != nullptr;
    outOfMemory = !ok;
  }
  liq_result* result = nullptr;
  if (ok) {
    const liq_error quantized = liq_image_quantize(image, attr, &result);
    outOfMemory = quantized == LIQ_OUT_OF_MEMORY;
    ok = quantized == LIQ_OK && result != nullptr;
  }
  if (ok) {
    ok = liq_set_dithering_level(result, 0.0F) == LIQ_OK;
  }
  if (ok && remapped != nullptr) {
    ok = liq_write_remapped_image(result, image, remapped->data(), remapped->size()) == LIQ_OK;
  }
  if (ok) {
    const liq_palette* liqPalette = liq_get_palette(result);
    ok = liqPalette != nullptr && liqPalette->count <= kTilePaletteColours;
    if (ok) {
      for (unsigned int j = 0; j < liqPalette->count; ++j) {
        const liq_color& e = liqPalette->entries[j];
        palette.push_back({(e.a + 8) / 17, (e.r + 8) / 17, (e.g + 8) / 17, (e.b + 8) / 17});
      }
    }
  }
  if (result != nullptr) {
    liq_result_destroy(result);
  }
  if (image != nullptr) {
    liq_image_destroy(image);
  }
  liq_attr_destroy(attr);
  if (outOfMemory) {
    throw std::bad_alloc();
  }
  return ok;
}

// libimagequant's entries as a start: transparent ones and repeats dropped, 0x0000 first when it
// is pinned, and topped up by farthest-point seeding when fewer than `size` remain.
void SeedFromLiq(const Histogram& hist, const std::vector<Colour4>& liq, std::size_t size,
                 std::vector<Colour4>& entries) {
  for (const Colour4& c : liq) {
    if (entries.size() < size && Pack(c) != kTransparent &&
        !SameAsAnother(entries, entries.size(), c)) {
      entries.push_back(c);
    }
  }
  FillFarthest(hist, size, entries);
}

// Pixels to their nearest entry (the lowest index on a tie), through the histogram.
void MapNearest(const std::uint16_t* pixels, std::size_t count, const Histogram& hist,
                const std::vector<Colour4>& entries, std::vector<std::uint8_t>& indices) {
  Assignment a;
  Assign(hist, entries, a);
  indices.resize(count);
  for (std::size_t p = 0; p < count; ++p) {
    indices[p] = static_cast<std::uint8_t>(a.best[HistogramIndex(hist, pixels[p])]);
  }
}

// Error diffusion works in sixteenths of a 4-bit step.
constexpr int kScale = 16;

// The entry from `pinned` on nearest to `wanted`, a colour in sixteenths (the lowest index on a
// tie).
std::size_t NearestScaled(const Colour4& wanted, std::size_t pinned,
                          const std::vector<Colour4>& entries) {
  std::size_t pick = pinned;
  int bestDistance = std::numeric_limits<int>::max();
  for (std::size_t j = pinned; j < entries.size(); ++j) {
    int d = 0;
    for (std::size_t k = 0; k < kChannels; ++k) {
      const int diff = wanted[k] - entries[j][k] * kScale;
      d += diff * diff;
    }
    if (d < bestDistance) {
      bestDistance = d;
      pick = j;
    }
  }
  return pick;
}

// A colour in sixteenths of a 4-bit step.
Colour4 Scaled(const Colour4& c) {
  return {c[0] * kScale, c[1] * kScale, c[2] * kScale, c[3] * kScale};
}

// Floyd-Steinberg error diffusion in serpentine order, in sixteenths of a 4-bit step. Transparent
// pixels take the pinned 0x0000 entry and neither take nor pass on error; the others choose
// among the remaining entries.
void MapDithered(const std::uint16_t* pixels, std::size_t width, std::size_t height,
                 std::size_t pinned, const std::vector<Colour4>& entries,
                 std::vector<std::uint8_t>& indices) {
  indices.assign(width * height, 0);
  std::vector<Colour4> current(width + 2, Colour4{});
  std::vector<Colour4> next(width + 2, Colour4{});
  for (std::size_t y = 0; y < height; ++y) {
    const bool leftToRight = y % 2 == 0;
    std::fill(next.begin(), next.end(), Colour4{});
    for (std::size_t step = 0; step < width; ++step) {
      const std::size_t x = leftToRight ? step : width - 1 - step;
      const std::size_t p = y * width + x;
      if (pinned > 0 && pixels[p] == kTransparent) {
        indices[p] = 0;
        continue;
      }
      const Colour4 source = Unpack(pixels[p]);
      Colour4 wanted{};
      for (std::size_t k = 0; k < kChannels; ++k) {
        wanted[k] = std::clamp(source[k] * kScale + current[x + 1][k], 0, kChannelMax * kScale);
      }
      const std::size_t pick = NearestScaled(wanted, pinned, entries);
      indices[p] = static_cast<std::uint8_t>(pick);
      // Neighbours ahead in this row's direction (at x +- 1, offset by one in the padded rows).
      const std::size_t ahead = leftToRight ? x + 2 : x;
      const std::size_t behind = leftToRight ? x : x + 2;
      for (std::size_t k = 0; k < kChannels; ++k) {
        const int error = wanted[k] - entries[pick][k] * kScale;
        current[ahead][k] += error * 7 / 16;
        next[behind][k] += error * 3 / 16;
        next[x + 1][k] += error * 5 / 16;
        next[ahead][k] += error / 16;
      }
    }
    std::swap(current, next);
  }
}

bool ValidSize(std::size_t width, std::size_t height) {
  return width >= 1 && height >= 1 && width <= kTileMaxSide && height <= kTileMaxSide;
}

bool Quantize(const std::uint16_t* colours, std::size_t width, std::size_t height, bool dither,
              QuantizedTile& out) {
  const std::size_t count = width * height;
  Histogram hist;
  BuildHistogram(colours, count, hist);
  out.palette.fill(0);
  if (hist.colours.size() <= kTilePaletteColours) {
    const std::size_t used = ExactPalette(colours, count, out.palette);
    out.indices.resize(count);
    ExactIndices(colours, count, out.palette, used, out.indices.data());
    return true;
  }

  // The histogram is sorted, so a transparent pixel makes 0x0000 its first colour.
  const std::size_t pinned = hist.packed[0] == kTransparent ? 1 : 0;
  const std::size_t skip = pinned > 0 ? 0 : hist.colours.size();
  std::vector<Colour4> start;
  if (pinned > 0) {
    start.push_back(Unpack(kTransparent));
  }

  std::vector<Colour4> liq;
  if (!LiqPalette(colours, width, height, liq, nullptr)) {
    return false;
  }
  std::vector<std::vector<Colour4>> candidates(3, start);
  SeedFromLiq(hist, liq, kTilePaletteColours, candidates[0]);
  SeedMedianCut(hist, kTilePaletteColours, skip, candidates[1]);
  SeedFarthest(hist, kTilePaletteColours, candidates[2]);

  std::size_t winner = 0;
  std::int64_t winnerError = std::numeric_limits<std::int64_t>::max();
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const std::int64_t error = Refine(hist, pinned, candidates[c]);
    if (error < winnerError) {
      winnerError = error;
      winner = c;
    }
  }
  const std::vector<Colour4>& entries = candidates[winner];
  for (std::size_t j = 0; j < entries.size(); ++j) {
    out.palette[j] = Pack(entries[j]);
  }
  if (dither) {
    MapDithered(colours, width, height, pinned, entries, out.indices);
  } else {
    MapNearest(colours, count, hist, entries, out.indices);
  }
  return true;
}

}  // namespace

bool QuantizeTile(const std::uint16_t* colours, std::size_t width, std::size_t height, bool dither,
                  QuantizedTile& out) {
  if (colours == nullptr || !ValidSize(width, height)) {
    return false;
  }
  return Quantize(colours, width, height, dither, out);
}

bool QuantizeTileUnrefined(const std::uint16_t* colours, std::size_t width, std::size_t height,
                           QuantizedTile& out) {
  if (colours == nullptr || !ValidSize(width, height)) {
    return false;
  }
  try {
    std::vector<Colour4> palette;
    if (!LiqPalette(colours, width, height, palette, &out.indices)) {
      return false;
    }
    out.palette.fill(0);
    for (std::size_t j = 0; j < palette.size(); ++j) {
      out.palette[j] = Pack(palette[j]);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void MapToPalette(const std::uint16_t* colours, std::size_t stride, std::size_t width,
                  std::size_t height, const std::array<std::uint16_t, kTilePaletteColours>& palette,
                  std::size_t used, bool keepTransparent, bool dither, std::uint8_t* indices) {
  std::vector<Colour4> entries;
  for (std::size_t j = 0; j < used && j < kTilePaletteColours; ++j) {
    entries.push_back(Unpack(palette[j]));
  }
  if (dither) {
    std::vector<std::uint16_t> block(width * height);
    for (std::size_t y = 0; y < height; ++y) {
      std::copy(colours + y * stride, colours + y * stride + width,
                block.begin() + static_cast<std::ptrdiff_t>(y * width));
    }
    std::vector<std::uint8_t> mapped;
    MapDithered(block.data(), width, height, keepTransparent ? 1 : 0, entries, mapped);
    std::copy(mapped.begin(), mapped.end(), indices);
    return;
  }
  // Each colour's entry, found once: a tile repeats its colours, and a
  // small table of the colours met so far (by a hash of the colour, the
  // latest in each slot) saves looking again.
  constexpr std::size_t kSlots = 256;
  std::array<std::uint32_t, kSlots> seen{};  // the colour + 1, 0 for none
  std::array<std::uint8_t, kSlots> found{};
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint16_t c = colours[y * stride + x];
      const std::size_t slot = (c * 40503U >> 8U) % kSlots;
      if (seen[slot] != c + 1U) {
        seen[slot] = c + 1U;
        found[slot] = static_cast<std::uint8_t>(NearestScaled(Scaled(Unpack(c)), 0, entries));
      }
      indices[y * width + x] = found[slot];
    }
  }
}

double TilePsnr(const std::uint16_t* source,
                const std::array<std::uint16_t, kTilePaletteColours>& palette,
                const std::uint8_t* indices, std::size_t count) {
  std::uint64_t squares = 0;
  for (std::size_t p = 0; p < count; ++p) {
    if (indices[p] >= kTilePaletteColours) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    const Colour4 a = Unpack(source[p]);
    const Colour4 b = Unpack(palette[indices[p]]);
    for (std::size_t k = 0; k < kChannels; ++k) {
      const int d = (a[k] - b[k]) * 17;
      squares += static_cast<std::uint64_t>(d * d);
    }
  }
  if (squares == 0) {
    return std::numeric_limits<double>::infinity();
  }
  const double mse = static_cast<double>(squares) / (4.0 * static_cast<double>(count));
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}
