// IAMVfwCompressDialogs: a video compressor's own configuration dialog and its driver messages,
// as the server's settings dialog uses them. Ours show the generic property frame of the
// encoder's properties and understand one message, the frame rate (ICM_COMPRESS_FRAMES_INFO
// with an ICCOMPRESSFRAMES record).
//
// Slot order after IUnknown: ShowDialog, GetState, SetState, SendDriverMessage.
// - ShowDialog(VfwCompressDialog_QueryConfig / _QueryAbout, any window): S_OK when the dialog
//   exists, S_FALSE when not. ShowDialog(VfwCompressDialog_Config / _About, owner): shows it,
//   modal, and returns when it closes with the frame's result; E_INVALIDARG for any other
//   dialog.
// - GetState / SetState: the compressor's settings as an opaque block (GetState with a null
//   block gives the size needed); E_NOTIMPL where not kept.
// - SendDriverMessage(message, dw1, dw2): the message's own result; for
//   ICM_COMPRESS_FRAMES_INFO, dw1 is the address of an ICCOMPRESSFRAMES and dw2 its size
//   (64); ICERR_UNSUPPORTED for a message the compressor does not know.
#ifndef VELMORA_PLATFORM_MEDIA_VFW_COMPRESS_DIALOGS_H_
#define VELMORA_PLATFORM_MEDIA_VFW_COMPRESS_DIALOGS_H_

#include <cstddef>
#include <cstdint>

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/media/video_window.h"

namespace velmora {

inline constexpr IID IID_IAMVfwCompressDialogs = MakeGuid("D8D715A3-6E5E-11D0-B3F0-00AA003761C5");

// A pointer-sized integer: driver messages pass addresses in it.
using LONG_PTR = intptr_t;

// Dialogs of ShowDialog.
inline constexpr int VfwCompressDialog_Config = 1;
inline constexpr int VfwCompressDialog_About = 2;
inline constexpr int VfwCompressDialog_QueryConfig = 4;
inline constexpr int VfwCompressDialog_QueryAbout = 8;

// The driver message that tells a compressor about the frames to come (rate and scale).
inline constexpr int ICM_COMPRESS_FRAMES_INFO = 0x4046;

// Results of driver messages (SendDriverMessage returns them as its HRESULT).
inline constexpr HRESULT ICERR_OK = 0;
inline constexpr HRESULT ICERR_UNSUPPORTED = -1;
inline constexpr HRESULT ICERR_BADPARAM = -6;

// The record of ICM_COMPRESS_FRAMES_INFO: sixteen 32-bit fields, as the driver interface lays
// them out on the platform it comes from (the format and parameter fields and the callbacks
// were 32-bit pointers there; they are not used here and stay zero). The frame rate is
// dwRate / dwScale frames per second.
struct ICCOMPRESSFRAMES {
  DWORD dwFlags;
  DWORD lpbiOutput;
  DWORD lOutput;
  DWORD lpbiInput;
  DWORD lInput;
  DWORD lStartFrame;
  DWORD lFrameCount;
  DWORD lQuality;
  DWORD lDataRate;
  DWORD lKeyRate;
  DWORD dwRate;
  DWORD dwScale;
  DWORD dwOverheadPerFrame;
  DWORD dwReserved2;
  DWORD GetData;
  DWORD PutData;
};
static_assert(sizeof(ICCOMPRESSFRAMES) == 64);
static_assert(offsetof(ICCOMPRESSFRAMES, dwRate) == 40);
static_assert(offsetof(ICCOMPRESSFRAMES, dwScale) == 44);

class IAMVfwCompressDialogs : public IUnknown {
 public:
  virtual HRESULT ShowDialog(int dialog, OAHWND owner) = 0;
  virtual HRESULT GetState(void* state, int* stateBytes) = 0;
  virtual HRESULT SetState(void* state, int stateBytes) = 0;
  virtual HRESULT SendDriverMessage(int message, LONG_PTR dw1, LONG_PTR dw2) = 0;

 protected:
  ~IAMVfwCompressDialogs() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_VFW_COMPRESS_DIALOGS_H_
