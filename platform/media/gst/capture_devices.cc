/*
 * Lists the video or audio capture devices that GStreamer's device monitor finds and turns each
 * into a catalog entry that builds a CaptureSource on demand. ListCaptureDevices probes the
 * monitor and picks options per device: a fixed PCM form for audio, and ChooseVideoFormat's pick
 * from the offered caps for cameras. It then runs every display name through UniqueDeviceNames
 * together with the synthetic source's name, and returns the entries with the synthetic source
 * last. Each real device's factory holds its own reference to the GstDevice, so elements can be
 * created long after probing ended. RegisterCaptureDevices initialises GStreamer once and hooks
 * both categories into the catalog, so every later listing probes afresh.
 */
#include "platform/media/gst/capture_devices.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace velmora {
namespace {

// What a camera is asked for when it offers a choice.
constexpr int kPreferredWidth = 640;
constexpr int kPreferredHeight = 480;
constexpr int kPreferredRate = 30;

// The test pattern's fixed form.
constexpr int kTestPatternWidth = 320;
constexpr int kTestPatternHeight = 240;
constexpr int kTestPatternRate = 25;

// Every audio device delivers this form.
constexpr int kAudioRate = 48000;
constexpr int kAudioChannels = 2;
// The test tone's buffers: 10 ms, a usual audio device period.
constexpr int kTestToneSamplesPerBuffer = kAudioRate / 100;

using DevicePtr = std::shared_ptr<GstDevice>;

// Takes a reference of its own and drops it when the last copy of the pointer goes, so the device
// outlives the monitor's list; copies of the options share that one reference.
DevicePtr HoldDevice(GstDevice* device) {
  return DevicePtr(GST_DEVICE(gst_object_ref(device)), [](GstDevice* d) { gst_object_unref(d); });
}

// One fixated form a camera offers; a rateNumerator of 0 marks a form whose rate is unknown.
struct Candidate {
  bool jpeg = false;
  int width = 0;
  int height = 0;
  int rateNumerator = 0;
  int rateDenominator = 1;
};

// How far a candidate is from 640x480 at 30: size first (a larger picture costs a little more
// than a smaller one, as it must be scaled down), then rate.
std::pair<double, double> Distance(const Candidate& c) {
  // The target area is 640*480 = 307200 pixels.
  const double target = double{kPreferredWidth} * kPreferredHeight;
  const double area = static_cast<double>(c.width) * c.height;
  // Worked: 1280x720 (921600) costs 2*(921600-307200) = 1228800, while 320x240 (76800) costs only
  // 230400, so a smaller picture of equal distance beats a larger one.
  const double size = area <= target ? target - area : 2 * (area - target);
  // A form without a usable rate counts as exactly the preferred rate and loses nothing on rate;
  // 30000/1001 is about 29.97, a rate distance of 0.03.
  const double rate = c.rateNumerator > 0 ? static_cast<double>(c.rateNumerator) / c.rateDenominator
                                          : double{kPreferredRate};
  // As a pair, operator< compares size first and uses the rate only to break an exact size tie.
  return {size, std::abs(rate - kPreferredRate)};
}

// Null features or ANY count as system memory; forms in other memory, such as memory:DMABuf, are
// skipped, so a camera offering only those gets the defaults.
bool SystemMemory(const GstCaps* caps, guint index) {
  GstCapsFeatures* features = gst_caps_get_features(caps, index);
  return features == nullptr || gst_caps_features_is_any(features) ||
         gst_caps_features_contains(features, GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY);
}

// The entries of the synthetic sources.
CaptureSourceOptions TestPatternOptions() {
  CaptureSourceOptions options;
  options.kind = CaptureKind::kVideo;
  options.makeElement = [] {
    GstElement* source = gst_element_factory_make("videotestsrc", nullptr);
    // A null element from the factory is returned as is.
    if (source != nullptr) g_object_set(source, "is-live", TRUE, nullptr);
    return source;
  };
  options.width = kTestPatternWidth;
  options.height = kTestPatternHeight;
  options.frameRateNumerator = kTestPatternRate;
  options.frameRateDenominator = 1;
  return options;
}

CaptureSourceOptions TestToneOptions() {
  CaptureSourceOptions options;
  options.kind = CaptureKind::kAudio;
  options.makeElement = [] {
    GstElement* source = gst_element_factory_make("audiotestsrc", nullptr);
    if (source != nullptr) {
      // Each buffer holds 480 samples (48000/100), which is 10 ms at 48 kHz.
      g_object_set(source, "is-live", TRUE, "samplesperbuffer", kTestToneSamplesPerBuffer, nullptr);
    }
    return source;
  };
  options.sampleRate = kAudioRate;
  options.channels = kAudioChannels;
  return options;
}

DeviceEntry MakeEntry(std::string name, CaptureSourceOptions options) {
  // The options are moved into the factory and copied on each call, so one entry can build any
  // number of sources; *filter is cleared first so that a failed creation leaves the caller with
  // null.
  return DeviceEntry{std::move(name), [options = std::move(options)](IBaseFilter** filter) {
                       *filter = nullptr;
                       ComPtr<CaptureSource> source = CaptureSource::Create(options);
                       // An empty result from Create is reported as out of memory.
                       if (!source) return E_OUTOFMEMORY;
                       *filter = source.Detach();
                       return S_OK;
                     }};
}

// Only the exact "device.class" value "monitor" counts; a device without properties is kept.
bool IsMonitorOfOutput(GstDevice* device) {
  GstStructure* properties = gst_device_get_properties(device);
  if (properties == nullptr) return false;
  const gchar* deviceClass = gst_structure_get_string(properties, "device.class");
  const bool monitor = deviceClass != nullptr && std::string_view(deviceClass) == "monitor";
  gst_structure_free(properties);
  return monitor;
}

// A device without a name yields an empty string, which UniqueDeviceNames turns into
// kUnknownDeviceName.
std::string DisplayName(GstDevice* device) {
  gchar* name = gst_device_get_display_name(device);
  std::string result = name != nullptr ? name : "";
  g_free(name);
  return result;
}

}  // namespace

