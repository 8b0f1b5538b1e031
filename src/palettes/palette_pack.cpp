#include "palettes/palette_pack.h"
#include <algorithm>
std::size_t FirstFitDecreasing(const std::vector<ColourSet>& sets, std::vector<std::size_t>& bins) {
  std::vector<std::size_t> order(sets.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sets[a].size() > sets[b].size(); });
  std::vector<ColourSet> palettes;
  std::vector<std::size_t> raw(sets.size());
  for (std::size_t i : order) {
    std::size_t b = 0;
    for (; b < palettes.size(); ++b) {
      ColourSet u;
      std::set_union(palettes[b].begin(), palettes[b].end(), sets[i].begin(), sets[i].end(),
                     std::back_inserter(u));
      if (u.size() <= 16) {
        palettes[b] = u;
        break;
      }
    }
    if (b == palettes.size()) palettes.push_back(sets[i]);
    raw[i] = b;
  }
  std::vector<std::size_t> number(palettes.size(), palettes.size());
  std::size_t next = 0;
  bins.resize(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (number[raw[i]] == palettes.size()) number[raw[i]] = next++;
    bins[i] = number[raw[i]];
  }
  return palettes.size();
}
std::size_t PackColourSets(const std::vector<ColourSet>& sets, std::vector<std::size_t>& bins) {
  return FirstFitDecreasing(sets, bins);
}
