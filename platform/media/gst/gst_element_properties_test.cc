// The element properties helper against real elements: what it lists, how values read as text,
// and which texts SetProperty takes or refuses; and the copying of settings between elements.
#include "platform/media/gst/gst_element_properties.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/media/gst/testing/gst_handles.h"

namespace velmora {
namespace {

// Registering the environment at static initialisation sets GStreamer up before any test runs. The
// pointer is kept only so the call happens.
const auto* const kGstEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::GstEnvironment);

// One property's fields, copied out of ElementProperty into owned strings so the task-memory
// originals can be freed straight away.
struct Listed {
  std::string value;
  std::string choices;
  PropertyKind kind;
  bool writable;
  double minimum;
  double maximum;
};

// Reads every index into a map keyed by name. EXPECT instead of ASSERT lets a failing index be
// reported while the rest are still listed.
std::map<std::string, Listed> ListAll(const GstElementProperties& properties) {
  std::map<std::string, Listed> all;
  LONG count = 0;
  EXPECT_EQ(properties.GetPropertyCount(&count), S_OK);
  for (LONG i = 0; i < count; ++i) {
    ElementProperty property = {};
    EXPECT_EQ(properties.GetProperty(i, &property), S_OK);
    // choices is null for every kind but kChoice, so it is stored as an empty string.
    all[property.name] = {property.value,   property.choices ? property.choices : "",
                          property.kind,    property.writable != 0,
                          property.minimum, property.maximum};
    FreeElementProperty(&property);
  }
  return all;
}

testing::ElementPtr Make(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  // gst_element_factory_make returns a floating reference. ref_sink turns it into a normal one
  // held by the returned handle.
  if (element != nullptr) gst_object_ref_sink(element);
  return testing::ElementPtr(element);
}

TEST(GstElementPropertiesTest, ListsPlainPropertiesWithTheirValues) {
  const testing::ElementPtr source = Make("videotestsrc");
  ASSERT_NE(source, nullptr);
  const GstElementProperties properties(source.get());
  const std::map<std::string, Listed> all = ListAll(properties);
  EXPECT_EQ(all.count("name"), 0u);
  EXPECT_EQ(all.count("parent"), 0u);

  const Listed& pattern = all.at("pattern");
  EXPECT_EQ(pattern.kind, PropertyKind::kChoice);
  EXPECT_EQ(pattern.value, "smpte");
  // The newlines on both sides check that "snow" is a whole nick between two others in the
  // newline-separated list.
  EXPECT_NE(pattern.choices.find("\nsnow\n"), std::string::npos);
  EXPECT_TRUE(pattern.writable);

  const Listed& buffers = all.at("num-buffers");
  EXPECT_EQ(buffers.kind, PropertyKind::kInteger);
  EXPECT_EQ(buffers.value, "-1");
  EXPECT_EQ(buffers.minimum, -1);
  // These limits come from the INT spec of num-buffers: minimum -1, maximum G_MAXINT.
  EXPECT_EQ(buffers.maximum, G_MAXINT);

  EXPECT_EQ(all.at("is-live").kind, PropertyKind::kBoolean);
  EXPECT_EQ(all.at("is-live").value, "false");

  ElementProperty property = {};
  LONG count = 0;
  ASSERT_EQ(properties.GetPropertyCount(&count), S_OK);
  // count is one past the last valid index.
  EXPECT_EQ(properties.GetProperty(count, &property), E_INVALIDARG);
  EXPECT_EQ(properties.GetProperty(-1, &property), E_INVALIDARG);
}

TEST(GstElementPropertiesTest, SetsParsedValuesAndRefusesTheRest) {
  const testing::ElementPtr source = Make("videotestsrc");
  const GstElementProperties properties(source.get());
  // The cases run in order, and each "after" assumes the earlier successful sets. A refused value
  // leaves the previous one, for example "snow" after "no-such-pattern".
  const struct {
    const char* name;
    const char* value;
    HRESULT result;
    const char* after;  // the value read back
  } cases[] = {
      {"pattern", "snow", S_OK, "snow"},
      {"pattern", "no-such-pattern", E_INVALIDARG, "snow"},
      {"num-buffers", "25", S_OK, "25"},
      {"num-buffers", "-2", E_INVALIDARG, "25"},  // below the minimum
      {"num-buffers", "ten", E_INVALIDARG, "25"},
      {"num-buffers", "", E_INVALIDARG, "25"},
      {"is-live", "true", S_OK, "true"},
      {"is-live", "yes", E_INVALIDARG, "true"},
      {"foreground-color", "4278190335", S_OK, "4278190335"},
      {"no-such-property", "1", E_INVALIDARG, nullptr},
      {"name", "renamed", E_INVALIDARG, nullptr},  // not listed
  };
  for (const auto& test : cases) {
    EXPECT_EQ(properties.SetProperty(test.name, test.value), test.result)
        << test.name << "=" << test.value;
    // The value is read back only for listed properties, because at() would throw for the others.
    if (test.after != nullptr) {
      EXPECT_EQ(ListAll(properties).at(test.name).value, test.after) << test.name;
    }
  }
  EXPECT_EQ(properties.SetProperty(nullptr, "1"), E_POINTER);
}

TEST(GstElementPropertiesTest, CopiesChangedSettingsToAnotherElement) {
  const testing::ElementPtr settings = Make("videotestsrc");
  const testing::ElementPtr live = Make("videotestsrc");
  ASSERT_EQ(SetObjectPropertyFromText(G_OBJECT(settings.get()), "pattern", "ball"), S_OK);
  ASSERT_EQ(SetObjectPropertyFromText(G_OBJECT(settings.get()), "num-buffers", "7"), S_OK);
  // Both elements are videotestsrc and share one GType, so the copy goes ahead. Only pattern and
  // num-buffers differ from the defaults.
  CopyElementProperties(settings.get(), live.get());
  // The temporary GstElementProperties lives until the end of this full expression, after ListAll
  // has copied out every value.
  const std::map<std::string, Listed> copied = ListAll(GstElementProperties(live.get()));
  EXPECT_EQ(copied.at("pattern").value, "ball");
  EXPECT_EQ(copied.at("num-buffers").value, "7");
  // The object's own name stays its own.
  EXPECT_STRNE(GST_OBJECT_NAME(settings.get()), GST_OBJECT_NAME(live.get()));
}

}  // namespace
}  // namespace velmora
