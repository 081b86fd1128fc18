/*
 * Tests the system device enumerator through its COM surface, the way a client uses it. Each test
 * registers providers with the device catalog for a category and creates the enumerator through
 * CoCreateInstance. It then walks the monikers, binding each one to a filter and reading its name
 * from the property bag. ListCategory and FriendlyName do what a settings dialog does, so most
 * tests compare lists of names. The fixture registers the class before every test, and at
 * tear-down drops its enumerator and checks that no fake filter is still alive, so every filter a
 * test binds must be released by then.
 */
#include "platform/media/system_device_enum.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/com_ptr.h"
#include "platform/com/task_memory.h"
#include "platform/com/variant.h"
#include "platform/media/device_catalog.h"
#include "platform/media/device_enumeration.h"
#include "platform/media/testing/fake_filters.h"
#include "platform/media/wide_string.h"

namespace velmora {
namespace {

// Each UTF-16 unit becomes at most three UTF-8 bytes (a surrogate pair's two units give four), so
// the length times three plus one for the terminator always fits; the string is then cut to the
// count WideToUtf8 returns.
std::string Narrow(const OLECHAR* text) {
  std::string result(WideLength(text) * 3 + 1, '\0');
  result.resize(WideToUtf8(text, result.data(), result.size(), '?'));
  return result;
}

// An entry whose creator makes a fake source (a new filter each time).
DeviceEntry Device(std::string name) {
  // The creator makes a fresh fake source on every call and detaches it, so the caller owns the
  // only reference; a null source is reported as E_OUTOFMEMORY.
  return DeviceEntry{std::move(name), [](IBaseFilter** filter) {
                       *filter = FakeSource::Create({}).Detach();
                       return *filter != nullptr ? S_OK : E_OUTOFMEMORY;
                     }};
}

// The creator ignores everything and hands back the given HRESULT with a null filter, so a test
// can check that the moniker passes the creator's failure through unchanged.
DeviceEntry FailingDevice(std::string name, HRESULT result) {
  return DeviceEntry{std::move(name), [result](IBaseFilter** filter) {
                       *filter = nullptr;
                       return result;
                     }};
}

// The HRESULT is dropped, so callers judge success by whether the pointer is set; SetUp asserts on
// it.
ComPtr<ICreateDevEnum> CreateEnumerator() {
  ComPtr<ICreateDevEnum> enumerator;
  CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                   enumerator.PutVoid());
  return enumerator;
}

// The moniker's "FriendlyName" read as a string; "(unreadable)" when the bag does not give one.
std::string FriendlyName(IMoniker* moniker) {
  ComPtr<IPropertyBag> bag;
  moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid());
  // A moniker that gives no bag reads as "(no bag)", kept apart from "(unreadable)" for a bag that
  // gives no usable name.
  if (!bag) return "(no bag)";
  VARIANT name;
  VariantInit(&name);
  // Presetting VT_BSTR makes the bag check the type; a preset type that differs from the stored
  // one is refused (see the VT_I4 read below).
  name.vt = VT_BSTR;
  if (FAILED(bag->Read(u"FriendlyName", &name, nullptr)) || name.vt != VT_BSTR) {
    // Cleared on the failure path as well, so nothing the bag wrote into the variant is leaked.
    VariantClear(&name);
    return "(unreadable)";
  }
  std::string result = Narrow(name.bstrVal);
  VariantClear(&name);
  return result;
}

// Keeping each bound filter in the list keeps every filter of one listing alive at the same time,
// which lets the test compare them for identity.
struct Listed {
  std::string name;
  ComPtr<IBaseFilter> filter;
};

// What a settings dialog makes of a category: every moniker that binds to a filter, with its
// name, in enumeration order.
std::vector<Listed> ListCategory(ICreateDevEnum* devices, const CLSID& category) {
  std::vector<Listed> listed;
  ComPtr<IEnumMoniker> monikers;
  // An empty category answers S_FALSE and gives no enumerator, so any result other than S_OK
  // yields an empty list.
  if (devices->CreateClassEnumerator(category, monikers.Put(), 0) != S_OK) return listed;
  ComPtr<IMoniker> moniker;
  // Each Put hands Next a cleared slot and drops the previous round's moniker; the loop stops at
  // the first result other than S_OK.
  while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
    ComPtr<IBaseFilter> filter;
    moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid());
    // Monikers whose bind gives no filter are skipped silently, so failing devices drop out of the
    // list while the order of the others is kept.
    if (filter) listed.push_back({FriendlyName(moniker.Get()), filter});
  }
  return listed;
}

