#include "palettes/palette_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using Sets = std::vector<ColourSet>;
using Bins = std::vector<std::size_t>;

// Opaque colours 0xF000 + first .. 0xF000 + last.
ColourSet Span(unsigned first, unsigned last) {
  ColourSet set;
  for (unsigned c = first; c <= last; ++c) {
    set.push_back(static_cast<std::uint16_t>(0xF000U + c));
  }
  return set;
}

ColourSet Opaque(std::initializer_list<unsigned> colours) {
  ColourSet set;
  for (const unsigned c : colours) {
    set.push_back(static_cast<std::uint16_t>(0xF000U + c));
  }
  std::sort(set.begin(), set.end());
  return set;
}

ColourSet WithTransparent(ColourSet set) {
  set.insert(set.begin(), 0x0000);
  return set;
}

// Each set with every colour moved up by `shift`.
Sets Shifted(const Sets& sets, unsigned shift) {
  Sets shifted = sets;
  for (ColourSet& set : shifted) {
    for (std::uint16_t& c : set) {
      c = static_cast<std::uint16_t>(c + shift);
    }
  }
  return shifted;
}

// Checks that `bins` is a valid, canonical packing of `sets` into `count` palettes: every set
// placed, palettes numbered in order of first appearance, each palette within 16 colours.
void ExpectValid(const Sets& sets, const Bins& bins, std::size_t count) {
  ASSERT_EQ(bins.size(), sets.size());
  std::size_t next = 0;
  for (const std::size_t b : bins) {
    ASSERT_LE(b, next) << "numbered out of order";
    next = std::max(next, b + 1);
  }
  ASSERT_EQ(next, count);
  std::vector<std::set<std::uint16_t>> unions(count);
  for (std::size_t i = 0; i < sets.size(); ++i) {
    unions[bins[i]].insert(sets[i].begin(), sets[i].end());
  }
  for (std::size_t b = 0; b < count; ++b) {
    EXPECT_LE(unions[b].size(), 16U) << "palette " << b;
  }
}

// The fewest palettes, by trying every partition of the sets (for a handful of them).
void Partitions(const Sets& sets, std::size_t i, std::vector<std::set<std::uint16_t>>& groups,
                std::size_t& best) {
  if (groups.size() >= best) {
    return;
  }
  if (i == sets.size()) {
    best = groups.size();
    return;
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::set<std::uint16_t> before = groups[g];
    groups[g].insert(sets[i].begin(), sets[i].end());
    if (groups[g].size() <= 16) {
      Partitions(sets, i + 1, groups, best);
    }
    groups[g] = before;
  }
  groups.emplace_back(sets[i].begin(), sets[i].end());
  Partitions(sets, i + 1, groups, best);
  groups.pop_back();
}

std::size_t Fewest(const Sets& sets) {
  std::vector<std::set<std::uint16_t>> groups;
  std::size_t best = sets.size();
  Partitions(sets, 0, groups, best);
  return best;
}

// Sets of random colours from a fixed linear congruential sequence.
struct Random {
  std::uint32_t state;
};

unsigned Next(Random& r, unsigned bound) {
  r.state = r.state * 1664525U + 1013904223U;
  return (r.state >> 8) % bound;
}

// `count` sets of 1 to `largest` colours, each from `colours` opaque ones.
Sets RandomSets(Random& r, std::size_t count, unsigned colours, unsigned largest) {
  Sets sets(count);
  for (ColourSet& set : sets) {
    const unsigned size = 1 + Next(r, std::min(largest, colours));
    std::set<std::uint16_t> chosen;
    while (chosen.size() < size) {
      chosen.insert(static_cast<std::uint16_t>(0xF000U + Next(r, colours)));
    }
    set.assign(chosen.begin(), chosen.end());
  }
  return sets;
}

struct GapCase {
  std::string name;
  Sets sets;
  std::size_t first_fit;  // first-fit decreasing's count
  std::size_t fewest;
};

