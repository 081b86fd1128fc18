// IPin: one connection point of a filter. An output pin connects to an input pin of the next
// filter downstream and pushes samples to it through that pin's IMemInputPin.
//
// Slot order after IUnknown: Connect, ReceiveConnection, Disconnect, ConnectedTo,
// ConnectionMediaType, QueryPinInfo, QueryDirection, QueryId, QueryAccept, EnumMediaTypes,
// QueryInternalConnections, EndOfStream, BeginFlush, EndFlush, NewSegment.
// - Connect is called on the output pin with the input pin and an optional media type; the
//   output pin calls ReceiveConnection on the input pin with itself and the type it proposes.
//   VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED (filters connect only while stopped).
// - Disconnect: S_OK, S_FALSE when not connected. It breaks only this pin's side.
// - ConnectedTo: the other pin with a reference added, or null and VFW_E_NOT_CONNECTED.
// - ConnectionMediaType: a deep copy of the connection's type into the caller's struct (free
//   it with FreeMediaType); VFW_E_NOT_CONNECTED.
// - QueryPinInfo: the filter with a reference added that the caller releases, the direction,
//   the name. QueryId: a task-memory copy of the identifier that FindPin takes.
// - QueryAccept: S_OK when the pin would accept the type, S_FALSE when not.
// - EnumMediaTypes: a new enumerator of the pin's preferred types with one reference.
// - EndOfStream, BeginFlush, EndFlush and NewSegment travel downstream to input pins; an
//   output pin answers E_UNEXPECTED.
#ifndef VELMORA_PLATFORM_MEDIA_PIN_H_
#define VELMORA_PLATFORM_MEDIA_PIN_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/base_filter.h"
#include "platform/media/media_type.h"
#include "platform/media/reference_time.h"
#include "platform/media/wide_string.h"

namespace velmora {

class IEnumMediaTypes;

inline constexpr IID IID_IPin = MakeGuid("56A86891-0AD4-11CE-B03A-0020AF0BA770");

enum PIN_DIRECTION {
  PINDIR_INPUT = 0,
  PINDIR_OUTPUT = 1,
};

struct PIN_INFO {
  IBaseFilter* pFilter;  // a reference the receiver releases, or null
  PIN_DIRECTION dir;
  WCHAR achName[kMaxFilterName];
};

class IPin : public IUnknown {
 public:
  virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
  virtual HRESULT QueryId(LPWSTR* id) = 0;
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
  virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

 protected:
  ~IPin() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_PIN_H_
