#include "palettes/palette_pack.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <deque>
#include <iterator>
#include <limits>
#include <utility>

#include "common/process.h"
#include "texture/texture_format.h"

namespace {

constexpr std::size_t kCapacity = kPaletteColours;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The budgets, counted in the work they bound, so that a result never depends on the machine.
// Pairs of sets tried for the clique bound.
constexpr std::size_t kCliqueChecks = std::size_t{1} << 21;
// Sets times palettes, the most that best fit and overload-and-remove take on: each pass costs
// about that many tests of a set against a palette.
constexpr std::size_t kHeuristicWork = std::size_t{1} << 24;
// Tests of a set against a palette in the branch and bound.
constexpr std::size_t kSearchWork = std::size_t{1} << 20;
// How many times overload-and-remove may take a set out of a palette before it places the set
// where it fits.
constexpr std::size_t kMaxMoves = 3;

// Colours are renumbered 0, 1, ... in ascending order over all the sets (dense ids), and each
// set carries a signature: bit (id % 256) for each of its colours. A signature's union holds at
// most as many bits as the union of the sets, so more bits than a palette has room for proves
// that two sets do not fit together; with at most 256 colours in all, the signature is the set
// itself and exact.
constexpr std::size_t kSignatureBits = 256;
using Signature = std::bitset<kSignatureBits>;
using Ids = std::vector<std::uint16_t>;

// The distinct sets of the input, over dense ids.
struct Instance {
  std::vector<Ids> sets;  // largest first, then in order of first appearance: FFD's order
  std::vector<Signature> signatures;
  std::vector<std::size_t> set_of;  // for each input set, its distinct set; kNone: too large
  std::size_t colours = 0;          // distinct colours over all the sets: the ids
  bool exact = false;               // colours <= 256: the signatures are the sets
  // Colours that every distinct set holds are in every palette: they are taken out of the sets
  // and out of the palettes' room. The colours left, and the room left.
  std::size_t packed = 0;
  std::size_t capacity = kCapacity;
};

// A packing of an instance's distinct sets.
struct Packing {
  std::vector<std::size_t> bins;  // for each distinct set
  std::size_t count = 0;
};

Signature SignatureOf(const Ids& ids) {
  Signature s;
  for (const std::uint16_t id : ids) {
    s.set(id % kSignatureBits);
  }
  return s;
}

// The dense id of every colour present, and their number.
std::size_t DenseIds(const std::vector<ColourSet>& sets, std::vector<std::uint16_t>& id_of) {
  std::vector<bool> present(std::size_t{1} << 16, false);
  for (const ColourSet& set : sets) {
    for (const std::uint16_t colour : set) {
      present[colour] = true;
    }
  }
  id_of.assign(present.size(), 0);
  std::size_t count = 0;
  for (std::size_t colour = 0; colour < present.size(); ++colour) {
    if (present[colour]) {
      id_of[colour] = static_cast<std::uint16_t>(count++);
    }
  }
  return count;
}

// The input's sets over dense ids, ascending and without repeats, one after another: set i is
// ids[start[i]] up to ids[start[i + 1]].
struct FlatSets {
  std::vector<std::uint16_t> ids;
  std::vector<std::size_t> start;
};

FlatSets Flatten(const std::vector<ColourSet>& sets, const std::vector<std::uint16_t>& id_of) {
  FlatSets f;
  std::size_t total = 0;
  for (const ColourSet& set : sets) {
    total += set.size();
  }
  f.ids.reserve(total);
  f.start.reserve(sets.size() + 1);
  f.start.push_back(0);
  for (const ColourSet& set : sets) {
    for (const std::uint16_t colour : set) {
      f.ids.push_back(id_of[colour]);
    }
    const auto first = f.ids.begin() + static_cast<std::ptrdiff_t>(f.start.back());
    std::sort(first, f.ids.end());
    f.ids.erase(std::unique(first, f.ids.end()), f.ids.end());
    f.start.push_back(f.ids.size());
  }
  return f;
}

std::size_t Size(const FlatSets& f, std::size_t i) { return f.start[i + 1] - f.start[i]; }

bool Equal(const FlatSets& f, std::size_t a, std::size_t b) {
  const auto first = f.ids.begin();
  return Size(f, a) == Size(f, b) && std::equal(first + static_cast<std::ptrdiff_t>(f.start[a]),
                                                first + static_cast<std::ptrdiff_t>(f.start[a + 1]),
                                                first + static_cast<std::ptrdiff_t>(f.start[b]));
}

// FNV-1a over a set's ids, so that equal sets are found by sorting numbers.
std::uint64_t Hash(const FlatSets& f, std::size_t i) {
  std::uint64_t h = 14695981039346656037ULL;
  for (std::size_t k = f.start[i]; k < f.start[i + 1]; ++k) {
    h = (h ^ f.ids[k]) * 1099511628211ULL;
  }
  return h;
}

// For each input set of at most 16 colours, the first set equal to it (itself when it is the
// first); kNone for the others.
std::vector<std::size_t> FirstCopies(const FlatSets& f) {
  const std::size_t n = f.start.size() - 1;
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
  for (std::size_t i = 0; i < n; ++i) {
    if (Size(f, i) <= kCapacity) {
      keyed.emplace_back(Hash(f, i), i);
    }
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::size_t> first_of(n, kNone);
  std::vector<std::size_t> firsts;  // of the sets with the current hash
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    if (k == 0 || keyed[k].first != keyed[k - 1].first) {
      firsts.clear();
    }
    const std::size_t i = keyed[k].second;
    const auto same = std::find_if(firsts.begin(), firsts.end(),
                                   [&f, i](std::size_t first) { return Equal(f, first, i); });
    if (same == firsts.end()) {
      firsts.push_back(i);
      first_of[i] = i;
    } else {
      first_of[i] = *same;
    }
  }
  return first_of;
}

// Fills in.sets and in.set_of: equal sets become one, in FFD's order (larger first, then by
// first appearance); sets above 16 colours are left out.
void DistinctSets(const FlatSets& f, Instance& in) {
  const std::vector<std::size_t> first_of = FirstCopies(f);
  std::vector<std::size_t> firsts;
  for (std::size_t i = 0; i < first_of.size(); ++i) {
    if (first_of[i] == i) {
      firsts.push_back(i);
    }
  }
  std::stable_sort(firsts.begin(), firsts.end(),
                   [&f](std::size_t a, std::size_t b) { return Size(f, a) > Size(f, b); });
  std::vector<std::size_t> distinct_of(first_of.size(), kNone);
  for (const std::size_t first : firsts) {
    distinct_of[first] = in.sets.size();
    const auto begin = f.ids.begin();
    in.sets.emplace_back(begin + static_cast<std::ptrdiff_t>(f.start[first]),
                         begin + static_cast<std::ptrdiff_t>(f.start[first + 1]));
    in.signatures.push_back(SignatureOf(in.sets.back()));
  }
  in.set_of.assign(first_of.size(), kNone);
  for (std::size_t i = 0; i < first_of.size(); ++i) {
    if (first_of[i] != kNone) {
      in.set_of[i] = distinct_of[first_of[i]];
    }
  }
}

// With two distinct sets or more, the colours common to all are at most 15, so some room is
// left. (Sprites' tiles all hold the transparent colour.)
void TakeOutCommonColours(Instance& in) {
  std::vector<std::size_t> holders(in.colours, 0);
  for (const Ids& set : in.sets) {
    for (const std::uint16_t id : set) {
      ++holders[id];
    }
  }
  // Not counted: the colours of sets too large to pack.
  in.packed = in.colours - static_cast<std::size_t>(std::count(holders.begin(), holders.end(), 0));
  if (in.sets.size() < 2) {
    return;
  }
  const auto common = [&in, &holders](std::uint16_t id) { return holders[id] == in.sets.size(); };
  const Ids& first = in.sets.front();
  const auto count = static_cast<std::size_t>(std::count_if(first.begin(), first.end(), common));
  if (count == 0) {
    return;
  }
  for (std::size_t d = 0; d < in.sets.size(); ++d) {
    Ids& set = in.sets[d];
    set.erase(std::remove_if(set.begin(), set.end(), common), set.end());
    in.signatures[d] = SignatureOf(set);
  }
  in.packed -= count;
  in.capacity -= count;
}

Instance MakeInstance(const std::vector<ColourSet>& sets) {
  Instance in;
  std::vector<std::uint16_t> id_of;
  in.colours = DenseIds(sets, id_of);
  in.exact = in.colours <= kSignatureBits;
  DistinctSets(Flatten(sets, id_of), in);
  TakeOutCommonColours(in);
  return in;
}

// The number of ids two ascending lists share.
std::size_t Shared(const std::uint16_t* a, std::size_t a_count, const Ids& b) {
  std::size_t shared = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a_count && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++shared;
      ++i;
      ++j;
    }
  }
  return shared;
}

