// PinBase: the common part of the pins of our filters (FilterBase): identity, the connection
// (the other pin and the media type) and the preferred types. InputPinBase and OutputPinBase
// add each direction's half of the connection handshake; a filter derives its pins from those.
//
// A derived pin says which types it takes (CheckMediaType) and, if it proposes any,
// lists them (GetMediaType); EnumMediaTypes and an output pin's Connect use that list.
//
// Lifetime: the pin is a part of its filter and counts on the filter: AddRef and Release add
// or drop a reference on the filter, which destroys its pins with itself. A connection holds a
// reference on the other pin, as the platform's pins do; the graph breaks both sides of a
// connection (Disconnect on each pin) before it lets filters go.
//
// Thread safety: reference counting is the filter's (atomic). Connect, ReceiveConnection and
// Disconnect run under the filter lock. The connection itself is guarded by the pin's
// connection mutex, held only to read or swap it, never across a call to another object, so
// streaming threads may read it while a graph thread looks at the pin.
#ifndef VELMORA_PLATFORM_MEDIA_PIN_BASE_H_
#define VELMORA_PLATFORM_MEDIA_PIN_BASE_H_

#include <mutex>
#include <string_view>

#include "platform/com/base_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/hresult.h"
#include "platform/media/enum_media_types.h"
#include "platform/media/filter_base.h"
#include "platform/media/media_type.h"
#include "platform/media/pin.h"
#include "platform/media/wide_string.h"

namespace velmora {

class PinBase : public IPin {
 public:
  PinBase(const PinBase&) = delete;
  PinBase& operator=(const PinBase&) = delete;

  // IUnknown: IID_IUnknown and IID_IPin; counted on the filter.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IPin, the parts common to both directions.
  // Disconnect: S_FALSE when not connected, VFW_E_NOT_STOPPED unless the filter is stopped;
  // breaks this side only (the other pin is not told).
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  // A deep copy of the connection's type; not connected: the struct zeroed and
  // VFW_E_NOT_CONNECTED.
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mediaType) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  // The name given to the constructor, which is also the identifier FindPin takes.
  HRESULT QueryId(LPWSTR* id) override;
  // S_OK when CheckMediaType accepts the type, else S_FALSE.
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mediaType) override;
  // The types GetMediaType lists now (none is fine), copied into a new enumerator.
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  // E_NOTIMPL: every input reaches every output of our filters.
  HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;

  bool IsConnected();
  FilterBase* filter() const { return filter_; }

 protected:
  // A pin of `filter` (which must outlive the pin: it owns it) named `name` (UTF-8, cut to
  // kMaxFilterName units).
  PinBase(FilterBase* filter, PIN_DIRECTION direction, std::string_view name);
  virtual ~PinBase();

  // S_OK when the pin would be connected with `type`; any other result refuses it. `type` may
  // be null (refuse it with E_POINTER).
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;

  // The pin's preferred type number `index` (from 0) into *type, which the caller then owns:
  // S_OK, or VFW_S_NO_MORE_ITEMS past the last one. The default proposes none.
  virtual HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type);

  // Makes `pin` (with a reference) and a copy of `type` the connection. E_OUTOFMEMORY.
  HRESULT SetConnection(IPin* pin, const AM_MEDIA_TYPE* type);
  // Forgets the connection; the other pin's reference is dropped outside the lock.
  void ClearConnection();

  FilterBase* const filter_;

 private:
  const PIN_DIRECTION direction_;
  WCHAR name_[kMaxFilterName] = {};

  std::mutex connectionMutex_;
  // Guarded by connectionMutex_.
  ComPtr<IPin> connectedPin_;
  AM_MEDIA_TYPE connectionType_ = {};  // owned; zero while unconnected
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_PIN_BASE_H_
