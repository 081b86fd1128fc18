/*
 * Fills the settings dialog's audio format list from the chosen compressor's IAMStreamConfig
 * capabilities, and frees it again. ListAudioFormats first records the chosen index in the shared
 * server settings, so a repeated choice returns at once. It then empties the list, looks up the
 * stream config through the shared capture graph builder and appends one item per capability, each
 * described by Describe through the ACM format-details call. Every media type stored in an item
 * stays owned by the list until EmptyAudioFormatList deletes it.
 */
#include "server/capture/audio_formats.h"

#include <algorithm>

#include "platform/com/com_ptr.h"
#include "platform/media/acm.h"
#include "platform/media/capture_graph_builder2.h"
#include "platform/media/stream_config.h"
#include "platform/media/wave_format.h"
#include "server/capture/server_graph.h"
#include "server/capture/server_settings.h"

namespace velmora::server {
namespace {

// The description of one format; empty when it cannot be described.
std::string Describe(const AM_MEDIA_TYPE& type) {
  ACMFORMATDETAILSA details = {};
  details.cbStruct = kAcmFormatDetailsPlatformSize;
  details.dwFormatIndex = 0;
  details.dwFormatTag = 0;
  // The tag is the first WORD of the format block, since WAVEFORMATEX begins with wFormatTag; a
  // shorter or missing block leaves it 0.
  if (type.pbFormat != nullptr && type.cbFormat >= sizeof(WORD)) {
    details.dwFormatTag = *reinterpret_cast<const WORD*>(type.pbFormat);
  }
  details.fdwSupport = 0;
  details.pwfx = reinterpret_cast<WAVEFORMATEX*>(type.pbFormat);
  details.cbwfx = type.cbFormat;
  details.szFormat[0] = '\0';
  // Any ACM error gives an empty description, which the item keeps as it is.
  if (acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_FORMAT) != MMSYSERR_NOERROR) {
    return {};
  }
  return details.szFormat;
}

}  // namespace

void EmptyAudioFormatList(AudioFormatList* list) {
  for (auto item = list->items.rbegin(); item != list->items.rend(); ++item) {
    // Null types, left by capabilities that could not be read, are skipped.
    if (item->type != nullptr) DeleteMediaType(item->type);
  }
  list->items.clear();
}

void ListAudioFormats(int index, const std::vector<SourceItem>& compressors,
                      AudioFormatList* list) {
  ServerSettings& settings = TheServerSettings();
  // The index is remembered before the bounds and null checks below, so an out-of-range or
  // filterless choice also becomes the remembered one, and choosing it again leaves the list
  // empty.
  if (index < 0 || index == settings.rememberedAudioCompressor) return;
  settings.rememberedAudioCompressor = index;
  EmptyAudioFormatList(list);
  list->enabled = false;
  if (static_cast<size_t>(index) >= compressors.size()) return;
  IBaseFilter* compressor = compressors[index].filter;
  ICaptureGraphBuilder2* builder = TheServerGraph().builder;
  if (compressor == nullptr || builder == nullptr) return;

  ComPtr<IAMStreamConfig> config;
  builder->FindInterface(nullptr, nullptr, compressor, IID_IAMStreamConfig, config.PutVoid());
  // Without IAMStreamConfig the list stays empty and disabled.
  if (!config) return;
  int count = 0;
  int capsSize = 0;
  // If this call fails, count stays 0, so nothing is listed.
  config->GetNumberOfCapabilities(&count, &capsSize);
  // The capabilities record is read and not used; it is as large as the compressor says.
  std::vector<BYTE> caps(std::max<size_t>(sizeof(AUDIO_STREAM_CONFIG_CAPS),
                                          static_cast<size_t>(std::max(capsSize, 0))));
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    if (config->GetStreamCaps(i, &type, caps.data()) != S_OK || type == nullptr) {
      // Keeps item i at index i: a format that cannot be read is listed without a type.
      list->items.push_back({});
      continue;
    }
    list->items.push_back({Describe(*type), type});
  }
  // Enabled follows count, not the number of readable types: with count 2 the list is enabled even
  // if both entries lack a type.
  if (count >= 1) list->enabled = true;
}

}  // namespace velmora::server
