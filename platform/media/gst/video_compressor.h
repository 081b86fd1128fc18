// VideoCompressor: a video compressor filter over one GStreamer encoder (CompressorBase:
// `appsrc ! videoconvert ! <before> ! <encoder> ! <after> ! appsink`), listed in the video
// compressor category by the compressor catalog (compressor_catalog.h).
//
// - Input: raw video the caps mapping carries (I420, YUY2, RGB32, RGB24) with a
//   VIDEOINFOHEADER. Output: the encoder's compressed type, complete when the input connects
//   (the input's size and frame rate; for H.264 a byte stream with parameter sets in-band).
// - IAMVideoCompression: quality 0..1 maps linearly onto the encoder's own quality setting
//   (VideoQualityMode); the encoder runs in that mode at the default quality from the start.
//   get_Quality is negative until put_Quality. Key-frame rate maps to the encoder's key-frame
//   distance; our encoders make no B frames, so P frames per key frame are the key-frame rate
//   less one.
// - IAMVfwCompressDialogs: the configuration dialog is the generic property frame of the
//   encoder's properties (no About dialog); ICM_COMPRESS_FRAMES_INFO sets the frame rate the
//   encoder is told (the appsrc's caps), except that a record with rate or scale 0 changes
//   nothing (the encoder keeps the input's rate).
// - Frame size: the encoders' rate control is set up (VBV, intra-frame limits) so that a
//   compressed frame stays within kMaxCompressedFrameBytes, the largest sample the system
//   sends; a frame that still exceeds it is delivered anyway and left to the packetiser, which
//   drops and counts it.
//
// Threads: as CompressorBase; the settings interfaces from any thread.
#ifndef VELMORA_PLATFORM_MEDIA_GST_VIDEO_COMPRESSOR_H_
#define VELMORA_PLATFORM_MEDIA_GST_VIDEO_COMPRESSOR_H_

#include <mutex>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/media/gst/compressor_base.h"
#include "platform/media/vfw_compress_dialogs.h"
#include "platform/media/video_compression.h"

namespace velmora {

// Ours: the class of every video compressor filter (the catalog tells them apart).
inline constexpr CLSID CLSID_VelmoraVideoCompressor =
    MakeGuid("1B2E6C0A-7D4F-4E8B-9A35-C07F2D9E61A4");

inline constexpr int kMaxCompressedFrameBytes = 103257;

// How quality 0..1 maps onto an encoder's settings: `modeProperty` is set to `modeValue`
// (when named), then `valueProperty` to atZero + (atOne - atZero) * quality, rounded.
// A null valueProperty: the encoder has no quality mode.
struct VideoQualityMode {
  const char* modeProperty = nullptr;
  const char* modeValue = nullptr;
  const char* valueProperty = nullptr;
  double atZero = 0;
  double atOne = 0;
  double defaultQuality = -1;
};

// One encoder as the catalog describes it.
struct VideoEncoderSpec {
  std::string factory;           // "x264enc"
  std::string friendlyName;      // "H.264 (x264)"
  std::string settings;          // encoder properties, gst-launch syntax ("tune=zerolatency ...")
  std::string before;            // between videoconvert and the encoder (a caps filter), or empty
  std::string after;             // after the encoder (caps, parser), or empty
  std::string keyFrameProperty;  // the key-frame distance, or empty
  bool restampInOrder = false;   // the encoder's buffer times are unusable (RestampInOrder)
  VideoQualityMode quality;
};

// The elements after videoconvert for `spec`, the encoder named "encoder".
std::string VideoEncoderChain(const VideoEncoderSpec& spec);

class VideoCompressor final : public CompressorBase,
                              public IAMVideoCompression,
                              public IAMVfwCompressDialogs {
 public:
  // A new compressor for `spec`, stopped and unconnected, with its first reference; null when
  // the encoder cannot be made or memory runs out.
  static ComPtr<VideoCompressor> Create(const VideoEncoderSpec& spec);

  // IUnknown (every face): IAMVideoCompression, IAMVfwCompressDialogs, then CompressorBase's.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override { return CompressorBase::AddRef(); }
  ULONG Release() override { return CompressorBase::Release(); }

  // IAMVideoCompression (video_compression.h).
  HRESULT put_KeyFrameRate(LONG keyFrameRate) override;
  HRESULT get_KeyFrameRate(LONG* keyFrameRate) override;
  HRESULT put_PFramesPerKeyFrame(LONG pFramesPerKeyFrame) override;
  HRESULT get_PFramesPerKeyFrame(LONG* pFramesPerKeyFrame) override;
  HRESULT put_Quality(double quality) override;
  HRESULT get_Quality(double* quality) override;
  HRESULT put_WindowSize(DWORDLONG windowSize) override;
  HRESULT get_WindowSize(DWORDLONG* windowSize) override;
  HRESULT GetInfo(LPWSTR version, int* versionBytes, LPWSTR description, int* descriptionBytes,
                  LONG* defaultKeyFrameRate, LONG* defaultPFramesPerKey, double* defaultQuality,
                  LONG* capabilities) override;
  HRESULT OverrideKeyFrame(LONG frameNumber) override;
  HRESULT OverrideFrameSize(LONG frameNumber, LONG size) override;

  // IAMVfwCompressDialogs (vfw_compress_dialogs.h). GetState/SetState: E_NOTIMPL.
  HRESULT ShowDialog(int dialog, OAHWND owner) override;
  HRESULT GetState(void* state, int* stateBytes) override;
  HRESULT SetState(void* state, int stateBytes) override;
  HRESULT SendDriverMessage(int message, LONG_PTR dw1, LONG_PTR dw2) override;

 protected:
  HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override;
  HRESULT DescribeChain(const AM_MEDIA_TYPE& type, CompressorChain* chain) override;

 private:
  VideoCompressor(const VideoEncoderSpec& spec, GstElement* settings, LONG defaultKeyFrameRate);
  ~VideoCompressor() override;

  HRESULT ApplyQuality(double quality);
  // New raw caps for the connected input with the frame rate told by the driver message; null
  // before a connection.
  GstCaps* InputCaps();

  const VideoEncoderSpec spec_;
  const LONG defaultKeyFrameRate_;

  std::mutex settingsMutex_;
  // Guarded by settingsMutex_.
  double quality_ = -1;  // negative until put_Quality
  DWORD rate_ = 0;       // frame rate rate_/scale_ from the driver message; 0: the input's
  DWORD scale_ = 0;
  GstCaps* inputCaps_ = nullptr;  // owned: the connected input's caps as mapped
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_VIDEO_COMPRESSOR_H_
