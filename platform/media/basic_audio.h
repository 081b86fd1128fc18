// IBasicAudio: the volume of a graph's audio renderer, in hundredths of a decibel: 0 is full
// volume, -10000 silence. The graph manager forwards to its audio renderer; E_NOINTERFACE when the
// graph has none.
//
// Slot order after IUnknown: put_Volume, get_Volume, put_Balance, get_Balance.
// - put_Volume: E_INVALIDARG outside -10000..0.
#ifndef VELMORA_PLATFORM_MEDIA_BASIC_AUDIO_H_
#define VELMORA_PLATFORM_MEDIA_BASIC_AUDIO_H_

#include "platform/com/base_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace velmora {

inline constexpr IID IID_IBasicAudio = MakeGuid("56A868B3-0AD4-11CE-B03A-0020AF0BA770");

inline constexpr LONG kVolumeSilence = -10000;
inline constexpr LONG kVolumeFull = 0;

class IBasicAudio : public IUnknown {
 public:
  virtual HRESULT put_Volume(LONG volume) = 0;
  virtual HRESULT get_Volume(LONG* volume) = 0;
  virtual HRESULT put_Balance(LONG balance) = 0;
  virtual HRESULT get_Balance(LONG* balance) = 0;

 protected:
  ~IBasicAudio() = default;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_BASIC_AUDIO_H_
