/*
 * Builds the channel, tears it down, and serves the filter face that graph threads call. Create
 * allocates the object with a count of zero, takes the first reference, and then runs Construct.
 * Construct makes the sample table and an unbound socket, asks once for media types, and makes a
 * pin for each usable stream before starting the sample buffer and receive thread. Any failed step
 * simply returns, so started() stays false. The destructor joins the thread before it sends the
 * LeaveNotice and frees the rest. The filter lock guards the state; the receive thread's buffer
 * also takes it through LockFilter around IsRunning and Deliver.
 */
#include "client/playback/receive_channel.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>

#include "client/engine/media_types_request.h"
#include "client/playback/pin_enumerator.h"
#include "platform/media/media_guids.h"
#include "platform/media/persist.h"
#include "platform/ui/window_registry.h"
#include "protocol/commands.h"

namespace velmora::client {
namespace {

constexpr char kFilterName[] = "Velmora Client";

}  // namespace

ComPtr<ReceiveChannel> ReceiveChannel::Create(uint32_t serverAddress, uint16_t port,
                                              const ReceiveServices& services) {
  // The nothrow form makes running out of memory yield null instead of throwing.
  auto* channel = new (std::nothrow) ReceiveChannel(services);
  if (channel == nullptr) return nullptr;
  // The reference is taken before Construct so that the count is already 1. A pin reference taken
  // and dropped during setup then cannot bring the count to 0 and delete the half-built object.
  ComPtr<ReceiveChannel> held(channel);
  channel->Construct(serverAddress, port);
  return held;
}

ReceiveChannel::ReceiveChannel(const ReceiveServices& services)
    : tickClock_(services.clock != nullptr ? services.clock : os::TheSystemClock()),
      sockets_(services.sockets != nullptr ? services.sockets : net::TheSystemSocketFactory()),
      observer_(services.observer) {
  // This default name stays until JoinFilterGraph passes a non-null name.
  Utf8ToWide(kFilterName, name_, kMaxFilterName);
}

void ReceiveChannel::Construct(uint32_t serverAddress, uint16_t port) {
  // Set before the thread starts; the loop reads it through the context, and the destructor clears
  // it before joining.
  running_ = true;
  // The address arrives in network order and is kept as is; only the port is converted.
  serverAddress_ = net::SocketAddress{serverAddress, htons(port)};
  samples_ = SampleTable::Create();
  if (samples_ == nullptr) return;
  socket_ = sockets_->CreateUdpSocket();  // unbound: its first send gives it its port
  if (socket_ == nullptr) return;
  MediaTypesAnswer answer;
  // On failure no thread starts, so the creator sees started() false.
  if (!RequestMediaTypes(*socket_, serverAddress_, datagram_, &answer)) return;
  videoType_ = answer.video;
  audioType_ = answer.audio;
  routeSource_ = answer.replyFrom;
  // A stream whose major type does not match gets no pin, and neither does an absent, all-zero
  // type. A known major type with an unknown subtype still gets a pin.
  if (videoType_.majortype == MEDIATYPE_Video) {
    videoPin_ = OutputPin::Create(this, kVideoPinIdentifier, &videoType_);
  }
  if (audioType_.majortype == MEDIATYPE_Audio) {
    audioPin_ = OutputPin::Create(this, kAudioPinIdentifier, &audioType_);
  }
  // When neither stream is usable, no buffer or thread is made and the channel counts as not
  // started.
  if (!videoPin_ && !audioPin_) return;
  buffer_ = std::make_unique<SampleBuffer>(samples_.get(), tickClock_, this, PostBufferingNotice,
                                           observer_);
  ReceiveLoopContext context{socket_.get(), serverAddress_, routeSource_, tickClock_,
                             buffer_.get(), datagram_,      &running_};
  // The context is copied into the thread. Its pointers stay valid because the destructor joins
  // the thread before freeing any of them.
  receiveThread_ = std::thread([this, context] { RunReceiveLoop(context, &stats_); });
}

ReceiveChannel::~ReceiveChannel() {
  // Only a started channel leaves the server; one that never started sends nothing.
  if (receiveThread_.joinable()) {
    running_ = false;
    receiveThread_.join();
    // Sent after the join, so the receive thread no longer touches the socket.
    socket_->SendTo(protocol::LeaveNoticeDatagram.data(), protocol::LeaveNoticeDatagram.size(),
                    serverAddress_);
  }
  clock_.Reset();
  if (socket_ != nullptr) socket_->Close();
  socket_.reset();
  videoPin_.Reset();
  audioPin_.Reset();
  FreeMediaType(videoType_);
  FreeMediaType(audioType_);
  samples_.reset();  // closes the table and deletes its file
  buffer_.reset();   // frees the samples still being put together
}

// The main window waits under the title "Buffering" for this, once per channel; a program
// without such a window (the headless viewer) starts playing all the same.
void ReceiveChannel::PostBufferingNotice() {
  // Without a window of that class and title nothing is posted.
  if (ui::WindowHandle window = ui::FindWindowA("VLMCLIENT", "Buffering")) {
    ui::PostMessageA(window, ui::WM_USER, 0, 0);
  }
}

void ReceiveChannel::Deliver(uint8_t typeAndFlags, const uint8_t* block) {
  // Every chunk type other than video goes to the audio pin. A block whose pin is absent is
  // dropped.
  OutputPin* pin = (typeAndFlags & protocol::ChunkTypeMask) == protocol::ChunkTypeVideo
                       ? videoPin_.Get()
                       : audioPin_.Get();
  if (pin != nullptr) pin->Deliver(typeAndFlags, block);
}

// --- IUnknown ---

HRESULT ReceiveChannel::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IBaseFilter || iid == IID_IMediaFilter ||
      iid == IID_IPersist) {
    AddRef();
    *object = static_cast<IBaseFilter*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG ReceiveChannel::AddRef() { return static_cast<ULONG>(++references_); }

ULONG ReceiveChannel::Release() {
  // The decremented value is used rather than a second read, so only one releasing thread can see
  // 0.
  const LONG left = --references_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// --- IPersist and IMediaFilter ---

HRESULT ReceiveChannel::GetClassID(CLSID* classId) {
  if (classId == nullptr) return E_POINTER;
  return E_FAIL;
}

HRESULT ReceiveChannel::StopOrPause(FILTER_STATE state) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The state changes under the lock that the buffer holds while checking IsRunning, so no sample
  // is delivered after the pins' delivery ends.
  state_ = state;
  if (videoPin_) videoPin_->EndDelivery();
  if (audioPin_) audioPin_->EndDelivery();
  return S_OK;
}

HRESULT ReceiveChannel::Stop() { return StopOrPause(State_Stopped); }

HRESULT ReceiveChannel::Pause() { return StopOrPause(State_Paused); }

HRESULT ReceiveChannel::Run(REFERENCE_TIME) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  state_ = State_Running;
  return S_OK;
}