// Cases where first-fit decreasing needs a palette more than the fewest. Each fewest count is
// also found by trying every partition.
std::vector<GapCase> GapCases() {
  // Two groups of 16 colours, 0..15 and 16..31: {0..8} and {9..15}, and {16..22}, {22..28}
  // and {25..31}. First fit takes {0..8} (the largest), then {16..22}, which fits beside it
  // and fills that palette; {22..28} and {25..31} make {22..31}, and {9..15} does not fit in
  // either palette: 3. The two groups as palettes make 2, and 32 colours need 2.
  const Sets two_groups = {Span(0, 8), Span(16, 22), Span(22, 28), Span(25, 31), Span(9, 15)};
  // The same with the transparent colour in every tile, as in sprites: 15 free slots a
  // palette. First fit: {T, 0..7} then {T, 16..22} fill the first palette; {T, 8..14} opens the
  // second, {T, 22..27} joins it (14 colours) and {T, 25..30} needs 17 there: 3. The groups
  // {T, 0..14} and {T, 16..30} make 2, and 31 colours need 2.
  const Sets transparent = {WithTransparent(Span(0, 7)), WithTransparent(Span(16, 22)),
                            WithTransparent(Span(8, 14)), WithTransparent(Span(22, 27)),
                            WithTransparent(Span(25, 30))};
  // The first case twice over, on colours 40 apart, one after the other: 5 for first fit (the
  // two sets of 9 open a palette each, and the first sets of 7 of other groups fill them), 4
  // for the four groups, which 64 colours need.
  Sets twice = two_groups;
  const Sets moved = Shifted(two_groups, 40);
  twice.insert(twice.end(), moved.begin(), moved.end());
  // Eight sets over 28 colours, no two of which are too many for one palette, found by a
  // random search: 4 for first fit and for best fit, 3 at best, which the colour count (2)
  // does not prove; the search has to.
  const Sets searched = {
      Opaque({5, 9, 10, 18, 20, 22, 24, 26}),     Opaque({8, 15, 17, 24}),
      Opaque({8, 9, 11, 14, 16, 20, 21, 22, 27}), Opaque({5, 11, 13, 14, 20, 23, 25, 26}),
      Opaque({2, 4, 5, 6, 9, 11, 15, 16, 27}),    Opaque({5, 9, 13, 16, 17, 18, 19, 21, 24, 26}),
      Opaque({0, 5, 6, 14, 18, 19, 20, 23}),      Opaque({5, 7, 20, 21, 22, 24})};
  return {{"two_groups", two_groups, 3, 2},
          {"transparent_in_every_tile", transparent, 3, 2},
          {"two_groups_twice", twice, 5, 4},
          {"needs_the_search", searched, 4, 3}};
}

class PackGap : public testing::TestWithParam<GapCase> {};

TEST_P(PackGap, FindsTheFewestWhereFirstFitDoesNot) {
  const GapCase& c = GetParam();
  ASSERT_EQ(Fewest(c.sets), c.fewest);
  Bins ffd;
  ASSERT_EQ(FirstFitDecreasing(c.sets, ffd), c.first_fit);
  ExpectValid(c.sets, ffd, c.first_fit);
  Bins packed;
  EXPECT_EQ(PackColourSets(c.sets, packed), c.fewest);
  ExpectValid(c.sets, packed, c.fewest);
}

INSTANTIATE_TEST_SUITE_P(Constructed, PackGap, testing::ValuesIn(GapCases()),
                         [](const testing::TestParamInfo<GapCase>& param) {
                           return param.param.name;
                         });

// First fit's placements follow its definition: larger sets first, ties in input order, each
// into the first palette with room, the palettes numbered as they first appear over the input.
TEST(FirstFitDecreasing, PlacesInItsOrderAndNumbersCanonically) {
  const Sets sets = {Span(0, 3), Span(10, 19), Span(20, 27), Span(0, 9), Span(30, 35)};
  Bins bins;
  // {10..19} opens a palette, {0..9} needs another, {20..27} a third (neither has room for 8
  // more), {30..35} fills the first and {0..3} goes with {0..9}. Numbered over the input:
  // {0..3}'s palette first.
  EXPECT_EQ(FirstFitDecreasing(sets, bins), 3U);
  EXPECT_EQ(bins, (Bins{0, 1, 2, 0, 1}));
  EXPECT_EQ(FirstFitDecreasing({}, bins), 0U);
  EXPECT_TRUE(bins.empty());
  EXPECT_EQ(PackColourSets({}, bins), 0U);
  EXPECT_TRUE(bins.empty());
}

