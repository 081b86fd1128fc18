// ISampleGrabber: the control interface of a sample grabber filter, a pass-through filter that
// hands every sample it receives to a callback (ISampleGrabberCB) before passing it on.
//
// Slot order after IUnknown: SetOneShot, SetMediaType, GetConnectedMediaType, SetBufferSamples,
// GetCurrentBuffer, GetCurrentSample, SetCallback. What callers rely on:
// - SetMediaType: the type the input accepts; only the non-null GUIDs of the given type are
//   compared (a type with only majortype set accepts any stream of that major type).
// - GetConnectedMediaType: a deep copy of the input connection's type into the caller's struct
//   (free it with FreeMediaType); VFW_E_NOT_CONNECTED when the input is not connected.
// - SetCallback(callback, mode): mode 0 calls SampleCB, mode 1 BufferCB; the grabber holds a
//   reference on the callback until it is replaced or the grabber goes; null removes it.
// - SetOneShot and SetBufferSamples: off by default; the system leaves them so.
#ifndef VELMORA_PLATFORM_MEDIA_SAMPLE_GRABBER_H_
#define VELMORA_PLATFORM_MEDIA_SAMPLE_GRABBER_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/media_sample.h"
#include "platform/media/media_type.h"
#include "platform/media/sample_grabber_cb.h"

namespace velmora {

inline constexpr IID IID_ISampleGrabber = MakeGuid("6B652FFF-11FE-4FCE-92AD-0266B5D7C78F");
inline constexpr CLSID CLSID_SampleGrabber = MakeGuid("C1F400A0-3F08-11D3-9F0B-006008039E37");

class ISampleGrabber : public IUnknown {
 public:
  virtual HRESULT SetOneShot(BOOL oneShot) = 0;
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT SetBufferSamples(BOOL bufferThem) = 0;
  virtual HRESULT GetCurrentBuffer(LONG* bufferSize, LONG* buffer) = 0;
  virtual HRESULT GetCurrentSample(IMediaSample** sample) = 0;
  virtual HRESULT SetCallback(ISampleGrabberCB* callback, LONG whichMethodToCallback) = 0;

 protected:
  ~ISampleGrabber() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_SAMPLE_GRABBER_H_
