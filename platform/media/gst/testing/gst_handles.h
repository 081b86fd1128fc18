// Test helpers for the GStreamer-backed media code: owning handles for caps, buffers and
// elements, and a GoogleTest environment that initialises GStreamer once per test program.
#ifndef VELMORA_PLATFORM_MEDIA_GST_TESTING_GST_HANDLES_H_
#define VELMORA_PLATFORM_MEDIA_GST_TESTING_GST_HANDLES_H_

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmora::testing {

struct CapsUnref {
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
struct SampleUnref {
  void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
struct MessageUnref {
  void operator()(GstMessage* message) const { gst_message_unref(message); }
};

using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using ElementPtr = std::unique_ptr<GstElement, ObjectUnref>;
using BusPtr = std::unique_ptr<GstBus, ObjectUnref>;
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

inline CapsPtr ParseCaps(const char* text) { return CapsPtr(gst_caps_from_string(text)); }

inline std::string CapsText(const GstCaps* caps) {
  if (caps == nullptr) return "(null)";
  gchar* text = gst_caps_to_string(caps);
  std::string result(text);
  g_free(text);
  return result;
}

// Registered once from each test program that uses GStreamer.
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};

}  // namespace velmora::testing

#endif  // VELMORA_PLATFORM_MEDIA_GST_TESTING_GST_HANDLES_H_
