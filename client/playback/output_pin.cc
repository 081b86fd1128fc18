/*
 * Implements a push output pin: IPin for connection and description, IAMPushSource and IAMLatency
 * with fixed or zero-only answers, and a sample queue that feeds a delivery thread. Connect asks
 * the receive pin to accept, then sizes and commits the pin's own allocator and keeps the
 * receiver's IMemInputPin. Disconnect, allowed only while the owner is stopped, decommits and
 * drops them. Deliver copies each sample into a FIFO list and starts the thread on first use; the
 * thread takes entries in order, fills an allocator buffer and passes it to Receive. Connection
 * members are swapped under connectionMutex_ and released after it is let go.
 */
#include "client/playback/output_pin.h"

#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "client/playback/media_type_enumerator.h"
#include "platform/com/class_registry.h"
#include "platform/com/initialize.h"
#include "platform/com/task_memory.h"
#include "protocol/wire_format.h"

namespace velmora::client {
namespace {

// The largest sample size as a LONG, for the signed fields of ALLOCATOR_PROPERTIES.
constexpr LONG kMaxSampleSize = static_cast<LONG>(protocol::MaxSampleSize);
// The delivery thread's idle wait, for an empty queue and for a free buffer alike.
constexpr auto kIdleWait = std::chrono::milliseconds(10);

// memcpy reads the length word without requiring the block to be aligned for uint32_t.
uint32_t BlockLength(const uint8_t* block) {
  uint32_t length = 0;
  std::memcpy(&length, block, sizeof length);
  return length;
}

}  // namespace

ComPtr<OutputPin> OutputPin::Create(PinOwner* owner, uint8_t identifier,
                                    const AM_MEDIA_TYPE* mediaType) {
  if (owner == nullptr || mediaType == nullptr) return nullptr;
  return ComPtr<OutputPin>(new (std::nothrow) OutputPin(owner, identifier, mediaType));
}

OutputPin::OutputPin(PinOwner* owner, uint8_t identifier, const AM_MEDIA_TYPE* mediaType)
    : owner_(owner), identifier_(identifier), mediaType_(mediaType) {}

// The thread is stopped and joined first because it reads allocator_, memInput_ and the queue;
// only then are the references dropped and the remaining entries freed.
OutputPin::~OutputPin() {
  running_ = false;
  if (deliveryThread_.joinable()) deliveryThread_.join();
  allocator_.Reset();
  memInput_.Reset();
  connectedPin_.Reset();
  FreeQueue();
}

const char* OutputPin::name() const {
  // Any identifier other than the video one gets the audio name.
  return identifier_ == kVideoPinIdentifier ? kVideoPinName : kAudioPinName;
}

// Reference counting -----------------------------------------------------------------------

HRESULT OutputPin::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPin) {
    *object = static_cast<IPin*>(this);
  } else if (iid == IID_IAMPushSource) {
    *object = static_cast<IAMPushSource*>(this);
  } else if (iid == IID_IAMLatency) {
    *object = static_cast<IAMLatency*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG OutputPin::AddRef() {
  // Only 0 -> 1 is the owner's own reference, and that happens once, before anyone else can
  // see the pin; so the test and the increment need not be one atomic step.
  if (count_.load(std::memory_order_relaxed) > 0) owner_->AddRef();
  // Example: after Create the count is 1 with no owner reference; a client's AddRef adds one on
  // the owner and makes the count 2, and its Release brings the count back to 1 and releases the
  // owner.
  return static_cast<ULONG>(count_.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG OutputPin::Release() {
  // owner_ is read before the decrement, so no member is read once the count has dropped.
  PinOwner* const owner = owner_;
  const LONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) {
    // The last reference is the one 0 -> 1 created, which never added an owner reference, so none
    // is released here.
    delete this;
  } else {
    owner->Release();  // may destroy the owner, and with it this pin
  }
  return static_cast<ULONG>(count);
}

// Connection ------------------------------------------------------------------------------

bool OutputPin::OwnerIsStopped() {
  FILTER_STATE state = State_Running;
  // state starts as Running, so a failed GetState counts as not stopped.
  return SUCCEEDED(owner_->GetState(INFINITE, &state)) && state == State_Stopped;
}

bool OutputPin::IsConnected() {
  std::lock_guard lock(connectionMutex_);
  return static_cast<bool>(connectedPin_);
}

void OutputPin::DropConnectedPin() {
  ComPtr<IPin> connected;
  {
    std::lock_guard lock(connectionMutex_);
    // Moved out under the lock and released when `connected` leaves scope, after the lock is let
    // go.
    connected = std::move(connectedPin_);
  }
}

HRESULT OutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) {
  if (receivePin == nullptr) return E_POINTER;
  std::lock_guard connecting(connectMutex_);
  // connectMutex_ keeps Connect and Disconnect from running at once, so this answer does not
  // change before the connection is stored below.
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (!OwnerIsStopped()) return VFW_E_NOT_STOPPED;

  ComPtr<IMemAllocator> allocator;
  {
    std::lock_guard lock(connectionMutex_);
    allocator = allocator_;
  }
  // An allocator left by an earlier failed Connect is reused; Disconnect drops it, so a later
  // Connect creates a new one.
  if (!allocator) {
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMemAllocator, allocator.PutVoid());
    if (FAILED(hr) || !allocator) return E_OUTOFMEMORY;
    std::lock_guard lock(connectionMutex_);
    allocator_ = allocator;
  }

  // A type given is offered as it is, without comparing it with the pin's own.
  const AM_MEDIA_TYPE* offered = mediaType != nullptr ? mediaType : mediaType_;
  {
    std::lock_guard lock(connectionMutex_);
    // Stored before ReceiveConnection, so IsConnected and ConnectedTo already report the receive
    // pin during that call; each failure path below drops it again.
    connectedPin_ = ComPtr<IPin>(receivePin);
  }
  HRESULT hr = receivePin->ReceiveConnection(this, offered);
  if (FAILED(hr)) {
    DropConnectedPin();
    return hr;
  }
  ComPtr<IMemInputPin> memInput;
  hr = receivePin->QueryInterface(IID_IMemInputPin, memInput.PutVoid());
  // A receive pin without IMemInputPin cannot take samples, so the connection is undone; a success
  // code with no interface becomes E_NOINTERFACE.
  if (FAILED(hr) || !memInput) {
    DropConnectedPin();
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }

  // Buffers are never smaller than the largest sample, so that any sample fits one. The size
  // is compared unsigned: a negative size is passed on as it is, and the allocator refuses it.
  ALLOCATOR_PROPERTIES request{};
  if (FAILED(memInput->GetAllocatorRequirements(&request))) {
    // One buffer of the largest sample size, alignment 1 and no prefix, when the receiver cannot
    // state its requirements.
    request = {1, kMaxSampleSize, 1, 0};
  } else if (static_cast<ULONG>(request.cbBuffer) < static_cast<ULONG>(kMaxSampleSize)) {
    // Example: a request for 4096 bytes is raised to kMaxSampleSize, while -1 compares as
    // 4294967295 and is kept.
    request.cbBuffer = kMaxSampleSize;
  }
  ALLOCATOR_PROPERTIES actual{};
  hr = allocator->SetProperties(&request, &actual);
  // Commit runs only after SetProperties succeeded; only a committed allocator lets GetBuffer in
  // ObtainSample succeed.
  if (SUCCEEDED(hr)) hr = allocator->Commit();
  if (FAILED(hr)) {
    memInput.Reset();
    DropConnectedPin();
    return hr;
  }
  // The allocator is not offered downstream (no NotifyAllocator): samples always come from
  // the pin's own.
  std::lock_guard lock(connectionMutex_);
  // memInput_ is stored last, so the delivery thread finds an IMemInputPin only once the allocator
  // is committed.
  memInput_ = std::move(memInput);
  return S_OK;
}

