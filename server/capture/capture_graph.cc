#include "server/capture/capture_graph.h"

#include "platform/com/com_ptr.h"
#include "platform/media/stream_config.h"
#include "server/capture/server_graph.h"

namespace velmora::server {
namespace {

// The first unconnected pin of `filter` in `direction` (no category, no type, index 0).
ComPtr<IPin> FirstFreePin(ICaptureGraphBuilder2* builder, IBaseFilter* filter,
                          PIN_DIRECTION direction) {
  ComPtr<IPin> pin;
  builder->FindPin(filter, direction, nullptr, nullptr, 1, 0, pin.Put());
  return pin;
}

// Connects the first free output of `from` to the first free input of `to`.
void ConnectFilters(const ServerGraph& handles, IBaseFilter* from, IBaseFilter* to) {
  ComPtr<IPin> output = FirstFreePin(handles.builder, from, PINDIR_OUTPUT);
  ComPtr<IPin> input = FirstFreePin(handles.builder, to, PINDIR_INPUT);
  if (output && input) handles.graph->Connect(output.Get(), input.Get());
}

// Renders the grabber's first free output: the local display or playback.
void RenderGrabberOutput(const ServerGraph& handles, IBaseFilter* grabber) {
  ComPtr<IPin> output = FirstFreePin(handles.builder, grabber, PINDIR_OUTPUT);
  if (output) handles.graph->Render(output.Get());
}

}  // namespace

void BuildCaptureGraph(const CaptureChoice& choice) {
  const ServerGraph& handles = TheServerGraph();
  GrabberPair* pair = TheGrabberPair();
  if (handles.builder == nullptr || handles.graph == nullptr || pair == nullptr) return;

  if (choice.videoDevice != nullptr) {
    if (choice.videoCompressor == nullptr) {
      handles.graph->AddFilter(choice.videoDevice, u"Video Source");
      handles.graph->AddFilter(pair->videoGrabber, u"Video Grabber");
      ConnectFilters(handles, choice.videoDevice, pair->videoGrabber);
      RenderGrabberOutput(handles, pair->videoGrabber);
    } else {
      // Device and compressor are in the graph and connected already; the local display is
      // the device's preview stream, so the grabber's output stays unconnected.
      handles.graph->AddFilter(pair->videoGrabber, u"Video Grabber");
      ConnectFilters(handles, choice.videoCompressor, pair->videoGrabber);
    }
  }

  if (choice.audioDevice != nullptr) {
    if (choice.audioCompressor == nullptr) {
      handles.graph->AddFilter(choice.audioDevice, u"Audio Source");
      handles.graph->AddFilter(pair->audioGrabber, u"Audio Grabber");
      ConnectFilters(handles, choice.audioDevice, pair->audioGrabber);
      RenderGrabberOutput(handles, pair->audioGrabber);
    } else {
      handles.graph->AddFilter(choice.audioDevice, u"Audio Source");
      handles.graph->AddFilter(choice.audioCompressor, u"Audio Compressor");
      handles.builder->RenderStream(nullptr, nullptr, choice.audioDevice, nullptr,
                                    choice.audioCompressor);
      if (choice.audioFormat != nullptr) {
        ComPtr<IAMStreamConfig> config;
        handles.builder->FindInterface(nullptr, nullptr, choice.audioCompressor,
                                       IID_IAMStreamConfig, config.PutVoid());
        if (config) config->SetFormat(const_cast<AM_MEDIA_TYPE*>(choice.audioFormat));
      }
      handles.graph->AddFilter(pair->audioGrabber, u"Audio Grabber");
      ConnectFilters(handles, choice.audioCompressor, pair->audioGrabber);
      RenderGrabberOutput(handles, pair->audioGrabber);
    }
  }
}

}  // namespace velmora::server