std::vector<std::string> UniqueDeviceNames(const std::vector<std::string>& names) {
  std::vector<std::string> result;
  result.reserve(names.size());
  for (const std::string& name : names) result.push_back(name.empty() ? kUnknownDeviceName : name);
  // The names as given are reserved first, so a numbered name never takes one that a later
  // device carries itself.
  const std::set<std::string> given(result.begin(), result.end());
  std::set<std::string> used;
  for (std::string& name : result) {
    // The first occurrence keeps its name, because the set has not seen it yet.
    if (used.insert(name).second) continue;
    // Worked: for {"Mic","Mic","Mic (2)"} the second Mic skips "Mic (2)" because another entry
    // carries it, and becomes "Mic (3)"; the third keeps "Mic (2)".
    for (int number = 2;; ++number) {
      std::string numbered = name + " (" + std::to_string(number) + ")";
      // The given check runs first, so a rejected number is never recorded in used.
      if (given.count(numbered) == 0 && used.insert(numbered).second) {
        name = std::move(numbered);
        break;
      }
    }
  }
  return result;
}

CaptureSourceOptions ChooseVideoFormat(const GstCaps* caps) {
  CaptureSourceOptions options;
  options.kind = CaptureKind::kVideo;
  options.width = kPreferredWidth;
  options.height = kPreferredHeight;
  options.frameRateNumerator = kPreferredRate;
  options.frameRateDenominator = 1;
  // These defaults stand, with deviceCaps empty and decodeJpeg false, whenever the caps give
  // nothing to choose from.
  if (caps == nullptr || gst_caps_is_any(caps) || gst_caps_is_empty(caps)) return options;

  bool found = false;
  Candidate best;
  // Raw forms are taken when there are any: they need no decoding.
  for (bool jpeg : {false, true}) {
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
      if (!SystemMemory(caps, i)) continue;
      const GstStructure* offered = gst_caps_get_structure(caps, i);
      const std::string_view name = gst_structure_get_name(offered);
      if (name != (jpeg ? "image/jpeg" : "video/x-raw")) continue;
      // A copy is fixated because an offered structure may hold ranges or lists: width=[160,1920]
      // fixates to 640, and framerate={30/1,15/1} to 30/1.
      GstStructure* form = gst_structure_copy(offered);
      gst_structure_fixate_field_nearest_int(form, "width", kPreferredWidth);
      gst_structure_fixate_field_nearest_int(form, "height", kPreferredHeight);
      gst_structure_fixate_field_nearest_fraction(form, "framerate", kPreferredRate, 1);
      Candidate candidate;
      candidate.jpeg = jpeg;
      // Sizes below 2 are rejected, since rounding down to even below would make them 0.
      const bool sized = gst_structure_get_int(form, "width", &candidate.width) &&
                         gst_structure_get_int(form, "height", &candidate.height) &&
                         candidate.width >= 2 && candidate.height >= 2;
      // A missing rate, or one with a non-positive denominator, is stored as 0/1, so Distance
      // treats it as the preferred rate and no rate is asked of the device.
      if (!gst_structure_get_fraction(form, "framerate", &candidate.rateNumerator,
                                      &candidate.rateDenominator) ||
          candidate.rateDenominator <= 0) {
        candidate.rateNumerator = 0;
        candidate.rateDenominator = 1;
      }
      gst_structure_free(form);
      if (!sized) continue;
      // The strict < keeps the earlier of two equally near forms.
      if (!found || Distance(candidate) < Distance(best)) best = candidate;
      found = true;
    }
    // JPEG is weighed only when the raw pass found no sized form.
    if (found) break;
  }
  if (!found) return options;

  // Only the name, the size and a known rate are asked for; the offered format field is not
  // carried over.
  GstStructure* asked =
      gst_structure_new(best.jpeg ? "image/jpeg" : "video/x-raw", "width", G_TYPE_INT, best.width,
                        "height", G_TYPE_INT, best.height, nullptr);
  if (best.rateNumerator > 0) {
    gst_structure_set(asked, "framerate", GST_TYPE_FRACTION, best.rateNumerator,
                      best.rateDenominator, nullptr);
    options.frameRateNumerator = best.rateNumerator;
    options.frameRateDenominator = best.rateDenominator;
  }
  GstCaps* askedCaps = gst_caps_new_full(asked, nullptr);  // takes the structure
  gchar* text = gst_caps_to_string(askedCaps);
  // Kept as text; the GLib string is freed once copied.
  options.deviceCaps = text;
  g_free(text);
  gst_caps_unref(askedCaps);
  options.decodeJpeg = best.jpeg;
  // I420 halves both sizes for its colour planes.
  options.width = best.width & ~1;
  // The device is asked for the exact size, but the delivered size is rounded down to even: a
  // 321x241 form is asked as such and delivered as 320x240.
  options.height = best.height & ~1;
  return options;
}

