#include "platform/media/gst/file_source.h"

#include <gst/app/gstappsink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "platform/com/class_registry.h"
#include "platform/com/task_memory.h"
#include "platform/media/gst/caps_mapping.h"
#include "platform/media/gst/file_source_sample.h"
#include "platform/media/gst/graph_clock.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type_match.h"
#include "platform/media/wide_string.h"

namespace velmora {
namespace {

// Each stream's queue holds this much, so that while one stream's thread waits for its
// samples to become due, the demuxer can still read ahead for the others.
constexpr guint64 kQueueTime = 5 * GST_SECOND;
// A bound on the queue's memory for raw streams, whose seconds are large.
constexpr guint kQueueBytes = 64 * 1024 * 1024;
// Samples the appsink itself keeps beyond the queue; it blocks the branch when full.
constexpr guint kAppSinkBuffers = 4;
// How long a streaming thread blocks in one pull before it looks at its stop flag again: the
// bound on how long a stop or a seek waits for a thread that has nothing to deliver.
constexpr GstClockTime kPullTimeout = 50 * GST_MSECOND;
// How often Load looks at the bus while the pipeline prerolls.
constexpr GstClockTime kPrerollPoll = 20 * GST_MSECOND;

enum class StreamKind { kVideo, kAudio };

std::string_view CapsName(const GstCaps* caps) {
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return {};
  return gst_structure_get_name(gst_caps_get_structure(caps, 0));
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The private type of a video or audio stream that the mapping cannot carry: the caps string
// travels in the format block, so a renderer of this process can still rebuild the caps.
HRESULT PrivateMediaType(const GstCaps* caps, StreamKind kind, AM_MEDIA_TYPE* type) {
  *type = {};
  gchar* text = gst_caps_to_string(caps);
  if (text == nullptr) return E_OUTOFMEMORY;
  const size_t length = std::strlen(text) + 1;
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr) {
    g_free(text);
    return E_OUTOFMEMORY;
  }
  std::memcpy(block, text, length);
  g_free(text);
  type->majortype = kind == StreamKind::kVideo ? MEDIATYPE_Video : MEDIATYPE_Audio;
  type->subtype = GUID_NULL;
  type->bFixedSizeSamples = 0;
  type->bTemporalCompression = 1;
  type->lSampleSize = 0;
  type->formattype = FORMAT_VelmoraCaps;
  type->cbFormat = static_cast<ULONG>(length);
  type->pbFormat = block;
  return S_OK;
}

bool CanBe(const GstCaps* caps, const char* form) {
  if (caps == nullptr) return false;
  GstCaps* formCaps = gst_caps_from_string(form);
  const bool result = gst_caps_can_intersect(caps, formCaps);
  gst_caps_unref(formCaps);
  return result;
}

// MPEG-4 part 2 video from AVI arrives as DivX or Xvid, which are the same bitstream: named
// as MPEG-4 it reaches the media type mapping (and every MPEG-4 decoder) in one form.
GstCaps* NormalizedCaps(const GstCaps* caps) {
  if (caps == nullptr || gst_caps_get_size(caps) != 1) return nullptr;
  const GstStructure* structure = gst_caps_get_structure(caps, 0);
  const std::string_view name = gst_structure_get_name(structure);
  gint divxVersion = 0;
  const bool mpeg4 =
      name == "video/x-xvid" ||
      (name == "video/x-divx" && gst_structure_get_int(structure, "divxversion", &divxVersion) &&
       (divxVersion == 4 || divxVersion == 5));
  if (!mpeg4) return nullptr;
  GstCaps* normalized = gst_caps_copy(caps);
  GstStructure* changed = gst_caps_get_structure(normalized, 0);
  gst_structure_set_name(changed, "video/mpeg");
  gst_structure_remove_field(changed, "divxversion");
  gst_structure_set(changed, "mpegversion", G_TYPE_INT, 4, "systemstream", G_TYPE_BOOLEAN, FALSE,
                    nullptr);
  return normalized;
}

GstPadProbeReturn NormalizeCapsEvent(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  (void)pad;
  (void)data;
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  GstCaps* normalized = NormalizedCaps(caps);
  if (normalized == nullptr) return GST_PAD_PROBE_OK;
  GstEvent* replacement = gst_event_new_caps(normalized);
  gst_caps_unref(normalized);
  gst_event_set_seqnum(replacement, gst_event_get_seqnum(event));
  gst_event_unref(event);
  GST_PAD_PROBE_INFO_DATA(info) = replacement;
  return GST_PAD_PROBE_OK;
}

void UnrefElement(GstElement* element) {
  if (element != nullptr) gst_object_unref(element);
}

}  // namespace

// One elementary stream as parsebin exposed it: its kind and the appsink at the end of its
// branch. Made on parsebin's streaming thread, read by Load once prerolled.
struct FileSource::Branch {
  ~Branch() { UnrefElement(appsink); }
  StreamKind kind = StreamKind::kVideo;
  GstElement* appsink = nullptr;  // owned reference; the pipeline holds another
};

// An output pin: one stream of the file, offering exactly its type.
class FileSource::StreamPin final : public OutputPinBase {
 public:
  // Takes ownership of `type` and a reference on `appsink`.
  StreamPin(FileSource* source, const std::string& name, const AM_MEDIA_TYPE& type,
            GstElement* appsink, bool dropHeaders)
      : OutputPinBase(source, name),
        type_(type),
        appsink_(GST_ELEMENT(gst_object_ref(appsink))),
        dropHeaders_(dropHeaders) {}
  ~StreamPin() override {
    FreeMediaType(type_);
    gst_object_unref(appsink_);
  }

