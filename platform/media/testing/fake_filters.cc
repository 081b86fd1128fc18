/*
 * Test doubles for the filter graph. FakeFilter counts live instances and logs each state change
 * into one shared log; FakeSource, FakeRenderer and FakeDecoder add pins and record what reaches
 * them. Samples and stream events flow from a source pin into the decoder input, which forwards
 * them unchanged out of its output, and on to the renderer input, which stores start times and
 * counts flushes and segments. Recorded values are guarded by recordMutex_, and the readers return
 * copies. RegisterFakeClasses resets FakeClasses() and points the class registry at factories that
 * read those settings at each creation, so tests edit the settings after registering.
 */
#include "platform/media/testing/fake_filters.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "platform/com/class_registry.h"
#include "platform/com/task_memory.h"
#include "platform/media/buffer_media_sample.h"
#include "platform/media/media_classes.h"
#include "platform/media/wide_string.h"

namespace velmora {
namespace {

// Raised by every FakeFilter constructor and lowered by its destructor; tests read it through
// LiveFakeFilters to check that nothing leaked.
std::atomic<int> liveFakeFilters{0};

// Compares only the major type and subtype; the format type and the format block are ignored.
bool SameKind(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype;
}

bool Contains(const std::vector<GUID>& guids, const GUID& guid) {
  return std::find(guids.begin(), guids.end(), guid) != guids.end();
}

}  // namespace

// Zero-initialised, so the type has no format block and nothing in it needs freeing.
AM_MEDIA_TYPE FakeMediaType(const GUID& major, const GUID& subtype, const GUID& format) {
  AM_MEDIA_TYPE type = {};
  type.majortype = major;
  type.subtype = subtype;
  type.formattype = format;
  return type;
}

void FakeEventLog::Add(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

// The copy is taken under the lock, so a test can read the log while filters on other threads keep
// adding to it.
std::vector<std::string> FakeEventLog::Entries() {
  std::lock_guard lock(mutex_);
  return entries_;
}

void FakeEventLog::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

FakeEventLog& FakeStateLog() {
  // A function-local static, so one log is shared by every fake in the process and is created on
  // first use.
  static FakeEventLog log;
  return log;
}

int LiveFakeFilters() { return liveFakeFilters.load(); }

// FakeFilter --------------------------------------------------------------------------------

FakeFilter::FakeFilter(const CLSID& classId) : FilterBase(classId) { ++liveFakeFilters; }

FakeFilter::~FakeFilter() { --liveFakeFilters; }

std::string FakeFilter::name() {
  FILTER_INFO info = {};
  if (FAILED(QueryFilterInfo(&info))) return std::string();
  // QueryFilterInfo adds a reference to the graph it reports; it is released at once, since only
  // the name is wanted. A failed query gives an empty name.
  if (info.pGraph != nullptr) info.pGraph->Release();
  // Three bytes per name unit is room enough for the UTF-8 form of the name.
  char text[kMaxFilterName * 3] = {};
  WideToUtf8(info.achName, text, sizeof text, '?');
  return text;
}

std::vector<REFERENCE_TIME> FakeFilter::runStarts() {
  std::lock_guard lock(recordMutex_);
  return runStarts_;
}

HRESULT FakeFilter::Stop() {
  // The entry is logged before the base class acts, so the log shows the order in which the graph
  // called the filters.
  FakeStateLog().Add(name() + " Stop");
  return FilterBase::Stop();
}

HRESULT FakeFilter::Pause() {
  FakeStateLog().Add(name() + " Pause");
  return FilterBase::Pause();
}

HRESULT FakeFilter::Run(REFERENCE_TIME start) {
  FakeStateLog().Add(name() + " Run");
  {
    // The start is recorded in its own scope, so the lock is not held across FilterBase::Run.
    std::lock_guard lock(recordMutex_);
    runStarts_.push_back(start);
  }
  return FilterBase::Run(start);
}

// FakeSource ---------------------------------------------------------------------------------

class FakeSource::SourcePin final : public OutputPinBase, public IKsPropertySet {
 public:
  SourcePin(FakeSource* source, std::string_view name, const AM_MEDIA_TYPE& type,
            const GUID& category)
      : OutputPinBase(source, name), type_(type), category_(category) {}
  ~SourcePin() override = default;

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // IKsPropertySet is offered only when the pin was given a category; otherwise the request
    // falls through to the base pin.
    if (iid == IID_IKsPropertySet && category_ != GUID_NULL) {
      *object = static_cast<IKsPropertySet*>(this);
      AddRef();
      return S_OK;
    }
    return OutputPinBase::QueryInterface(iid, object);
  }
  ULONG AddRef() override { return OutputPinBase::AddRef(); }
  ULONG Release() override { return OutputPinBase::Release(); }

  HRESULT Set(const GUID&, DWORD, void*, DWORD, void*, DWORD) override {
    return E_PROP_ID_UNSUPPORTED;
  }
  HRESULT Get(const GUID& propertySet, DWORD propertyId, void*, DWORD, void* data, DWORD size,
              DWORD* returned) override {
    // Only AMPROPERTY_PIN_CATEGORY of AMPROPSETID_Pin is answered, by copying the 16-byte category
    // GUID. Set and id are checked first, then the pointers, then the size, so a buffer smaller
    // than a GUID gives E_UNEXPECTED.
    if (propertySet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (propertyId != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (data == nullptr || returned == nullptr) return E_POINTER;
    if (size < sizeof(GUID)) return E_UNEXPECTED;
    std::memcpy(data, &category_, sizeof(GUID));
    *returned = sizeof(GUID);
    return S_OK;
  }
  HRESULT QuerySupported(const GUID& propertySet, DWORD propertyId, DWORD* support) override {
    if (support == nullptr) return E_POINTER;
    if (propertySet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (propertyId != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }

 protected:
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    // Any type with the pin's own major type and subtype is accepted, whatever its format.
    return SameKind(*type, type_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override {
    // The pin offers exactly one type, at index 0; any other index answers that there are no more
    // items.
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaType(type, &type_);
  }

 private:
  const AM_MEDIA_TYPE type_;  // owns nothing
  const GUID category_;
};

ComPtr<FakeSource> FakeSource::Create(const FakeSourceOptions& options, bool fileSource) {
  ComPtr<FakeSource> source(new (std::nothrow) FakeSource(options, fileSource));
  // A file source starts without pins and gets them on Load; any other source gets them at once. A
  // failed allocation returns null without pins.
  if (source && !fileSource) source->MakePins();
  return source;
}

// A file source carries CLSID_VelmoraFileSource as its class; any other source carries GUID_NULL.
FakeSource::FakeSource(const FakeSourceOptions& options, bool fileSource)
    : FakeFilter(fileSource ? CLSID_VelmoraFileSource : GUID_NULL),
      options_(options),
      fileSource_(fileSource) {}

FakeSource::~FakeSource() = default;

// Makes one pin per entry of options_.types, named "Output 0", "Output 1" and so on. Categories
// pair up by index, and a type beyond the end of categories gets GUID_NULL, which withholds
// IKsPropertySet: with 3 types and 1 category, only Output 0 has a category.
void FakeSource::MakePins() {
  for (size_t i = 0; i < options_.types.size(); ++i) {
    const GUID category = i < options_.categories.size() ? options_.categories[i] : GUID_NULL;
    pins_.push_back(std::make_unique<SourcePin>(this, "Output " + std::to_string(i),
                                                options_.types[i], category));
  }
}

HRESULT FakeSource::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IMediaSeeking is offered only with options_.seeking, and IFileSourceFilter only on a file
  // source; both share the AddRef below.
  if (iid == IID_IMediaSeeking && options_.seeking) {
    *object = static_cast<IMediaSeeking*>(this);
  } else if (iid == IID_IFileSourceFilter && fileSource_) {
    *object = static_cast<IFileSourceFilter*>(this);
  } else {
    return FakeFilter::QueryInterface(iid, object);
  }
  AddRef();
  return S_OK;
}

ULONG FakeSource::AddRef() { return FakeFilter::AddRef(); }

ULONG FakeSource::Release() { return FakeFilter::Release(); }

int FakeSource::PinCount() { return static_cast<int>(pins_.size()); }

IPin* FakeSource::PinAt(int index) {
  // Any index outside 0 to PinCount() - 1 gives null.
  return index >= 0 && index < PinCount() ? pins_[index].get() : nullptr;
}

IPin* FakeSource::OutputPin(int index) { return PinAt(index); }

HRESULT FakeSource::Push(int pin, REFERENCE_TIME start) {
  // A bad pin index is refused before anything is allocated.
  if (pin < 0 || pin >= PinCount()) return E_INVALIDARG;
  const uint8_t data[] = {1, 2, 3, 4};
  ComPtr<BufferMediaSample> sample = BufferMediaSample::CopyOf(data);
  if (!sample) return E_OUTOFMEMORY;
  // The sample runs from start to start + 1, is marked as a sync point, and carries 4 bytes; the
  // local reference is dropped after Deliver returns.
  REFERENCE_TIME stop = start + 1;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(1);
  return pins_[pin]->Deliver(sample.Get());
}

std::vector<FakeSource::Seek> FakeSource::seeks() {
  std::lock_guard lock(recordMutex_);
  return seeks_;
}

std::u16string FakeSource::loadedPath() {
  std::lock_guard lock(recordMutex_);
  return path_;
}

HRESULT FakeSource::GetCapabilities(DWORD* capabilities) {
  if (capabilities == nullptr) return E_POINTER;
  *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                  AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                  AM_SEEKING_CanGetDuration;
  return S_OK;
}

HRESULT FakeSource::GetDuration(LONGLONG* duration) {
  if (duration == nullptr) return E_POINTER;
  *duration = options_.duration;
  return S_OK;
}

HRESULT FakeSource::GetStopPosition(LONGLONG* stop) {
  if (stop == nullptr) return E_POINTER;
  *stop = options_.duration;
  return S_OK;
}

HRESULT FakeSource::GetCurrentPosition(LONGLONG* current) {
  if (current == nullptr) return E_POINTER;
  std::lock_guard lock(recordMutex_);
  *current = position_;
  return S_OK;
}

HRESULT FakeSource::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                 DWORD stopFlags) {
  {
    std::lock_guard lock(recordMutex_);
    // Every call is recorded, including one that moves nothing; a null pointer is recorded as
    // absent, with 0 as its value.
    seeks_.push_back({current != nullptr, current != nullptr ? *current : 0, currentFlags,
                      stop != nullptr, stop != nullptr ? *stop : 0, stopFlags});
    // The position changes only when a current pointer comes with positioning bits in its flags.
    // The early return leaves from inside the lock's scope, so the lock is released on the way
    // out.
    if (current == nullptr || (currentFlags & AM_SEEKING_PositioningBitsMask) == 0) return S_OK;
    position_ = *current;
  }
  // As a real source: everything downstream drops what it holds and starts a new segment.
  for (const std::unique_ptr<SourcePin>& pin : pins_) {
    // This loop runs after the lock scope has closed, so downstream handlers never run with
    // recordMutex_ held. Unconnected pins are skipped, and each new segment runs from the new
    // position to the duration at rate 1.
    if (!pin->IsConnected()) continue;
    pin->DeliverBeginFlush();
    pin->DeliverEndFlush();
    pin->DeliverNewSegment(*current, options_.duration, 1.0);
  }
  return S_OK;
}

HRESULT FakeSource::GetPositions(LONGLONG* current, LONGLONG* stop) {
  // Either pointer may be null and is then skipped; the result is S_OK in every case.
  if (current != nullptr) GetCurrentPosition(current);
  if (stop != nullptr) *stop = options_.duration;
  return S_OK;
}

HRESULT FakeSource::Load(LPCWSTR path, const AM_MEDIA_TYPE*) {
  if (path == nullptr) return E_POINTER;
  {
    std::lock_guard lock(recordMutex_);
    // The path is stored before the load result is checked, so loadedPath shows it even when
    // options_.loadResult makes Load fail.
    path_ = path;
  }
  if (FAILED(options_.loadResult)) return options_.loadResult;
  // A second successful Load finds pins already made and gives E_UNEXPECTED.
  if (!pins_.empty()) return E_UNEXPECTED;
  MakePins();
  return S_OK;
}

HRESULT FakeSource::GetCurFile(LPWSTR* path, AM_MEDIA_TYPE* mediaType) {
  if (path == nullptr) return E_POINTER;
  std::lock_guard lock(recordMutex_);
  // The path is copied with its terminator into task memory, which the caller frees with
  // CoTaskMemFree: a 5-unit path takes (5 + 1) * sizeof(WCHAR) bytes.
  const size_t bytes = (path_.size() + 1) * sizeof(WCHAR);
  *path = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*path == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*path, path_.c_str(), bytes);
  if (mediaType != nullptr) *mediaType = {};
  return S_OK;
}

// FakeRenderer -------------------------------------------------------------------------------

class FakeRenderer::RendererPin final : public InputPinBase {
 public:
  explicit RendererPin(FakeRenderer* renderer)
      : InputPinBase(renderer, "In"), renderer_(renderer) {}
  ~RendererPin() override = default;

  HRESULT BeginFlush() override {
    // The base pin handles the flush first; the count then rises under the renderer's record lock.
    InputPinBase::BeginFlush();
    std::lock_guard lock(renderer_->recordMutex_);
    ++renderer_->beginFlushes_;
    return S_OK;
  }
  HRESULT EndFlush() override {
    InputPinBase::EndFlush();
    std::lock_guard lock(renderer_->recordMutex_);
    ++renderer_->endFlushes_;
    return S_OK;
  }
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    InputPinBase::NewSegment(start, stop, rate);
    std::lock_guard lock(renderer_->recordMutex_);
    // Only the segment's start is recorded.
    renderer_->newSegments_.push_back(start);
    return S_OK;
  }

 protected:
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    const FakeRendererOptions& options = renderer_->options_;
    // A GUID_NULL major type and an empty subtype list each mean "any": a video major type with no
    // subtypes accepts every video subtype.
    if (options.majorType != GUID_NULL && type->majortype != options.majorType) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (!options.subtypes.empty() && !Contains(options.subtypes, type->subtype)) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
  }
  HRESULT OnReceive(IMediaSample* sample) override {
    // start is preset to -1, which is the value recorded if GetTime does not write it.
    REFERENCE_TIME start = -1;
    REFERENCE_TIME stop = -1;
    sample->GetTime(&start, &stop);
    std::lock_guard lock(renderer_->recordMutex_);
    renderer_->received_.push_back(start);
    return S_OK;
  }

 private:
  FakeRenderer* const renderer_;
};

ComPtr<FakeRenderer> FakeRenderer::Create(const CLSID& classId,
                                          const FakeRendererOptions& options) {
  return ComPtr<FakeRenderer>(new (std::nothrow) FakeRenderer(classId, options));
}

FakeRenderer::FakeRenderer(const CLSID& classId, const FakeRendererOptions& options)
    : FakeFilter(classId), options_(options), input_(std::make_unique<RendererPin>(this)) {}

FakeRenderer::~FakeRenderer() = default;

HRESULT FakeRenderer::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // options_.face picks at most one of IVideoWindow and IBasicAudio to offer; any other request
  // goes to FakeFilter.
  if (iid == IID_IVideoWindow && options_.face == FakeRendererOptions::kVideoWindow) {
    *object = static_cast<IVideoWindow*>(this);
  } else if (iid == IID_IBasicAudio && options_.face == FakeRendererOptions::kBasicAudio) {
    *object = static_cast<IBasicAudio*>(this);
  } else {
    return FakeFilter::QueryInterface(iid, object);
  }
  AddRef();
  return S_OK;
}

