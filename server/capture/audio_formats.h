// The settings dialog's audio format list: the output formats of the chosen audio compressor,
// each a readable description and the media type it stands for (owned by the list). The dialog
// mirrors `items` in its drop-down list and `enabled` in its state.
//
// Threads: the UI thread.
#ifndef VELMORA_SERVER_CAPTURE_AUDIO_FORMATS_H_
#define VELMORA_SERVER_CAPTURE_AUDIO_FORMATS_H_

#include <string>
#include <vector>

#include "platform/media/media_type.h"
#include "server/capture/source_lists.h"

namespace velmora::server {

struct AudioFormatItem {
  std::string description;        // empty when the format cannot be described
  AM_MEDIA_TYPE* type = nullptr;  // owned: its format block, then the record, are freed
};

struct AudioFormatList {
  std::vector<AudioFormatItem> items;
  bool enabled = false;
};

// The audio compressor at `index` of `compressors` was selected. A negative index, or the one
// whose formats the list already holds (TheServerSettings().rememberedAudioCompressor), changes
// nothing. Otherwise the list is emptied and disabled, then filled with the compressor's output
// formats and enabled when there is at least one.
void ListAudioFormats(int index, const std::vector<SourceItem>& compressors, AudioFormatList* list);

// Frees every item's media type, from the last to the first, and empties the list.
void EmptyAudioFormatList(AudioFormatList* list);

}  // namespace velmora::server

#endif  // VELMORA_SERVER_CAPTURE_AUDIO_FORMATS_H_