std::vector<DeviceEntry> ListCaptureDevices(const CLSID& category) {
  const bool video = category == CLSID_VideoInputDeviceCategory;
  const bool audio = category == CLSID_AudioInputDeviceCategory;
  if (!video && !audio) return {};

  std::vector<std::string> names;
  std::vector<CaptureSourceOptions> options;
  // The synthetic source is named first, so it keeps its name; it is listed last.
  names.push_back(video ? kTestPatternName : kTestToneName);
  // Index 0 holds the synthetic source, so UniqueDeviceNames leaves its name unchanged and numbers
  // a device called the same.
  options.push_back(video ? TestPatternOptions() : TestToneOptions());

  // Without a monitor, only the synthetic entry is listed.
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  if (monitor != nullptr) {
    gst_device_monitor_add_filter(monitor, video ? "Video/Source" : "Audio/Source", nullptr);
    // Probes each provider once, without starting the monitor's own watch: a provider whose
    // daemon or devices are missing answers with nothing.
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* item = devices; item != nullptr; item = item->next) {
      GstDevice* device = GST_DEVICE(item->data);
      // Monitor sources are dropped before naming, so they never shift the numbering.
      if (audio && IsMonitorOfOutput(device)) continue;
      CaptureSourceOptions deviceOptions;
      if (video) {
        GstCaps* caps = gst_device_get_caps(device);
        deviceOptions = ChooseVideoFormat(caps);
        if (caps != nullptr) gst_caps_unref(caps);
      } else {
        deviceOptions.kind = CaptureKind::kAudio;
        deviceOptions.sampleRate = kAudioRate;
        deviceOptions.channels = kAudioChannels;
      }
      // The list's references go in g_list_free_full below, so the factory keeps its own; each
      // call creates a new element.
      deviceOptions.makeElement = [held = HoldDevice(device)] {
        return gst_device_create_element(held.get(), nullptr);
      };
      names.push_back(DisplayName(device));
      options.push_back(std::move(deviceOptions));
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
  }

  // names and options stay index-aligned, so unique[i] belongs to options[i].
  const std::vector<std::string> unique = UniqueDeviceNames(names);
  std::vector<DeviceEntry> entries;
  // Devices come first in probe order, then the synthetic source from index 0.
  for (size_t i = 1; i < unique.size(); ++i) entries.push_back(MakeEntry(unique[i], options[i]));
  entries.push_back(MakeEntry(unique[0], options[0]));
  return entries;
}

HRESULT RegisterCaptureDevices() {
  static std::once_flag registered;
  // call_once makes repeat calls skip registration, leaving one provider per category; S_OK is
  // returned every time.
  std::call_once(registered, [] {
    // GStreamer is initialised before the providers are registered, so any listing runs after
    // initialisation.
    gst_init(nullptr, nullptr);
    RegisterDeviceProvider(CLSID_VideoInputDeviceCategory,
                           [] { return ListCaptureDevices(CLSID_VideoInputDeviceCategory); });
    RegisterDeviceProvider(CLSID_AudioInputDeviceCategory,
                           [] { return ListCaptureDevices(CLSID_AudioInputDeviceCategory); });
  });
  return S_OK;
}

}  // namespace velmora