  GstAppSink* appsink() const { return GST_APP_SINK(appsink_); }
  bool dropHeaders() const { return dropHeaders_; }
  bool isVideo() const { return type_.majortype == MEDIATYPE_Video; }

 protected:
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    return SameMediaType(*type, type_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaType(type, &type_);
  }
  // Samples are the file's own buffers (FileSourceSample), so the allocator made at connection
  // time is never used: one small buffer keeps it cheap.
  void DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES* properties) override {
    (void)type;
    properties->cBuffers = 1;
    properties->cbBuffer = 1;
    properties->cbAlign = std::max<LONG>(properties->cbAlign, 1);
    properties->cbPrefix = std::max<LONG>(properties->cbPrefix, 0);
  }

 private:
  AM_MEDIA_TYPE type_;
  GstElement* const appsink_;
  // The stream's header packets travel in its media type (Vorbis, Theora, Opus), so the ones
  // the demuxer also sends in-band are not delivered.
  const bool dropHeaders_;
};

ComPtr<FileSource> FileSource::Create() {
  return ComPtr<FileSource>(new (std::nothrow) FileSource());
}

FileSource::FileSource() : FilterBase(CLSID_VelmoraFileSource) {}

FileSource::~FileSource() {
  if (!threads_.empty()) StopThreads();
  DestroyPipeline();
}

HRESULT FileSource::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IFileSourceFilter) {
    *object = static_cast<IFileSourceFilter*>(this);
    AddRef();
    return S_OK;
  }
  if (iid == IID_IMediaSeeking) {
    *object = static_cast<IMediaSeeking*>(this);
    AddRef();
    return S_OK;
  }
  return FilterBase::QueryInterface(iid, object);
}

ULONG FileSource::AddRef() { return FilterBase::AddRef(); }

ULONG FileSource::Release() { return FilterBase::Release(); }

int FileSource::PinCount() { return pinCount_.load(std::memory_order_acquire); }

IPin* FileSource::PinAt(int index) {
  if (index < 0 || index >= PinCount()) return nullptr;
  return pins_[static_cast<size_t>(index)].get();
}

// IFileSourceFilter --------------------------------------------------------------------------