ULONG FakeRenderer::AddRef() { return FakeFilter::AddRef(); }

ULONG FakeRenderer::Release() { return FakeFilter::Release(); }

// The renderer has a single pin, at index 0.
IPin* FakeRenderer::PinAt(int index) { return index == 0 ? input_.get() : nullptr; }

IPin* FakeRenderer::InputPin() { return input_.get(); }

std::vector<REFERENCE_TIME> FakeRenderer::received() {
  std::lock_guard lock(recordMutex_);
  return received_;
}

int FakeRenderer::beginFlushes() {
  std::lock_guard lock(recordMutex_);
  return beginFlushes_;
}

int FakeRenderer::endFlushes() {
  std::lock_guard lock(recordMutex_);
  return endFlushes_;
}

std::vector<REFERENCE_TIME> FakeRenderer::newSegments() {
  std::lock_guard lock(recordMutex_);
  return newSegments_;
}

std::vector<std::string> FakeRenderer::calls() {
  std::lock_guard lock(recordMutex_);
  return calls_;
}

// The caller must hold recordMutex_; every caller here does.
void FakeRenderer::Record(std::string call) { calls_.push_back(std::move(call)); }

// Each generated setter records "<method> <value>" and stores the value under the lock, and each
// getter refuses a null pointer and reads under the lock. decltype(member) gives every parameter
// its member's own type.
#define VELMORA_FAKE_PUT(method, member)                 \
  HRESULT FakeRenderer::method(decltype(member) value) { \
    std::lock_guard lock(recordMutex_);                  \
    Record(#method " " + std::to_string(value));         \
    member = value;                                      \
    return S_OK;                                         \
  }
#define VELMORA_FAKE_GET(method, member)                  \
  HRESULT FakeRenderer::method(decltype(member)* value) { \
    if (value == nullptr) return E_POINTER;               \
    std::lock_guard lock(recordMutex_);                   \
    *value = member;                                      \
    return S_OK;                                          \
  }

// put_Volume is written by hand below, because it checks its range.
VELMORA_FAKE_PUT(put_Visible, visible_)
VELMORA_FAKE_GET(get_Visible, visible_)
VELMORA_FAKE_PUT(put_WindowStyle, style_)
VELMORA_FAKE_GET(get_WindowStyle, style_)
VELMORA_FAKE_PUT(put_Owner, owner_)
VELMORA_FAKE_GET(get_Owner, owner_)
VELMORA_FAKE_PUT(put_MessageDrain, drain_)
VELMORA_FAKE_GET(get_MessageDrain, drain_)
VELMORA_FAKE_PUT(put_FullScreenMode, fullScreen_)
VELMORA_FAKE_GET(get_FullScreenMode, fullScreen_)
VELMORA_FAKE_GET(get_Volume, volume_)
VELMORA_FAKE_PUT(put_Balance, balance_)
VELMORA_FAKE_GET(get_Balance, balance_)

#undef VELMORA_FAKE_PUT
#undef VELMORA_FAKE_GET

HRESULT FakeRenderer::put_Volume(LONG volume) {
  // An out-of-range volume is refused before anything is recorded, so calls() lists only accepted
  // volumes.
  if (volume < kVolumeSilence || volume > kVolumeFull) return E_INVALIDARG;
  std::lock_guard lock(recordMutex_);
  Record("put_Volume " + std::to_string(volume));
  volume_ = volume;
  return S_OK;
}

HRESULT FakeRenderer::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  std::lock_guard lock(recordMutex_);
  Record("SetWindowPosition " + std::to_string(left) + " " + std::to_string(top) + " " +
         std::to_string(width) + " " + std::to_string(height));
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  return S_OK;
}