HRESULT OutputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) {
  (void)connector;
  (void)mediaType;
  return E_UNEXPECTED;  // an output pin is never connected to
}

HRESULT OutputPin::Disconnect() {
  std::lock_guard connecting(connectMutex_);
  if (!IsConnected()) return S_FALSE;
  if (!OwnerIsStopped()) return VFW_E_NOT_STOPPED;
  ComPtr<IMemAllocator> allocator;
  ComPtr<IMemInputPin> memInput;
  ComPtr<IPin> connected;
  {
    std::lock_guard lock(connectionMutex_);
    allocator = std::move(allocator_);
    memInput = std::move(memInput_);
    connected = std::move(connectedPin_);
  }
  // After Decommit, GetBuffer fails and ObtainSample goes back to waiting; all three references
  // are released outside connectionMutex_.
  if (allocator) allocator->Decommit();
  allocator.Reset();
  memInput.Reset();
  connected.Reset();
  return S_OK;
}

HRESULT OutputPin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  // The lock keeps Connect or Disconnect from swapping the pointer while it is copied.
  std::lock_guard lock(connectionMutex_);
  connectedPin_.CopyTo(pin);
  return *pin != nullptr ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPin::ConnectionMediaType(AM_MEDIA_TYPE* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  if (!IsConnected()) {
    std::memset(mediaType, 0, sizeof *mediaType);
    return VFW_E_NOT_CONNECTED;
  }
  // Answers with the pin's own record, whatever type Connect offered.
  return CopyMediaType(mediaType, mediaType_);
}

