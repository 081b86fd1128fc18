// Fake filters for tests of the filter graph manager and the capture graph builder, built on
// our filter and pin bases: a source with output pins of given types, a renderer that records
// what reaches it, and a decoder that turns a compressed type into a raw one. Each records its
// state calls in one process-wide log, so a test can check the order in which a graph drives
// its filters.
//
// The graph creates renderers, decoders and file sources through CoCreateInstance;
// RegisterFakeClasses makes those class ids create fakes as FakeClasses() describes, and
// RevokeFakeClasses forgets them again. Tests find the fakes a graph made by name
// (FindFilterByName) and reach their records with AsFake<FakeRenderer> and the like.
//
// Lifetime: reference counted as FilterBase; LiveFakeFilters counts the fakes that exist, so
// a test can prove that a graph let go of all of them.
// Thread safety: the log, the counters and each fake's records are guarded by mutexes; the
// fakes are otherwise driven from the test's thread.
#ifndef VELMORA_PLATFORM_MEDIA_TESTING_FAKE_FILTERS_H_
#define VELMORA_PLATFORM_MEDIA_TESTING_FAKE_FILTERS_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/media/basic_audio.h"
#include "platform/media/file_source_filter.h"
#include "platform/media/filter_base.h"
#include "platform/media/input_pin_base.h"
#include "platform/media/ks_property_set.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_seeking.h"
#include "platform/media/media_type.h"
#include "platform/media/output_pin_base.h"
#include "platform/media/video_window.h"

namespace velmora {

// A media type of the given GUIDs without a format block (it owns nothing).
AM_MEDIA_TYPE FakeMediaType(const GUID& major, const GUID& subtype = GUID_NULL,
                            const GUID& format = GUID_NULL);

// The state calls of every fake filter, as "<name in the graph> <Stop|Pause|Run>", in the
// order they were made.
class FakeEventLog {
 public:
  void Add(std::string entry);
  std::vector<std::string> Entries();
  void Clear();

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;  // guarded by mutex_
};
FakeEventLog& FakeStateLog();

// The number of fake filters alive now.
int LiveFakeFilters();

// The part common to the fakes: the live count and the state log.
class FakeFilter : public FilterBase {
 public:
  // IMediaFilter: logged, then FilterBase's.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;

  // The name the graph gave the filter (UTF-8), empty outside a graph.
  std::string name();
  // The start time of every Run call, in order.
  std::vector<REFERENCE_TIME> runStarts();

 protected:
  explicit FakeFilter(const CLSID& classId);
  ~FakeFilter() override;

 private:
  std::mutex recordMutex_;
  std::vector<REFERENCE_TIME> runStarts_;  // guarded by recordMutex_
};

// The fake filter behind `filter`, or null when it is another kind of filter.
template <class Fake>
Fake* AsFake(IBaseFilter* filter) {
  return dynamic_cast<Fake*>(filter);
}

struct FakeSourceOptions {
  // One output pin per type, "Output 0", "Output 1", ...; each offers its type and accepts
  // only types of the same major type and subtype.
  std::vector<AM_MEDIA_TYPE> types;
  // The category each pin tells through IKsPropertySet, by index; missing or GUID_NULL: the
  // pin has no IKsPropertySet.
  std::vector<GUID> categories;
  // Whether the source offers IMediaSeeking, and the duration it then reports.
  bool seeking = false;
  REFERENCE_TIME duration = 0;
  // What a file source's Load answers; its pins exist only after a Load that succeeds.
  HRESULT loadResult = S_OK;
};

// A source: output pins of given types that deliver samples when the test pushes them. With
// seeking, SetPositions is recorded and flushes every connected pin (BeginFlush, EndFlush,
// NewSegment), as a file source does. As a file source it also offers IFileSourceFilter.
class FakeSource final : public FakeFilter, public IMediaSeeking, public IFileSourceFilter {
 public:
  struct Seek {
    bool hasCurrent;
    LONGLONG current;
    DWORD currentFlags;
    bool hasStop;
    LONGLONG stop;
    DWORD stopFlags;
  };

  static ComPtr<FakeSource> Create(const FakeSourceOptions& options, bool fileSource = false);

  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // Delivers a 4-byte sample timed [start, start + 1) through output pin `pin`; the result of
  // the downstream Receive (VFW_E_NOT_CONNECTED, E_INVALIDARG for a pin that does not exist).
  HRESULT Push(int pin, REFERENCE_TIME start);
  // Output pin `index`, without a reference (null when there is none).
  IPin* OutputPin(int index);
  std::vector<Seek> seeks();
  std::u16string loadedPath();

  // IMediaSeeking: every capability; the duration of the options; SetPositions recorded.
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                       DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;

