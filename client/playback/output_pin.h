// OutputPin: one output pin of the client's source filter (ReceiveChannel), for its video or
// its audio stream. It offers exactly the media type the server announced, connects to a
// decoder or renderer with a memory allocator of its own, and runs a delivery thread that copies
// queued samples into media samples and pushes them downstream, without time stamps: the
// sample buffer upstream has paced them already.
//
// Faces: IPin and IAMPushSource (with IAMLatency) on one object; QueryInterface hands out
// either, and both count on the one reference count.
//
// Lifetime: made with count 0; Create hands the first reference to the owner, which keeps it
// until the owner is destroyed. AddRef adds a reference to the owner whenever the pin's count
// was already above 0, and Release drops one owner reference unless the count reached 0 (then
// the pin is destroyed). So every pin reference beyond the owner's own keeps the owner alive,
// and the owner's PinOwner and the media type record, which the pin uses without a reference,
// outlive the pin. Destruction ends the delivery thread, then releases the allocator, the
// downstream memory input and the connected pin, in that order, and frees the queue.
//
// Thread safety: reference counts are atomic. Connect and Disconnect run one at a time. The
// owner calls Deliver and EndDelivery with its filter lock held, so a delivery thread never
// starts while another ends. The delivery thread touches only the queue (under its lock), the
// connection (briefly, under its lock) and the running flag.
#ifndef VELMORA_CLIENT_PLAYBACK_OUTPUT_PIN_H_
#define VELMORA_CLIENT_PLAYBACK_OUTPUT_PIN_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "client/playback/pin_owner.h"
#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/hresult.h"
#include "platform/media/am_push_source.h"
#include "platform/media/enum_media_types.h"
#include "platform/media/media_sample.h"
#include "platform/media/media_type.h"
#include "platform/media/mem_allocator.h"
#include "platform/media/mem_input_pin.h"
#include "platform/media/pin.h"
#include "platform/media/wide_string.h"

namespace velmora::client {

// Identifiers of the two pins, and the names they give (IPin::QueryId, the filter's FindPin).
inline constexpr uint8_t kVideoPinIdentifier = 'V';
inline constexpr uint8_t kAudioPinIdentifier = 'A';
inline constexpr char kVideoPinName[] = "Velmora Client OutPinV";
inline constexpr char kAudioPinName[] = "Velmora Client OutPinA";

class OutputPin final : public IPin, public IAMPushSource {
 public:
  // A new pin of `owner` for the stream whose record is `mediaType`, with its first reference,
  // which the owner keeps. Identifier 'V' names it kVideoPinName, any other kAudioPinName.
  // Null when memory runs out or an argument is null.
  static ComPtr<OutputPin> Create(PinOwner* owner, uint8_t identifier,
                                  const AM_MEDIA_TYPE* mediaType);

  OutputPin(const OutputPin&) = delete;
  OutputPin& operator=(const OutputPin&) = delete;

  uint8_t identifier() const { return identifier_; }
  // kVideoPinName or kAudioPinName, as UTF-8.
  const char* name() const;

  // Takes one due sample: `typeAndFlags` is the chunk's TypeAndFlags byte (0x10 sync point,
  // 0x20 preroll, 0x40 discontinuity), `block` a 32-bit length n in host order followed by n
  // bytes, which are copied before Deliver returns. Samples above MaxSampleSize, and samples
  // that cannot be copied for want of memory, are dropped without a word. Starts the delivery
  // thread if there is none. Call with the owner's filter lock held, while it runs.
  void Deliver(uint8_t typeAndFlags, const uint8_t* block);

  // Ends the delivery thread, if any, waiting for it without limit (it may be waiting for a
  // buffer that the downstream filter holds), and drops every queued sample. The next Deliver
  // starts a new thread. Call with the owner's filter lock held (the owner's Stop and Pause).
  void EndDelivery();

