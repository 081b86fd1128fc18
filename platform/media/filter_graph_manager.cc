/*
 * Keeps the graph's filters, each under a name unique within the graph, connects and renders pins
 * between them, drives their states and passes seeking, video window and volume calls on to them.
 * The member list is shared under mutex_, and Filters() copies it so every call into a filter runs
 * without the lock. Render tries unconnected inputs of filters already in the graph and then a new
 * video or audio renderer, with a decoder inserted whenever a direct connection fails. Run, Pause
 * and Stop change filters downstream first and keep start_, pausedAt_ and segmentBase_ so the
 * stream position can be worked out from the clock. The last Release stops, disconnects and
 * unjoins every filter before deletion.
 */
#include "platform/media/filter_graph_manager.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <new>
#include <utility>

#include "platform/com/class_registry.h"
#include "platform/media/file_source_filter.h"
#include "platform/media/filter_list_enumerator.h"
#include "platform/media/graph_walk.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_guids.h"
#include "platform/media/system_reference_clock.h"

namespace velmora {
namespace {

// Given to filters the graph creates itself, and to any filter added with a null name.
constexpr char16_t kGeneratedFilterName[] = u"Filter";
constexpr char16_t kDecoderName[] = u"Decoder";
constexpr char16_t kVideoRendererName[] = u"Video Renderer";
constexpr char16_t kAudioRendererName[] = u"Audio Renderer";

// The longest name a filter keeps (FILTER_INFO's field without its terminator).
constexpr size_t kLongestName = kMaxFilterName - 1;

// `name` cut to at most `length` units without splitting a surrogate pair.
std::u16string CutName(std::u16string name, size_t length) {
  // Cuts at `length`, then steps back one unit if the last kept unit is a high surrogate (0xD800
  // to 0xDBFF). Example: "ab" followed by a surrogate pair, cut to 3, keeps the high half at index
  // 2, so the length drops to 2 and "ab" is returned.
  if (name.size() <= length) return name;
  if (length > 0 && name[length - 1] >= 0xD800 && name[length - 1] <= 0xDBFF) --length;
  name.resize(length);
  return name;
}

// A success code with a null pointer is turned into E_UNEXPECTED, so callers need only test the
// HRESULT.
ComPtr<IBaseFilter> CreateFilter(const CLSID& clsid, HRESULT* result) {
  ComPtr<IBaseFilter> filter;
  *result =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid());
  if (SUCCEEDED(*result) && !filter) *result = E_UNEXPECTED;
  return filter;
}

}  // namespace

ComPtr<FilterGraphManager> FilterGraphManager::Create(ComPtr<IReferenceClock> clock) {
  // With no clock given the system reference clock is used; null comes back if that or the manager
  // cannot be allocated.
  if (!clock) {
    clock = SystemReferenceClock::Create();
    if (!clock) return nullptr;
  }
  return ComPtr<FilterGraphManager>(new (std::nothrow) FilterGraphManager(std::move(clock)));
}

FilterGraphManager::FilterGraphManager(ComPtr<IReferenceClock> clock) : clock_(std::move(clock)) {}

FilterGraphManager::~FilterGraphManager() = default;

// IUnknown ---------------------------------------------------------------------------------

HRESULT FilterGraphManager::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IUnknown, IFilterGraph and IGraphBuilder all answer with the same IGraphBuilder pointer, so
  // identity checks through IUnknown compare equal.
  if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder) {
    *object = static_cast<IGraphBuilder*>(this);
  } else if (iid == IID_IMediaControl) {
    *object = static_cast<IMediaControl*>(this);
  } else if (iid == IID_IMediaSeeking) {
    *object = static_cast<IMediaSeeking*>(this);
  } else if (iid == IID_IVideoWindow) {
    *object = static_cast<IVideoWindow*>(this);
  } else if (iid == IID_IBasicAudio) {
    *object = static_cast<IBasicAudio*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG FilterGraphManager::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG FilterGraphManager::Release() {
  // acq_rel makes writes made by other holders visible to the thread that tears down. The returned
  // value is a local, so it is still readable after the delete.
  const ULONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) {
    // Filters may take and drop references on the graph while it tears down (QueryFilterInfo);
    // the count held here keeps those from reaching 0 a second time.
    count_.store(1, std::memory_order_relaxed);
    TearDown();
    delete this;
  }
  return count;
}

// Order matters: filters are stopped first, because pins disconnect only while stopped. The list
// is then taken out under the lock so Filters() sees an empty graph, both sides of every pin are
// disconnected, and only then does each filter leave the graph. The graph's references go when
// `members` is destroyed at the end.
void FilterGraphManager::TearDown() {
  ChangeFilters(State_Stopped, 0);
  std::vector<Member> members;
  {
    std::lock_guard lock(mutex_);
    members.swap(members_);
  }
  for (const Member& member : members) {
    for (const ComPtr<IPin>& pin : PinsOf(member.filter.Get())) DisconnectBothSides(pin.Get());
  }
  for (const Member& member : members) member.filter->JoinFilterGraph(nullptr, nullptr);
}

