/*
 * A test source that pushes hand-made samples into a connected input pin. Create copies the media
 * type once, and the output pin accepts and offers only that type. Send and SendBytes wrap bytes
 * in a new BufferMediaSample and deliver it on the caller's thread.
 */
#include "platform/media/gst/testing/sample_feeder_filter.h"

#include <new>

#include "platform/media/buffer_media_sample.h"
#include "platform/media/media_type_match.h"

namespace velmora::testing {
namespace {

// A class id that no registered class uses.
constexpr CLSID kFeederClassId = MakeGuid("3C1D8E62-55A1-4C6B-9E0E-2F7A44B0D901");

}  // namespace

ComPtr<SampleFeederFilter> SampleFeederFilter::Create(const AM_MEDIA_TYPE& type) {
  ComPtr<SampleFeederFilter> filter(new (std::nothrow) SampleFeederFilter());
  // A type that cannot be copied yields no filter.
  if (filter && FAILED(CopyMediaType(&filter->type_, &type))) return nullptr;
  return filter;
}

SampleFeederFilter::SampleFeederFilter() : FilterBase(kFeederClassId), output_(this) {}

SampleFeederFilter::~SampleFeederFilter() { FreeMediaType(type_); }

HRESULT SampleFeederFilter::ConnectTo(IPin* input) { return output_.Connect(input, &type_); }

void SampleFeederFilter::DisconnectAll() {
  ComPtr<IPin> other;
  // The downstream pin is disconnected first, then this pin, so neither side keeps the connection.
  if (SUCCEEDED(output_.ConnectedTo(other.Put())) && other) other->Disconnect();
  output_.Disconnect();
}

HRESULT SampleFeederFilter::Send(const EncodedFrame& frame, bool timed, REFERENCE_TIME offset) {
  ComPtr<BufferMediaSample> sample = BufferMediaSample::CopyOf(frame.data);
  if (!sample) return E_OUTOFMEMORY;
  if (timed) {
    // A frame at 0 to 400000 with offset 10000000 is stamped 10000000 to 10400000.
    REFERENCE_TIME start = frame.start + offset;
    REFERENCE_TIME end = frame.end + offset;
    sample->SetTime(&start, &end);
  }
  sample->SetSyncPoint(frame.keyFrame ? 1 : 0);
  // Counted before Deliver, so a sample whose Receive failed, or is still blocked, is counted too.
  sent_.fetch_add(1);
  return output_.Deliver(sample.Get());
}

HRESULT SampleFeederFilter::SendBytes(std::span<const uint8_t> data, bool keyFrame) {
  ComPtr<BufferMediaSample> sample = BufferMediaSample::CopyOf(data);
  if (!sample) return E_OUTOFMEMORY;
  sample->SetSyncPoint(keyFrame ? 1 : 0);
  sent_.fetch_add(1);
  return output_.Deliver(sample.Get());
}

SampleFeederFilter::OutputPin::OutputPin(SampleFeederFilter* filter)
    : OutputPinBase(filter, "Output"), filter_(filter) {}

HRESULT SampleFeederFilter::OutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  // Only a type equal to the one given at Create connects.
  return SameMediaType(*type, filter_->type_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SampleFeederFilter::OutputPin::GetMediaType(int index, AM_MEDIA_TYPE* type) {
  // Exactly one type is offered, at index 0.
  if (index != 0) return VFW_S_NO_MORE_ITEMS;
  return CopyMediaType(type, &filter_->type_);
}

}  // namespace velmora::testing