HRESULT FileSource::Load(LPCWSTR path, const AM_MEDIA_TYPE* mediaType) {
  (void)mediaType;
  if (path == nullptr) return E_POINTER;
  std::lock_guard lock(filterLock());
  if (loaded_.load() || pipeline_ != nullptr || state() != State_Stopped) return E_UNEXPECTED;

  const size_t units = WideLength(path);
  std::string utf8(units * 3 + 1, '\0');
  utf8.resize(WideToUtf8(path, utf8.data(), utf8.size(), '?'));
  struct stat info = {};
  if (utf8.empty() || ::stat(utf8.c_str(), &info) != 0 || ::access(utf8.c_str(), R_OK) != 0) {
    return VFW_E_NOT_FOUND;
  }
  if (!S_ISREG(info.st_mode)) return VFW_E_INVALID_FILE_FORMAT;

  {
    std::lock_guard errorLock(errorMutex_);
    hasError_ = false;
  }
  HRESULT hr = BuildPipeline(utf8);
  if (SUCCEEDED(hr)) hr = Preroll();
  if (SUCCEEDED(hr)) hr = MakePins();
  if (FAILED(hr)) {
    DestroyPipeline();
    return hr;
  }
  const REFERENCE_TIME duration = QueryDuration();
  {
    std::lock_guard streamLock(streamMutex_);
    duration_ = duration;
    position_ = 0;
  }
  path_.assign(path, units);
  loaded_.store(true);
  return S_OK;
}

HRESULT FileSource::GetCurFile(LPWSTR* path, AM_MEDIA_TYPE* mediaType) {
  if (path == nullptr) return E_POINTER;
  *path = nullptr;
  if (mediaType != nullptr) *mediaType = {};
  if (!loaded_.load()) return E_FAIL;
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((path_.size() + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::copy(path_.begin(), path_.end(), copy);
  copy[path_.size()] = 0;
  *path = copy;
  return S_OK;
}

HRESULT FileSource::BuildPipeline(const std::string& path) {
  pipeline_ = gst_pipeline_new(nullptr);
  GstElement* filesrc = gst_element_factory_make("filesrc", nullptr);
  GstElement* parsebin = gst_element_factory_make("parsebin", nullptr);
  if (pipeline_ == nullptr || filesrc == nullptr || parsebin == nullptr) {
    if (filesrc != nullptr) gst_object_unref(gst_object_ref_sink(filesrc));
    if (parsebin != nullptr) gst_object_unref(gst_object_ref_sink(parsebin));
    return E_FAIL;
  }
  g_object_set(filesrc, "location", path.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline_), filesrc, parsebin, nullptr);
  if (!gst_element_link(filesrc, parsebin)) return E_FAIL;
  parsebin_ = parsebin;
  g_signal_connect(parsebin, "pad-added", G_CALLBACK(&FileSource::OnPadAdded), this);
  g_signal_connect(parsebin, "no-more-pads", G_CALLBACK(&FileSource::OnNoMorePads), this);

  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, &FileSource::OnBusMessage, this, nullptr);
  gst_object_unref(bus);
  UseGraphClock(pipeline_);
  return S_OK;
}

HRESULT FileSource::Preroll() {
  if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    return ErrorResult();
  }
  const REFERENCE_TIME deadline = GraphClockNow() + kPrerollTimeout;
  while (true) {
    // Read before asking for the state: a branch that already existed then is part of it.
    bool exposed = false;
    {
      std::lock_guard lock(branchMutex_);
      exposed = noMorePads_ || !branches_.empty();
    }
    const GstStateChangeReturn result =
        gst_element_get_state(pipeline_, nullptr, nullptr, kPrerollPoll);
    {
      std::lock_guard lock(errorMutex_);
      if (hasError_) break;
    }
    // parsebin does not hold the pipeline's preroll back until it has exposed its streams:
    // the sinks of the branches do, once they exist. It exposes all the streams of a file at
    // once, before any data flows to them, so one branch that has prerolled means all have.
    if (exposed && (result == GST_STATE_CHANGE_SUCCESS || result == GST_STATE_CHANGE_NO_PREROLL)) {
      return S_OK;
    }
    if (result == GST_STATE_CHANGE_FAILURE) break;
    if (GraphClockNow() > deadline) {
      // Streams were found, but none that plays (or it never produced data).
      std::lock_guard lock(branchMutex_);
      return exposedStreams_ > 0 ? VFW_E_UNSUPPORTED_STREAM : VFW_E_INVALID_FILE_FORMAT;
    }
  }
  return ErrorResult();
}

