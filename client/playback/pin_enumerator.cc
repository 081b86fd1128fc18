/*
 * Implements the enumerator declared in the header: a reference count whose every step is mirrored
 * on each present pin, and a position that Next, Skip and Reset move over the pins in
 * video-then-audio order. Clone builds a fresh enumerator at the same position through Create, so
 * the clone starts with its own references on the pins.
 */
#include "client/playback/pin_enumerator.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace velmora::client {

ComPtr<PinEnumerator> PinEnumerator::Create(IPin* videoPin, IPin* audioPin, int position) {
  return ComPtr<PinEnumerator>(new (std::nothrow) PinEnumerator(videoPin, audioPin, position));
}

PinEnumerator::PinEnumerator(IPin* videoPin, IPin* audioPin, int position)
    : videoPin_(videoPin), audioPin_(audioPin), position_(std::clamp(position, 0, 2)) {}

HRESULT PinEnumerator::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IEnumPins) {
    *object = static_cast<IEnumPins*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG PinEnumerator::AddRef() {
  if (videoPin_ != nullptr) videoPin_->AddRef();
  if (audioPin_ != nullptr) audioPin_->AddRef();
  return static_cast<ULONG>(count_.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG PinEnumerator::Release() {
  // The pins first: dropping their last outside reference may destroy the filter and them,
  // which is why they are not touched again.
  if (videoPin_ != nullptr) videoPin_->Release();
  if (audioPin_ != nullptr) audioPin_->Release();
  const LONG count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

int PinEnumerator::PinCount() const {
  return (videoPin_ != nullptr ? 1 : 0) + (audioPin_ != nullptr ? 1 : 0);
}

HRESULT PinEnumerator::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (pins == nullptr) return E_POINTER;
  // A count above 1 needs `fetched`, since only it can tell the caller how many of the slots were
  // filled.
  if (count == 0 || (count > 1 && fetched == nullptr)) return E_INVALIDARG;
  ULONG handedOut = 0;
  auto handOut = [&](IPin* pin) {
    pin->AddRef();
    pins[handedOut++] = pin;
  };
  if (position_ == 1) {
    // Only the second of two pins is left; with one pin, that one was the first.
    if (videoPin_ != nullptr && audioPin_ != nullptr) {
      handOut(audioPin_);
      position_ = 2;
    }
  } else if (position_ == 0) {
    if (videoPin_ != nullptr && audioPin_ != nullptr) {
      handOut(videoPin_);
      if (count >= 2) handOut(audioPin_);
    } else if (videoPin_ != nullptr) {
      handOut(videoPin_);
    } else if (audioPin_ != nullptr) {
      handOut(audioPin_);
    }
    // The position advances by the number handed out: with both pins and a count of 1, only video
    // goes and the position becomes 1, so the next call hands out audio.
    position_ += static_cast<int>(handedOut);
  }
  if (fetched != nullptr) *fetched = handedOut;
  return handedOut == count ? S_OK : S_FALSE;
}

HRESULT PinEnumerator::Skip(ULONG count) {
  const int limit = PinCount();
  // Widened to 64 bits so that the largest ULONG added to the position cannot wrap: position 1
  // plus 0xFFFFFFFF is 4294967296, which is above any limit, so the position stops at the pin
  // count.
  const int64_t wanted = int64_t{position_} + count;
  if (wanted > limit) {
    position_ = limit;
    return S_FALSE;
  }
  position_ = static_cast<int>(wanted);
  return S_OK;
}

HRESULT PinEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT PinEnumerator::Clone(IEnumPins** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  ComPtr<PinEnumerator> clone = Create(videoPin_, audioPin_, position_);
  if (!clone) return E_OUTOFMEMORY;
  *copy = clone.Detach();
  return S_OK;
}

}  // namespace velmora::client