// The filter list --------------------------------------------------------------------------

std::vector<ComPtr<IBaseFilter>> FilterGraphManager::Filters() {
  // A snapshot of references, so callers can iterate and call into filters without holding mutex_.
  std::vector<ComPtr<IBaseFilter>> filters;
  std::lock_guard lock(mutex_);
  filters.reserve(members_.size());
  for (const Member& member : members_) filters.push_back(member.filter);
  return filters;
}

// Matches by object identity, so another interface pointer of a member also counts as contained.
bool FilterGraphManager::Contains(IBaseFilter* filter) {
  for (const ComPtr<IBaseFilter>& member : Filters()) {
    if (SameObject(member.Get(), filter)) return true;
  }
  return false;
}

bool FilterGraphManager::IsStopped() {
  std::lock_guard lock(mutex_);
  return state_ == State_Stopped;
}

// The caller holds mutex_. A clash gets a numbered suffix on a base cut so the result still fits
// kLongestName: "Decoder" taken gives "Decoder 0001", and if that is taken too, "Decoder 0002". An
// empty string means all 9999 numbers were in use.
std::u16string FilterGraphManager::UniqueNameLocked(const std::u16string& wanted) {
  auto taken = [this](const std::u16string& name) {
    return std::any_of(members_.begin(), members_.end(),
                       [&name](const Member& member) { return member.name == name; });
  };
  if (!taken(wanted)) return wanted;
  constexpr int kSuffixLength = 5;  // " 0001"
  const std::u16string base = CutName(wanted, kLongestName - kSuffixLength);
  for (int number = 1; number <= 9999; ++number) {
    char suffix[kSuffixLength + 1];
    // " %04d" gives exactly five characters for 1 to 9999, and the buffer leaves room for the
    // terminator.
    std::snprintf(suffix, sizeof suffix, " %04d", number);
    std::u16string name = base;
    for (const char* c = suffix; *c != 0; ++c) name.push_back(static_cast<char16_t>(*c));
    if (!taken(name)) return name;
  }
  return std::u16string();  // ten thousand namesakes: give up
}