std::vector<std::string> Names(const std::vector<Listed>& listed) {
  std::vector<std::string> names;
  for (const Listed& item : listed) names.push_back(item.name);
  return names;
}

// Categories of the tests' own, so that each test's providers stay out of the others' way
// (the catalog keeps its providers for the life of the process).
CLSID TestCategory(uint8_t number) {
  // Only the last byte depends on number, so each value from 0 to 255 gives a distinct category.
  return GUID{0x7C5D2E10, 0x4B1F, 0x4E0A, {0x9C, 0x11, 0x3E, 0x52, 0x60, 0xAB, 0x00, number}};
}

class SystemDeviceEnumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called once per test in the same process, so registering again must still succeed.
    ASSERT_EQ(RegisterSystemDeviceEnum(), S_OK);
    devices = CreateEnumerator();
    ASSERT_TRUE(devices);
  }
  void TearDown() override {
    // Released before the check so that nothing the fixture holds is counted; any fake filter
    // still alive at this point was not released by the test.
    devices = nullptr;
    EXPECT_EQ(LiveFakeFilters(), 0);
  }

  ComPtr<ICreateDevEnum> devices;
};

TEST_F(SystemDeviceEnumTest, ListsTheFourCategoriesInProviderOrder) {
  struct Case {
    CLSID category;
    std::vector<std::vector<std::string>> providers;
    std::vector<std::string> expected;
  };
  // The expected names are each provider's entries joined in registration order, and an empty
  // provider adds nothing: for audio input, 2 + 0 + 1 gives 3 names.
  const Case cases[] = {
      {CLSID_VideoInputDeviceCategory,
       {{"USB Camera", "USB Camera (2)"}, {"Test Pattern"}},
       {"USB Camera", "USB Camera (2)", "Test Pattern"}},
      {CLSID_AudioInputDeviceCategory,
       {{"Null Input", "Mikrofon \xC3\xA4\xE2\x82\xAC"}, {}, {"Test Tone"}},
       {"Null Input", "Mikrofon \xC3\xA4\xE2\x82\xAC", "Test Tone"}},
      {CLSID_VideoCompressorCategory, {{"H.264"}, {"VP8"}}, {"H.264", "VP8"}},
      {CLSID_AudioCompressorCategory, {{"AAC", "MP3"}}, {"AAC", "MP3"}},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& names : c.providers) {
      // Capturing names by value keeps each provider's list alive after the loop, because the
      // catalog calls the lambda again on every enumeration.
      RegisterDeviceProvider(c.category, [names] {
        std::vector<DeviceEntry> entries;
        for (const std::string& name : names) entries.push_back(Device(name));
        return entries;
      });
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(GuidToString(c.category));
    const std::vector<Listed> listed = ListCategory(devices.Get(), c.category);
    EXPECT_EQ(Names(listed), c.expected);
    // Each item holds its own filter.
    for (size_t i = 1; i < listed.size(); ++i) {
      // Neighbouring items holding different filters shows that each bind made a filter of its own
      // rather than sharing one.
      EXPECT_NE(listed[i].filter.Get(), listed[i - 1].filter.Get());
    }
  }
}

TEST_F(SystemDeviceEnumTest, EmptyCategoryGivesNoEnumerator) {
  const CLSID emptyProvider = TestCategory(1);
  RegisterDeviceProvider(emptyProvider, [] { return std::vector<DeviceEntry>{}; });
  // TestCategory(0) has no provider at all, and emptyProvider has one that reports nothing; both
  // must answer the same way.
  for (const CLSID& category : {TestCategory(0), emptyProvider}) {
    // A non-null sentinel shows that the enumerator writes null to the output instead of leaving
    // it untouched.
    IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(0x1);
    EXPECT_EQ(devices->CreateClassEnumerator(category, &monikers, 0), S_FALSE);
    EXPECT_EQ(monikers, nullptr);
  }
  EXPECT_EQ(devices->CreateClassEnumerator(TestCategory(0), nullptr, 0), E_POINTER);
}