HRESULT ReceiveChannel::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  *state = state_;
  return state_ == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

HRESULT ReceiveChannel::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  clock_ = ComPtr<IReferenceClock>(clock);
  return S_OK;
}

HRESULT ReceiveChannel::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return clock_.CopyTo(clock);
}

// --- IBaseFilter ---

HRESULT ReceiveChannel::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) return E_POINTER;
  ComPtr<PinEnumerator> enumerator = PinEnumerator::Create(videoPin_.Get(), audioPin_.Get());
  if (!enumerator) {
    *pins = nullptr;
    return E_OUTOFMEMORY;
  }
  *pins = enumerator.Detach();
  return S_OK;
}

HRESULT ReceiveChannel::FindPin(LPCWSTR id, IPin** pin) {
  if (id == nullptr || pin == nullptr) return E_POINTER;
  // Compared as narrow text, byte for byte, terminator included; what cannot be converted
  // becomes a blank.
  char narrow[128];
  WideToUtf8(id, narrow, sizeof narrow, ' ');
  OutputPin* found = nullptr;
  if (std::strcmp(narrow, kVideoPinName) == 0) found = videoPin_.Get();
  // The two names differ, so at most one of these matches.
  if (std::strcmp(narrow, kAudioPinName) == 0) found = audioPin_.Get();
  if (found == nullptr) {
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  found->AddRef();
  *pin = found;
  return S_OK;
}

HRESULT ReceiveChannel::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::memcpy(info->achName, name_, sizeof name_);
  // The caller receives a reference of its own to release, even though the channel holds none on
  // the graph.
  info->pGraph = graph_;
  if (graph_ != nullptr) graph_->AddRef();
  return S_OK;
}

HRESULT ReceiveChannel::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Kept without a reference, since the graph holds the filter; a null graph clears it.
  graph_ = graph;
  if (name != nullptr) {
    // Longer names are cut so that the terminator always fits.
    size_t length = 0;
    while (length + 1 < kMaxFilterName && name[length] != 0) ++length;
    std::memcpy(name_, name, length * sizeof(WCHAR));
    name_[length] = 0;
  }
  return S_OK;
}

HRESULT ReceiveChannel::QueryVendorInfo(LPWSTR* vendorInfo) {
  if (vendorInfo == nullptr) return E_POINTER;
  return E_NOTIMPL;
}

}  // namespace velmora::client
