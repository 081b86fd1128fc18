/*
 * Walks a filter graph through its pins. The helpers list a filter's pins, optionally by
 * direction, follow connections to the peer pins and their filters, and collect neighbouring
 * filters upstream or downstream. Every pin or filter returned is held in a ComPtr, so it stays
 * alive until the result is dropped. Filters are compared by their IUnknown identity, because one
 * filter can be reached through different interface pointers. Enumerations stop after 4096 items.
 * The media-type helpers prefer a pin's connection type and fall back to the types the pin lists.
 */
#include "platform/media/graph_walk.h"

#include <algorithm>
#include <new>

#include "platform/media/enum_media_types.h"
#include "platform/media/enum_pins.h"
#include "platform/media/media_type.h"

namespace velmora {
namespace {

// Adds `filter` to `filters` unless it is there already.
void AddOnce(std::vector<ComPtr<IBaseFilter>>& filters, ComPtr<IBaseFilter> filter) {
  if (!filter) return;
  for (const ComPtr<IBaseFilter>& known : filters) {
    // Compared by identity, so one filter reached through two different pins is still recognised.
    if (SameObject(known.Get(), filter.Get())) return;
  }
  filters.push_back(std::move(filter));
}

std::vector<ComPtr<IBaseFilter>> NeighboursOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  std::vector<ComPtr<IBaseFilter>> neighbours;
  // Example: a splitter whose audio and video outputs both feed one multiplexer lists that
  // multiplexer once.
  for (const ComPtr<IPin>& pin : PinsOf(filter, direction)) {
    ComPtr<IPin> other = ConnectedPinOf(pin.Get());
    if (other) AddOnce(neighbours, FilterOfPin(other.Get()));
  }
  return neighbours;
}

bool TypeMatches(const AM_MEDIA_TYPE& type, const GUID& wanted) {
  // Either GUID kind may be passed, since the major type and the subtype are both checked.
  return type.majortype == wanted || type.subtype == wanted;
}

}  // namespace

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  if (filter == nullptr) return pins;
  ComPtr<IEnumPins> enumerator;
  if (FAILED(filter->EnumPins(enumerator.Put())) || !enumerator) return pins;
  // A filter listing pins without end would hang the graph: no real filter has this many.
  constexpr size_t kMostPins = 4096;
  while (pins.size() < kMostPins) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    // Stops at S_FALSE, an error, or a call that does not yield exactly one pin.
    if (enumerator->Next(1, &pin, &fetched) != S_OK || fetched != 1 || pin == nullptr) break;
    ComPtr<IPin> held;
    // Attach adopts the reference Next handed out without adding another.
    held.Attach(pin);
    pins.push_back(std::move(held));
  }
  return pins;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  std::vector<ComPtr<IPin>> pins = PinsOf(filter);
  // Pins whose direction cannot be queried are dropped as well.
  std::erase_if(pins, [direction](const ComPtr<IPin>& pin) {
    return !PinHasDirection(pin.Get(), direction);
  });
  return pins;
}

bool PinHasDirection(IPin* pin, PIN_DIRECTION direction) {
  PIN_DIRECTION actual = PINDIR_INPUT;
  return pin != nullptr && SUCCEEDED(pin->QueryDirection(&actual)) && actual == direction;
}

ComPtr<IPin> ConnectedPinOf(IPin* pin) {
  ComPtr<IPin> other;
  // Gives null for a null pin or when ConnectedTo fails.
  if (pin == nullptr || FAILED(pin->ConnectedTo(other.Put()))) return nullptr;
  return other;
}

bool IsPinConnected(IPin* pin) { return static_cast<bool>(ConnectedPinOf(pin)); }

ComPtr<IBaseFilter> FilterOfPin(IPin* pin) {
  if (pin == nullptr) return nullptr;
  PIN_INFO info = {};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  ComPtr<IBaseFilter> filter;
  // QueryPinInfo adds a reference on pFilter, and Attach takes it over so it is released exactly
  // once.
  filter.Attach(info.pFilter);
  return filter;
}

ComPtr<IPin> FirstUnconnectedPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  for (ComPtr<IPin>& pin : PinsOf(filter, direction)) {
    if (!IsPinConnected(pin.Get())) return std::move(pin);
  }
  return nullptr;
}

std::vector<ComPtr<IBaseFilter>> DownstreamFiltersOf(IBaseFilter* filter) {
  return NeighboursOf(filter, PINDIR_OUTPUT);
}

std::vector<ComPtr<IBaseFilter>> UpstreamFiltersOf(IBaseFilter* filter) {
  return NeighboursOf(filter, PINDIR_INPUT);
}

bool SameObject(IUnknown* a, IUnknown* b) {
  // Two nulls count as the same object.
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  ComPtr<IUnknown> identityA;
  ComPtr<IUnknown> identityB;
  // The IUnknown pointer is an object's identity, so comparing these pointers tells whether two
  // interfaces belong to one object.
  if (FAILED(a->QueryInterface(IID_IUnknown, identityA.PutVoid())) ||
      FAILED(b->QueryInterface(IID_IUnknown, identityB.PutVoid()))) {
    return false;
  }
  return identityA.Get() == identityB.Get();
}

void DisconnectBothSides(IPin* pin) {
  if (pin == nullptr) return;
  // The peer is disconnected first, then this pin, so neither side still holds the connection.
  if (ComPtr<IPin> other = ConnectedPinOf(pin)) other->Disconnect();
  pin->Disconnect();
}

GUID FirstMajorType(IPin* pin) {
  ComPtr<IEnumMediaTypes> types;
  if (pin == nullptr || FAILED(pin->EnumMediaTypes(types.Put())) || !types) return GUID_NULL;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  // Only the first listed type is read; GUID_NULL means a null pin, a failed enumeration or no
  // types.
  if (types->Next(1, &type, &fetched) != S_OK || type == nullptr) return GUID_NULL;
  const GUID major = type->majortype;
  DeleteMediaType(type);
  return major;
}

bool PinCarriesType(IPin* pin, const GUID& majorType) {
  if (pin == nullptr) return false;
  AM_MEDIA_TYPE connected = {};
  // A connected pin is judged only by its connection type, whose format block FreeMediaType
  // releases.
  if (SUCCEEDED(pin->ConnectionMediaType(&connected))) {
    const bool matches = TypeMatches(connected, majorType);
    FreeMediaType(connected);
    return matches;
  }
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.Put())) || !types) return false;
  constexpr int kMostTypes = 4096;  // as kMostPins
  for (int i = 0; i < kMostTypes; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &type, &fetched) != S_OK || type == nullptr) break;
    const bool matches = TypeMatches(*type, majorType);
    // DeleteMediaType frees each type the enumerator allocated before the loop moves on or
    // returns.
    DeleteMediaType(type);
    if (matches) return true;
  }
  return false;
}

}  // namespace velmora