HRESULT FileSource::ErrorResult() {
  std::lock_guard lock(errorMutex_);
  if (!hasError_) return VFW_E_INVALID_FILE_FORMAT;
  if (errorDomain_ == GST_RESOURCE_ERROR &&
      (errorCode_ == GST_RESOURCE_ERROR_NOT_FOUND || errorCode_ == GST_RESOURCE_ERROR_OPEN_READ ||
       errorCode_ == GST_RESOURCE_ERROR_NOT_AUTHORIZED)) {
    return VFW_E_NOT_FOUND;
  }
  if ((errorDomain_ == GST_STREAM_ERROR && errorCode_ == GST_STREAM_ERROR_CODEC_NOT_FOUND) ||
      (errorDomain_ == GST_CORE_ERROR && errorCode_ == GST_CORE_ERROR_MISSING_PLUGIN)) {
    return VFW_E_UNSUPPORTED_STREAM;
  }
  return VFW_E_INVALID_FILE_FORMAT;
}

HRESULT FileSource::MakePins() {
  std::vector<std::unique_ptr<Branch>> branches;
  {
    std::lock_guard lock(branchMutex_);
    branches = std::move(branches_);
    branches_.clear();
  }
  // Video pins first, each kind in the order parsebin exposed its streams.
  std::stable_sort(branches.begin(), branches.end(),
                   [](const std::unique_ptr<Branch>& a, const std::unique_ptr<Branch>& b) {
                     return a->kind == StreamKind::kVideo && b->kind != StreamKind::kVideo;
                   });
  std::vector<std::unique_ptr<StreamPin>> pins;
  int videoCount = 0;
  int audioCount = 0;
  for (const std::unique_ptr<Branch>& branch : branches) {
    GstPad* pad = gst_element_get_static_pad(branch->appsink, "sink");
    GstCaps* caps = pad != nullptr ? gst_pad_get_current_caps(pad) : nullptr;
    if (pad != nullptr) gst_object_unref(pad);
    // A stream without caps has not prerolled, so it has no data to play.
    if (caps == nullptr) continue;
    AM_MEDIA_TYPE type = {};
    HRESULT hr = MediaTypeFromCaps(caps, &type);
    if (FAILED(hr)) hr = PrivateMediaType(caps, branch->kind, &type);
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    const bool dropHeaders =
        structure != nullptr && gst_structure_has_field(structure, "streamheader");
    gst_caps_unref(caps);
    if (FAILED(hr)) return hr;
    const bool video = branch->kind == StreamKind::kVideo;
    const int number = video ? ++videoCount : ++audioCount;
    std::string name = video ? "Video" : "Audio";
    if (number > 1) name += " " + std::to_string(number);
    auto* pin = new (std::nothrow) StreamPin(this, name, type, branch->appsink, dropHeaders);
    if (pin == nullptr) {
      FreeMediaType(type);
      return E_OUTOFMEMORY;
    }
    pins.emplace_back(pin);
  }
  if (pins.empty()) return VFW_E_UNSUPPORTED_STREAM;
  pins_ = std::move(pins);
  pinCount_.store(static_cast<int>(pins_.size()), std::memory_order_release);
  return S_OK;
}

void FileSource::DestroyPipeline() {
  if (pipeline_ != nullptr) {
    if (parsebin_ != nullptr) {
      g_signal_handlers_disconnect_by_data(parsebin_, this);
    }
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    parsebin_ = nullptr;
  }
  std::lock_guard lock(branchMutex_);
  branches_.clear();
  noMorePads_ = false;
  exposedStreams_ = 0;
}

