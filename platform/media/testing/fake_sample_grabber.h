// FakeSampleGrabber: a test double of a sample grabber's ISampleGrabber face, for tests of code
// that reads a grabber's connected media type and receives its samples through a callback (the
// broadcast engine), without a filter graph.
//
// The test sets the "connected" type with SetConnectedMediaType and pushes samples with Push,
// which calls the installed callback the way a grabber's streaming thread does. What the code
// under test set (media type, callback and mode, one-shot, buffering) can be read back.
// SetCallback refuses modes other than 0 and 1 with E_INVALIDARG. GetCurrentBuffer and
// GetCurrentSample answer E_NOTIMPL: the system never buffers samples.
//
// Thread safety: every operation may be called from any thread (one mutex guards the state);
// Push calls the callback without holding it, so a callback may call back into the grabber.
#ifndef VELMORA_PLATFORM_MEDIA_TESTING_FAKE_SAMPLE_GRABBER_H_
#define VELMORA_PLATFORM_MEDIA_TESTING_FAKE_SAMPLE_GRABBER_H_

#include <atomic>
#include <mutex>

#include "platform/com/com_ptr.h"
#include "platform/media/media_sample.h"
#include "platform/media/media_type.h"
#include "platform/media/sample_grabber.h"
#include "platform/media/sample_grabber_cb.h"

namespace velmora {

class FakeSampleGrabber final : public ISampleGrabber {
 public:
  // A new grabber, unconnected, without callback; null when memory runs out.
  static ComPtr<FakeSampleGrabber> Create();

  FakeSampleGrabber(const FakeSampleGrabber&) = delete;
  FakeSampleGrabber& operator=(const FakeSampleGrabber&) = delete;

  // Makes GetConnectedMediaType answer a copy of *type; null makes the grabber unconnected
  // (VFW_E_NOT_CONNECTED). E_OUTOFMEMORY or E_POINTER as CopyMediaType.
  HRESULT SetConnectedMediaType(const AM_MEDIA_TYPE* type);

  // Hands `sample` to the callback as the grabber would: SampleCB(sampleTime, sample) in mode 0,
  // BufferCB(sampleTime, its data, its actual length) in mode 1. Returns the callback's result,
  // or S_FALSE when no callback is installed.
  HRESULT Push(IMediaSample* sample, double sampleTime = 0.0);

  // What the code under test installed. MediaTypeSet is false until SetMediaType was called;
  // RequestedMediaType copies the type it gave (into *type, free with FreeMediaType).
  ComPtr<ISampleGrabberCB> Callback() const;
  LONG CallbackMode() const;
  bool MediaTypeSet() const;
  HRESULT RequestedMediaType(AM_MEDIA_TYPE* type) const;
  bool OneShot() const;
  bool BufferSamples() const;

  // IUnknown: IID_IUnknown and IID_ISampleGrabber.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // ISampleGrabber.
  HRESULT SetOneShot(BOOL oneShot) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT SetBufferSamples(BOOL bufferThem) override;
  HRESULT GetCurrentBuffer(LONG* bufferSize, LONG* buffer) override;
  HRESULT GetCurrentSample(IMediaSample** sample) override;
  HRESULT SetCallback(ISampleGrabberCB* callback, LONG whichMethodToCallback) override;

 private:
  FakeSampleGrabber() = default;
  ~FakeSampleGrabber();

  std::atomic<ULONG> count_{0};
  mutable std::mutex mutex_;
  bool connected_ = false;             // guarded by mutex_
  AM_MEDIA_TYPE connectedType_ = {};   // guarded by mutex_; owned
  bool mediaTypeSet_ = false;          // guarded by mutex_
  AM_MEDIA_TYPE requestedType_ = {};   // guarded by mutex_; owned
  ComPtr<ISampleGrabberCB> callback_;  // guarded by mutex_
  LONG callbackMode_ = 0;              // guarded by mutex_
  bool oneShot_ = false;               // guarded by mutex_
  bool bufferSamples_ = false;         // guarded by mutex_
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_TESTING_FAKE_SAMPLE_GRABBER_H_