// Description -----------------------------------------------------------------------------

HRESULT OutputPin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  info->pFilter = owner_->Filter();
  // The filter gets a reference that the caller of QueryPinInfo must release.
  if (info->pFilter != nullptr) info->pFilter->AddRef();
  info->dir = PINDIR_OUTPUT;
  Utf8ToWide(name(), info->achName, kMaxFilterName);
  return S_OK;
}

HRESULT OutputPin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = PINDIR_OUTPUT;
  return S_OK;
}

HRESULT OutputPin::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  *id = nullptr;
  WCHAR converted[kMaxFilterName];
  const size_t length = Utf8ToWide(name(), converted, kMaxFilterName);
  // A name that converts to no characters is treated as a failure.
  if (length == 0) return E_OUTOFMEMORY;
  // Task memory, because the caller frees the id with CoTaskMemFree.
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, converted, (length + 1) * sizeof(WCHAR));
  *id = copy;
  return S_OK;
}

HRESULT OutputPin::QueryAccept(const AM_MEDIA_TYPE* mediaType) {
  (void)mediaType;
  // No type is accepted, whatever is proposed.
  return S_FALSE;
}

HRESULT OutputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr) return E_POINTER;
  // Each reference on the enumerator holds one on this pin, and through the pin's AddRef one on
  // the owner.
  ComPtr<MediaTypeEnumerator> enumerator = MediaTypeEnumerator::Create(this, mediaType_);
  *types = enumerator.Detach();
  return *types != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT OutputPin::QueryInternalConnections(IPin** pins, ULONG* count) {
  (void)pins;
  (void)count;
  return E_NOTIMPL;
}

// Stream control travels downstream to input pins only.
HRESULT OutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT OutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT OutputPin::EndFlush() { return E_UNEXPECTED; }

HRESULT OutputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  (void)start;
  (void)stop;
  (void)rate;
  return E_UNEXPECTED;
}

// IAMPushSource ---------------------------------------------------------------------------

HRESULT OutputPin::GetLatency(REFERENCE_TIME* latency) {
  if (latency == nullptr) return E_POINTER;
  *latency = 0;
  return S_OK;
}

HRESULT OutputPin::GetPushSourceFlags(ULONG* flags) {
  if (flags == nullptr) return E_POINTER;
  *flags = AM_PUSHSOURCECAPS_INTERNAL_RM;
  return S_OK;
}

HRESULT OutputPin::SetPushSourceFlags(ULONG flags) {
  (void)flags;
  return E_FAIL;
}

// Only a zero offset is taken; any other offset gets S_FALSE and is not kept.
HRESULT OutputPin::SetStreamOffset(REFERENCE_TIME offset) { return offset == 0 ? S_OK : S_FALSE; }

HRESULT OutputPin::GetStreamOffset(REFERENCE_TIME* offset) {
  if (offset == nullptr) return E_POINTER;
  *offset = 0;
  return S_OK;
}

HRESULT OutputPin::GetMaxStreamOffset(REFERENCE_TIME* maxOffset) {
  if (maxOffset == nullptr) return E_POINTER;
  *maxOffset = 0;
  return S_OK;
}

HRESULT OutputPin::SetMaxStreamOffset(REFERENCE_TIME maxOffset) {
  return maxOffset == 0 ? S_OK : E_FAIL;
}

// Queue and delivery thread ---------------------------------------------------------------

void OutputPin::Deliver(uint8_t typeAndFlags, const uint8_t* block) {
  if (block == nullptr) return;
  const uint32_t length = BlockLength(block);
  // An oversized block is dropped before anything is allocated, so a queued copy never exceeds 4 +
  // MaxSampleSize bytes.
  if (length > protocol::MaxSampleSize) return;
  // The thread starts on first use, and again after EndDelivery, because a joined thread is no
  // longer joinable.
  if (!deliveryThread_.joinable()) {
    try {
      deliveryThread_ = std::thread(&OutputPin::DeliveryLoop, this);
    } catch (const std::system_error&) {
      // No thread now: the sample waits in the queue and the next Deliver tries again.
    }
  }
  // An allocation failure drops this one sample without any report.
  auto* entry = new (std::nothrow) QueueEntry{typeAndFlags, nullptr, nullptr};
  if (entry == nullptr) return;
  entry->block.reset(new (std::nothrow) uint8_t[sizeof length + length]);
  if (!entry->block) {
    delete entry;
    return;
  }
  // The whole block, length word included, is copied, so the caller's buffer is not needed after
  // Deliver returns.
  std::memcpy(entry->block.get(), block, sizeof length + length);
  std::lock_guard lock(queueMutex_);
  // Appending at the tail keeps the queue in arrival order for the delivery thread.
  if (queueTail_ != nullptr) {
    queueTail_->next = entry;
  } else {
    queueHead_ = entry;
  }
  queueTail_ = entry;
}