void FileSource::OnNoMorePads(GstElement* parsebin, gpointer self) {
  (void)parsebin;
  auto* source = static_cast<FileSource*>(self);
  std::lock_guard lock(source->branchMutex_);
  source->noMorePads_ = true;
}

void FileSource::OnPadAdded(GstElement* parsebin, GstPad* pad, gpointer self) {
  static_cast<FileSource*>(self)->AddBranch(GST_BIN(GST_ELEMENT_PARENT(parsebin)), pad);
}

// Builds [parser ! capsfilter !] queue ! appsink for a video or audio stream, a fakesink for
// anything else (so that it neither blocks nor fails the demuxer).
void FileSource::AddBranch(GstBin* bin, GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  // The pad may not know its final caps yet (then these are what it could become), so the
  // branch is chosen by what the caps can be.
  const std::string name(CapsName(caps));
  {
    std::lock_guard lock(branchMutex_);
    ++exposedStreams_;
  }
  const bool aac = name == "audio/mpeg" && CanBe(caps, "audio/mpeg,mpegversion=(int){2,4}") &&
                   !CanBe(caps, "audio/mpeg,mpegversion=(int)1");
  if (caps != nullptr) gst_caps_unref(caps);

  const bool video = StartsWith(name, "video/");
  const bool audio = StartsWith(name, "audio/");
  std::vector<GstElement*> chain;
  if (video || audio) {
    if (name == "video/x-h264") {
      GstElement* parser = gst_element_factory_make("h264parse", nullptr);
      if (parser != nullptr) g_object_set(parser, "config-interval", -1, nullptr);
      chain.push_back(parser);
      GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
      GstCaps* form = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
      if (filter != nullptr) g_object_set(filter, "caps", form, nullptr);
      gst_caps_unref(form);
      chain.push_back(filter);
    } else if (aac) {
      chain.push_back(gst_element_factory_make("aacparse", nullptr));
      GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
      GstCaps* form = gst_caps_from_string("audio/mpeg,stream-format=raw");
      if (filter != nullptr) g_object_set(filter, "caps", form, nullptr);
      gst_caps_unref(form);
      chain.push_back(filter);
    }
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    if (queue != nullptr) {
      g_object_set(queue, "max-size-time", kQueueTime, "max-size-buffers", 0u, "max-size-bytes",
                   kQueueBytes, nullptr);
    }
    if (queue != nullptr && video) {
      GstPad* queuePad = gst_element_get_static_pad(queue, "sink");
      gst_pad_add_probe(queuePad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &NormalizeCapsEvent, nullptr,
                        nullptr);
      gst_object_unref(queuePad);
    }
    chain.push_back(queue);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (sink != nullptr) {
      // The threads pace delivery themselves; the sink only hands samples over.
      g_object_set(sink, "sync", FALSE, "max-buffers", kAppSinkBuffers, "drop", FALSE,
                   "enable-last-sample", FALSE, "emit-signals", FALSE, nullptr);
    }
    chain.push_back(sink);
  }

  bool ok = !chain.empty() &&
            std::none_of(chain.begin(), chain.end(), [](GstElement* e) { return e == nullptr; });
  if (ok) {
    for (GstElement* element : chain) gst_bin_add(bin, element);
    for (size_t i = 0; ok && i + 1 < chain.size(); ++i) {
      ok = gst_element_link(chain[i], chain[i + 1]);
    }
    if (ok) {
      // Downstream first, so that no element pushes into one that is not ready.
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        gst_element_sync_state_with_parent(*it);
      }
      GstPad* sinkPad = gst_element_get_static_pad(chain.front(), "sink");
      ok = gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK;
      gst_object_unref(sinkPad);
    }
    if (!ok) {
      for (GstElement* element : chain) {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_bin_remove(bin, element);
      }
    }
  } else {
    for (GstElement* element : chain) {
      if (element != nullptr) gst_object_unref(gst_object_ref_sink(element));
    }
  }
  if (!ok) {
    // Not a stream we deliver (or one whose branch could not be built): drain it.
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (sink == nullptr) return;
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(bin, sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    return;
  }
  auto branch = std::make_unique<Branch>();
  branch->kind = video ? StreamKind::kVideo : StreamKind::kAudio;
  branch->appsink = GST_ELEMENT(gst_object_ref(chain.back()));
  std::lock_guard lock(branchMutex_);
  branches_.push_back(std::move(branch));
}