// Returns VFW_S_DUPLICATE_NAME when the stored name differs from the cut one. The member is listed
// before JoinFilterGraph, and the join runs outside the lock so the filter may call back into the
// graph.
HRESULT FilterGraphManager::AddNamedFilter(IBaseFilter* filter, const std::u16string& wanted) {
  std::u16string name;
  bool renamed = false;
  try {
    const std::u16string cut = CutName(wanted, kLongestName);
    std::lock_guard lock(mutex_);
    name = UniqueNameLocked(cut);
    if (name.empty()) return VFW_E_DUPLICATE_NAME;
    renamed = name != cut;
    members_.push_back({ComPtr<IBaseFilter>(filter), name});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = filter->JoinFilterGraph(graphFace(), name.c_str());
  if (FAILED(hr)) {
    ComPtr<IBaseFilter> refused;  // released after the lock
    std::lock_guard lock(mutex_);
    // Looked up again by pointer, because the list may have changed while the lock was released
    // for the join.
    auto it = std::find_if(members_.begin(), members_.end(), [filter](const Member& member) {
      return member.filter.Get() == filter;
    });
    if (it != members_.end()) {
      refused = std::move(it->filter);
      members_.erase(it);
    }
    return hr;
  }
  // The clock is handed over only after a successful join, and its result is ignored.
  filter->SetSyncSource(clock_.Get());
  return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

// Does not check the graph's state; RemoveFilter does. Internally it undoes a decoder or renderer
// that was added and could not be connected.
HRESULT FilterGraphManager::DetachFilter(IBaseFilter* filter) {
  ComPtr<IBaseFilter> removed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = members_.begin(); it != members_.end(); ++it) {
      if (it->filter.Get() == filter) {
        removed = std::move(it->filter);
        members_.erase(it);
        break;
      }
    }
  }
  if (!removed) {
    // Not the same pointer: perhaps another face of a member.
    for (const ComPtr<IBaseFilter>& member : Filters()) {
      if (SameObject(member.Get(), filter)) return DetachFilter(member.Get());
    }
    return VFW_E_NOT_FOUND;
  }
  // Pins disconnect only while their filter is stopped.
  removed->Stop();
  // Disconnects each pin's peer as well, so no filter left in the graph points at the removed one.
  for (const ComPtr<IPin>& pin : PinsOf(removed.Get())) DisconnectBothSides(pin.Get());
  // Leaves the graph last; `removed` drops the graph's reference on return.
  removed->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

// IFilterGraph -----------------------------------------------------------------------------

HRESULT FilterGraphManager::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  // A null name takes the generated name, and a clash with it is not reported:
  // VFW_S_DUPLICATE_NAME becomes S_OK.
  if (filter == nullptr) return E_POINTER;
  // Adding a member again, through any of its interfaces, is refused.
  if (Contains(filter)) return E_INVALIDARG;
  if (name == nullptr) {
    const HRESULT hr = AddNamedFilter(filter, kGeneratedFilterName);
    return hr == VFW_S_DUPLICATE_NAME ? S_OK : hr;
  }
  try {
    // Building the string may throw; AddNamedFilter catches its own allocation failures.
    return AddNamedFilter(filter, std::u16string(name));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT FilterGraphManager::RemoveFilter(IBaseFilter* filter) {
  if (filter == nullptr) return E_POINTER;
  // Removal is allowed only while the graph is stopped.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DetachFilter(filter);
}

HRESULT FilterGraphManager::EnumFilters(IEnumFilters** filters) {
  if (filters == nullptr) return E_POINTER;
  *filters = nullptr;
  try {
    *filters = FilterListEnumerator::Create(Filters()).Detach();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return *filters != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterGraphManager::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  // The out pointer is cleared before the name check, so it is null on every failure.
  if (filter == nullptr) return E_POINTER;
  *filter = nullptr;
  if (name == nullptr) return E_POINTER;
  const std::u16string_view wanted(name);
  std::lock_guard lock(mutex_);
  for (const Member& member : members_) {
    // Names are unique, so the first exact match is the only one.
    if (member.name == wanted) return member.filter.CopyTo(filter);
  }
  return VFW_E_NOT_FOUND;
}

HRESULT FilterGraphManager::ConnectDirect(IPin* output, IPin* input,
                                          const AM_MEDIA_TYPE* mediaType) {
  // Unlike Connect, this checks no direction, state or connection, tries only the given type and
  // never inserts a decoder.
  if (output == nullptr || input == nullptr) return E_POINTER;
  return output->Connect(input, mediaType);
}

HRESULT FilterGraphManager::Reconnect(IPin* pin) {
  // A null pin still gets E_POINTER rather than E_NOTIMPL.
  if (pin == nullptr) return E_POINTER;
  return E_NOTIMPL;
}

HRESULT FilterGraphManager::Disconnect(IPin* pin) {
  if (pin == nullptr) return E_POINTER;
  return pin->Disconnect();
}

HRESULT FilterGraphManager::SetDefaultSyncSource() {
  // Gives the graph's own clock to every filter again; per-filter results are ignored.
  for (const ComPtr<IBaseFilter>& filter : Filters()) filter->SetSyncSource(clock_.Get());
  return S_OK;
}

// IGraphBuilder ----------------------------------------------------------------------------

HRESULT FilterGraphManager::Connect(IPin* output, IPin* input) {
  // Preconditions are checked in this order: non-null pins, right directions, both pins free,
  // graph stopped.
  if (output == nullptr || input == nullptr) return E_POINTER;
  if (!PinHasDirection(output, PINDIR_OUTPUT) || !PinHasDirection(input, PINDIR_INPUT)) {
    return VFW_E_INVALID_DIRECTION;
  }
  if (IsPinConnected(output) || IsPinConnected(input)) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return ConnectPins(output, input);
}

HRESULT FilterGraphManager::ConnectPins(IPin* output, IPin* input) {
  // Any media type is allowed on the direct try; only on failure is a decoder put in between.
  if (SUCCEEDED(output->Connect(input, nullptr))) return S_OK;
  return ConnectThroughDecoder(output, input);
}

// The decoder is added under the decoder name (numbered on a clash). Any failure after it is added
// removes it again, which also breaks a connection already made to its input, so the graph is left
// as it was.
HRESULT FilterGraphManager::ConnectThroughDecoder(IPin* output, IPin* input) {
  HRESULT hr = S_OK;
  ComPtr<IBaseFilter> decoder = CreateFilter(CLSID_VelmoraDecoder, &hr);
  if (FAILED(hr) || FAILED(AddNamedFilter(decoder.Get(), kDecoderName))) {
    return VFW_E_CANNOT_CONNECT;
  }
  ComPtr<IPin> decoderInput = FirstUnconnectedPin(decoder.Get(), PINDIR_INPUT);
  if (decoderInput && SUCCEEDED(output->Connect(decoderInput.Get(), nullptr))) {
    // A decoder may make its output pin only once it knows its input.
    ComPtr<IPin> decoderOutput = FirstUnconnectedPin(decoder.Get(), PINDIR_OUTPUT);
    if (decoderOutput && SUCCEEDED(decoderOutput->Connect(input, nullptr))) return S_OK;
  }
  DetachFilter(decoder.Get());
  return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraphManager::Render(IPin* output) {
  // Same preconditions as Connect, for the single output pin.
  if (output == nullptr) return E_POINTER;
  if (!PinHasDirection(output, PINDIR_OUTPUT)) return VFW_E_INVALID_DIRECTION;
  if (IsPinConnected(output)) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return RenderPin(output);
}

HRESULT FilterGraphManager::RenderPin(IPin* output) {
  // Filters already in the graph come first, so a filter the caller added can take the stream
  // before any new renderer. RenderOutputsOf makes this recursive down the chain.
  const HRESULT hr = RenderThroughFilterInGraph(output);
  if (SUCCEEDED(hr)) return hr;
  return RenderWithNewRenderer(output);
}

HRESULT FilterGraphManager::RenderThroughFilterInGraph(IPin* output) {
  // The pin's own filter and everything upstream of it would close a loop.
  std::vector<ComPtr<IBaseFilter>> upstream;
  // The excluded set grows while it is walked: for A feeding B feeding C, rendering a pin of C
  // collects C, then B, then A, and none of them is tried as a target.
  if (ComPtr<IBaseFilter> own = FilterOfPin(output)) upstream.push_back(std::move(own));
  for (size_t i = 0; i < upstream.size(); ++i) {
    for (ComPtr<IBaseFilter>& feeder : UpstreamFiltersOf(upstream[i].Get())) {
      const bool known = std::any_of(
          upstream.begin(), upstream.end(),
          [&feeder](const ComPtr<IBaseFilter>& f) { return SameObject(f.Get(), feeder.Get()); });
      if (!known) upstream.push_back(std::move(feeder));
    }
  }
  for (const ComPtr<IBaseFilter>& candidate : Filters()) {
    const bool excluded =
        std::any_of(upstream.begin(), upstream.end(), [&candidate](const ComPtr<IBaseFilter>& f) {
          return SameObject(f.Get(), candidate.Get());
        });
    if (excluded) continue;
    for (const ComPtr<IPin>& input : PinsOf(candidate.Get(), PINDIR_INPUT)) {
      if (IsPinConnected(input.Get())) continue;
      // The filter's own input decides: a grabber for audio refuses a video stream.
      if (SUCCEEDED(output->Connect(input.Get(), nullptr))) {
        // The candidate's free outputs are rendered in turn, so a partial result there comes back
        // as VFW_S_PARTIAL_RENDER.
        return RenderOutputsOf(candidate.Get());
      }
    }
  }
  return VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraphManager::RenderOutputsOf(IBaseFilter* filter) {
  // Any result other than exactly S_OK, a partial render included, marks the whole as partial. A
  // filter with no free outputs gives S_OK.
  HRESULT result = S_OK;
  for (const ComPtr<IPin>& output : PinsOf(filter, PINDIR_OUTPUT)) {
    if (IsPinConnected(output.Get())) continue;
    if (RenderPin(output.Get()) != S_OK) result = VFW_S_PARTIAL_RENDER;
  }
  return result;
}

HRESULT FilterGraphManager::RenderWithNewRenderer(IPin* output) {
  // An audio stream skips the video renderer and a video stream skips the audio renderer; any
  // other major type tries video first, then audio.
  const GUID major = FirstMajorType(output);
  if (major != MEDIATYPE_Audio &&
      SUCCEEDED(RenderWith(CLSID_VideoRenderer, kVideoRendererName, output))) {
    return S_OK;
  }
  if (major != MEDIATYPE_Video &&
      SUCCEEDED(RenderWith(CLSID_AudioRender, kAudioRendererName, output))) {
    return S_OK;
  }
  return VFW_E_CANNOT_RENDER;
}

// Connects through ConnectPins, so a decoder may be inserted. A renderer that cannot be connected
// is removed again.
HRESULT FilterGraphManager::RenderWith(const CLSID& clsid, const char16_t* name, IPin* output) {
  HRESULT hr = S_OK;
  ComPtr<IBaseFilter> renderer = CreateFilter(clsid, &hr);
  if (FAILED(hr)) return hr;
  hr = AddNamedFilter(renderer.Get(), name);
  if (FAILED(hr)) return hr;
  ComPtr<IPin> input = FirstUnconnectedPin(renderer.Get(), PINDIR_INPUT);
  hr = input ? ConnectPins(output, input.Get()) : VFW_E_CANNOT_CONNECT;
  if (FAILED(hr)) DetachFilter(renderer.Get());
  return hr;
}

// Load runs before the filter is added, so a file that fails to load leaves the graph unchanged.
// Callers pass a non-null name.
HRESULT FilterGraphManager::LoadSource(LPCWSTR path, LPCWSTR name, ComPtr<IBaseFilter>* source) {
  HRESULT hr = S_OK;
  ComPtr<IBaseFilter> filter = CreateFilter(CLSID_VelmoraFileSource, &hr);
  if (FAILED(hr)) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  ComPtr<IFileSourceFilter> file;
  // The out-parameter proxy fills `file` only at the end of the statement.
  filter->QueryInterface(IID_IFileSourceFilter, file.PutVoid());
  if (!file) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  hr = file->Load(path, nullptr);
  if (FAILED(hr)) return hr;
  try {
    hr = AddNamedFilter(filter.Get(), std::u16string(name));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  *source = std::move(filter);
  return S_OK;
}

// The source is named after its path. Already connected outputs count as rendered. Example: a
// video output rendered with S_OK and an audio output that fails give rendered 1 with everything
// false, so VFW_S_PARTIAL_RENDER is returned.
HRESULT FilterGraphManager::RenderFile(LPCWSTR path, LPCWSTR playList) {
  if (path == nullptr) return E_POINTER;
  if (playList != nullptr) return E_INVALIDARG;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  ComPtr<IBaseFilter> source;
  HRESULT hr = LoadSource(path, path, &source);
  if (FAILED(hr)) return hr;
  int rendered = 0;
  bool everything = true;
  for (const ComPtr<IPin>& output : PinsOf(source.Get(), PINDIR_OUTPUT)) {
    hr = IsPinConnected(output.Get()) ? S_OK : RenderPin(output.Get());
    if (SUCCEEDED(hr)) ++rendered;
    if (hr != S_OK) everything = false;
  }
  if (rendered == 0) {
    // Nothing of the file can play: leave the graph as it was.
    DetachFilter(source.Get());
    return VFW_E_CANNOT_RENDER;
  }
  return everything ? S_OK : VFW_S_PARTIAL_RENDER;
}

HRESULT FilterGraphManager::AddSourceFilter(LPCWSTR path, LPCWSTR name, IBaseFilter** filter) {
  // The out pointer is cleared first so it is null on every failure. A renamed source still gives
  // S_OK, and the reference is handed to the caller.
  if (filter == nullptr) return E_POINTER;
  *filter = nullptr;
  if (path == nullptr) return E_POINTER;
  ComPtr<IBaseFilter> source;
  const HRESULT hr = LoadSource(path, name != nullptr ? name : path, &source);
  if (FAILED(hr)) return hr;
  *filter = source.Detach();
  return S_OK;
}

HRESULT FilterGraphManager::SetLogFile(DWORD_PTR_LOG) { return E_NOTIMPL; }

HRESULT FilterGraphManager::Abort() { return E_NOTIMPL; }

// Always reports that the operation should go on.
HRESULT FilterGraphManager::ShouldOperationContinue() { return S_OK; }

// IMediaControl ----------------------------------------------------------------------------

std::vector<ComPtr<IBaseFilter>> FilterGraphManager::FiltersDownstreamFirst() {
  // Depth-first post-order along the connections: Source, Decoder, Renderer comes out as Renderer,
  // Decoder, Source. Marking a filter before its recursion stops cycles, and downstream filters
  // missing from the snapshot are skipped.
  const std::vector<ComPtr<IBaseFilter>> filters = Filters();
  std::vector<ComPtr<IBaseFilter>> order;
  order.reserve(filters.size());
  std::vector<bool> visited(filters.size(), false);
  // Depth first along the connections, each filter placed after everything downstream of it.
  std::function<void(size_t)> visit = [&](size_t index) {
    if (visited[index]) return;
    visited[index] = true;
    for (const ComPtr<IBaseFilter>& next : DownstreamFiltersOf(filters[index].Get())) {
      for (size_t j = 0; j < filters.size(); ++j) {
        if (SameObject(filters[j].Get(), next.Get())) {
          visit(j);
          break;
        }
      }
    }
    order.push_back(filters[index]);
  };
  for (size_t i = 0; i < filters.size(); ++i) visit(i);
  return order;
}

HRESULT FilterGraphManager::ChangeFilters(FILTER_STATE to, REFERENCE_TIME start) {
  // Keeps the first failure. A stop still reaches every filter, while a pause or run stops at the
  // first failure. A value outside the three states changes nothing and gives S_OK.
  HRESULT first = S_OK;
  for (const ComPtr<IBaseFilter>& filter : FiltersDownstreamFirst()) {
    HRESULT hr = S_OK;
    switch (to) {
      case State_Stopped:
        hr = filter->Stop();
        break;
      case State_Paused:
        hr = filter->Pause();
        break;
      case State_Running:
        hr = filter->Run(start);
        break;
    }
    if (FAILED(hr) && SUCCEEDED(first)) {
      first = hr;
      // A stop reaches every filter; a failed start is undone by the caller.
      if (to != State_Stopped) break;
    }
  }
  return first;
}

HRESULT FilterGraphManager::StopAll() {
  // The timing is reset even when a filter failed to stop, so the next Run takes a fresh start.
  const HRESULT hr = ChangeFilters(State_Stopped, 0);
  std::lock_guard lock(mutex_);
  state_ = State_Stopped;
  started_ = false;
  segmentBase_ = 0;
  return hr;
}

REFERENCE_TIME FilterGraphManager::Now() {
  // GetTime's result is ignored, so a failing clock reads as 0.
  REFERENCE_TIME now = 0;
  clock_->GetTime(&now);
  return now;
}

// A stopped graph is paused first. The first run after a stop or a seek starts kStartLatency ahead
// of now. A resume shifts start_ by the paused span: start_ 1000, paused at 5000, resumed at 8000
// gives start_ 4000, so the position at 8000 is 4000, the same as at the pause.
HRESULT FilterGraphManager::Run() {
  FILTER_STATE state;
  {
    std::lock_guard lock(mutex_);
    state = state_;
  }
  if (state == State_Running) return S_OK;
  if (state == State_Stopped) {
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  const REFERENCE_TIME now = Now();
  REFERENCE_TIME start;
  {
    std::lock_guard lock(mutex_);
    if (started_) {
      start_ += now - pausedAt_;  // the paused span does not count as stream time
    } else {
      start_ = now + kStartLatency;
      started_ = true;
    }
    start = start_;
  }
  const HRESULT hr = ChangeFilters(State_Running, start);
  // A failed run stops every filter and resets the timing, leaving the graph stopped.
  if (FAILED(hr)) {
    StopAll();
    return hr;
  }
  std::lock_guard lock(mutex_);
  state_ = State_Running;
  return S_OK;
}

HRESULT FilterGraphManager::Pause() {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State_Paused) return S_OK;
  }
  // The time is read before the filters change, so the position at the pause does not include the
  // time they take to pause.
  const REFERENCE_TIME now = Now();
  const HRESULT hr = ChangeFilters(State_Paused, 0);
  if (FAILED(hr)) {
    StopAll();
    return hr;
  }
  std::lock_guard lock(mutex_);
  // pausedAt_ is set only when leaving Running. From Stopped, started_ is false, so pausedAt_ is
  // not read.
  if (state_ == State_Running) pausedAt_ = now;
  state_ = State_Paused;
  return S_OK;
}

HRESULT FilterGraphManager::Stop() { return StopAll(); }

// A negative timeout cast to DWORD becomes a very large value. The first failing filter ends the
// call. VFW_S_STATE_INTERMEDIATE overrides anything, and VFW_S_CANT_CUE only replaces S_OK. The
// state returned is the graph's own.
HRESULT FilterGraphManager::GetState(LONG timeoutMs, OAFilterState* state) {
  if (state == nullptr) return E_POINTER;
  HRESULT result = S_OK;
  for (const ComPtr<IBaseFilter>& filter : Filters()) {
    FILTER_STATE filterState = State_Stopped;
    const HRESULT hr = filter->GetState(static_cast<DWORD>(timeoutMs), &filterState);
    if (FAILED(hr)) return hr;
    if (hr == VFW_S_STATE_INTERMEDIATE || (hr == VFW_S_CANT_CUE && result == S_OK)) result = hr;
  }
  std::lock_guard lock(mutex_);
  *state = state_;
  return result;
}

HRESULT FilterGraphManager::StopWhenReady() {
  // A pause failure is preferred over the stop's result, and the stop runs either way.
  const HRESULT hr = Pause();
  const HRESULT stopped = Stop();
  return FAILED(hr) ? hr : stopped;
}

// IMediaSeeking ----------------------------------------------------------------------------

REFERENCE_TIME FilterGraphManager::PositionLocked(REFERENCE_TIME now) const {
  // The position is segmentBase_ plus the time run since start_, up to now while running or up to
  // pausedAt_ while paused. Example: segmentBase_ 20, start_ 1000 and now 1500 give 520; a now of
  // 900, still in the latency, gives 20.
  if (!started_ || state_ == State_Stopped) return segmentBase_;
  const REFERENCE_TIME until = state_ == State_Running ? now : pausedAt_;
  // Before the start (the preroll of a fresh run) the stream is still at its beginning.
  return segmentBase_ + std::max<REFERENCE_TIME>(0, until - start_);
}

std::vector<ComPtr<IMediaSeeking>> FilterGraphManager::SourceSeekers() {
  // Sources are the filters that offer IMediaSeeking and have no connected input pin; a filter
  // with no inputs at all counts.
  std::vector<ComPtr<IMediaSeeking>> seekers;
  for (const ComPtr<IBaseFilter>& filter : Filters()) {
    ComPtr<IMediaSeeking> seeking;
    filter->QueryInterface(IID_IMediaSeeking, seeking.PutVoid());
    if (!seeking) continue;
    const std::vector<ComPtr<IPin>> inputs = PinsOf(filter.Get(), PINDIR_INPUT);
    const bool fed = std::any_of(inputs.begin(), inputs.end(),
                                 [](const ComPtr<IPin>& pin) { return IsPinConnected(pin.Get()); });
    if (!fed) seekers.push_back(std::move(seeking));
  }
  return seekers;
}

ComPtr<IMediaSeeking> FilterGraphManager::FirstSourceSeeker() {
  // The first source in member order.
  std::vector<ComPtr<IMediaSeeking>> seekers = SourceSeekers();
  return seekers.empty() ? nullptr : std::move(seekers.front());
}

HRESULT FilterGraphManager::GetCapabilities(DWORD* capabilities) {
  if (capabilities == nullptr) return E_POINTER;
  // Current position is always offered, since the graph works it out from its own clock; the
  // source's capabilities are added when it reports them.
  DWORD result = AM_SEEKING_CanGetCurrentPos;
  if (ComPtr<IMediaSeeking> source = FirstSourceSeeker()) {
    DWORD sourceCapabilities = 0;
    if (SUCCEEDED(source->GetCapabilities(&sourceCapabilities))) result |= sourceCapabilities;
  }
  *capabilities = result;
  return S_OK;
}

HRESULT FilterGraphManager::GetDuration(LONGLONG* duration) {
  if (duration == nullptr) return E_POINTER;
  ComPtr<IMediaSeeking> source = FirstSourceSeeker();
  // With no seeking source, duration and stop position are E_NOTIMPL.
  if (!source) return E_NOTIMPL;
  return source->GetDuration(duration);
}

HRESULT FilterGraphManager::GetStopPosition(LONGLONG* stop) {
  if (stop == nullptr) return E_POINTER;
  ComPtr<IMediaSeeking> source = FirstSourceSeeker();
  if (!source) return E_NOTIMPL;
  return source->GetStopPosition(stop);
}

HRESULT FilterGraphManager::GetCurrentPosition(LONGLONG* current) {
  if (current == nullptr) return E_POINTER;
  // The clock-based position is capped at the source's duration when that is positive, and never
  // drops below 0.
  const REFERENCE_TIME now = Now();
  REFERENCE_TIME position;
  {
    std::lock_guard lock(mutex_);
    position = PositionLocked(now);
  }
  LONGLONG duration = 0;
  ComPtr<IMediaSeeking> source = FirstSourceSeeker();
  if (source && SUCCEEDED(source->GetDuration(&duration)) && duration > 0) {
    position = std::min(position, duration);
  }
  *current = std::max<REFERENCE_TIME>(0, position);
  return S_OK;
}

HRESULT FilterGraphManager::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                         DWORD stopFlags) {
  // Only the positioning bits are looked at. A pointer is required only where its mode is not
  // NoPositioning.
  const DWORD currentMode = currentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopMode = stopFlags & AM_SEEKING_PositioningBitsMask;
  if ((currentMode != AM_SEEKING_NoPositioning && current == nullptr) ||
      (stopMode != AM_SEEKING_NoPositioning && stop == nullptr)) {
    return E_POINTER;
  }
  const std::vector<ComPtr<IMediaSeeking>> sources = SourceSeekers();
  if (sources.empty()) return E_NOTIMPL;

  // Each source gets copies: a source may write the positions back.
  auto forward = [&](LONGLONG* target, DWORD targetFlags) {
    HRESULT first = S_OK;
    for (const ComPtr<IMediaSeeking>& source : sources) {
      LONGLONG currentCopy = target != nullptr ? *target : 0;
      LONGLONG stopCopy = stop != nullptr ? *stop : 0;
      const HRESULT hr =
          source->SetPositions(target != nullptr ? &currentCopy : nullptr, targetFlags,
                               stop != nullptr ? &stopCopy : nullptr, stopFlags);
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
  };
  // A stop-only change passes no current position and leaves the graph's timing alone.
  if (currentMode == AM_SEEKING_NoPositioning) return forward(nullptr, AM_SEEKING_NoPositioning);

  FILTER_STATE state;
  REFERENCE_TIME target;
  {
    const REFERENCE_TIME now = Now();
    std::lock_guard lock(mutex_);
    state = state_;
    // A relative position is made absolute from the computed position: at 5, +2 gives 7, and -10
    // gives -5, clamped to 0 below.
    target =
        currentMode == AM_SEEKING_AbsolutePositioning ? *current : PositionLocked(now) + *current;
  }
  target = std::max<REFERENCE_TIME>(0, target);

  // A running graph is paused around the seek and run again afterwards.
  if (state == State_Running) {
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = forward(&target, AM_SEEKING_AbsolutePositioning);
  if (SUCCEEDED(hr)) {
    std::lock_guard lock(mutex_);
    // A successful seek starts a new segment: the position reads target until the next Run sets a
    // fresh start_.
    segmentBase_ = target;
    started_ = false;  // the new segment starts afresh on the next run
  }
  if (state == State_Running) {
    // The graph is resumed even if the seek failed; a failure to resume takes precedence over the
    // seek's result.
    const HRESULT resumed = Run();
    if (FAILED(resumed)) return resumed;
  }
  return hr;
}

HRESULT FilterGraphManager::GetPositions(LONGLONG* current, LONGLONG* stop) {
  // Either pointer may be null. The current position is fetched first, and its failure ends the
  // call.
  if (current != nullptr) {
    const HRESULT hr = GetCurrentPosition(current);
    if (FAILED(hr)) return hr;
  }
  if (stop != nullptr) return GetStopPosition(stop);
  return S_OK;
}

// IVideoWindow and IBasicAudio -------------------------------------------------------------

template <class Interface>
ComPtr<Interface> FilterGraphManager::FirstFilterOffering(const IID& iid) {
  // Filters are asked in member order, and the first one that answers is used.
  for (const ComPtr<IBaseFilter>& filter : Filters()) {
    ComPtr<Interface> face;
    filter->QueryInterface(iid, face.PutVoid());
    if (face) return face;
  }
  return nullptr;
}

// E_NOINTERFACE when no filter offers the interface.
template <class Interface, class Call>
HRESULT FilterGraphManager::ForwardTo(const IID& iid, Call call) {
  ComPtr<Interface> target = FirstFilterOffering<Interface>(iid);
  return target ? call(target.Get()) : E_NOINTERFACE;
}

// Each video window call goes to the first filter offering IVideoWindow, as found at that call.
HRESULT FilterGraphManager::put_Visible(LONG visible) {
  return ForwardTo<IVideoWindow>(
      IID_IVideoWindow, [&](IVideoWindow* window) { return window->put_Visible(visible); });
}

HRESULT FilterGraphManager::get_Visible(LONG* visible) {
  // Out pointers are checked before forwarding, so null gives E_POINTER even when no filter offers
  // the interface.
  if (visible == nullptr) return E_POINTER;
  return ForwardTo<IVideoWindow>(
      IID_IVideoWindow, [&](IVideoWindow* window) { return window->get_Visible(visible); });
}

HRESULT FilterGraphManager::put_WindowStyle(LONG style) {
  return ForwardTo<IVideoWindow>(
      IID_IVideoWindow, [&](IVideoWindow* window) { return window->put_WindowStyle(style); });
}

HRESULT FilterGraphManager::get_WindowStyle(LONG* style) {
  if (style == nullptr) return E_POINTER;
  return ForwardTo<IVideoWindow>(
      IID_IVideoWindow, [&](IVideoWindow* window) { return window->get_WindowStyle(style); });
}

HRESULT FilterGraphManager::put_Owner(OAHWND owner) {
  return ForwardTo<IVideoWindow>(IID_IVideoWindow,
                                 [&](IVideoWindow* window) { return window->put_Owner(owner); });
}

HRESULT FilterGraphManager::get_Owner(OAHWND* owner) {
  if (owner == nullptr) return E_POINTER;
  return ForwardTo<IVideoWindow>(IID_IVideoWindow,
                                 [&](IVideoWindow* window) { return window->get_Owner(owner); });
}

HRESULT FilterGraphManager::put_MessageDrain(OAHWND drain) {
  return ForwardTo<IVideoWindow>(
      IID_IVideoWindow, [&](IVideoWindow* window) { return window->put_MessageDrain(drain); });
}

HRESULT FilterGraphManager::get_MessageDrain(OAHWND* drain) {
  if (drain == nullptr) return E_POINTER;
  return ForwardTo<IVideoWindow>(
      IID_IVideoWindow, [&](IVideoWindow* window) { return window->get_MessageDrain(drain); });
}

HRESULT FilterGraphManager::put_FullScreenMode(LONG fullScreen) {
  return ForwardTo<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* window) {
    return window->put_FullScreenMode(fullScreen);
  });
}

HRESULT FilterGraphManager::get_FullScreenMode(LONG* fullScreen) {
  if (fullScreen == nullptr) return E_POINTER;
  return ForwardTo<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* window) {
    return window->get_FullScreenMode(fullScreen);
  });
}

HRESULT FilterGraphManager::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  return ForwardTo<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* window) {
    return window->SetWindowPosition(left, top, width, height);
  });
}

