// ComPtr<T>: holds one reference on an object of the object model and drops it when it goes.
//
// Copying adds a reference, moving passes it on, destruction and Reset release it. A raw
// pointer is taken in two ways: the constructor adds a reference of its own (the pointer's
// holder keeps theirs), Attach adopts a reference the caller already owns (for example one
// returned by a creation function). For out-parameters:
//   graph->QueryInterface(IID_IMediaControl, control.PutVoid());
//   pin->ConnectedTo(other.Put());
// Put and PutVoid release what the pointer held first; the call's result lands in it. PutVoid's
// result lands only when the full expression ends (its proxy's destructor stores it), so test
// the pointer in a later statement, never in the same condition as the call.
//
// Thread safety: a ComPtr is a plain value, like a raw pointer. Two threads may hold copies of
// the same ComPtr; whether the object's counting is thread-safe is up to the object.
#ifndef VELMORA_PLATFORM_COM_COM_PTR_H_
#define VELMORA_PLATFORM_COM_COM_PTR_H_

#include <concepts>
#include <cstddef>
#include <utility>

#include "platform/com/hresult.h"

namespace velmora {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Holds `object` with a reference of its own (none for null).
  explicit ComPtr(T* object) : object_(object) { AddRefHeld(); }
  ComPtr(const ComPtr& other) : object_(other.object_) { AddRefHeld(); }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <class U>
  requires std::convertible_to<U*, T*> ComPtr(const ComPtr<U>& other) : object_(other.Get()) {
    AddRefHeld();
  }
  template <class U>
  requires std::convertible_to<U*, T*> ComPtr(ComPtr<U>&& other)
  noexcept : object_(other.Detach()) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Releases the held reference, if any; the pointer is null afterwards.
  void Reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }

  // Releases the held reference and adopts `object`'s reference without adding one.
  void Attach(T* object) {
    T* old = std::exchange(object_, object);
    if (old != nullptr) old->Release();
  }

  // Gives the held reference to the caller, who must release it; the pointer is null afterwards.
  [[nodiscard]] T* Detach() { return std::exchange(object_, nullptr); }

  // Hands out the object with a reference added for the receiver, as an out-parameter does
  // (null when empty). E_POINTER when `out` is null.
  HRESULT CopyTo(T** out) const {
    if (out == nullptr) return E_POINTER;
    *out = object_;
    if (object_ != nullptr) object_->AddRef();
    return S_OK;
  }

  // Releases the held reference and returns the address of the now null pointer, for a call
  // that stores a new reference through a T** out-parameter.
  T** Put() {
    Reset();
    return &object_;
  }

  // The same for a void** out-parameter (QueryInterface, CoCreateInstance). The returned proxy
  // lives until the end of the full expression, then adopts what the call stored; the void*
  // must point at a T, which it does when the interface id asked for is T's.
  class VoidOut {
   public:
    explicit VoidOut(ComPtr* owner) : owner_(owner) {}
    VoidOut(const VoidOut&) = delete;
    VoidOut& operator=(const VoidOut&) = delete;
    ~VoidOut() { owner_->Attach(static_cast<T*>(raw_)); }
    operator void**() { return &raw_; }

   private:
    ComPtr* owner_;
    void* raw_ = nullptr;
  };
  VoidOut PutVoid() {
    Reset();
    return VoidOut(this);
  }

  void Swap(ComPtr& other) noexcept { std::swap(object_, other.object_); }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.object_ == b.object_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.object_ == nullptr; }

 private:
  void AddRefHeld() {
    if (object_ != nullptr) object_->AddRef();
  }

  T* object_ = nullptr;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COM_COM_PTR_H_
