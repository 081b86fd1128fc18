// The capture devices of the device catalog (device_catalog.h): video input devices
// (CLSID_VideoInputDeviceCategory) and audio input devices (CLSID_AudioInputDeviceCategory), as
// GStreamer's device monitor finds them (classes Video/Source and Audio/Source), each list
// ending with a synthetic source so that a machine without a camera or microphone can still
// broadcast: "Test Pattern" (videotestsrc, live) and "Test Tone" (audiotestsrc, live). Each entry
// makes a CaptureSource (capture_source.h) for its device.
//
// The devices are probed each time a category is listed, so devices plugged in meanwhile
// appear. Probing never waits on a missing device, /dev/video* or PulseAudio daemon: such a
// provider simply lists nothing.
//
// Left out: PulseAudio's monitor sources (device.class "monitor"), which capture what this
// machine plays rather than an input: offering them would let the server broadcast its own
// local playback back into the stream, and they would double the list with one per output.
//
// Names: a device's display name; "Unknown device" when it has none (empty or unreadable).
// Repeated names (two identical cameras, PulseAudio names that repeat) become "Name (2)",
// "Name (3)", ... in listing order, so every name of a category is unique; the synthetic
// sources keep their names, a device called the same is numbered instead.
//
// Formats: a camera delivers the raw size and rate closest to 640x480 at 30 frames per second
// among those it offers (ChooseVideoFormat); the test pattern 320x240 at 25. Audio is 48000 Hz
// 16-bit stereo from every device, converted from what the device gives.
//
// Thread safety: the functions may be called from any thread once GStreamer is initialised.
#ifndef VELMORA_PLATFORM_MEDIA_GST_CAPTURE_DEVICES_H_
#define VELMORA_PLATFORM_MEDIA_GST_CAPTURE_DEVICES_H_

#include <gst/gst.h>

#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/media/device_catalog.h"
#include "platform/media/gst/capture_source.h"

namespace velmora {

inline constexpr char kTestPatternName[] = "Test Pattern";
inline constexpr char kTestToneName[] = "Test Tone";
inline constexpr char kUnknownDeviceName[] = "Unknown device";

// `names` made unique: the first of each name keeps it, later ones get " (2)", " (3)", ...
// (skipping numbers some other entry already carries); empty names become "Unknown device"
// first. The result has the same order and size.
std::vector<std::string> UniqueDeviceNames(const std::vector<std::string>& names);

// The options of a camera whose caps are `caps`: the raw (or else JPEG) form nearest to 640x480
// at 30/1, with even sizes; the defaults (640x480 at 30/1, any form) when the caps say nothing
// usable (null, empty, ANY). Only the format fields of the result are set.
CaptureSourceOptions ChooseVideoFormat(const GstCaps* caps);

// The entries the providers list now, for CLSID_VideoInputDeviceCategory or
// CLSID_AudioInputDeviceCategory (empty for other categories).
std::vector<DeviceEntry> ListCaptureDevices(const CLSID& category);

// Registers the providers of both categories with the device catalog. Initialises GStreamer.
// Call at start-up; calling it again does no harm (the providers are registered once). S_OK.
HRESULT RegisterCaptureDevices();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_CAPTURE_DEVICES_H_
