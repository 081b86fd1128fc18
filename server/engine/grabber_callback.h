// GrabberCallback: the sample grabber's callback object, one per grabber. Every sample that
// passes its grabber goes to AddSample of the pair's channel, tagged 'V' or 'A'.
//
// Lifetime follows the object model: the count starts at 0 and the creator takes the first
// reference; the last Release deletes the object. The count is a plain integer without a lock:
// references are taken and dropped on the user-interface thread only. SampleCB runs on the
// grabber's streaming thread and reads the owner's channel field, which is written once before
// streaming starts.
#ifndef VELMORA_SERVER_ENGINE_GRABBER_CALLBACK_H_
#define VELMORA_SERVER_ENGINE_GRABBER_CALLBACK_H_

#include "platform/media/sample_grabber_cb.h"

namespace velmora::server {

struct GrabberPair;

class GrabberCallback final : public ISampleGrabberCB {
 public:
  // `owner` must outlive the object; `tag` is 'V' for video and 'A' for audio.
  GrabberCallback(GrabberPair* owner, char tag) : owner_(owner), tag_(tag) {}

  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // Hands the sample to the owner's channel, if there is one. Always S_OK.
  HRESULT SampleCB(double sampleTime, IMediaSample* sample) override;
  // Not used: the grabbers are set to call SampleCB. Always S_OK.
  HRESULT BufferCB(double sampleTime, BYTE* buffer, LONG bufferLength) override;

  char tag() const { return tag_; }

 private:
  ~GrabberCallback() = default;

  ULONG references_ = 0;
  GrabberPair* owner_;
  char tag_;
};

}  // namespace velmora::server

#endif  // VELMORA_SERVER_ENGINE_GRABBER_CALLBACK_H_