HRESULT FilterGraphManager::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  // All four out pointers are required.
  if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) {
    return E_POINTER;
  }
  return ForwardTo<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* window) {
    return window->GetWindowPosition(left, top, width, height);
  });
}

// Volume and balance go to the first filter offering IBasicAudio.
HRESULT FilterGraphManager::put_Volume(LONG volume) {
  return ForwardTo<IBasicAudio>(IID_IBasicAudio,
                                [&](IBasicAudio* audio) { return audio->put_Volume(volume); });
}

HRESULT FilterGraphManager::get_Volume(LONG* volume) {
  if (volume == nullptr) return E_POINTER;
  return ForwardTo<IBasicAudio>(IID_IBasicAudio,
                                [&](IBasicAudio* audio) { return audio->get_Volume(volume); });
}

HRESULT FilterGraphManager::put_Balance(LONG balance) {
  return ForwardTo<IBasicAudio>(IID_IBasicAudio,
                                [&](IBasicAudio* audio) { return audio->put_Balance(balance); });
}

HRESULT FilterGraphManager::get_Balance(LONG* balance) {
  if (balance == nullptr) return E_POINTER;
  return ForwardTo<IBasicAudio>(IID_IBasicAudio,
                                [&](IBasicAudio* audio) { return audio->get_Balance(balance); });
}

// Registration -----------------------------------------------------------------------------

HRESULT CreateFilterGraph(const IID& iid, void** object) {
  // The out pointer is cleared first. An unsupported iid leaves it null and returns E_NOINTERFACE.
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComPtr<FilterGraphManager> graph = FilterGraphManager::Create();
  if (!graph) return E_OUTOFMEMORY;
  return graph->QueryInterface(iid, object);
}

HRESULT RegisterFilterGraph() {
  // Makes CreateFilterGraph the factory for CLSID_FilterGraph.
  return RegisterClassFactory(CLSID_FilterGraph, &CreateFilterGraph);
}

}  // namespace velmora