  // IFileSourceFilter (file sources only).
  HRESULT Load(LPCWSTR path, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetCurFile(LPWSTR* path, AM_MEDIA_TYPE* mediaType) override;

 protected:
  int PinCount() override;
  IPin* PinAt(int index) override;

 private:
  class SourcePin;

  FakeSource(const FakeSourceOptions& options, bool fileSource);
  ~FakeSource() override;
  void MakePins();

  const FakeSourceOptions options_;  // types not owned: they hold no format blocks
  const bool fileSource_;
  std::vector<std::unique_ptr<SourcePin>> pins_;  // made once, before the graph sees them
  std::mutex recordMutex_;
  // Guarded by recordMutex_.
  std::vector<Seek> seeks_;
  LONGLONG position_ = 0;
  std::u16string path_;
};

struct FakeRendererOptions {
  enum Face { kNoFace, kVideoWindow, kBasicAudio };
  GUID majorType = GUID_NULL;  // accepted major type; GUID_NULL: any
  std::vector<GUID> subtypes;  // accepted subtypes; empty: any
  Face face = kNoFace;
};

// A renderer: one input pin ("In") taking the types of its options; records samples and
// stream control, and the calls of its IVideoWindow or IBasicAudio face.
class FakeRenderer final : public FakeFilter, public IVideoWindow, public IBasicAudio {
 public:
  // The native size GetWindowPosition reports before SetWindowPosition.
  static constexpr LONG kNativeWidth = 320;
  static constexpr LONG kNativeHeight = 240;

  static ComPtr<FakeRenderer> Create(const CLSID& classId, const FakeRendererOptions& options);

  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  IPin* InputPin();
  // The start times of the samples received, in order.
  std::vector<REFERENCE_TIME> received();
  int beginFlushes();
  int endFlushes();
  std::vector<REFERENCE_TIME> newSegments();
  // The face calls, as "put_Owner 7", "SetWindowPosition 0 0 640 480", "put_Volume -10000".
  std::vector<std::string> calls();

  // IVideoWindow: values stored and handed back.
  HRESULT put_Visible(LONG visible) override;
  HRESULT get_Visible(LONG* visible) override;
  HRESULT put_WindowStyle(LONG style) override;
  HRESULT get_WindowStyle(LONG* style) override;
  HRESULT put_Owner(OAHWND owner) override;
  HRESULT get_Owner(OAHWND* owner) override;
  HRESULT put_MessageDrain(OAHWND drain) override;
  HRESULT get_MessageDrain(OAHWND* drain) override;
  HRESULT put_FullScreenMode(LONG fullScreen) override;
  HRESULT get_FullScreenMode(LONG* fullScreen) override;
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;

  // IBasicAudio: E_INVALIDARG for a volume outside -10000..0.
  HRESULT put_Volume(LONG volume) override;
  HRESULT get_Volume(LONG* volume) override;
  HRESULT put_Balance(LONG balance) override;
  HRESULT get_Balance(LONG* balance) override;

 protected:
  int PinCount() override { return 1; }
  IPin* PinAt(int index) override;

 private:
  class RendererPin;

  FakeRenderer(const CLSID& classId, const FakeRendererOptions& options);
  ~FakeRenderer() override;
  void Record(std::string call);

  const FakeRendererOptions options_;
  std::unique_ptr<RendererPin> input_;
  std::mutex recordMutex_;
  // Guarded by recordMutex_.
  std::vector<REFERENCE_TIME> received_;
  int beginFlushes_ = 0;
  int endFlushes_ = 0;
  std::vector<REFERENCE_TIME> newSegments_;
  std::vector<std::string> calls_;
  LONG visible_ = OATRUE;
  LONG style_ = 0;
  OAHWND owner_ = 0;
  OAHWND drain_ = 0;
  LONG fullScreen_ = OAFALSE;
  LONG left_ = 0, top_ = 0, width_ = kNativeWidth, height_ = kNativeHeight;
  LONG volume_ = 0;
  LONG balance_ = 0;
};

struct FakeDecoderOptions {
  GUID majorType = GUID_NULL;       // of input and output
  std::vector<GUID> inputSubtypes;  // the compressed subtypes the input takes
  GUID outputSubtype = GUID_NULL;   // the raw subtype the output offers
};

// A decoder: input "In" takes the compressed subtypes, output "Out" offers the raw one;
// samples and stream control pass through unchanged.
class FakeDecoder final : public FakeFilter {
 public:
  static ComPtr<FakeDecoder> Create(const FakeDecoderOptions& options);

 protected:
  int PinCount() override { return 2; }
  IPin* PinAt(int index) override;

 private:
  class DecoderInputPin;
  class DecoderOutputPin;

  explicit FakeDecoder(const FakeDecoderOptions& options);
  ~FakeDecoder() override;

  const FakeDecoderOptions options_;
  std::unique_ptr<DecoderInputPin> input_;
  std::unique_ptr<DecoderOutputPin> output_;
};

// What the registered fake classes make. Set it before the graph creates filters.
struct FakeClassSettings {
  FakeSourceOptions fileSource;  // CLSID_VelmoraFileSource
  FakeRendererOptions videoRenderer{MEDIATYPE_Video, {}, FakeRendererOptions::kVideoWindow};
  FakeRendererOptions audioRenderer{MEDIATYPE_Audio, {}, FakeRendererOptions::kBasicAudio};
  FakeDecoderOptions decoder;  // CLSID_VelmoraDecoder
  int decodersMade = 0;        // counted by the factory
};
FakeClassSettings& FakeClasses();

// Registers fakes under CLSID_VideoRenderer, CLSID_AudioRender, CLSID_VelmoraDecoder and
// CLSID_VelmoraFileSource (resetting FakeClasses() to its defaults); Revoke forgets all four.
void RegisterFakeClasses();
void RevokeFakeClasses();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_TESTING_FAKE_FILTERS_H_