// A palette being filled: its colours as ascending ids, at most 16.
struct Bin {
  std::array<std::uint16_t, kCapacity> ids{};
  std::size_t count = 0;
  Signature signature;
};

// Whether `count` ascending ids with their signature and set d fit in one palette together.
bool FitWith(const Instance& in, const std::uint16_t* ids, std::size_t count,
             const Signature& signature, std::size_t d) {
  const std::size_t total = count + in.sets[d].size();
  if (total <= in.capacity) {
    return true;
  }
  if ((signature | in.signatures[d]).count() > in.capacity) {
    return false;
  }
  return in.exact || total - Shared(ids, count, in.sets[d]) <= in.capacity;
}

// Whether set d fits in the bin: their union is within the room of a palette.
bool Fits(const Instance& in, const Bin& bin, std::size_t d) {
  return FitWith(in, bin.ids.data(), bin.count, bin.signature, d);
}

// Adds set d's colours to a bin it fits in.
void Add(const Instance& in, Bin& bin, std::size_t d) {
  std::array<std::uint16_t, 2 * kCapacity> merged{};
  const Ids& set = in.sets[d];
  auto* const end = std::set_union(bin.ids.begin(), bin.ids.begin() + bin.count, set.begin(),
                                   set.end(), merged.begin());
  bin.count = static_cast<std::size_t>(end - merged.begin());
  std::copy(merged.begin(), end, bin.ids.begin());
  bin.signature |= in.signatures[d];
}

