// The data side of the programs' Filters dialogs: the filters of a graph by name, in the graph's
// own enumeration order, each with one reference; and opening one filter's property pages.
//
// Ownership: each GraphFilter holds one reference on its filter, handed over by the
// enumeration; ReleaseGraphFilters gives them all back. Threads: the UI thread.
#ifndef VELMORA_PLATFORM_MEDIA_GRAPH_FILTERS_H_
#define VELMORA_PLATFORM_MEDIA_GRAPH_FILTERS_H_

#include <string>
#include <vector>

#include "platform/media/base_filter.h"
#include "platform/media/graph_builder.h"
#include "platform/media/video_window.h"

namespace velmora {

struct GraphFilter {
  std::string name;               // UTF-8, at most 127 bytes
  IBaseFilter* filter = nullptr;  // one reference, owned by the list
};

// The filters of `graph` in the order its enumerator gives them, until Next stops returning
// S_OK; none when `graph` is null or cannot enumerate.
std::vector<GraphFilter> EnumerateGraphFilters(IGraphBuilder* graph);

// Opens the property pages of `filter` in a modal frame owned by `owner` at (0, 0), titled with
// the filter's name, and returns when the frame is closed. Nothing happens for a null filter or
// one without pages.
void ShowFilterPropertyPages(IBaseFilter* filter, OAHWND owner);

// Releases every entry's filter, first to last, and empties the list.
void ReleaseGraphFilters(std::vector<GraphFilter>* filters);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GRAPH_FILTERS_H_
