// The compressor catalog as the system device enumerator's providers: the encoders installed
// here are listed under unique names, each entry makes a compressor filter with the faces the
// settings dialog asks for.
#include "platform/media/gst/compressor_catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/media/device_catalog.h"
#include "platform/media/gst/testing/gst_handles.h"
#include "platform/media/stream_config.h"

namespace velmora {
namespace {

const auto* const kGstEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::GstEnvironment);

bool Installed(const char* factory) {
  GstElementFactory* found = gst_element_factory_find(factory);
  if (found == nullptr) return false;
  gst_object_unref(found);
  return true;
}

TEST(CompressorCatalogTest, ListsUsableEncodersWithTheirFaces) {
  ASSERT_EQ(RegisterCompressors(), S_OK);
  ASSERT_EQ(RegisterCompressors(), S_OK);  // no second set of providers
  const struct {
    const CLSID& category;
    const IID& face;
    const char* expected;  // listed whenever its encoder is installed
    const char* factory;
  } cases[] = {
      {CLSID_VideoCompressorCategory, IID_IAMVideoCompression, "H.264 (x264)", "x264enc"},
      {CLSID_AudioCompressorCategory, IID_IAMStreamConfig, "Opus", "opusenc"},
  };
  for (const auto& test : cases) {
    const std::vector<DeviceEntry> entries = ListDevices(test.category);
    std::set<std::string> names;
    for (const DeviceEntry& entry : entries) {
      EXPECT_TRUE(names.insert(entry.friendlyName).second) << entry.friendlyName;
      ComPtr<IBaseFilter> filter;
      ASSERT_EQ(entry.create(filter.Put()), S_OK) << entry.friendlyName;
      ComPtr<IUnknown> face;
      EXPECT_EQ(filter->QueryInterface(test.face, face.PutVoid()), S_OK) << entry.friendlyName;
    }
    if (Installed(test.factory)) {
      EXPECT_EQ(names.count(test.expected), 1u) << test.expected;
    }
  }
}

TEST(CompressorCatalogTest, KnownEncodersHaveDistinctNames) {
  std::set<std::string> names;
  for (const VideoEncoderSpec& spec : KnownVideoEncoders()) {
    EXPECT_TRUE(names.insert(spec.friendlyName).second) << spec.friendlyName;
  }
  for (const AudioEncoderSpec& spec : KnownAudioEncoders()) {
    EXPECT_TRUE(names.insert(spec.friendlyName).second) << spec.friendlyName;
    EXPECT_LT(spec.defaultFormat, spec.formats.size()) << spec.friendlyName;
  }
}

}  // namespace
}  // namespace velmora
