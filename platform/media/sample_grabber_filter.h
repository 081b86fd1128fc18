// SampleGrabber: the sample grabber filter (CLSID_SampleGrabber), a pass-through filter with
// one input and one output pin that hands every sample it receives to a callback and then
// passes the sample on downstream. The server puts one in the path of its video stream and
// one in the path of its audio stream.
//
// - The input ("Input") accepts the types that match the restriction set with
//   ISampleGrabber::SetMediaType: every non-null GUID of it must be equal (only a major type
//   set: any stream of that major type); without a restriction, every type. A stream that
//   the media type mapping cannot carry to viewers (formattype FORMAT_VelmoraCaps) is always
//   refused, so that it is played locally but never broadcast.
// - The output ("Output") offers exactly the input's connected type and can connect only
//   after the input is connected.
// - Receive calls the callback (mode 0: SampleCB with the sample itself; mode 1: BufferCB
//   with its data pointer and actual length), with the sample's start time in seconds (0 when
//   it has none), then hands the same sample to the output's downstream pin when the output is
//   connected. The very sample goes on rather than a copy: nothing in the filter changes the
//   data, the marks, times and media type then travel untouched, no buffer of the output's
//   allocator can be too small, and the streaming thread never waits for a free buffer. A
//   sample received while the output is unconnected ends with the callback.
// - One-shot mode and sample buffering are off and stay off (the system never uses them):
//   turning them on is E_NOTIMPL, and there is never a current buffer or sample.
//
// Faces: IBaseFilter (with IMediaFilter, IPersist) and ISampleGrabber on one object; the pins
// count on the filter. The filter holds one reference on its callback until the callback is
// replaced or the filter goes.
//
// Thread safety: as FilterBase. The restriction and the callback are guarded by the grabber's
// own mutex, held only to read or swap them; the callback is called without it, with a
// reference of the streaming thread's own, so SetCallback may run at any time.
#ifndef VELMORA_PLATFORM_MEDIA_SAMPLE_GRABBER_FILTER_H_
#define VELMORA_PLATFORM_MEDIA_SAMPLE_GRABBER_FILTER_H_

#include <mutex>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/media/filter_base.h"
#include "platform/media/input_pin_base.h"
#include "platform/media/media_sample.h"
#include "platform/media/media_type.h"
#include "platform/media/output_pin_base.h"
#include "platform/media/sample_grabber.h"
#include "platform/media/sample_grabber_cb.h"

namespace velmora {

// The identifiers (and names) of the grabber's pins, for IBaseFilter::FindPin.
inline constexpr char kSampleGrabberInputPinName[] = "Input";
inline constexpr char kSampleGrabberOutputPinName[] = "Output";

class SampleGrabber final : public FilterBase, public ISampleGrabber {
 public:
  // A new grabber, stopped, unrestricted, without callback, holding its first reference. Null
  // when memory runs out.
  static ComPtr<SampleGrabber> Create();

  // IUnknown, both faces: IID_ISampleGrabber gives the ISampleGrabber face, the filter
  // interfaces the IBaseFilter face.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // ISampleGrabber.
  // SetOneShot and SetBufferSamples: S_OK for off, E_NOTIMPL for on.
  HRESULT SetOneShot(BOOL oneShot) override;
  // The restriction for the next input connection: its three GUIDs are kept (the rest of the
  // type is not used). E_POINTER for null.
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
  // A deep copy of the input connection's type (free it with FreeMediaType); E_POINTER;
  // VFW_E_NOT_CONNECTED, with the struct zeroed, when the input is not connected.
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT SetBufferSamples(BOOL bufferThem) override;
  // E_POINTER for a null argument, else VFW_E_WRONG_STATE: buffering is never on.
  HRESULT GetCurrentBuffer(LONG* bufferSize, LONG* buffer) override;
  // E_POINTER for null, else null and VFW_E_WRONG_STATE: buffering is never on.
  HRESULT GetCurrentSample(IMediaSample** sample) override;
  // Installs `callback` (null removes it) with a reference, releasing the previous one.
  // Mode 0 calls SampleCB, mode 1 BufferCB; any other mode is E_INVALIDARG (nothing changes).
  HRESULT SetCallback(ISampleGrabberCB* callback, LONG whichMethodToCallback) override;

 protected:
  int PinCount() override { return 2; }
  IPin* PinAt(int index) override;

 private:
  class InputPin final : public InputPinBase {
   public:
    explicit InputPin(SampleGrabber* grabber);
    // Stream control goes on to the output's downstream pin, when there is one.
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

   protected:
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT OnReceive(IMediaSample* sample) override;

   private:
    SampleGrabber* const grabber_;
  };

  class OutputPin final : public OutputPinBase {
   public:
    explicit OutputPin(SampleGrabber* grabber);
    // VFW_E_NOT_CONNECTED while the grabber's input is not connected; else OutputPinBase's.
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) override;

   protected:
    // Only the input's connected type (same GUIDs and format block).
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    // Index 0: the input's connected type; none while the input is unconnected.
    HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override;

   private:
    SampleGrabber* const grabber_;
  };

  SampleGrabber();
  ~SampleGrabber() override;

  HRESULT Grab(IMediaSample* sample);

  InputPin input_;
  OutputPin output_;

  std::mutex grabberMutex_;
  // Guarded by grabberMutex_.
  GUID acceptedMajorType_ = GUID_NULL;  // GUID_NULL: any
  GUID acceptedSubtype_ = GUID_NULL;
  GUID acceptedFormatType_ = GUID_NULL;
  ComPtr<ISampleGrabberCB> callback_;
  LONG callbackMode_ = 0;
};

// The class factory of CLSID_SampleGrabber: a new SampleGrabber's interface `iid` with one
// reference in *object (null on failure). E_POINTER, E_OUTOFMEMORY, E_NOINTERFACE.
HRESULT CreateSampleGrabber(const IID& iid, void** object);

// Makes CoCreateInstance(CLSID_SampleGrabber, ...) create SampleGrabbers. Call it once at
// start-up, before other threads create objects; calling it again does no harm. S_OK.
HRESULT RegisterSampleGrabber();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_SAMPLE_GRABBER_FILTER_H_