HRESULT FakeRenderer::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  // All four out-pointers must be given; otherwise nothing is written.
  if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) {
    return E_POINTER;
  }
  std::lock_guard lock(recordMutex_);
  *left = left_;
  *top = top_;
  *width = width_;
  *height = height_;
  return S_OK;
}

// FakeDecoder --------------------------------------------------------------------------------

class FakeDecoder::DecoderOutputPin final : public OutputPinBase {
 public:
  explicit DecoderOutputPin(FakeDecoder* decoder)
      : OutputPinBase(decoder, "Out"), decoder_(decoder) {}
  ~DecoderOutputPin() override = default;

 protected:
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    // The output pin accepts only the decoder's configured major type and output subtype.
    return type->majortype == decoder_->options_.majorType &&
                   type->subtype == decoder_->options_.outputSubtype
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override {
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    *type = FakeMediaType(decoder_->options_.majorType, decoder_->options_.outputSubtype);
    return S_OK;
  }

 private:
  FakeDecoder* const decoder_;
};

class FakeDecoder::DecoderInputPin final : public InputPinBase {
 public:
  explicit DecoderInputPin(FakeDecoder* decoder) : InputPinBase(decoder, "In"), decoder_(decoder) {}
  ~DecoderInputPin() override = default;

  HRESULT BeginFlush() override {
    InputPinBase::BeginFlush();
    // Flush and segment events pass straight through to the output pin after the base handling, so
    // a seek at the source reaches the renderer.
    decoder_->output_->DeliverBeginFlush();
    return S_OK;
  }
  HRESULT EndFlush() override {
    InputPinBase::EndFlush();
    decoder_->output_->DeliverEndFlush();
    return S_OK;
  }
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    InputPinBase::NewSegment(start, stop, rate);
    decoder_->output_->DeliverNewSegment(start, stop, rate);
    return S_OK;
  }

 protected:
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    // The input pin needs the configured major type and one of inputSubtypes; an empty list
    // accepts nothing.
    return type->majortype == decoder_->options_.majorType &&
                   Contains(decoder_->options_.inputSubtypes, type->subtype)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Samples are forwarded unchanged, and the output's delivery result becomes the receive result.
  HRESULT OnReceive(IMediaSample* sample) override { return decoder_->output_->Deliver(sample); }

 private:
  FakeDecoder* const decoder_;
};

