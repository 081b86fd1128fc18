// The data side of the Filters dialog: the filters of the running graph by name, sorted as the
// dialog's list shows them, each with one reference; and opening a filter's property pages.
//
// Threads: the UI thread.
#ifndef VELMORA_SERVER_CAPTURE_FILTER_LIST_H_
#define VELMORA_SERVER_CAPTURE_FILTER_LIST_H_

#include <string>
#include <vector>

#include "platform/media/base_filter.h"
#include "platform/media/graph_builder.h"
#include "platform/media/video_window.h"

namespace velmora::server {

struct FilterItem {
  std::string name;               // at most 127 bytes
  IBaseFilter* filter = nullptr;  // one reference, owned by the list
};

// The filters of `graph` (none when it is null), sorted by name as a sorted list box sorts:
// alphabetically with case not distinguished; equal names keep the graph's order.
std::vector<FilterItem> ListGraphFilters(IGraphBuilder* graph);

// Opens the property pages of `filter` in a modal frame owned by `owner`, titled with the
// filter's name. Nothing happens for a filter without pages.
void ShowFilterProperties(IBaseFilter* filter, OAHWND owner);

// Releases every item's filter, first to last, and empties the list.
void ReleaseFilterItems(std::vector<FilterItem>* items);

}  // namespace velmora::server

#endif  // VELMORA_SERVER_CAPTURE_FILTER_LIST_H_