void OutputPin::EndDelivery() {
  if (deliveryThread_.joinable()) {
    running_ = false;
    deliveryThread_.join();
    // running_ is set back so that a thread started later loops again; the queue is freed after
    // the join, when the thread can no longer take from it.
    running_ = true;
  }
  FreeQueue();
}

OutputPin::QueueEntry* OutputPin::TakeQueueHead() {
  std::lock_guard lock(queueMutex_);
  QueueEntry* head = queueHead_;
  if (head != nullptr) {
    queueHead_ = head->next;
    // Taking the last entry clears the tail too, so the next Deliver starts a new list at the
    // head.
    if (queueHead_ == nullptr) queueTail_ = nullptr;
  }
  return head;
}

void OutputPin::FreeQueue() {
  QueueEntry* entry = nullptr;
  {
    std::lock_guard lock(queueMutex_);
    // The list is detached under the lock and deleted outside it, so Deliver is not held up while
    // entries are freed.
    entry = queueHead_;
    queueHead_ = nullptr;
    queueTail_ = nullptr;
  }
  while (entry != nullptr) {
    QueueEntry* next = entry->next;
    delete entry;
    entry = next;
  }
}

ComPtr<IMediaSample> OutputPin::ObtainSample() {
  // Returns null only after running_ is cleared, which is what ends the wait for a buffer.
  while (running_) {
    ComPtr<IMemAllocator> allocator;
    {
      std::lock_guard lock(connectionMutex_);
      allocator = allocator_;
    }
    ComPtr<IMediaSample> sample;
    // Waits inside GetBuffer while every buffer is downstream; fails at once when the
    // allocator is not committed (the pin is not connected), and is tried again later.
    if (allocator && SUCCEEDED(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0)) && sample) {
      return sample;
    }
    std::this_thread::sleep_for(kIdleWait);
  }
  return nullptr;
}

void OutputPin::DeliveryLoop() {
  // COM is initialised for this thread here and uninitialised when the loop ends.
  CoInitialize(nullptr);
  while (running_) {
    // The unique_ptr frees the entry on every path through the loop.
    std::unique_ptr<QueueEntry> entry(TakeQueueHead());
    if (!entry) {
      std::this_thread::sleep_for(kIdleWait);
      continue;
    }
    ComPtr<IMediaSample> sample = ObtainSample();
    if (sample) {
      const uint32_t length = BlockLength(entry->block.get());
      BYTE* buffer = nullptr;
      if (SUCCEEDED(sample->GetPointer(&buffer)) &&
          length <= static_cast<uint32_t>(sample->GetSize())) {
        // Each flag bit of TypeAndFlags sets one sample property.
        sample->SetSyncPoint((entry->flags & protocol::ChunkSyncPoint) != 0);
        sample->SetPreroll((entry->flags & protocol::ChunkPreroll) != 0);
        sample->SetDiscontinuity((entry->flags & protocol::ChunkDiscontinuity) != 0);
        std::memcpy(buffer, entry->block.get() + sizeof length, length);
        sample->SetActualDataLength(static_cast<LONG>(length));
      } else {
        sample.Reset();  // a buffer it does not fit: the sample is lost, not cut
      }
    }
    // The queued copy is freed before Receive, so it is not kept while downstream works on the
    // sample.
    entry.reset();
    // running_ is tested again because ObtainSample may have waited while the pin was being
    // stopped; once a stop is requested, no further sample goes downstream.
    if (sample && running_) {
      ComPtr<IMemInputPin> memInput;
      {
        std::lock_guard lock(connectionMutex_);
        memInput = memInput_;
      }
      // A refusal loses this one sample; delivery goes on with the next.
      if (memInput) memInput->Receive(sample.Get());
    }
  }
  CoUninitialize();
}

}  // namespace velmora::client
