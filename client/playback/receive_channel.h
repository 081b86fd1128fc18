// ReceiveChannel: the client's network engine and, in the same object, the live source filter
// at the head of its playback graph, with up to two output pins (video 'V', audio 'A').
//
// Network side: construction makes the sample table, sends one MediaTypesRequest, waits up to a
// second for the reply (media_types_request.h), creates a pin for each announced stream and
// starts the receive thread (receive_loop.h) with its sample buffer (sample_buffer.h). A channel
// whose thread did not start has failed; its creator releases it. Destruction joins the thread,
// sends a LeaveNotice, and deletes the table file.
//
// Filter side: IBaseFilter (with IMediaFilter and IPersist). Samples reach the pins only while
// the state is Running: the sample buffer checks the state under the filter lock and delivers
// under it, and Stop and Pause take that lock to end the pins' delivery threads.
//
// Lifetime: the count starts at 0; Create hands out the first reference. The filter holds the
// first reference of each pin; every other pin reference adds one filter reference
// (output_pin.h), so the filter lives while anyone holds one of its pins. The graph that holds
// the filter is not referenced back.
//
// Threads and locks:
// - the creator's thread constructs and destroys; graph threads call the filter face;
// - the receive thread owns the socket's receive side, `datagram_`, the sample table and the
//   sample buffer while it runs; destruction first joins it;
// - `lock_` (the filter lock) guards `state_`, `clock_`, `graph_`, `name_` and the pins'
//   delivery threads; lock order: `lock_`, then a pin's queue lock.
#ifndef VELMORA_CLIENT_PLAYBACK_RECEIVE_CHANNEL_H_
#define VELMORA_CLIENT_PLAYBACK_RECEIVE_CHANNEL_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "client/engine/receive_loop.h"
#include "client/engine/sample_buffer.h"
#include "client/engine/sample_outlet.h"
#include "client/engine/sample_table.h"
#include "client/playback/output_pin.h"
#include "client/playback/pin_owner.h"
#include "platform/media/base_filter.h"
#include "platform/media/filter_graph.h"
#include "platform/media/reference_clock.h"
#include "platform/net/socket_factory.h"
#include "platform/os/clock.h"
#include "protocol/wire_format.h"

namespace velmora::client {

// What a channel takes from the world; null members mean the system's.
struct ReceiveServices {
  os::Clock* clock = nullptr;
  net::SocketFactory* sockets = nullptr;
  HandOnObserver observer;  // sees each sample handed on (sample_buffer.h); may be empty
};

class ReceiveChannel final : public IBaseFilter, public PinOwner, public SampleOutlet {
 public:
  // Constructs a channel for the server at `serverAddress` (network byte order) and `port`
  // (host order) and returns its first reference; null only when memory runs out. Check
  // started(): a channel that did not start is of no use and should be released.
  static ComPtr<ReceiveChannel> Create(uint32_t serverAddress, uint16_t port,
                                       const ReceiveServices& services = {});

  bool started() const { return receiveThread_.joinable(); }
  OutputPin* videoPin() const { return videoPin_.Get(); }
  OutputPin* audioPin() const { return audioPin_.Get(); }
  const AM_MEDIA_TYPE& videoType() const { return videoType_; }
  const AM_MEDIA_TYPE& audioType() const { return audioType_; }
  const ReceiveStats& stats() const { return stats_; }
  // The sample buffer's counters; null when the channel did not start.
  const SampleBufferStats* bufferStats() const { return buffer_ ? &buffer_->stats() : nullptr; }
  const net::SocketAddress& routeSource() const { return routeSource_; }

  // IUnknown (also PinOwner's AddRef and Release).
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IPersist: the filter has no class identifier (E_FAIL).
  HRESULT GetClassID(CLSID* classId) override;
  // IMediaFilter. Stop and Pause end both pins' deliveries and drop what they had queued.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  // VFW_S_CANT_CUE while paused (a live source), else S_OK. Also PinOwner's GetState.
  HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter.
  HRESULT EnumPins(IEnumPins** pins) override;
  // "Velmora Client OutPinV" or "Velmora Client OutPinA", exactly.
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR* vendorInfo) override;

  // PinOwner.
  IBaseFilter* Filter() override { return this; }
  // SampleOutlet, for the receive thread's sample buffer.
  void LockFilter() override { lock_.lock(); }
  void UnlockFilter() override { lock_.unlock(); }
  bool IsRunning() override { return state_ == State_Running; }
  void Deliver(uint8_t typeAndFlags, const uint8_t* block) override;

 private:
  ReceiveChannel(const ReceiveServices& services);
  ~ReceiveChannel();
  void Construct(uint32_t serverAddress, uint16_t port);
  HRESULT StopOrPause(FILTER_STATE state);
  static void PostBufferingNotice();

  std::atomic<LONG> references_{0};
  // Filter face.
  AM_MEDIA_TYPE videoType_ = {};  // the server's types as received, all zero when absent
  AM_MEDIA_TYPE audioType_ = {};
  ComPtr<OutputPin> videoPin_;  // the filter's own first reference of each pin
  ComPtr<OutputPin> audioPin_;
  WCHAR name_[kMaxFilterName] = {};     // guarded by lock_
  IFilterGraph* graph_ = nullptr;       // not referenced; guarded by lock_
  FILTER_STATE state_ = State_Stopped;  // guarded by lock_
  ComPtr<IReferenceClock> clock_;       // guarded by lock_
  std::recursive_mutex lock_;           // the filter lock
  // Network side.
  os::Clock* tickClock_;
  net::SocketFactory* sockets_;
  HandOnObserver observer_;
  std::unique_ptr<net::UdpSocket> socket_;
  net::SocketAddress serverAddress_;
  net::SocketAddress routeSource_;  // where the MediaTypesReply came from
  std::unique_ptr<SampleTable> samples_;
  std::unique_ptr<SampleBuffer> buffer_;
  uint8_t datagram_[protocol::DatagramMax];
  std::atomic<bool> running_{false};
  ReceiveStats stats_;
  std::thread receiveThread_;
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_PLAYBACK_RECEIVE_CHANNEL_H_