// The colours of set d that the bin lacks.
Ids Missing(const Instance& in, const Bin& bin, std::size_t d) {
  Ids missing;
  std::set_difference(in.sets[d].begin(), in.sets[d].end(), bin.ids.begin(),
                      bin.ids.begin() + bin.count, std::back_inserter(missing));
  return missing;
}

// The bins that hold each colour, so that the bins a set shares colours with are found from
// its colours instead of by trying every bin, and how many it shares with each.
struct Tally {
  std::vector<std::vector<std::size_t>> bins_with;  // for each colour
  std::vector<std::size_t> shared;                  // for each bin, while counting
  std::vector<std::size_t> touched;                 // the bins counted
};

Tally MakeTally(const Instance& in) {
  Tally t;
  t.bins_with.resize(in.colours);
  return t;
}

// Counts the colours set d shares with each bin: tally.shared of each bin in tally.touched.
void Count(const Instance& in, Tally& t, std::size_t d) {
  for (const std::uint16_t id : in.sets[d]) {
    for (const std::size_t b : t.bins_with[id]) {
      if (t.shared[b]++ == 0) {
        t.touched.push_back(b);
      }
    }
  }
}

void ClearCount(Tally& t) {
  for (const std::size_t b : t.touched) {
    t.shared[b] = 0;
  }
  t.touched.clear();
}

// First fit and best fit. A bin with at most 16 - n colours takes any set of n colours, and
// the bins only grow, so the first such bin for each n only moves forward: first_small.
struct Filling {
  std::vector<Bin> bins;
  Tally tally;
  std::array<std::size_t, kCapacity + 1> first_small{};
};

