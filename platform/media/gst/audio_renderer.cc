/*
 * The audio renderer filter: PipelineTail gives the shared pipeline decodebin, audioconvert,
 * audioresample and a volume element named by kVolumeName, and OnPipelineBuilt then appends a sink
 * from MakeAudioSink plus a buffer probe that counts each buffer reaching it. IBasicAudio values
 * live under audioMutex_. volume_ is pushed into the volume element whenever one exists, both when
 * a pipeline is built and on each put_Volume. OnPipelineDropped clears that element pointer, so
 * later volume changes are only stored until the next pipeline. Registration initialises GStreamer
 * and installs CreateAudioRenderer as the class factory.
 */
#include "platform/media/gst/audio_renderer.h"

#include <atomic>
#include <cmath>
#include <new>

#include "platform/com/class_registry.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_guids.h"

namespace velmora {
namespace {

// Joins PipelineTail's element name to the lookup in OnPipelineBuilt; both must agree or the build
// fails with E_FAIL.
constexpr char kVolumeName[] = "volume";
constexpr LONG kBalanceLeft = -10000;
constexpr LONG kBalanceRight = 10000;

// Read only in MakeAudioSink, so a change affects pipelines built afterwards, not the current one.
std::atomic<bool> silentOutput{false};

// The sink: the device's when one works. autoaudiosink already falls back to a silent sink
// that keeps time when no device opens; should it fail outright, fakesink does the same here.
GstElement* MakeAudioSink() {
  if (!silentOutput.load()) {
    if (GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr)) {
      // Reaching READY is the test that a device opened; the sink is put back to NULL so it joins
      // the pipeline unstarted.
      if (gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(sink, GST_STATE_NULL);
        return sink;
      }
      gst_element_set_state(sink, GST_STATE_NULL);
      gst_object_unref(sink);
    }
  }
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  // With sync on, fakesink waits for each buffer's time on the clock, so silent output still paces
  // playback.
  if (sink != nullptr) g_object_set(sink, "sync", TRUE, nullptr);
  return sink;
}

}  // namespace

void UseSilentAudioOutput(bool silent) { silentOutput.store(silent); }

double LinearVolume(LONG volume) {
  // Clamped ends: silence is exactly 0.0 rather than 10^-5, and anything above full is 1.0. For
  // example -2000 gives 10^(-2000/2000) = 0.1.
  if (volume <= kVolumeSilence) return 0.0;
  if (volume >= kVolumeFull) return 1.0;
  return std::pow(10.0, static_cast<double>(volume) / 2000.0);
}

ComPtr<AudioRenderer> AudioRenderer::Create() {
  return ComPtr<AudioRenderer>(new (std::nothrow) AudioRenderer());
}

AudioRenderer::AudioRenderer() : RendererBase(CLSID_AudioRender, MEDIATYPE_Audio) {}

// Drops the pipeline while the object is still whole, since the probe and volume element point
// back into it.
AudioRenderer::~AudioRenderer() { DropPipeline(); }

HRESULT AudioRenderer::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Only IBasicAudio is answered here; every other interface goes to FilterBase.
  if (iid == IID_IBasicAudio) {
    *object = static_cast<IBasicAudio*>(this);
    AddRef();
    return S_OK;
  }
  return FilterBase::QueryInterface(iid, object);
}

ULONG AudioRenderer::AddRef() { return FilterBase::AddRef(); }

ULONG AudioRenderer::Release() { return FilterBase::Release(); }

// Pipeline -----------------------------------------------------------------------------------

std::string AudioRenderer::PipelineTail() {
  return std::string("decodebin ! audioconvert ! audioresample ! volume name=") + kVolumeName;
}

HRESULT AudioRenderer::OnPipelineBuilt(AppsrcFeeder& feeder, const AM_MEDIA_TYPE& type,
                                       const GstCaps* caps) {
  (void)type;
  (void)caps;
  GstElement* volume = feeder.Element(kVolumeName);
  GstElement* sink = MakeAudioSink();
  if (volume == nullptr || sink == nullptr) {
    if (sink != nullptr) gst_object_unref(sink);
    return E_FAIL;
  }
  gst_bin_add(GST_BIN(feeder.pipeline()), sink);  // takes the floating reference
  if (!gst_element_link(volume, sink)) return E_FAIL;
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  if (pad != nullptr) {
    // The probe passes `this` as user data and calls CountRendered for each buffer arriving at the
    // sink pad.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &AudioRenderer::OnSinkBuffer, this, nullptr);
    gst_object_unref(pad);
  }
  // The lock is taken only after linking, so put_Volume sees either no element or one that is
  // already set up.
  std::lock_guard lock(audioMutex_);
  volumeElement_ = volume;
  // Applies a volume stored while there was no pipeline.
  g_object_set(volume, "volume", LinearVolume(volume_), nullptr);
  return S_OK;
}

void AudioRenderer::OnPipelineDropped() {
  std::lock_guard lock(audioMutex_);
  volumeElement_ = nullptr;
}

GstPadProbeReturn AudioRenderer::OnSinkBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
  (void)pad;
  (void)info;
  static_cast<AudioRenderer*>(self)->CountRendered();
  return GST_PAD_PROBE_OK;
}

// IBasicAudio --------------------------------------------------------------------------------

HRESULT AudioRenderer::put_Volume(LONG volume) {
  // Out-of-range values are refused before anything changes, so the stored volume stays the last
  // valid one.
  if (volume < kVolumeSilence || volume > kVolumeFull) return E_INVALIDARG;
  std::lock_guard lock(audioMutex_);
  volume_ = volume;
  if (volumeElement_ != nullptr) {
    g_object_set(volumeElement_, "volume", LinearVolume(volume), nullptr);
  }
  return S_OK;
}

HRESULT AudioRenderer::get_Volume(LONG* volume) {
  if (volume == nullptr) return E_POINTER;
  std::lock_guard lock(audioMutex_);
  *volume = volume_;
  return S_OK;
}

HRESULT AudioRenderer::put_Balance(LONG balance) {
  if (balance < kBalanceLeft || balance > kBalanceRight) return E_INVALIDARG;
  std::lock_guard lock(audioMutex_);
  // Balance is only stored; nothing in the pipeline reads it.
  balance_ = balance;
  return S_OK;
}

HRESULT AudioRenderer::get_Balance(LONG* balance) {
  if (balance == nullptr) return E_POINTER;
  std::lock_guard lock(audioMutex_);
  *balance = balance_;
  return S_OK;
}

// Registration -------------------------------------------------------------------------------

HRESULT CreateAudioRenderer(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComPtr<AudioRenderer> renderer = AudioRenderer::Create();
  if (!renderer) return E_OUTOFMEMORY;
  return renderer->QueryInterface(iid, object);
}

HRESULT RegisterAudioRenderer() {
  // GStreamer must be initialised before any renderer builds a pipeline through the factory.
  gst_init(nullptr, nullptr);
  return RegisterClassFactory(CLSID_AudioRender, &CreateAudioRenderer);
}

}  // namespace velmora