  // IUnknown, both faces: IID_IUnknown and IID_IPin give the IPin face, IID_IAMPushSource and
  // IID_IAMLatency the IAMPushSource face.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IPin.
  // Connect: E_POINTER, VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED unless the owner is
  // stopped, E_OUTOFMEMORY when no allocator can be made; offers the given type, or the pin's
  // own, to ReceiveConnection; asks the downstream pin for its allocator requirements, raises
  // the buffer size to MaxSampleSize (1 buffer, alignment 1, prefix 0 when it has none) and
  // commits its own allocator. Any failure of the downstream pin or the allocator is returned
  // and leaves the pin unconnected; the allocator stays with the pin until Disconnect.
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) override;
  // Disconnect: S_FALSE when not connected, VFW_E_NOT_STOPPED unless the owner is stopped;
  // decommits and drops the allocator, then the memory input and the connected pin. The
  // downstream pin is not told.
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  // The pin's own record with a task-memory copy of its format block (null when it has none);
  // not connected: the whole struct zeroed and VFW_E_NOT_CONNECTED.
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mediaType) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT QueryId(LPWSTR* id) override;
  // Always S_FALSE: the pin proposes its one type and takes no other.
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IAMPushSource: no latency, AM_PUSHSOURCECAPS_INTERNAL_RM, no stream offset. Setting the
  // flags fails; an offset of 0 is accepted and any other refused (nothing is stored).
  HRESULT GetLatency(REFERENCE_TIME* latency) override;
  HRESULT GetPushSourceFlags(ULONG* flags) override;
  HRESULT SetPushSourceFlags(ULONG flags) override;
  HRESULT SetStreamOffset(REFERENCE_TIME offset) override;
  HRESULT GetStreamOffset(REFERENCE_TIME* offset) override;
  HRESULT GetMaxStreamOffset(REFERENCE_TIME* maxOffset) override;
  HRESULT SetMaxStreamOffset(REFERENCE_TIME maxOffset) override;

 private:
  // One queued sample.
  struct QueueEntry {
    uint8_t flags;                     // TypeAndFlags
    std::unique_ptr<uint8_t[]> block;  // length word n, then n bytes
    QueueEntry* next;
  };

  OutputPin(PinOwner* owner, uint8_t identifier, const AM_MEDIA_TYPE* mediaType);
  ~OutputPin();

  bool OwnerIsStopped();
  bool IsConnected();
  // Drops the connected pin (a failed Connect).
  void DropConnectedPin();
  QueueEntry* TakeQueueHead();
  void FreeQueue();
  void DeliveryLoop();
  // A buffer from the pin's allocator, waiting and retrying every 10 ms while there is none;
  // null when the thread was told to stop first.
  ComPtr<IMediaSample> ObtainSample();

  PinOwner* const owner_;  // not counted: see Lifetime above
  const uint8_t identifier_;
  const AM_MEDIA_TYPE* const mediaType_;  // the owner's record, not owned
  std::atomic<LONG> count_{0};

  // Serialises Connect and Disconnect. Recursive, like the platform's filter lock, so that a
  // downstream pin may call back into this pin while Connect waits for it.
  std::recursive_mutex connectMutex_;
  // Guards the connection below; held only to read or swap the pointers, never across a call.
  std::mutex connectionMutex_;
  ComPtr<IPin> connectedPin_;
  ComPtr<IMemInputPin> memInput_;
  ComPtr<IMemAllocator> allocator_;  // from the first Connect attempt until Disconnect

  // Guards the queue; held only to append or take an entry.
  std::mutex queueMutex_;
  QueueEntry* queueHead_ = nullptr;
  QueueEntry* queueTail_ = nullptr;

  // Guarded by the owner's filter lock (Deliver, EndDelivery); the destructor ends it.
  std::thread deliveryThread_;
  // Read by the delivery thread without a lock; cleared to end it, then set again.
  std::atomic<bool> running_{true};
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_PLAYBACK_OUTPUT_PIN_H_