// The first bin of at most `room` colours, else the bin count.
std::size_t FirstSmall(Filling& f, std::size_t room) {
  std::size_t& b = f.first_small[room];
  while (b < f.bins.size() && f.bins[b].count > room) {
    ++b;
  }
  return b;
}

// The bin set d goes in: the first it fits in, or (best fit) the one it shares the most
// colours with and fits in, the first of those; the bin count for a new one.
std::size_t Choose(const Instance& in, Filling& f, std::size_t d, bool best_fit) {
  const std::size_t size = in.sets[d].size();
  std::size_t choice = FirstSmall(f, in.capacity - size);
  std::size_t choice_shared = 0;  // a bin that shares colours is among those counted
  Count(in, f.tally, d);
  for (const std::size_t b : f.tally.touched) {
    const std::size_t shared = f.tally.shared[b];
    if (f.bins[b].count + size - shared > in.capacity) {
      continue;
    }
    const bool better =
        best_fit ? shared > choice_shared || (shared == choice_shared && b < choice) : b < choice;
    if (better) {
      choice = b;
      choice_shared = shared;
    }
  }
  ClearCount(f.tally);
  return choice;
}

void Put(const Instance& in, Filling& f, std::size_t d, std::size_t b) {
  if (b == f.bins.size()) {
    f.bins.emplace_back();
    f.tally.shared.push_back(0);
  }
  for (const std::uint16_t id : Missing(in, f.bins[b], d)) {
    f.tally.bins_with[id].push_back(b);
  }
  Add(in, f.bins[b], d);
}

// First fit (or best fit) of the sets `order` lists, in that order, into out.bins.
void Greedy(const Instance& in, const std::vector<std::size_t>& order, bool best_fit,
            Packing& out) {
  Filling f;
  f.tally = MakeTally(in);
  out.bins.assign(in.sets.size(), kNone);
  std::size_t step = 0;
  for (const std::size_t d : order) {
    LookForStop(step++);
    const std::size_t b = Choose(in, f, d, best_fit);
    Put(in, f, d, b);
    out.bins[d] = b;
  }
  out.count = f.bins.size();
}

