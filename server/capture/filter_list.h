// The data side of the server's Filters dialog: the filters of the running graph by name,
// sorted as the dialog's list shows them, each with one reference (platform/media/graph_filters.h
// does the enumeration and opens property pages).
//
// Threads: the UI thread.
#ifndef VELMORA_SERVER_CAPTURE_FILTER_LIST_H_
#define VELMORA_SERVER_CAPTURE_FILTER_LIST_H_

#include <vector>

#include "platform/media/graph_filters.h"

namespace velmora::server {

using FilterItem = GraphFilter;

// The filters of `graph` (none when it is null), sorted by name as a sorted list box sorts:
// alphabetically with case not distinguished; equal names keep the graph's order.
std::vector<FilterItem> ListGraphFilters(IGraphBuilder* graph);

// Opens the property pages of `filter` in a modal frame owned by `owner`, titled with the
// filter's name. Nothing happens for a filter without pages.
inline void ShowFilterProperties(IBaseFilter* filter, OAHWND owner) {
  ShowFilterPropertyPages(filter, owner);
}

// Releases every item's filter, first to last, and empties the list.
inline void ReleaseFilterItems(std::vector<FilterItem>* items) { ReleaseGraphFilters(items); }

}  // namespace velmora::server

#endif  // VELMORA_SERVER_CAPTURE_FILTER_LIST_H_
