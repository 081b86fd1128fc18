/*
 * Tests CoCreateInstance, RegisterClassFactory and RevokeClassFactory against one class,
 * TestObject, whose constructor and destructor keep the file-wide liveObjects count. SetUp
 * registers CreateTestObject before each test. TearDown revokes it and expects liveObjects to be
 * back at zero, so any test that keeps or leaks a reference fails there. Failure cases also check
 * that no object is left behind and that the output is set to null.
 */
#include "platform/com/class_registry.h"

#include <gtest/gtest.h>

#include "platform/com/com_ptr.h"

namespace velmora {
namespace {

inline constexpr CLSID CLSID_TestObject = MakeGuid("0B9C8E2A-6A53-4B57-8F0E-5D1B0C7A3E21");
inline constexpr CLSID CLSID_Unregistered = MakeGuid("0B9C8E2A-6A53-4B57-8F0E-5D1B0C7A3E22");

// Raised by each TestObject constructor and lowered by its destructor; TearDown requires 0 after
// every test.
int liveObjects = 0;

class TestObject final : public IUnknown {
 public:
  TestObject() { ++liveObjects; }
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid != IID_IUnknown) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    ULONG count = --count_;
    // The count starts at 0 and the first AddRef makes it 1, so reaching 0 here means the last
    // reference is gone.
    if (count == 0) delete this;
    return count;
  }

 private:
  // Private, so a TestObject can only be destroyed through Release, the same way a client would
  // destroy it.
  ~TestObject() { --liveObjects; }
  ULONG count_ = 0;
};

HRESULT CreateTestObject(const IID& iid, void** object) {
  // The ComPtr constructor takes the first reference (0 to 1). QueryInterface adds the caller's (1
  // to 2), and `created` drops its own at return. On success one reference is left; on
  // E_NOINTERFACE the count falls to 0 and the object is deleted, so a failed creation leaves
  // liveObjects unchanged.
  ComPtr<TestObject> created(new TestObject);
  return created->QueryInterface(iid, object);
}

class ClassRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegisterClassFactory(CLSID_TestObject, CreateTestObject), S_OK);
  }
  void TearDown() override {
    RevokeClassFactory(CLSID_TestObject);
    EXPECT_EQ(liveObjects, 0);
  }
};

TEST_F(ClassRegistryTest, CreatesRegisteredClasses) {
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             object.PutVoid()),
            S_OK);
  EXPECT_TRUE(object);
  EXPECT_EQ(liveObjects, 1);
}

TEST_F(ClassRegistryTest, FailuresLeaveNullAndNoObject) {
  struct Case {
    const char* name;
    CLSID clsid;
    bool aggregate;
    IID iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {"unregistered", CLSID_Unregistered, false, IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"aggregation", CLSID_TestObject, true, IID_IUnknown, CLASS_E_NOAGGREGATION},
      {"missing interface", CLSID_TestObject, false, CLSID_Unregistered, E_NOINTERFACE},
  };
  // A live object that serves as the aggregating outer. Its address also seeds each output, and it
  // keeps liveObjects at 1 through the loop.
  ComPtr<IUnknown> outer;
  ASSERT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             outer.PutVoid()),
            S_OK);
  for (const Case& c : cases) {
    // Starts non-null, so the null check below proves that CoCreateInstance overwrote the output
    // on failure.
    void* object = &outer;
    EXPECT_EQ(CoCreateInstance(c.clsid, c.aggregate ? outer.Get() : nullptr, CLSCTX_INPROC_SERVER,
                               c.iid, &object),
              c.expected)
        << c.name;
    EXPECT_EQ(object, nullptr) << c.name;
    EXPECT_EQ(liveObjects, 1) << c.name;
  }
  EXPECT_EQ(
      CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
      E_POINTER);
}

TEST_F(ClassRegistryTest, RevokedClassesAreNoLongerCreated) {
  EXPECT_EQ(RevokeClassFactory(CLSID_TestObject), S_OK);
  // A second revoke finds nothing and reports S_FALSE rather than failing.
  EXPECT_EQ(RevokeClassFactory(CLSID_TestObject), S_FALSE);
  void* object = nullptr;
  EXPECT_EQ(
      CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
      REGDB_E_CLASSNOTREG);
  // After this, TearDown's revoke finds nothing registered; its S_FALSE is not checked.
  EXPECT_EQ(RegisterClassFactory(CLSID_TestObject, nullptr), E_POINTER);
}

}  // namespace
}  // namespace velmora