TEST_F(SystemDeviceEnumTest, DeviceWhoseFilterCannotBeMadeIsNotListed) {
  const CLSID category = TestCategory(2);
  RegisterDeviceProvider(category, [] {
    std::vector<DeviceEntry> entries;
    entries.push_back(Device("First"));
    entries.push_back(FailingDevice("Busy", VFW_E_NO_CAPTURE_HARDWARE));
    entries.push_back(DeviceEntry{"Null creator", [](IBaseFilter** filter) {
                                    *filter = nullptr;
                                    return S_OK;
                                  }});
    // An entry with no creator at all; its moniker must fail to bind rather than call through a
    // null function.
    entries.push_back(DeviceEntry{"No creator", nullptr});
    entries.push_back(Device("Last"));
    return entries;
  });
  // Only the two working entries are listed, in their original order, around the three failures.
  EXPECT_EQ(Names(ListCategory(devices.Get(), category)),
            (std::vector<std::string>{"First", "Last"}));

  // The failing monikers say why and leave the output null; their bags still name them.
  ComPtr<IEnumMoniker> monikers;
  ASSERT_EQ(devices->CreateClassEnumerator(category, monikers.Put(), 0), S_OK);
  // Skips "First", whose bind succeeds, so the loop meets the three failing entries in order.
  ASSERT_EQ(monikers->Skip(1), S_OK);
  // A creator's own failure passes through unchanged; a creator that reports S_OK without a
  // filter, and a missing creator, both give E_FAIL.
  const HRESULT expected[] = {VFW_E_NO_CAPTURE_HARDWARE, E_FAIL, E_FAIL};
  const char* names[] = {"Busy", "Null creator", "No creator"};
  for (int i = 0; i < 3; ++i) {
    ComPtr<IMoniker> moniker;
    ASSERT_EQ(monikers->Next(1, moniker.Put(), nullptr), S_OK);
    // Sentinel again, to show that a failed bind writes null to the output.
    void* filter = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, &filter), expected[i]);
    EXPECT_EQ(filter, nullptr);
    EXPECT_EQ(FriendlyName(moniker.Get()), names[i]);
  }
}

TEST_F(SystemDeviceEnumTest, EachEnumerationAsksTheProvidersAgain) {
  const CLSID category = TestCategory(3);
  // Shared with the provider so the test can change what the provider reports between
  // enumerations.
  auto plugged = std::make_shared<std::vector<std::string>>();
  RegisterDeviceProvider(category, [plugged] {
    std::vector<DeviceEntry> entries;
    for (const std::string& name : *plugged) entries.push_back(Device(name));
    return entries;
  });
  // Nothing is plugged yet, so the enumerator answers S_FALSE and the list is empty.
  EXPECT_TRUE(ListCategory(devices.Get(), category).empty());

  plugged->push_back("Camera");
  ComPtr<IEnumMoniker> before;
  // Taken while only "Camera" is plugged; "Second Camera" is added afterwards.
  ASSERT_EQ(devices->CreateClassEnumerator(category, before.Put(), 0), S_OK);
  plugged->push_back("Second Camera");
  EXPECT_EQ(Names(ListCategory(devices.Get(), category)),
            (std::vector<std::string>{"Camera", "Second Camera"}));

  // An enumerator keeps the entries it was made with.
  ComPtr<IMoniker> moniker;
  // The earlier enumerator yields "Camera" once and then stops, although the provider now reports
  // two devices.
  EXPECT_EQ(before->Next(1, moniker.Put(), nullptr), S_OK);
  EXPECT_EQ(before->Next(1, moniker.Put(), nullptr), S_FALSE);
  // After the S_FALSE fetch the slot is left null.
  EXPECT_FALSE(moniker);
}

