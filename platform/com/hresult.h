// HRESULT: the 32-bit status code that every operation of the object model and the media
// interfaces returns, with the codes the system uses and their published values.
//
// A negative value is a failure; 0 and positive values are successes (S_FALSE and the VFW_S_*
// codes are successes that carry a remark). Callers test with SUCCEEDED/FAILED, except where an
// interface gives S_FALSE its own meaning (IMediaSample::IsSyncPoint and the like).
#ifndef VELMORA_PLATFORM_COM_HRESULT_H_
#define VELMORA_PLATFORM_COM_HRESULT_H_

#include <cstdint>

namespace velmora {

using HRESULT = int32_t;

// Only the sign bit, the top bit of the code, is tested. For example, E_FAIL (0x80004005) is
// negative as an int32_t, while S_FALSE (1) and every VFW_S_* code are positive.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// General codes.
inline constexpr HRESULT S_OK = 0;
// S_FALSE passes SUCCEEDED, so a caller that must tell it apart from S_OK compares with S_OK
// directly.
inline constexpr HRESULT S_FALSE = 1;
// The literal is above INT32_MAX and therefore unsigned; the cast turns it into the negative
// int32_t with the same bits. The layout is the usual one: the top bit marks failure, bits 16 to
// 26 hold the facility (0 here), and the low 16 bits hold the code (0x4001).
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
// Facility 7 carries a system error number in the low 16 bits, unlike the facility-0 codes above.
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

// Object creation (CoCreateInstance).
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
// Both lie in facility 4, below the media codes that start at 0x00040103 and 0x80040200.
// CoCreateInstance returns them for aggregation and for an unregistered class.
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);

// Media framework successes.
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
// These success codes fit in int32_t without a cast. This one has the same low bits as
// VFW_E_DUPLICATE_NAME (0x8004022D) and differs only in the failure bit.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
// Like every VFW_S_* code, it passes SUCCEEDED, so a caller testing only that treats it as S_OK.
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040242;
inline constexpr HRESULT VFW_S_SOME_DATA_IGNORED = 0x00040245;
inline constexpr HRESULT VFW_S_CONNECTIONS_DEFERRED = 0x00040246;
inline constexpr HRESULT VFW_S_VIDEO_NOT_RENDERED = 0x00040257;
inline constexpr HRESULT VFW_S_AUDIO_NOT_RENDERED = 0x00040258;
inline constexpr HRESULT VFW_S_STREAM_OFF = 0x00040267;
inline constexpr HRESULT VFW_S_CANT_CUE = 0x00040268;
inline constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040270;
inline constexpr HRESULT VFW_S_NOPREVIEWPIN = 0x0004027E;

