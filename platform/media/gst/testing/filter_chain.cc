/*
 * Implements a sink that records everything and the three-filter test chain. KeepingSink's pin
 * accepts any non-null type and copies each sample's bytes, key frame mark, times and any attached
 * type's subtype under mutex_. Its EndOfStream sets ended_ and wakes WaitForEnd. Connect must come
 * before Play. Play starts the sink before the middle filter, pushes the frames and the end of
 * stream through the feeder, and blocks until the sink sees the end.
 */
#include "platform/media/gst/testing/filter_chain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "platform/com/guid.h"

namespace velmora::testing {
namespace {

// Only against a hang: nothing here is timed.
constexpr auto kHangGuard = std::chrono::seconds(120);
constexpr CLSID kSinkClassId = MakeGuid("3C9A52E1-6B7D-4F0A-8E21-D45B7A9C0E63");

}  // namespace

class KeepingSink::Pin final : public InputPinBase {
 public:
  explicit Pin(KeepingSink* sink) : InputPinBase(sink, "In"), sink_(sink) {}
  HRESULT EndOfStream() override {
    {
      std::lock_guard lock(sink_->mutex_);
      sink_->ended_ = true;
    }
    sink_->changed_.notify_all();
    return S_OK;
  }

 protected:
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
    return type != nullptr ? S_OK : E_POINTER;
  }
  HRESULT OnReceive(IMediaSample* sample) override {
    EncodedFrame frame;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (data != nullptr) frame.data.assign(data, data + sample->GetActualDataLength());
    frame.keyFrame = sample->IsSyncPoint() == S_OK;
    AM_MEDIA_TYPE* changed = nullptr;
    // A type comes back only for a sample that carries one; its subtype is recorded and the copy
    // freed.
    const bool typeChanged = sample->GetMediaType(&changed) == S_OK && changed != nullptr;
    std::lock_guard lock(sink_->mutex_);
    if (typeChanged) {
      sink_->changedSubtypes_.push_back(changed->subtype);
      DeleteMediaType(changed);
    }
    // A sample without times is still kept and is counted in untimed_.
    if (FAILED(sample->GetTime(&frame.start, &frame.end))) ++sink_->untimed_;
    sink_->frames_.push_back(std::move(frame));
    return S_OK;
  }

 private:
  KeepingSink* const sink_;
};

ComPtr<KeepingSink> KeepingSink::Create() { return ComPtr<KeepingSink>(new KeepingSink()); }

KeepingSink::KeepingSink() : FilterBase(kSinkClassId), input_(new Pin(this)) {}

// The pin is owned by a plain pointer, not by reference counting, so it goes with the sink.
KeepingSink::~KeepingSink() { delete input_; }

IPin* KeepingSink::input() { return input_; }

IPin* KeepingSink::PinAt(int index) { return index == 0 ? input_ : nullptr; }

bool KeepingSink::WaitForEnd() {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakeups and an end that came before the wait began.
  return changed_.wait_for(lock, kHangGuard, [&] { return ended_; });
}

std::vector<EncodedFrame> KeepingSink::frames() {
  std::lock_guard lock(mutex_);
  return frames_;
}

int KeepingSink::untimed() {
  std::lock_guard lock(mutex_);
  return untimed_;
}

std::vector<GUID> KeepingSink::changedSubtypes() {
  std::lock_guard lock(mutex_);
  return changedSubtypes_;
}

ComPtr<IPin> FindPin(IBaseFilter* filter, const char16_t* name) {
  ComPtr<IPin> pin;
  filter->FindPin(name, pin.Put());
  return pin;
}

// Stops the filters before breaking links. Each step checks its member, so a chain that Connect
// left half built, after a fatal ASSERT, can still be torn down.
FilterChain::~FilterChain() {
  if (sink) sink->Stop();
  if (middle) middle->Stop();
  if (feeder) feeder->DisconnectAll();
  if (middle) {
    if (ComPtr<IPin> output = FindPin(middle.Get(), u"Output")) output->Disconnect();
  }
  if (sink) sink->input()->Disconnect();
  FreeMediaType(outputType);
}

void FilterChain::Connect(const AM_MEDIA_TYPE& type, IBaseFilter* filter) {
  middle = ComPtr<IBaseFilter>(filter);
  feeder = SampleFeederFilter::Create(type);
  sink = KeepingSink::Create();
  ASSERT_EQ(feeder->ConnectTo(FindPin(filter, u"Input").Get()), S_OK);
  ComPtr<IPin> output = FindPin(filter, u"Output");
  // A null type lets the output pin pick the type; the one it picked is then read back into
  // outputType.
  ASSERT_EQ(output->Connect(sink->input(), nullptr), S_OK);
  ASSERT_EQ(output->ConnectionMediaType(&outputType), S_OK);
}

void FilterChain::Play(const std::vector<EncodedFrame>& frames, bool timed) {
  ASSERT_EQ(sink->Run(0), S_OK);
  ASSERT_EQ(middle->Run(0), S_OK);
  for (const EncodedFrame& frame : frames) ASSERT_EQ(feeder->Send(frame, timed), S_OK);
  feeder->EndOfStream();
  ASSERT_TRUE(sink->WaitForEnd());
}

}  // namespace velmora::testing
