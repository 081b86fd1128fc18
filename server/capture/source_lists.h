// The settings dialog's four lists of devices and compressors: each item the device's friendly
// name and one reference to its filter, in enumeration order. EnumerateSources fills them from
// the system device enumerator when the dialog opens; the dialog shows them and releases them
// when it closes.
//
// Threads: the UI thread.
#ifndef VELMORA_SERVER_CAPTURE_SOURCE_LISTS_H_
#define VELMORA_SERVER_CAPTURE_SOURCE_LISTS_H_

#include <string>
#include <vector>

#include "platform/media/base_filter.h"

namespace velmora::server {

struct SourceItem {
  std::string name;               // the friendly name, at most 999 bytes
  IBaseFilter* filter = nullptr;  // one reference, owned by the list
};

struct SourceLists {
  std::vector<SourceItem> videoDevices;
  std::vector<SourceItem> audioDevices;
  std::vector<SourceItem> videoCompressors;
  std::vector<SourceItem> audioCompressors;
};

// Appends the devices and compressors of the four categories, in this order: video input
// devices, audio input devices, video compressors, audio compressors. A device whose filter
// cannot be made is not listed; an empty category leaves its list empty.
void EnumerateSources(SourceLists* lists);

// Releases every item's filter and empties the lists.
void ReleaseSourceLists(SourceLists* lists);

}  // namespace velmora::server

#endif  // VELMORA_SERVER_CAPTURE_SOURCE_LISTS_H_