// Repeated sets and sets inside others change nothing: they add no colour where their holder
// goes. Neither do the order or repeats of a set's colours; a set of more than 16 colours gets
// a palette of its own.
TEST(PackColourSets, RepeatsAndSubsetsCostNoPalette) {
  Random r{7};
  const Sets base = RandomSets(r, 9, 40, 16);
  Bins bins;
  const std::size_t fewest = PackColourSets(base, bins);
  ASSERT_EQ(fewest, Fewest(base));
  // Each set after its first half, then all of them again.
  Sets more;
  for (const ColourSet& set : base) {
    more.emplace_back(set.begin(), set.begin() + static_cast<long>(set.size() / 2));
    more.push_back(set);
  }
  more.insert(more.end(), base.begin(), base.end());
  EXPECT_EQ(PackColourSets(more, bins), fewest);
  ExpectValid(more, bins, fewest);
  // First fit puts a repeat where the set went.
  const std::size_t ffd = FirstFitDecreasing(more, bins);
  ExpectValid(more, bins, ffd);
  for (std::size_t i = 0; i < base.size(); ++i) {
    EXPECT_EQ(bins[2 * i + 1], bins[2 * base.size() + i]) << "set " << i;
  }

  Sets shuffled = base;
  for (ColourSet& set : shuffled) {
    std::reverse(set.begin(), set.end());
    set.push_back(set.front());
  }
  Bins shuffled_bins;
  EXPECT_EQ(PackColourSets(shuffled, shuffled_bins), fewest);
  EXPECT_EQ(PackColourSets(base, bins), fewest);
  EXPECT_EQ(shuffled_bins, bins);

  Sets oversized = base;
  oversized.insert(oversized.begin() + 3, Span(100, 116));
  EXPECT_EQ(PackColourSets(oversized, bins), fewest + 1);
  EXPECT_EQ(std::count(bins.begin(), bins.end(), bins[3]), 1);
}

// Random small instances: every packing valid, never more palettes than first fit, and the
// fewest possible, which the search always completes for at this size.
TEST(PackColourSets, SmallRandomInstancesGetTheFewest) {
  Random r{2024};
  std::size_t ffd_total = 0;
  std::size_t packed_total = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const std::size_t count = 4 + Next(r, 6);
    const unsigned colours = 12 + Next(r, 30);
    const Sets sets = RandomSets(r, count, colours, 4 + Next(r, 13));
    Bins ffd_bins;
    const std::size_t ffd = FirstFitDecreasing(sets, ffd_bins);
    ExpectValid(sets, ffd_bins, ffd);
    Bins bins;
    const std::size_t packed = PackColourSets(sets, bins);
    ExpectValid(sets, bins, packed);
    EXPECT_LE(packed, ffd) << "trial " << trial;
    EXPECT_EQ(packed, Fewest(sets)) << "trial " << trial;
    ffd_total += ffd;
    packed_total += packed;
  }
  EXPECT_LT(packed_total, ffd_total);
}

// Larger random instances, where the search cannot complete: valid, never above first fit, and
// the same result twice.
TEST(PackColourSets, LargeRandomInstancesNeverExceedFirstFit) {
  Random r{99};
  for (int trial = 0; trial < 20; ++trial) {
    const Sets sets = RandomSets(r, 50 + Next(r, 400), 20 + Next(r, 300), 16);
    Bins ffd_bins;
    const std::size_t ffd = FirstFitDecreasing(sets, ffd_bins);
    Bins bins;
    const std::size_t packed = PackColourSets(sets, bins);
    ExpectValid(sets, bins, packed);
    EXPECT_LE(packed, ffd) << "trial " << trial;
    Bins again;
    EXPECT_EQ(PackColourSets(sets, again), packed);
    EXPECT_EQ(again, bins);
  }
}

// A 4096 x 4096 image's 16,384 tiles: a few hundred distinct colour sets over a shared palette
// of 64 colours and transparency, repeated; and 4,000 distinct sets over 3,000 colours.
TEST(PackColourSets, ImageSizedInstances) {
  Random r{4096};
  const Sets kinds = RandomSets(r, 300, 64, 12);
  Sets tiles;
  for (std::size_t t = 0; t < 16384; ++t) {
    tiles.push_back(WithTransparent(kinds[Next(r, 300)]));
  }
  Bins bins;
  const std::size_t packed = PackColourSets(tiles, bins);
  ExpectValid(tiles, bins, packed);
  Bins ffd_bins;
  EXPECT_LE(packed, FirstFitDecreasing(tiles, ffd_bins));

  const Sets distinct = RandomSets(r, 4000, 3000, 16);
  const std::size_t spread = PackColourSets(distinct, bins);
  ExpectValid(distinct, bins, spread);
  EXPECT_LE(spread, FirstFitDecreasing(distinct, ffd_bins));
}

}  // namespace
