// FilterGraphManager: the filter graph manager (CLSID_FilterGraph). It holds the filters of one
// graph, connects and renders their pins, drives their state on one reference clock, tracks
// the playback position, and offers the video window and volume of its renderers. Its faces:
// IGraphBuilder (with IFilterGraph), IMediaControl, IMediaSeeking, IVideoWindow and IBasicAudio
// on one object.
//
// Building:
// - AddFilter holds the filter, names it (a taken name gets the suffix " 0001", " 0002", ...
//   and VFW_S_DUPLICATE_NAME; no name: "Filter" made unique the same way, S_OK), calls its
//   JoinFilterGraph and gives it the graph's clock. A filter already in the graph:
//   E_INVALIDARG. RemoveFilter (only while the graph is stopped, else VFW_E_NOT_STOPPED)
//   stops the filter, breaks both sides of its connections, JoinFilterGraph(null) and lets it
//   go. EnumFilters lists the filters in their order of addition.
// - Connect: directly, else through a decoder (CLSID_VelmoraDecoder) added as "Decoder".
// - Render: the unconnected input pins of the filters in the graph first (direct connections
//   only, in order of addition, never the pin's own filter or one upstream of it); the outputs
//   of the filter that took the pin are rendered in turn (VFW_S_PARTIAL_RENDER when one of
//   them could not be). Else a new renderer by the major type of the first type the pin
//   offers (video: CLSID_VideoRenderer as "Video Renderer", audio: CLSID_AudioRender as "Audio
//   Renderer", anything else: both tried), connected with Connect.
// - RenderFile: a CLSID_VelmoraFileSource named after the path, Load, then Render of each of
//   its outputs. When no stream could be rendered, the source is removed again.
//
// Time: Run from Stopped pauses every filter, then runs them with start = clock now +
// kStartLatency (the time the pipelines get to preroll). Run after Pause moves the start on by
// the paused span, so the stream goes on where it stopped. The position is computed from the
// clock: segment base + (now - start) while running, frozen while paused, the segment base
// (0 unless a seek set it) while stopped; clamped to [0, duration] when the duration is known.
// A seek (SetPositions) pauses a running graph, forwards the new position to the source
// filters (the filters with IMediaSeeking and no connected input; they flush downstream),
// makes it the segment base and runs again from it.
//
// IVideoWindow and IBasicAudio are always offered, so callers may hold them before anything
// is rendered; each call goes to the first filter of the graph that offers the interface and
// fails with E_NOINTERFACE while there is none.
//
// Lifetime: reference counted; filters never count on the graph. When the last reference goes
// the graph stops, breaks every connection (connections hold pins, and so filters, both ways),
// tells every filter it left the graph and releases it.
//
// Thread safety: the filter list and the timing state are guarded by one mutex, which is never
// held while a filter is called, so filters may call back into the graph (QueryFilterInfo
// hands out the graph). The building and state-changing calls are meant for one thread at a
// time (the application's); the position, the enumeration and the forwarding calls may come
// from any thread.
#ifndef VELMORA_PLATFORM_MEDIA_FILTER_GRAPH_MANAGER_H_
#define VELMORA_PLATFORM_MEDIA_FILTER_GRAPH_MANAGER_H_

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/media/base_filter.h"
#include "platform/media/basic_audio.h"
#include "platform/media/graph_builder.h"
#include "platform/media/media_control.h"
#include "platform/media/media_filter.h"
#include "platform/media/media_seeking.h"
#include "platform/media/pin.h"
#include "platform/media/reference_clock.h"
#include "platform/media/reference_time.h"
#include "platform/media/video_window.h"

namespace velmora {

class FilterGraphManager final : public IGraphBuilder,
                                 public IMediaControl,
                                 public IMediaSeeking,
                                 public IVideoWindow,
                                 public IBasicAudio {
 public:
  // How far ahead of the clock a run from a standstill starts: the filters get this long to
  // preroll before the first sample is due.
  static constexpr REFERENCE_TIME kStartLatency = 100 * kReferenceTimePerMillisecond;

  // A new, empty, stopped graph on `clock` (null: the system reference clock), holding its
  // first reference. Null when memory runs out.
  static ComPtr<FilterGraphManager> Create(ComPtr<IReferenceClock> clock = nullptr);

  FilterGraphManager(const FilterGraphManager&) = delete;
  FilterGraphManager& operator=(const FilterGraphManager&) = delete;

  // IUnknown: IID_IUnknown, IID_IFilterGraph and IID_IGraphBuilder give the IGraphBuilder face;
  // IID_IMediaControl, IID_IMediaSeeking, IID_IVideoWindow and IID_IBasicAudio the others.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IFilterGraph. Null pins or filters: E_POINTER. FindFilterByName: VFW_E_NOT_FOUND.
  // Reconnect: E_NOTIMPL. SetDefaultSyncSource gives every filter the graph's clock again.
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** filters) override;
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override;

  // IGraphBuilder (see Building above). Connect and Render: VFW_E_INVALID_DIRECTION for pins
  // the wrong way round, VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED while not stopped.
  // RenderFile: E_INVALIDARG for a play list; VFW_E_CANNOT_LOAD_SOURCE_FILTER without a file
  // source; Load's failure. SetLogFile and Abort: E_NOTIMPL; ShouldOperationContinue: S_OK.
  HRESULT Connect(IPin* output, IPin* input) override;
  HRESULT Render(IPin* output) override;
  HRESULT RenderFile(LPCWSTR path, LPCWSTR playList) override;
  HRESULT AddSourceFilter(LPCWSTR path, LPCWSTR name, IBaseFilter** filter) override;
  HRESULT SetLogFile(DWORD_PTR_LOG file) override;
  HRESULT Abort() override;
  HRESULT ShouldOperationContinue() override;