// Media framework failures.
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200);
// The failures are in ascending order of value.
inline constexpr HRESULT VFW_E_INVALIDSUBTYPE = static_cast<HRESULT>(0x80040201);
inline constexpr HRESULT VFW_E_NEED_OWNER = static_cast<HRESULT>(0x80040202);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = static_cast<HRESULT>(0x80040203);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204);
inline constexpr HRESULT VFW_E_FILTER_ACTIVE = static_cast<HRESULT>(0x80040205);
inline constexpr HRESULT VFW_E_NO_TYPES = static_cast<HRESULT>(0x80040206);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040208);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x8004020A);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = static_cast<HRESULT>(0x8004020B);
inline constexpr HRESULT VFW_E_BUFFER_NOTSET = static_cast<HRESULT>(0x8004020C);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020D);
inline constexpr HRESULT VFW_E_BADALIGN = static_cast<HRESULT>(0x8004020E);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = static_cast<HRESULT>(0x8004020F);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = static_cast<HRESULT>(0x80040210);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211);
inline constexpr HRESULT VFW_E_SIZENOTSET = static_cast<HRESULT>(0x80040212);
inline constexpr HRESULT VFW_E_NO_CLOCK = static_cast<HRESULT>(0x80040213);
inline constexpr HRESULT VFW_E_NO_SINK = static_cast<HRESULT>(0x80040214);
inline constexpr HRESULT VFW_E_NO_INTERFACE = static_cast<HRESULT>(0x80040215);
inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218);
inline constexpr HRESULT VFW_E_CHANGING_FORMAT = static_cast<HRESULT>(0x80040219);
// From here the values go on at 0x80040223, not directly after VFW_E_CHANGING_FORMAT.
inline constexpr HRESULT VFW_E_STATE_CHANGED = static_cast<HRESULT>(0x80040223);
inline constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224);
inline constexpr HRESULT VFW_E_NOT_PAUSED = static_cast<HRESULT>(0x80040225);
inline constexpr HRESULT VFW_E_NOT_RUNNING = static_cast<HRESULT>(0x80040226);
inline constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227);
inline constexpr HRESULT VFW_E_START_TIME_AFTER_END = static_cast<HRESULT>(0x80040228);
inline constexpr HRESULT VFW_E_INVALID_RECT = static_cast<HRESULT>(0x80040229);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022A);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = static_cast<HRESULT>(0x8004022B);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = static_cast<HRESULT>(0x8004022C);
// The failing form of VFW_S_DUPLICATE_NAME; it has the same facility and code but the top bit is
// set.
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = static_cast<HRESULT>(0x8004022D);
inline constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022E);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0x8004022F);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_RANGE = static_cast<HRESULT>(0x80040230);
inline constexpr HRESULT VFW_E_CIRCULAR_GRAPH = static_cast<HRESULT>(0x80040231);
inline constexpr HRESULT VFW_E_TIME_ALREADY_PASSED = static_cast<HRESULT>(0x80040233);
inline constexpr HRESULT VFW_E_ALREADY_CANCELLED = static_cast<HRESULT>(0x80040234);
inline constexpr HRESULT VFW_E_ADVISE_ALREADY_SET = static_cast<HRESULT>(0x80040236);
inline constexpr HRESULT VFW_E_NO_ADVISE_SET = static_cast<HRESULT>(0x80040239);
inline constexpr HRESULT VFW_E_NO_FULLSCREEN = static_cast<HRESULT>(0x8004023A);
inline constexpr HRESULT VFW_E_IN_FULLSCREEN_MODE = static_cast<HRESULT>(0x8004023B);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = static_cast<HRESULT>(0x80040240);
inline constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = static_cast<HRESULT>(0x80040241);
inline constexpr HRESULT VFW_E_FILE_TOO_SHORT = static_cast<HRESULT>(0x80040243);
inline constexpr HRESULT VFW_E_INVALID_CLSID = static_cast<HRESULT>(0x80040247);
// A different value from VFW_E_INVALIDMEDIATYPE (0x80040200) despite the similar name, so a caller
// testing for one does not match the other.
inline constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = static_cast<HRESULT>(0x80040248);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = static_cast<HRESULT>(0x80040249);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = static_cast<HRESULT>(0x80040251);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT_SET = static_cast<HRESULT>(0x80040252);
inline constexpr HRESULT VFW_E_NO_DECOMPRESSOR = static_cast<HRESULT>(0x80040255);
inline constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = static_cast<HRESULT>(0x80040256);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025F);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT = static_cast<HRESULT>(0x80040261);
inline constexpr HRESULT VFW_E_READ_ONLY = static_cast<HRESULT>(0x80040262);
inline constexpr HRESULT VFW_E_BUFFER_UNDERFLOW = static_cast<HRESULT>(0x80040264);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265);
inline constexpr HRESULT VFW_E_NO_TRANSPORT = static_cast<HRESULT>(0x80040266);
inline constexpr HRESULT VFW_E_NO_CAPTURE_HARDWARE = static_cast<HRESULT>(0x80040275);
// The highest code listed.
inline constexpr HRESULT VFW_E_TIME_EXPIRED = static_cast<HRESULT>(0x8004027F);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COM_HRESULT_H_