GstBusSyncReply FileSource::OnBusMessage(GstBus* bus, GstMessage* message, gpointer self) {
  (void)bus;
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    auto* source = static_cast<FileSource*>(self);
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    bool wake = false;
    {
      std::lock_guard lock(source->errorMutex_);
      if (!source->hasError_) {
        source->hasError_ = true;
        wake = true;
        if (error != nullptr) {
          source->errorDomain_ = error->domain;
          source->errorCode_ = error->code;
        }
      }
    }
    if (error != nullptr) g_error_free(error);
    if (wake) source->streamCondition_.notify_all();
  }
  gst_message_unref(message);
  return GST_BUS_DROP;
}

// State -----------------------------------------------------------------------------------------

HRESULT FileSource::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
  if (pipeline_ == nullptr || !loaded_.load()) return S_OK;
  if (from == State_Stopped && to == State_Paused) {
    StartThreads();
  } else if (from == State_Paused && to == State_Running) {
    const REFERENCE_TIME start = startTime();
    {
      std::lock_guard lock(streamMutex_);
      start_ = start;
      running_ = true;
    }
    streamCondition_.notify_all();
    SetGraphStartTime(pipeline_, start);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  } else if (from == State_Running && to == State_Paused) {
    {
      std::lock_guard lock(streamMutex_);
      running_ = false;
    }
    streamCondition_.notify_all();
    gst_element_set_state(pipeline_, GST_STATE_PAUSED);
  } else if (from == State_Paused && to == State_Stopped) {
    StopThreads();
    // Rewind, so the next run plays the file from its beginning.
    gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    Seek(0);
    std::lock_guard lock(streamMutex_);
    position_ = 0;
  }
  return S_OK;
}

void FileSource::StartThreads() {
  for (const std::unique_ptr<StreamPin>& pin : pins_) {
    threads_.emplace_back(&FileSource::StreamLoop, this, pin.get());
  }
}

void FileSource::StopThreads() {
  {
    std::lock_guard lock(streamMutex_);
    stopThreads_ = true;
  }
  streamCondition_.notify_all();
  // A thread returns from its pull within kPullTimeout and from a pacing wait at once; one
  // blocked downstream was released by the downstream filter's stop or flush. The pipeline is
  // not flushed before the threads are gone: a sample pulled meanwhile is then surely stale.
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  std::lock_guard lock(streamMutex_);
  stopThreads_ = false;
}

bool FileSource::WaitUntilDue(REFERENCE_TIME time) {
  // The condition variable waits on the steady clock, which is the monotonic clock like the
  // graph's; the due time is compared again after every wake-up anyway.
  std::unique_lock lock(streamMutex_);
  while (true) {
    if (stopThreads_) return false;
    if (running_) {
      if (time < 0) return true;
      const REFERENCE_TIME due = start_ + time - kDeliveryLead;
      const REFERENCE_TIME now = GraphClockNow();
      if (now >= due) return true;
      streamCondition_.wait_for(lock, std::chrono::nanoseconds((due - now) * 100));
    } else {
      streamCondition_.wait(lock);
    }
  }
}

bool FileSource::HasError() {
  std::lock_guard lock(errorMutex_);
  return hasError_;
}