  // IMediaControl (see Time above). Every filter is called, downstream filters before the
  // filters feeding them. A filter failing Pause or Run stops the whole graph and its result
  // is returned; Stop returns the first failure after stopping every filter. GetState: the
  // graph's state, with VFW_S_STATE_INTERMEDIATE or VFW_S_CANT_CUE when a filter reports it.
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG timeoutMs, OAFilterState* state) override;
  HRESULT StopWhenReady() override;

  // IMediaSeeking (see Time above). GetDuration, GetStopPosition and the stop of GetPositions
  // come from the first source filter offering IMediaSeeking: E_NOTIMPL without one.
  // GetCapabilities: the source's capabilities and AM_SEEKING_CanGetCurrentPos. SetPositions:
  // absolute and relative current positions (clamped at 0), the stop position forwarded as
  // given; E_NOTIMPL without a source, E_POINTER for a null position that is to be set.
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                       DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;

  // IVideoWindow: forwarded to the video renderer; E_NOINTERFACE without one.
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

  // IBasicAudio: forwarded to the audio renderer; E_NOINTERFACE without one.
  HRESULT put_Volume(LONG volume) override;
  HRESULT get_Volume(LONG* volume) override;
  HRESULT put_Balance(LONG balance) override;
  HRESULT get_Balance(LONG* balance) override;

 private:
  struct Member {
    ComPtr<IBaseFilter> filter;
    std::u16string name;
  };

  explicit FilterGraphManager(ComPtr<IReferenceClock> clock);
  ~FilterGraphManager();

  IFilterGraph* graphFace() { return static_cast<IGraphBuilder*>(this); }

  // The filters now, in order of addition.
  std::vector<ComPtr<IBaseFilter>> Filters();
  bool Contains(IBaseFilter* filter);
  // `wanted`, or `wanted` with the first free numeric suffix. Call with mutex_ held.
  std::u16string UniqueNameLocked(const std::u16string& wanted);
  HRESULT AddNamedFilter(IBaseFilter* filter, const std::u16string& name);
  // Takes the member out of the list and unhooks it (no state check).
  HRESULT DetachFilter(IBaseFilter* filter);
  bool IsStopped();

  // Connect without the argument checks: `output` to `input`, through a decoder if need be.
  HRESULT ConnectPins(IPin* output, IPin* input);
  HRESULT ConnectThroughDecoder(IPin* output, IPin* input);
  // Render without the argument checks.
  HRESULT RenderPin(IPin* output);
  HRESULT RenderThroughFilterInGraph(IPin* output);
  HRESULT RenderOutputsOf(IBaseFilter* filter);
  HRESULT RenderWithNewRenderer(IPin* output);
  // Creates `clsid`, adds it as `name` and connects `output` to its first free input pin;
  // removes it again on failure.
  HRESULT RenderWith(const CLSID& clsid, const char16_t* name, IPin* output);
  // Creates a file source, loads `path` into it and adds it as `name`.
  HRESULT LoadSource(LPCWSTR path, LPCWSTR name, ComPtr<IBaseFilter>* source);

  // The filters ordered downstream first (renderers first, sources last).
  std::vector<ComPtr<IBaseFilter>> FiltersDownstreamFirst();
  // Moves every filter to `to` (Run with `start`), downstream first; the first failure.
  HRESULT ChangeFilters(FILTER_STATE to, REFERENCE_TIME start);
  HRESULT StopAll();
  REFERENCE_TIME Now();
  // The position at reference time `now`; call with mutex_ held.
  REFERENCE_TIME PositionLocked(REFERENCE_TIME now) const;
  // The source filters' seeking faces, in order of addition.
  std::vector<ComPtr<IMediaSeeking>> SourceSeekers();
  ComPtr<IMediaSeeking> FirstSourceSeeker();

  template <class Interface>
  ComPtr<Interface> FirstFilterOffering(const IID& iid);
  // call(face) on the first filter offering `iid`; E_NOINTERFACE when none does.
  template <class Interface, class Call>
  HRESULT ForwardTo(const IID& iid, Call call);

  void TearDown();

  std::atomic<ULONG> count_{0};
  const ComPtr<IReferenceClock> clock_;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<Member> members_;
  FILTER_STATE state_ = State_Stopped;
  bool started_ = false;            // start_ holds the start of the current run
  REFERENCE_TIME start_ = 0;        // reference time at which segmentBase_ is presented
  REFERENCE_TIME pausedAt_ = 0;     // reference time of the pause from Running
  REFERENCE_TIME segmentBase_ = 0;  // media position at the start of the current segment
};

// The class factory of CLSID_FilterGraph: a new graph's interface `iid` with one reference in
// *object (null on failure). E_POINTER, E_OUTOFMEMORY, E_NOINTERFACE.
HRESULT CreateFilterGraph(const IID& iid, void** object);

// Makes CoCreateInstance(CLSID_FilterGraph, ...) create FilterGraphManagers on the system
// reference clock. Call it once at start-up; calling it again does no harm. S_OK.
HRESULT RegisterFilterGraph();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_FILTER_GRAPH_MANAGER_H_