TEST_F(SystemDeviceEnumTest, EnumeratorMovesLikeOtherEnumerators) {
  const CLSID category = TestCategory(4);
  RegisterDeviceProvider(category, [] {
    return std::vector<DeviceEntry>{Device("A"), Device("B"), Device("C")};
  });
  ComPtr<IEnumMoniker> monikers;
  ASSERT_EQ(devices->CreateClassEnumerator(category, monikers.Put(), 0), S_OK);

  IMoniker* batch[4] = {};
  ULONG fetched = 99;
  // Asking for more than one moniker with no count pointer is refused, because the enumerator
  // would have no way to report a partial fetch.
  EXPECT_EQ(monikers->Next(2, batch, nullptr), E_INVALIDARG);
  // A null array gives E_POINTER, and the count is still written as 0.
  EXPECT_EQ(monikers->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(fetched, 0u);
  ASSERT_EQ(monikers->Next(2, batch, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(FriendlyName(batch[0]), "A");
  EXPECT_EQ(FriendlyName(batch[1]), "B");
  // Next hands out references the caller owns, so raw slots are released by hand and nulled before
  // the array is used again.
  for (IMoniker*& moniker : batch) {
    if (moniker != nullptr) moniker->Release();
    moniker = nullptr;
  }

  ComPtr<IEnumMoniker> copy;
  // The clone is taken at position 2, before the original moves on.
  ASSERT_EQ(monikers->Clone(copy.Put()), S_OK);
  // Asking for four monikers with one left gives S_FALSE, and fetched reports the 1 that came
  // back.
  ASSERT_EQ(monikers->Next(4, batch, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(FriendlyName(batch[0]), "C");
  batch[0]->Release();
  batch[0] = nullptr;

  // The clone stayed where the original was when it was made.
  ComPtr<IMoniker> moniker;
  ASSERT_EQ(copy->Next(1, moniker.Put(), nullptr), S_OK);
  EXPECT_EQ(FriendlyName(moniker.Get()), "C");

  EXPECT_EQ(monikers->Reset(), S_OK);
  // Reset goes back to the start, and skipping two lands on "C".
  EXPECT_EQ(monikers->Skip(2), S_OK);
  ASSERT_EQ(monikers->Next(1, moniker.Put(), nullptr), S_OK);
  EXPECT_EQ(FriendlyName(moniker.Get()), "C");
  EXPECT_EQ(monikers->Reset(), S_OK);
  // Skipping 5 of 3 gives S_FALSE and leaves the enumerator at the end, so the next fetch returns
  // nothing.
  EXPECT_EQ(monikers->Skip(5), S_FALSE);
  EXPECT_EQ(monikers->Next(1, moniker.Put(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
}

TEST_F(SystemDeviceEnumTest, PropertyBagAnswersLikeThePlatformsBag) {
  const CLSID category = TestCategory(5);
  RegisterDeviceProvider(category, [] { return std::vector<DeviceEntry>{Device("Camera")}; });
  ComPtr<IEnumMoniker> monikers;
  ASSERT_EQ(devices->CreateClassEnumerator(category, monikers.Put(), 0), S_OK);
  ComPtr<IMoniker> moniker;
  ASSERT_EQ(monikers->Next(1, moniker.Put(), nullptr), S_OK);

  ComPtr<IUnknown> other;
  // BindToStorage hands out only the property bag; any other interface fails and leaves the output
  // null.
  EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IBaseFilter, other.PutVoid()),
            E_NOINTERFACE);
  EXPECT_FALSE(other);
  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);
  ASSERT_TRUE(bag);

  VARIANT value;
  VariantInit(&value);
  // An empty VARIANT receives the stored type.
  ASSERT_EQ(bag->Read(u"FriendlyName", &value, nullptr), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(Narrow(value.bstrVal), "Camera");
  VariantClear(&value);

  value.vt = VT_I4;
  // A preset VT_I4 does not match the stored BSTR, and the bag refuses it rather than converting.
  EXPECT_EQ(bag->Read(u"FriendlyName", &value, nullptr), DISP_E_TYPEMISMATCH);
  VariantInit(&value);
  // An unknown name gives E_INVALIDARG; a null name or a null variant gives E_POINTER.
  EXPECT_EQ(bag->Read(u"DevicePath", &value, nullptr), E_INVALIDARG);
  EXPECT_EQ(bag->Read(nullptr, &value, nullptr), E_POINTER);
  EXPECT_EQ(bag->Read(u"FriendlyName", nullptr, nullptr), E_POINTER);

  value.vt = VT_I4;
  value.lVal = 42;
  // The bag accepts new properties, and a later Read returns the type and value that were written.
  ASSERT_EQ(bag->Write(u"Index", &value), S_OK);
  VariantInit(&value);
  ASSERT_EQ(bag->Read(u"Index", &value, nullptr), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 42);

  LPOLESTR display = nullptr;
  // The display name is allocated in task memory and freed with CoTaskMemFree; the test asks only
  // that it contains the friendly name.
  ASSERT_EQ(moniker->GetDisplayName(nullptr, nullptr, &display), S_OK);
  EXPECT_NE(Narrow(display).find("Camera"), std::string::npos);
  CoTaskMemFree(display);
}

TEST(SystemDeviceEnumRegistrationTest, OffersOnlyItsInterface) {
  ASSERT_EQ(RegisterSystemDeviceEnum(), S_OK);
  ComPtr<IUnknown> object;
  // Asking the class itself for IMoniker fails with no object, while asking for IUnknown succeeds.
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IMoniker,
                             object.PutVoid()),
            E_NOINTERFACE);
  EXPECT_FALSE(object);
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             object.PutVoid()),
            S_OK);
  EXPECT_TRUE(object);
}

}  // namespace
}  // namespace velmora