void FileSource::StreamLoop(StreamPin* pin) {
  GstAppSink* sink = pin->appsink();
  bool discontinuity = true;
  while (true) {
    {
      std::lock_guard lock(streamMutex_);
      if (stopThreads_) return;
    }
    GstSample* sample = gst_app_sink_try_pull_sample(sink, kPullTimeout);
    if (sample == nullptr) {
      // The end of the file, or an error that ends the stream as well. Either is told
      // downstream once, when running, and then the thread waits for its stop.
      if (!gst_app_sink_is_eos(sink) && !HasError()) continue;
      if (!WaitUntilDue(-1)) return;
      pin->DeliverEndOfStream();
      std::unique_lock lock(streamMutex_);
      streamCondition_.wait(lock, [this] { return stopThreads_; });
      return;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (buffer == nullptr || segment == nullptr) {
      gst_sample_unref(sample);
      continue;
    }
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) discontinuity = true;
    if (pin->dropHeaders() && GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER)) {
      gst_sample_unref(sample);
      continue;
    }
    GstClockTime timestamp = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(timestamp)) timestamp = GST_BUFFER_DTS(buffer);
    // Running time, signed: a buffer before the segment's start (a decoder's preroll) keeps
    // a negative time rather than none.
    bool timed = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME position = -1;
    if (GST_CLOCK_TIME_IS_VALID(timestamp) && segment->format == GST_FORMAT_TIME) {
      guint64 runningTime = 0;
      const int sign =
          gst_segment_to_running_time_full(segment, GST_FORMAT_TIME, timestamp, &runningTime);
      if (sign != 0) {
        timed = true;
        start = sign > 0 ? static_cast<REFERENCE_TIME>(runningTime / 100)
                         : -static_cast<REFERENCE_TIME>(runningTime / 100);
      }
      guint64 streamTime = 0;
      if (gst_segment_to_stream_time_full(segment, GST_FORMAT_TIME, timestamp, &streamTime) > 0) {
        position = static_cast<REFERENCE_TIME>(streamTime / 100);
      }
    }
    if (!WaitUntilDue(timed ? std::max<REFERENCE_TIME>(start, 0) : -1)) {
      gst_sample_unref(sample);
      return;
    }
    const bool sync = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    // A video stream starts, and starts again after a seek, with a key frame: a demuxer may
    // hand out the delta frames before the key frame it seeked to (seen with a target exactly
    // on a key frame), and no decoder or viewer can start with those.
    if (discontinuity && !sync && pin->isVideo()) {
      gst_sample_unref(sample);
      continue;
    }
    ComPtr<FileSourceSample> media = FileSourceSample::Create(buffer);
    const GstClockTime duration = GST_BUFFER_DURATION(buffer);
    gst_sample_unref(sample);
    if (!media) continue;
    if (timed) {
      REFERENCE_TIME stop = start;
      if (GST_CLOCK_TIME_IS_VALID(duration)) {
        stop += static_cast<REFERENCE_TIME>(duration / 100);
        media->SetTime(&start, &stop);
      } else {
        media->SetTime(&start, nullptr);
      }
    }
    media->SetSyncPoint(sync ? 1 : 0);
    media->SetDiscontinuity(discontinuity ? 1 : 0);
    discontinuity = false;
    // The downstream result does not stop the stream: a refusal (flushing, stopped, not
    // connected) only drops this sample, and the demuxer must go on feeding the other pins.
    pin->Deliver(media.Get());
    media = nullptr;
    if (position >= 0) {
      std::lock_guard lock(streamMutex_);
      position_ = position;
    }
  }
}

bool FileSource::Seek(GstClockTime position) {
  // Key-unit: the first sample after the seek is a key frame, so every decoder (and every
  // viewer) can start with it; snapping before keeps the target inside what is played.
  return gst_element_seek(pipeline_, 1.0, GST_FORMAT_TIME,
                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT |
                                                    GST_SEEK_FLAG_SNAP_BEFORE),
                          GST_SEEK_TYPE_SET, position, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
}

REFERENCE_TIME FileSource::QueryDuration() {
  if (pipeline_ == nullptr) return -1;
  gint64 duration = 0;
  if (!gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) || duration < 0) {
    return -1;
  }
  return static_cast<REFERENCE_TIME>(duration / 100);
}

