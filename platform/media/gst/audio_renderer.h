// AudioRenderer: the audio renderer filter (CLSID_AudioRender). Its input ("Input") takes every
// audio type the caps mapping can carry, and audio streams of FORMAT_VelmoraCaps; its pipeline
// decodes, converts and plays them on the graph's clock through `autoaudiosink` (which plays
// silently, still in time, when no audio device works), or through a silent `fakesink
// sync=true` when UseSilentAudioOutput(true) is in force (the headless broadcaster, tests).
//
// IBasicAudio: the volume in hundredths of a decibel (-10000..0) becomes the volume element's
// linear factor 10^(v/2000), -10000 exactly 0 (mute); it is kept while unconnected and applied
// to every pipeline. Balance is kept and read back (-10000..10000) but not applied: the system
// never moves it.
//
// Faces: IBaseFilter (with IMediaFilter, IPersist) and IBasicAudio on one object.
// Threads: as RendererBase; IBasicAudio from the graph's thread, guarded by audioMutex_.
#ifndef VELMORA_PLATFORM_MEDIA_GST_AUDIO_RENDERER_H_
#define VELMORA_PLATFORM_MEDIA_GST_AUDIO_RENDERER_H_

#include <mutex>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/media/basic_audio.h"
#include "platform/media/gst/renderer_base.h"

namespace velmora {

// Makes every audio renderer created from now on play into a silent sink that keeps time,
// whatever audio devices exist. Any thread.
void UseSilentAudioOutput(bool silent);

// The volume element's factor for an IBasicAudio volume (hundredths of a dB, -10000..0).
double LinearVolume(LONG volume);

class AudioRenderer final : public RendererBase, public IBasicAudio {
 public:
  // A new renderer, stopped, at full volume, with its first reference; null when memory runs
  // out.
  static ComPtr<AudioRenderer> Create();

  // IUnknown, both faces.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IBasicAudio. put_Volume: E_INVALIDARG outside -10000..0; put_Balance: E_INVALIDARG outside
  // -10000..10000. The getters give the last value put (0 at first); E_POINTER.
  HRESULT put_Volume(LONG volume) override;
  HRESULT get_Volume(LONG* volume) override;
  HRESULT put_Balance(LONG balance) override;
  HRESULT get_Balance(LONG* balance) override;

 protected:
  std::string PipelineTail() override;
  HRESULT OnPipelineBuilt(AppsrcFeeder& feeder, const AM_MEDIA_TYPE& type,
                          const GstCaps* caps) override;
  void OnPipelineDropped() override;

 private:
  AudioRenderer();
  ~AudioRenderer() override;

  static GstPadProbeReturn OnSinkBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);

  std::mutex audioMutex_;
  // Guarded by audioMutex_.
  LONG volume_ = kVolumeFull;
  LONG balance_ = 0;
  GstElement* volumeElement_ = nullptr;  // in the current pipeline, null without one
};

// The class factory of CLSID_AudioRender. E_POINTER, E_OUTOFMEMORY, E_NOINTERFACE.
HRESULT CreateAudioRenderer(const IID& iid, void** object);

// Initialises GStreamer and makes CoCreateInstance(CLSID_AudioRender, ...) create audio
// renderers. Call once at start-up; calling again does no harm. S_OK.
HRESULT RegisterAudioRenderer();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_AUDIO_RENDERER_H_