// Whether every id of `inner` is in `outer`, both ascending.
bool Within(const Ids& inner, const Ids& outer) {
  return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

// The sets that no other set holds (kept, in the instance's order), and for every set a kept set
// that holds it (itself when kept). A set held by another one goes in that one's palette, where
// it adds no colour, so the kept sets alone decide the count.
struct Reduction {
  std::vector<std::size_t> kept;
  std::vector<std::size_t> holder;
};

// A kept set before d that holds it, else kNone. Only kept sets are tried, since a set held by a
// dropped one is held by that one's holder too, and only those with d's least used colour.
std::size_t Holder(const Instance& in, const std::vector<std::vector<std::size_t>>& with,
                   const Reduction& r, std::size_t d) {
  const Ids& set = in.sets[d];
  if (set.empty()) {
    return r.kept.empty() ? kNone : r.kept.front();
  }
  std::uint16_t rarest = set.front();
  for (const std::uint16_t id : set) {
    if (with[id].size() < with[rarest].size()) {
      rarest = id;
    }
  }
  for (const std::size_t k : with[rarest]) {
    if (in.sets[k].size() > set.size() && (in.signatures[d] & ~in.signatures[k]).none() &&
        Within(set, in.sets[k])) {
      return k;
    }
  }
  return kNone;
}

Reduction Reduce(const Instance& in) {
  Reduction r;
  r.holder.assign(in.sets.size(), kNone);
  std::vector<std::vector<std::size_t>> with(in.colours);  // the kept sets with each colour
  for (std::size_t d = 0; d < in.sets.size(); ++d) {
    LookForStop(d);
    const std::size_t holder = Holder(in, with, r, d);
    if (holder != kNone) {
      r.holder[d] = holder;
      continue;
    }
    r.holder[d] = d;
    r.kept.push_back(d);
    for (const std::uint16_t id : in.sets[d]) {
      with[id].push_back(d);
    }
  }
  return r;
}

// A packing of the kept sets given to every set: each goes where its holder went.
void Spread(const Reduction& r, Packing& p) {
  for (std::size_t d = 0; d < r.holder.size(); ++d) {
    p.bins[d] = p.bins[r.holder[d]];
  }
}

bool FitTogether(const Instance& in, std::size_t a, std::size_t b) {
  return FitWith(in, in.sets[a].data(), in.sets[a].size(), in.signatures[a], b);
}

// A lower bound on the palettes: the colours over the room of a palette, and the size of a
// group of sets no two of which fit together (grown greedily, largest sets first, within
// kCliqueChecks).
std::size_t LowerBound(const Instance& in, const Reduction& r) {
  const std::size_t by_colours = (in.packed + in.capacity - 1) / in.capacity;
  std::vector<std::size_t> clique;
  std::size_t checks = 0;
  for (const std::size_t d : r.kept) {
    bool apart = true;
    for (const std::size_t c : clique) {
      LookForStop(checks++);
      if (FitTogether(in, c, d)) {
        apart = false;
        break;
      }
    }
    if (apart) {
      clique.push_back(d);
    }
    if (checks > kCliqueChecks) {
      break;
    }
  }
  return std::max(by_colours, clique.size());
}

// Overload-and-remove, after Grange, Kacem and Martin's heuristic for the pagination problem:
// each set goes to the palette it shares the most colours with, even when that takes the
// palette over 16; an overloaded palette then gives up the sets that share the fewest of their
// colours with the rest of it (relative to their size) until it fits again, and they are placed
// again later. A set taken out kMaxMoves times is placed by first fit, so the pass ends.
struct LooseBin {
  std::vector<std::uint16_t> ids;    // ascending
  std::vector<std::uint32_t> uses;   // for each id, the members holding it
  std::vector<std::size_t> members;  // sets, in order of arrival
};

struct Loose {
  std::vector<LooseBin> bins;
  Tally tally;
};

std::size_t NewLooseBin(Loose& l) {
  l.bins.emplace_back();
  l.tally.shared.push_back(0);
  return l.bins.size() - 1;
}

void Join(const Instance& in, Loose& l, std::size_t b, std::size_t d) {
  LooseBin& bin = l.bins[b];
  for (const std::uint16_t id : in.sets[d]) {
    const auto at = std::lower_bound(bin.ids.begin(), bin.ids.end(), id);
    const auto k = at - bin.ids.begin();
    if (at != bin.ids.end() && *at == id) {
      ++bin.uses[static_cast<std::size_t>(k)];
    } else {
      bin.ids.insert(at, id);
      bin.uses.insert(bin.uses.begin() + k, 1);
      l.tally.bins_with[id].push_back(b);
    }
  }
  bin.members.push_back(d);
}

void Leave(const Instance& in, Loose& l, std::size_t b, std::size_t d) {
  LooseBin& bin = l.bins[b];
  for (const std::uint16_t id : in.sets[d]) {
    const auto k = std::lower_bound(bin.ids.begin(), bin.ids.end(), id) - bin.ids.begin();
    if (--bin.uses[static_cast<std::size_t>(k)] == 0) {
      bin.ids.erase(bin.ids.begin() + k);
      bin.uses.erase(bin.uses.begin() + k);
      std::vector<std::size_t>& with = l.tally.bins_with[id];
      *std::find(with.begin(), with.end(), b) = with.back();
      with.pop_back();
    }
  }
  bin.members.erase(std::find(bin.members.begin(), bin.members.end(), d));
}

// The colours of member d that another member of the bin also holds.
std::size_t SharedInside(const Instance& in, const LooseBin& bin, std::size_t d) {
  std::size_t shared = 0;
  for (const std::uint16_t id : in.sets[d]) {
    const auto k = std::lower_bound(bin.ids.begin(), bin.ids.end(), id) - bin.ids.begin();
    shared += bin.uses[static_cast<std::size_t>(k)] > 1 ? 1U : 0U;
  }
  return shared;
}

// The member with the least share of its colours held by others; on a tie, the latest.
std::size_t WorstMember(const Instance& in, const LooseBin& bin) {
  std::size_t worst = bin.members.back();
  std::size_t worst_shared = SharedInside(in, bin, worst);
  for (std::size_t m = bin.members.size() - 1; m-- > 0;) {
    const std::size_t d = bin.members[m];
    const std::size_t shared = SharedInside(in, bin, d);
    // shared / size < worst_shared / worst size
    if (shared * in.sets[worst].size() < worst_shared * in.sets[d].size()) {
      worst = d;
      worst_shared = shared;
    }
  }
  return worst;
}

// The bin sharing the most colours with set d, other than `skip`, preferring one it fits in,
// then the first; kNone when none shares any.
std::size_t MostShared(const Instance& in, Loose& l, std::size_t d, std::size_t skip) {
  std::size_t best = kNone;
  std::size_t best_shared = 0;
  bool best_fits = false;
  Count(in, l.tally, d);
  for (const std::size_t b : l.tally.touched) {
    const std::size_t shared = l.tally.shared[b];
    const bool fits = l.bins[b].ids.size() + in.sets[d].size() - shared <= in.capacity;
    const bool better =
        shared > best_shared || (shared == best_shared && (fits != best_fits ? fits : b < best));
    if (b != skip && better) {
      best = b;
      best_shared = shared;
      best_fits = fits;
    }
  }
  ClearCount(l.tally);
  return best;
}

// The first bin set d fits in, a new one when there is none.
std::size_t LooseFirstFit(const Instance& in, Loose& l, std::size_t d) {
  std::size_t choice = l.bins.size();
  Count(in, l.tally, d);
  for (const std::size_t b : l.tally.touched) {
    if (l.bins[b].ids.size() + in.sets[d].size() - l.tally.shared[b] <= in.capacity) {
      choice = std::min(choice, b);
    }
  }
  ClearCount(l.tally);
  for (std::size_t b = 0; b < choice; ++b) {
    if (l.bins[b].ids.size() + in.sets[d].size() <= in.capacity) {
      return b;
    }
  }
  return choice < l.bins.size() ? choice : NewLooseBin(l);
}

void OverloadAndRemove(const Instance& in, const Reduction& r, Packing& out) {
  Loose l;
  l.tally = MakeTally(in);
  std::vector<std::size_t> moves(in.sets.size(), 0);
  std::vector<std::size_t> left(in.sets.size(), kNone);  // the bin a set was last taken out of
  std::deque<std::size_t> queue(r.kept.begin(), r.kept.end());
  for (std::size_t step = 0; !queue.empty(); ++step) {
    LookForStop(step);
    const std::size_t d = queue.front();
    queue.pop_front();
    std::size_t b = moves[d] < kMaxMoves ? MostShared(in, l, d, left[d]) : kNone;
    if (b == kNone) {
      b = LooseFirstFit(in, l, d);
    }
    Join(in, l, b, d);
    while (l.bins[b].ids.size() > in.capacity) {
      const std::size_t worst = WorstMember(in, l.bins[b]);
      Leave(in, l, b, worst);
      ++moves[worst];
      left[worst] = b;
      queue.push_back(worst);
    }
  }
  out.bins.assign(in.sets.size(), kNone);
  out.count = 0;
  for (const LooseBin& bin : l.bins) {
    if (!bin.members.empty()) {
      for (const std::size_t d : bin.members) {
        out.bins[d] = out.count;
      }
      ++out.count;
    }
  }
}

// The branch and bound: the kept sets in order, each into an open palette it fits in or into
// one new palette (which new one does not matter: that breaks the symmetry), looking for a
// packing with fewer than `best` palettes. A set that adds no colour to an open palette goes
// there only, since any packing can move it there. A node is cut when its palettes, or the
// bound below, reach the best count: every palette has room for `capacity` colours, every
// colour needs one, and a colour held by several palettes fills a slot in each, so the palettes
// number at least (colours + repeats) / capacity, where the repeats (slots beyond the first
// holding a colour) never go down as sets are added.
struct Search {
  std::vector<Bin> bins;            // the open palettes
  std::vector<std::uint32_t> held;  // for each colour, the open palettes holding it
  std::size_t repeats = 0;
  std::vector<std::size_t> choice;  // for each depth, the palette tried
  std::vector<std::size_t> only;    // for each depth, the one palette to try, or kNone
  std::vector<Bin> before;          // for each depth, that palette before the set went in
  std::vector<bool> opened;         // for each depth, whether that palette was new
  std::size_t work = 0;
};

void Place(const Instance& in, Search& s, std::size_t depth, std::size_t d, std::size_t b) {
  s.opened[depth] = b == s.bins.size();
  if (s.opened[depth]) {
    s.bins.emplace_back();
  }
  s.before[depth] = s.bins[b];
  for (const std::uint16_t id : Missing(in, s.bins[b], d)) {
    s.repeats += s.held[id] > 0 ? 1U : 0U;
    ++s.held[id];
  }
  Add(in, s.bins[b], d);
  s.choice[depth] = b;
}

void Unplace(const Instance& in, Search& s, std::size_t depth, std::size_t d) {
  const std::size_t b = s.choice[depth];
  for (const std::uint16_t id : Missing(in, s.before[depth], d)) {
    --s.held[id];
    s.repeats -= s.held[id] > 0 ? 1U : 0U;
  }
  s.bins[b] = s.before[depth];
  if (s.opened[depth]) {
    s.bins.pop_back();
  }
}

// Whether the search state, with set d's colours about to go into bin b (new when b is the
// count), can still lead to fewer than `best` palettes.
bool Promising(const Instance& in, const Search& s, std::size_t d, std::size_t b,
               std::size_t best) {
  const std::size_t open = s.bins.size() + (b == s.bins.size() ? 1 : 0);
  if (open >= best) {
    return false;
  }
  std::size_t repeats = s.repeats;
  const Ids& set = in.sets[d];
  for (const std::uint16_t id : set) {
    const bool in_bin =
        b < s.bins.size() &&
        std::binary_search(s.bins[b].ids.begin(), s.bins[b].ids.begin() + s.bins[b].count, id);
    repeats += !in_bin && s.held[id] > 0 ? 1U : 0U;
  }
  return (in.packed + repeats + in.capacity - 1) / in.capacity < best;
}

// The next palette to try for set d at this depth, from `from` on; kNone when there is none.
std::size_t NextChoice(const Instance& in, Search& s, std::size_t depth, std::size_t d,
                       std::size_t from, std::size_t best) {
  if (s.only[depth] != kNone) {
    return from <= s.only[depth] ? s.only[depth] : kNone;
  }
  for (std::size_t b = from; b <= s.bins.size(); ++b) {
    ++s.work;
    if ((b == s.bins.size() || Fits(in, s.bins[b], d)) && Promising(in, s, d, b, best)) {
      return b;
    }
  }
  return kNone;
}

// The palette set d adds no colour to, when there is one (the first), else kNone.
std::size_t Holding(const Instance& in, Search& s, std::size_t d) {
  for (std::size_t b = 0; b < s.bins.size(); ++b) {
    ++s.work;
    const Bin& bin = s.bins[b];
    if ((in.signatures[d] & ~bin.signature).none() &&
        std::includes(bin.ids.begin(), bin.ids.begin() + bin.count, in.sets[d].begin(),
                      in.sets[d].end())) {
      return b;
    }
  }
  return kNone;
}

// Improves `best` (a packing of the kept sets) when the search finds fewer palettes, stopping
// at `bound` or when the work budget is spent.
void BranchAndBound(const Instance& in, const Reduction& r, std::size_t bound, Packing& best) {
  const std::size_t n = r.kept.size();
  Search s;
  s.held.assign(in.colours, 0);
  s.choice.assign(n, kNone);
  s.only.assign(n, kNone);
  s.before.assign(n, Bin{});
  s.opened.assign(n, false);
  std::size_t depth = 0;
  std::size_t from = 0;
  for (std::size_t step = 0; s.work < kSearchWork; ++step) {
    LookForStop(step);
    if (depth == n) {
      for (std::size_t k = 0; k < n; ++k) {
        best.bins[r.kept[k]] = s.choice[k];
      }
      best.count = s.bins.size();
      if (best.count <= bound) {
        return;
      }
    } else {
      const std::size_t d = r.kept[depth];
      if (from == 0) {
        s.only[depth] = Holding(in, s, d);
      }
      const std::size_t b = NextChoice(in, s, depth, d, from, best.count);
      if (b != kNone) {
        Place(in, s, depth, d, b);
        ++depth;
        from = 0;
        continue;
      }
    }
    if (depth == 0) {
      return;  // every branch tried
    }
    --depth;
    Unplace(in, s, depth, r.kept[depth]);
    from = s.choice[depth] + 1;
  }
}

// The input's bins from a packing of its distinct sets: sets too large get a palette each,
// then the palettes are numbered in order of first appearance.
std::size_t Canonical(const Instance& in, const Packing& p, std::vector<std::size_t>& bins) {
  bins.assign(in.set_of.size(), kNone);
  std::vector<std::size_t> number(p.count, kNone);
  std::size_t count = 0;
  for (std::size_t i = 0; i < in.set_of.size(); ++i) {
    const std::size_t d = in.set_of[i];
    if (d == kNone) {
      bins[i] = count++;
      continue;
    }
    std::size_t& n = number[p.bins[d]];
    if (n == kNone) {
      n = count++;
    }
    bins[i] = n;
  }
  return count;
}

std::vector<std::size_t> AllSets(const Instance& in) {
  std::vector<std::size_t> all(in.sets.size());
  for (std::size_t d = 0; d < all.size(); ++d) {
    all[d] = d;
  }
  return all;
}

// Keeps `candidate` when it has fewer palettes than `best`.
void Keep(const Packing& candidate, Packing& best) {
  if (candidate.count < best.count) {
    best = candidate;
  }
}

}  // namespace