// IMediaSeeking -------------------------------------------------------------------------------

HRESULT FileSource::GetCapabilities(DWORD* capabilities) {
  if (capabilities == nullptr) return E_POINTER;
  *capabilities = 0;
  if (!loaded_.load()) return VFW_E_WRONG_STATE;
  *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                  AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                  AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  return S_OK;
}

HRESULT FileSource::GetDuration(LONGLONG* duration) {
  if (duration == nullptr) return E_POINTER;
  *duration = 0;
  if (!loaded_.load()) return VFW_E_WRONG_STATE;
  std::lock_guard lock(streamMutex_);
  if (duration_ < 0) return E_NOTIMPL;
  *duration = duration_;
  return S_OK;
}

HRESULT FileSource::GetStopPosition(LONGLONG* stop) { return GetDuration(stop); }

HRESULT FileSource::GetCurrentPosition(LONGLONG* current) {
  if (current == nullptr) return E_POINTER;
  *current = 0;
  if (!loaded_.load()) return VFW_E_WRONG_STATE;
  std::lock_guard lock(streamMutex_);
  *current = position_;
  return S_OK;
}

HRESULT FileSource::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current == nullptr || stop == nullptr) return E_POINTER;
  *current = 0;
  *stop = 0;
  if (!loaded_.load()) return VFW_E_WRONG_STATE;
  std::lock_guard lock(streamMutex_);
  *current = position_;
  *stop = duration_ < 0 ? 0 : duration_;
  return S_OK;
}

HRESULT FileSource::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                 DWORD stopFlags) {
  (void)stop;
  const DWORD currentMode = currentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopMode = stopFlags & AM_SEEKING_PositioningBitsMask;
  if (stopMode != AM_SEEKING_NoPositioning) return E_NOTIMPL;
  if (currentMode == AM_SEEKING_NoPositioning) return S_OK;
  if (currentMode != AM_SEEKING_AbsolutePositioning &&
      currentMode != AM_SEEKING_RelativePositioning) {
    return E_INVALIDARG;
  }
  if (current == nullptr) return E_POINTER;
  std::lock_guard filterLocked(filterLock());
  if (!loaded_.load() || pipeline_ == nullptr) return VFW_E_WRONG_STATE;

  REFERENCE_TIME target = *current;
  REFERENCE_TIME duration = -1;
  {
    std::lock_guard lock(streamMutex_);
    if (currentMode == AM_SEEKING_RelativePositioning) target += position_;
    duration = duration_;
  }
  target = std::max<REFERENCE_TIME>(target, 0);
  if (duration >= 0) target = std::min(target, duration);

  const bool streaming = !threads_.empty();
  // Flushing downstream first releases a thread blocked in a downstream Receive.
  for (const std::unique_ptr<StreamPin>& pin : pins_) pin->DeliverBeginFlush();
  StopThreads();
  const bool sought = Seek(ToGstTime(target));
  {
    std::lock_guard lock(streamMutex_);
    position_ = target;
    // Running time starts again at 0 with the first sample after the seek; without a new Run
    // from the graph, pacing restarts from now.
    if (running_) start_ = GraphClockNow();
  }
  for (const std::unique_ptr<StreamPin>& pin : pins_) {
    pin->DeliverEndFlush();
    pin->DeliverNewSegment(target, duration < 0 ? target : duration, 1.0);
  }
  if (streaming) StartThreads();
  return sought ? S_OK : E_FAIL;
}

// Registration ----------------------------------------------------------------------------------

HRESULT CreateFileSource(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComPtr<FileSource> source = FileSource::Create();
  if (!source) return E_OUTOFMEMORY;
  return source->QueryInterface(iid, object);
}

HRESULT RegisterFileSource() {
  gst_init(nullptr, nullptr);
  return RegisterClassFactory(CLSID_VelmoraFileSource, &CreateFileSource);
}

}  // namespace velmora
