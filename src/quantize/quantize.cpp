#include "quantize/quantize.h"

#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "quantize/exact_palette.h"
#include "quantize/quantize_unrefined.h"

namespace {

constexpr std::size_t kChannels = 4;
constexpr int kChannelMax = 15;
constexpr std::uint16_t kTransparent = 0x0000;
// A distance no two colours reach: 4 channels of at most 15^2 each.
constexpr int kFarther = 4 * 15 * 15 + 1;
// Refinement stops after this many rounds of Lloyd, local search and relocation even when a
// round still improved; each round lowers the error, so this only bounds the time.
constexpr int kMaxRounds = 64;
constexpr int kMaxLloydSteps = 64;
// Relocation tries each entry on this many of the worst-served colours.
constexpr std::size_t kRelocationCandidates = 8;

// One colour as its four channels, alpha first, each 0..15.
using Colour4 = std::array<int, kChannels>;

Colour4 Unpack(std::uint16_t c) {
  return {(c >> 12) & 0xF, (c >> 8) & 0xF, (c >> 4) & 0xF, c & 0xF};
}

std::uint16_t Pack(const Colour4& c) {
  return static_cast<std::uint16_t>((c[0] << 12) | (c[1] << 8) | (c[2] << 4) | c[3]);
}

int Distance(const Colour4& a, const Colour4& b) {
  int sum = 0;
  for (std::size_t k = 0; k < kChannels; ++k) {
    const int d = a[k] - b[k];
    sum += d * d;
  }
  return sum;
}

// The tile's distinct colours in ascending order of their ARGB4444 value, with pixel counts. The
// channels are also kept one array each, for the loops that visit every colour for every trial.
// A tile's total weight is at most 1024 pixels and a distance at most 900, so every weighted sum
// fits an int.
struct Histogram {
  std::vector<std::uint16_t> packed;
  std::vector<Colour4> colours;
  std::vector<std::int64_t> weights;
  std::array<std::vector<int>, kChannels> channel;
  std::vector<int> weight;
};

void BuildHistogram(const std::uint16_t* pixels, std::size_t count, Histogram& hist) {
  std::vector<std::uint16_t> sorted(pixels, pixels + count);
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j < sorted.size() && sorted[j] == sorted[i]) {
      ++j;
    }
    const Colour4 c = Unpack(sorted[i]);
    hist.packed.push_back(sorted[i]);
    hist.colours.push_back(c);
    hist.weights.push_back(static_cast<std::int64_t>(j - i));
    hist.weight.push_back(static_cast<int>(j - i));
    for (std::size_t k = 0; k < kChannels; ++k) {
      hist.channel[k].push_back(c[k]);
    }
    i = j;
  }
}

// Position of `colour` in the histogram, which holds it.
std::size_t HistogramIndex(const Histogram& hist, std::uint16_t colour) {
  const auto it = std::lower_bound(hist.packed.begin(), hist.packed.end(), colour);
  return static_cast<std::size_t>(it - hist.packed.begin());
}

// Which entry serves each distinct colour, and how well: the nearest entry (the lowest index on a
// tie), its distance, the distance to the nearest other entry, and the weighted total.
struct Assignment {
  std::vector<int> best;
  std::vector<int> second;  // the entry at the second distance
  std::vector<int> bestDistance;
  std::vector<int> secondDistance;
  std::int64_t error = 0;
  std::vector<int> scratch;  // one distance per colour
};

// Distances from every colour to `c`, into `out`.
void Distances(const Histogram& hist, const Colour4& c, std::vector<int>& out) {
  const std::size_t n = hist.weight.size();
  out.resize(n);
  const int* a = hist.channel[0].data();
  const int* r = hist.channel[1].data();
  const int* g = hist.channel[2].data();
  const int* b = hist.channel[3].data();
  int* d = out.data();
  for (std::size_t i = 0; i < n; ++i) {
    const int da = a[i] - c[0];
    const int dr = r[i] - c[1];
    const int dg = g[i] - c[2];
    const int db = b[i] - c[3];
    d[i] = da * da + dr * dr + dg * dg + db * db;
  }
}

void SumError(const Histogram& hist, Assignment& a) {
  int error = 0;
  for (std::size_t i = 0; i < hist.weight.size(); ++i) {
    error += hist.weight[i] * a.bestDistance[i];
  }
  a.error = error;
}

