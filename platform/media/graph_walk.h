// Walking a filter graph through its pins: a filter's pins, their direction and connection,
// the filter a pin belongs to and the first media type it offers. The graph manager and the
// capture graph builder build and search graphs with these; they work on any filter and pin
// behind the interfaces, not only on ours.
//
// Every helper treats a failing call on a filter or pin as "nothing there" (no pins, not
// connected, no type), so that a misbehaving filter makes a graph operation fail instead of
// crashing it. None holds a lock.
#ifndef VELMORA_PLATFORM_MEDIA_GRAPH_WALK_H_
#define VELMORA_PLATFORM_MEDIA_GRAPH_WALK_H_

#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/media/base_filter.h"
#include "platform/media/pin.h"

namespace velmora {

// The pins `filter` lists now, each with a reference; empty when it lists none or fails.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);

// The pins of `filter` in `direction`.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction);

// Whether QueryDirection of `pin` succeeds and gives `direction`.
bool PinHasDirection(IPin* pin, PIN_DIRECTION direction);

// The pin `pin` is connected to, or null.
ComPtr<IPin> ConnectedPinOf(IPin* pin);
bool IsPinConnected(IPin* pin);

// The filter that owns `pin` (QueryPinInfo), or null.
ComPtr<IBaseFilter> FilterOfPin(IPin* pin);

// The first pin of `filter` in `direction` that is not connected, or null.
ComPtr<IPin> FirstUnconnectedPin(IBaseFilter* filter, PIN_DIRECTION direction);

// The filters that the output pins of `filter` are connected to, once each, in pin order.
std::vector<ComPtr<IBaseFilter>> DownstreamFiltersOf(IBaseFilter* filter);

// The filters that the input pins of `filter` are connected to, once each, in pin order.
std::vector<ComPtr<IBaseFilter>> UpstreamFiltersOf(IBaseFilter* filter);

// Whether `a` and `b` are the same object (compared through their IUnknown faces).
bool SameObject(IUnknown* a, IUnknown* b);

// Breaks the connection of `pin` on both sides: the other pin's Disconnect, then the pin's own.
void DisconnectBothSides(IPin* pin);

// The major type of the first media type `pin` enumerates; GUID_NULL when it lists none.
GUID FirstMajorType(IPin* pin);

// Whether `pin` carries `majorType`: its connection's type when it is connected, else any of
// the types it enumerates (a type's major type or subtype equal to `majorType`).
bool PinCarriesType(IPin* pin, const GUID& majorType);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GRAPH_WALK_H_