void ThrowIfStopped() {
  if (StopRequested()) {
    throw WorkStopped{};
  }
}

std::size_t FirstFitDecreasing(const std::vector<ColourSet>& sets, std::vector<std::size_t>& bins) {
  const Instance in = MakeInstance(sets);
  // A repeat of a set goes where the set went, the first palette it fits in then and since,
  // so the distinct sets alone give the input's first fit.
  Packing ffd;
  Greedy(in, AllSets(in), false, ffd);
  return Canonical(in, ffd, bins);
}

std::size_t PackColourSets(const std::vector<ColourSet>& sets, std::vector<std::size_t>& bins) {
  const Instance in = MakeInstance(sets);
  Packing best;
  Greedy(in, AllSets(in), false, best);
  const Reduction r = Reduce(in);
  const std::size_t bound = LowerBound(in, r);
  if (best.count > bound && r.kept.size() < in.sets.size()) {
    Packing candidate;
    Greedy(in, r.kept, false, candidate);
    Spread(r, candidate);
    Keep(candidate, best);
  }
  const bool affordable = r.kept.size() * best.count <= kHeuristicWork;
  if (best.count > bound && affordable) {
    Packing candidate;
    Greedy(in, r.kept, true, candidate);
    Spread(r, candidate);
    Keep(candidate, best);
  }
  if (best.count > bound && affordable) {
    Packing candidate;
    OverloadAndRemove(in, r, candidate);
    Spread(r, candidate);
    Keep(candidate, best);
  }
  if (best.count > bound) {
    Packing candidate = best;
    BranchAndBound(in, r, bound, candidate);
    Spread(r, candidate);
    Keep(candidate, best);
  }
  return Canonical(in, best, bins);
}