void Assign(const Histogram& hist, const std::vector<Colour4>& entries, Assignment& a) {
  const std::size_t n = hist.colours.size();
  a.best.assign(n, 0);
  a.second.assign(n, 0);
  a.bestDistance.assign(n, kFarther);
  a.secondDistance.assign(n, kFarther);
  for (std::size_t j = 0; j < entries.size(); ++j) {
    Distances(hist, entries[j], a.scratch);
    const int index = static_cast<int>(j);
    for (std::size_t i = 0; i < n; ++i) {
      const int d = a.scratch[i];
      const bool nearer = d < a.bestDistance[i];
      const bool nearerSecond = !nearer && d < a.secondDistance[i];
      a.secondDistance[i] = nearer ? a.bestDistance[i] : (nearerSecond ? d : a.secondDistance[i]);
      a.second[i] = nearer ? a.best[i] : (nearerSecond ? index : a.second[i]);
      a.bestDistance[i] = nearer ? d : a.bestDistance[i];
      a.best[i] = nearer ? index : a.best[i];
    }
  }
  SumError(hist, a);
}

// Moves entry `j` to `colour` and brings the assignment up to date: only the colours that `j`
// served, or was second for, need all entries again; the others compare with its new place.
// Gives what Assign would, ties included.
void MoveEntry(const Histogram& hist, std::size_t j, const Colour4& colour,
               std::vector<Colour4>& entries, Assignment& a) {
  entries[j] = colour;
  Distances(hist, colour, a.scratch);
  const int index = static_cast<int>(j);
  for (std::size_t i = 0; i < hist.weight.size(); ++i) {
    if (a.best[i] == index || a.second[i] == index) {
      a.bestDistance[i] = kFarther;
      a.secondDistance[i] = kFarther;
      for (std::size_t e = 0; e < entries.size(); ++e) {
        const int d = Distance(hist.colours[i], entries[e]);
        if (d < a.bestDistance[i]) {
          a.secondDistance[i] = a.bestDistance[i];
          a.second[i] = a.best[i];
          a.bestDistance[i] = d;
          a.best[i] = static_cast<int>(e);
        } else if (d < a.secondDistance[i]) {
          a.secondDistance[i] = d;
          a.second[i] = static_cast<int>(e);
        }
      }
      continue;
    }
    const int d = a.scratch[i];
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

// For each colour, the distance it keeps when entry `j` is taken away: the second distance for
// the colours `j` serves, the best one for the others.
void Caps(const Assignment& a, std::size_t j, std::vector<int>& caps) {
  const std::size_t n = a.best.size();
  caps.resize(n);
  const int index = static_cast<int>(j);
  for (std::size_t i = 0; i < n; ++i) {
    caps[i] = a.best[i] == index ? a.secondDistance[i] : a.bestDistance[i];
  }
}

// The weighted sum over `n` colours, given channel by channel, of each one's distance to
// `candidate`, capped at its `cap`.
int CappedSum(const std::array<std::vector<int>, kChannels>& channel, const int* weight,
              const int* cap, std::size_t n, const Colour4& candidate) {
  const int* a = channel[0].data();
  const int* r = channel[1].data();
  const int* g = channel[2].data();
  const int* b = channel[3].data();
  int sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int da = a[i] - candidate[0];
    const int dr = r[i] - candidate[1];
    const int dg = g[i] - candidate[2];
    const int db = b[i] - candidate[3];
    const int d = da * da + dr * dr + dg * dg + db * db;
    sum += weight[i] * std::min(cap[i], d);
  }
  return sum;
}

// The exact error once the entry whose `caps` these are is moved to `candidate`.
std::int64_t ErrorWithCaps(const Histogram& hist, const std::vector<int>& caps,
                           const Colour4& candidate) {
  return CappedSum(hist.channel, hist.weight.data(), caps.data(), hist.weight.size(), candidate);
}

bool SameAsAnother(const std::vector<Colour4>& entries, std::size_t j, const Colour4& c) {
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (k != j && entries[k] == c) {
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
      if (target == entries[j] || SameAsAnother(entries, j, target)) {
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
// runs over them alone: those it serves, and those near enough to it to be won over.
struct Neighbourhood {
  std::array<std::vector<int>, kChannels> channel;
  std::vector<int> weight;
  std::vector<int> cap;  // the distance kept when the entry moves away
  int nowSum = 0;        // the weighted sum of the distances now
};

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

// Gathers the neighbourhood of entry `j` for steps of squared length at most 4: a colour it does
// not serve can only come to it when sqrt(d) - 2 < sqrt(best), that is d < best + 4 sqrt(best) + 4.
void GatherNeighbourhood(const Histogram& hist, const Assignment& a, std::size_t j,
                         const Colour4& entry, std::vector<int>& scratch, Neighbourhood& nb) {
  Distances(hist, entry, scratch);
  for (std::size_t k = 0; k < kChannels; ++k) {
    nb.channel[k].clear();
  }
  nb.weight.clear();
  nb.cap.clear();
  nb.nowSum = 0;
  const int index = static_cast<int>(j);
  for (std::size_t i = 0; i < hist.weight.size(); ++i) {
    const int best = a.bestDistance[i];
    const bool served = a.best[i] == index;
    if (!served && scratch[i] >= kReach[static_cast<std::size_t>(best)]) {
      continue;
    }
    for (std::size_t k = 0; k < kChannels; ++k) {
      nb.channel[k].push_back(hist.channel[k][i]);
    }
    nb.weight.push_back(hist.weight[i]);
    nb.cap.push_back(served ? a.secondDistance[i] : best);
    nb.nowSum += hist.weight[i] * best;
  }
}

// The exact change of the error when the neighbourhood's entry moves to `candidate`.
int NeighbourhoodDelta(const Neighbourhood& nb, const Colour4& candidate) {
  return CappedSum(nb.channel, nb.weight.data(), nb.cap.data(), nb.weight.size(), candidate) -
         nb.nowSum;
}

// Trial step `step` (0..80, each of the four base-3 digits an offset of -1, 0 or +1 for one
// channel) of `entry`; false when it leaves the grid, changes a channel in which all colours agree
// or is no step at all.
bool StepTo(const Colour4& entry, int step, const std::array<bool, kChannels>& varies,
            Colour4& candidate) {
  candidate = entry;
  int rest = step;
  bool moved = false;
  for (std::size_t k = 0; k < kChannels; ++k) {
    const int offset = rest % 3 - 1;
    rest /= 3;
    candidate[k] += offset;
    if (offset != 0 && (!varies[k] || candidate[k] < 0 || candidate[k] > kChannelMax)) {
      return false;
    }
    moved = moved || offset != 0;
  }
  return moved;
}

// The best of the 80 steps of entry `j` whose neighbourhood is `nb`, into `best`; false when
// none lowers the error.
bool BestStep(const Neighbourhood& nb, const std::vector<Colour4>& entries, std::size_t j,
              const std::array<bool, kChannels>& varies, Colour4& best) {
  int bestDelta = 0;
  for (int step = 0; step < 81; ++step) {
    Colour4 candidate{};
    if (!StepTo(entries[j], step, varies, candidate) || SameAsAnother(entries, j, candidate)) {
      continue;
    }
    const int delta = NeighbourhoodDelta(nb, candidate);
    if (delta < bestDelta) {
      bestDelta = delta;
      best = candidate;
    }
  }
  return bestDelta < 0;
}

// Every step of -1, 0 or +1 per channel of one entry, keeping the best one that lowers the error,
// entry after entry until a whole pass finds nothing. Channels in which all colours agree are
// left alone: Lloyd has put every entry on their value already. True when anything changed.
bool LocalSearch(const Histogram& hist, std::size_t pinned, std::vector<Colour4>& entries,
                 Assignment& a) {
  std::array<bool, kChannels> varies{};
  for (std::size_t k = 0; k < kChannels; ++k) {
    const auto [low, high] = std::minmax_element(hist.channel[k].begin(), hist.channel[k].end());
    varies[k] = *low != *high;
  }
  Neighbourhood nb;
  std::vector<int> scratch;
  bool improvedAny = false;
  bool improved = true;
  while (improved) {
    improved = false;
    for (std::size_t j = pinned; j < entries.size(); ++j) {
      GatherNeighbourhood(hist, a, j, entries[j], scratch, nb);
      Colour4 best = entries[j];
      if (BestStep(nb, entries, j, varies, best)) {
        MoveEntry(hist, j, best, entries, a);
        improved = true;
        improvedAny = true;
      }
    }
  }
  return improvedAny;
}

// Moves one entry onto one of the worst-served colours when that lowers the error: the best such
// pair over all movable entries. True when it moved one.
bool Relocate(const Histogram& hist, std::size_t pinned, std::vector<Colour4>& entries,
              Assignment& a) {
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
  std::vector<int> caps;
  std::int64_t bestError = a.error;
  std::size_t bestEntry = 0;
  std::size_t bestColour = 0;
  for (std::size_t j = pinned; j < entries.size(); ++j) {
    Caps(a, j, caps);
    for (std::size_t c = 0; c < m; ++c) {
      const std::size_t i = order[c];
      if (a.bestDistance[i] == 0) {
        break;
      }
      const std::int64_t error = ErrorWithCaps(hist, caps, hist.colours[i]);
      if (error < bestError) {
        bestError = error;
        bestEntry = j;
        bestColour = i;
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

// Adds the farthest colours (weighted squared distance to the nearest entry, the earliest on a
// tie) until there are `size` entries or every colour is one.
void FillFarthest(const Histogram& hist, std::size_t size, std::vector<Colour4>& entries) {
  std::vector<int> nearest(hist.colours.size(), kFarther);
  for (std::size_t i = 0; i < hist.colours.size(); ++i) {
    for (const Colour4& e : entries) {
      nearest[i] = std::min(nearest[i], Distance(hist.colours[i], e));
    }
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
    for (std::size_t i = 0; i < hist.colours.size(); ++i) {
      nearest[i] = std::min(nearest[i], Distance(hist.colours[i], hist.colours[pick]));
    }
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

void SortByChannel(const Histogram& hist, std::size_t k, std::vector<std::size_t>& box) {
  std::stable_sort(box.begin(), box.end(), [&](std::size_t x, std::size_t y) {
    return hist.colours[x][k] < hist.colours[y][k];
  });
}

// The box with the largest squared error among those of two or more colours; boxes.size() when
// there is none.
std::size_t WidestBox(const Histogram& hist, const std::vector<std::vector<std::size_t>>& boxes) {
  std::size_t widest = boxes.size();
  double widestError = 0.0;
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    BoxStats s;
    for (const std::size_t i : boxes[b]) {
      AddToStats(hist, i, s);
    }
    const double e = BoxError(s);
    if (boxes[b].size() > 1 && e > widestError) {
      widestError = e;
      widest = b;
    }
  }
  return widest;
}

// Along channel `k`, sorts `box` and finds the cut (between two different values) where the two
// halves' errors add up to the least; false when the channel is the same throughout.
bool BestCut(const Histogram& hist, std::size_t k, std::vector<std::size_t>& box, double& error,
             std::size_t& at) {
  SortByChannel(hist, k, box);
  BoxStats total;
  for (const std::size_t i : box) {
    AddToStats(hist, i, total);
  }
  bool found = false;
  BoxStats left;
  for (std::size_t cut = 1; cut < box.size(); ++cut) {
    AddToStats(hist, box[cut - 1], left);
    if (hist.colours[box[cut - 1]][k] == hist.colours[box[cut]][k]) {
      continue;
    }
    BoxStats right = total;
    right.weight -= left.weight;
    for (std::size_t c = 0; c < kChannels; ++c) {
      right.sum[c] -= left.sum[c];
      right.squares[c] -= left.squares[c];
    }
    const double e = BoxError(left) + BoxError(right);
    if (!found || e < error) {
      error = e;
      at = cut;
      found = true;
    }
  }
  return found;
}

// Another start of our own: a median cut that splits the box with the largest squared error
// where, along the best of the four channels, the two halves' errors add up to the least. The
// colour `skip` (the pinned one, or none when past the end) is left out.
void SeedMedianCut(const Histogram& hist, std::size_t size, std::size_t skip,
                   std::vector<Colour4>& entries) {
  std::vector<std::vector<std::size_t>> boxes(1);
  for (std::size_t i = 0; i < hist.colours.size(); ++i) {
    if (i != skip) {
      boxes[0].push_back(i);
    }
  }
  const std::size_t wanted = size - entries.size();
  while (boxes.size() < wanted) {
    const std::size_t widest = WidestBox(hist, boxes);
    if (widest == boxes.size()) {
      break;
    }
    std::vector<std::size_t>& box = boxes[widest];
    double bestError = 0.0;
    std::size_t bestChannel = kChannels;
    std::size_t bestAt = 0;
    for (std::size_t k = 0; k < kChannels; ++k) {
      double error = 0.0;
      std::size_t at = 0;
      if (BestCut(hist, k, box, error, at) && (bestChannel == kChannels || error < bestError)) {
        bestError = error;
        bestChannel = k;
        bestAt = at;
      }
    }
    if (bestChannel == kChannels) {
      break;
    }
    SortByChannel(hist, bestChannel, box);
    std::vector<std::size_t> upper(box.begin() + static_cast<std::ptrdiff_t>(bestAt), box.end());
    box.resize(bestAt);
    boxes.push_back(std::move(upper));
  }
  for (const std::vector<std::size_t>& box : boxes) {
    BoxStats s;
    for (const std::size_t i : box) {
      AddToStats(hist, i, s);
    }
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