ComPtr<FakeDecoder> FakeDecoder::Create(const FakeDecoderOptions& options) {
  return ComPtr<FakeDecoder>(new (std::nothrow) FakeDecoder(options));
}

FakeDecoder::FakeDecoder(const FakeDecoderOptions& options)
    : FakeFilter(CLSID_VelmoraDecoder),
      options_(options),
      input_(std::make_unique<DecoderInputPin>(this)),
      output_(std::make_unique<DecoderOutputPin>(this)) {}

FakeDecoder::~FakeDecoder() = default;

IPin* FakeDecoder::PinAt(int index) {
  // Index 0 is the input pin and 1 is the output pin; any other index gives null.
  if (index == 0) return input_.get();
  if (index == 1) return output_.get();
  return nullptr;
}

// Registration -------------------------------------------------------------------------------

FakeClassSettings& FakeClasses() {
  // One settings object is read by every factory below; RegisterFakeClasses resets it.
  static FakeClassSettings settings;
  return settings;
}

namespace {

// *object is cleared first, so a failed creation leaves it null. The caller's reference is the one
// QueryInterface adds; the ComPtr's own reference is dropped when HandOut returns, so a refused
// interface frees the new fake.
template <class Fake>
HRESULT HandOut(ComPtr<Fake> fake, const IID& iid, void** object) {
  *object = nullptr;
  if (!fake) return E_OUTOFMEMORY;
  return fake->QueryInterface(iid, object);
}

HRESULT CreateFakeVideoRenderer(const IID& iid, void** object) {
  // The settings are read at each creation, so tests can change them between filters.
  return HandOut(FakeRenderer::Create(CLSID_VideoRenderer, FakeClasses().videoRenderer), iid,
                 object);
}

HRESULT CreateFakeAudioRenderer(const IID& iid, void** object) {
  return HandOut(FakeRenderer::Create(CLSID_AudioRender, FakeClasses().audioRenderer), iid, object);
}

HRESULT CreateFakeDecoder(const IID& iid, void** object) {
  // Counted before creation, so a failed allocation still counts as a decoder made.
  ++FakeClasses().decodersMade;
  return HandOut(FakeDecoder::Create(FakeClasses().decoder), iid, object);
}

HRESULT CreateFakeFileSource(const IID& iid, void** object) {
  // Passes true to make a file source, which has no pins until Load.
  return HandOut(FakeSource::Create(FakeClasses().fileSource, true), iid, object);
}

}  // namespace

void RegisterFakeClasses() {
  // Settings go back to their defaults first, so any test changes must come after this call.
  FakeClasses() = FakeClassSettings();
  RegisterClassFactory(CLSID_VideoRenderer, &CreateFakeVideoRenderer);
  RegisterClassFactory(CLSID_AudioRender, &CreateFakeAudioRenderer);
  RegisterClassFactory(CLSID_VelmoraDecoder, &CreateFakeDecoder);
  RegisterClassFactory(CLSID_VelmoraFileSource, &CreateFakeFileSource);
}

void RevokeFakeClasses() {
  // Only the factories are removed; FakeClasses() keeps its current values.
  RevokeClassFactory(CLSID_VideoRenderer);
  RevokeClassFactory(CLSID_AudioRender);
  RevokeClassFactory(CLSID_VelmoraDecoder);
  RevokeClassFactory(CLSID_VelmoraFileSource);
}

}  // namespace velmora
