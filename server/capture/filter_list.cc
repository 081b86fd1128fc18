/*
 * Returns the graph's filters ordered by name, ignoring case and keeping graph order among equal
 * names.
 */
#include "server/capture/filter_list.h"

#include <algorithm>
#include <cctype>

namespace velmora::server {

std::vector<FilterItem> ListGraphFilters(IGraphBuilder* graph) {
  std::vector<FilterItem> items = EnumerateGraphFilters(graph);
  // Comparing lower-cased unsigned chars puts "b filter" before "Video Grabber"; stable_sort keeps
  // equal names in enumeration order.
  std::stable_sort(items.begin(), items.end(), [](const FilterItem& a, const FilterItem& b) {
    return std::lexicographical_compare(
        a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
  });
  return items;
}

}  // namespace velmora::server
