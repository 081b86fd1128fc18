#include "platform/com/com_ptr.h"

#include <gtest/gtest.h>

#include "platform/com/unknown.h"

namespace velmora {
namespace {

inline constexpr IID IID_ICounted = MakeGuid("6F0C0C6B-5B0A-4C7E-9D5C-3B1E2A4F8D01");

// What the test sees of an object: its count and whether it is gone. Kept outside the object,
// so that the test never reads an object that might have been freed.
struct Tally {
  ULONG count = 0;
  bool destroyed = false;
};

class Counted final : public IUnknown {
 public:
  explicit Counted(Tally* tally) : tally_(tally) {}

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ICounted) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++tally_->count; }
  ULONG Release() override {
    ULONG count = --tally_->count;
    if (count == 0) {
      tally_->destroyed = true;
      delete this;
    }
    return count;
  }

 private:
  ~Counted() = default;

  Tally* tally_;
};

class ComPtrTest : public testing::Test {
 protected:
  // A new object with one reference, which the test owns; `tally` (by default `tally_`)
  // follows it.
  Counted* MakeObject(Tally* tally = nullptr) {
    Counted* object = new Counted(tally != nullptr ? tally : &tally_);
    object->AddRef();
    return object;
  }

  Tally tally_;
};

TEST_F(ComPtrTest, ConstructorAddsAReferenceAndDestructorDropsIt) {
  Counted* object = MakeObject();
  {
    ComPtr<Counted> pointer(object);
    EXPECT_EQ(tally_.count, 2u);
    EXPECT_EQ(pointer.Get(), object);
    EXPECT_TRUE(pointer);
  }
  EXPECT_EQ(tally_.count, 1u);
  object->Release();
  EXPECT_TRUE(tally_.destroyed);
}

TEST_F(ComPtrTest, CopyAddsAndMovePassesOn) {
  ComPtr<Counted> first;
  first.Attach(MakeObject());
  ComPtr<Counted> copy = first;
  EXPECT_EQ(tally_.count, 2u);
  ComPtr<IUnknown> base = copy;  // converting copy
  EXPECT_EQ(tally_.count, 3u);
  ComPtr<Counted> moved = std::move(copy);
  EXPECT_EQ(tally_.count, 3u);
  EXPECT_FALSE(copy);
  ComPtr<IUnknown> movedBase = std::move(moved);
  EXPECT_EQ(tally_.count, 3u);
  base = movedBase;  // same object: no change
  EXPECT_EQ(tally_.count, 3u);
  ComPtr<IUnknown>& alias = base;
  base = alias;  // self-assignment keeps the reference
  EXPECT_EQ(tally_.count, 3u);
  base = nullptr;
  movedBase.Reset();
  EXPECT_EQ(tally_.count, 1u);
  EXPECT_FALSE(tally_.destroyed);
  first.Reset();
  EXPECT_TRUE(tally_.destroyed);
}

TEST_F(ComPtrTest, AttachAdoptsAndDetachGivesAway) {
  ComPtr<Counted> pointer;
  Counted* object = MakeObject();
  pointer.Attach(object);
  EXPECT_EQ(tally_.count, 1u);
  Counted* detached = pointer.Detach();
  EXPECT_EQ(detached, object);
  EXPECT_FALSE(pointer);
  EXPECT_EQ(tally_.count, 1u);
  pointer.Attach(detached);
  pointer.Attach(nullptr);  // releases the old object
  EXPECT_TRUE(tally_.destroyed);
}

TEST_F(ComPtrTest, CopyToHandsOutAReference) {
  ComPtr<Counted> pointer;
  pointer.Attach(MakeObject());
  Counted* out = nullptr;
  EXPECT_EQ(pointer.CopyTo(&out), S_OK);
  EXPECT_EQ(out, pointer.Get());
  EXPECT_EQ(tally_.count, 2u);
  out->Release();
  EXPECT_EQ(pointer.CopyTo(nullptr), E_POINTER);
  ComPtr<Counted> empty;
  out = pointer.Get();
  EXPECT_EQ(empty.CopyTo(&out), S_OK);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ComPtrTest, OutParametersReleaseTheOldObjectAndAdoptTheResult) {
  ComPtr<Counted> source;
  source.Attach(MakeObject());
  Counted* object = source.Get();

  ComPtr<IUnknown> unknown;
  EXPECT_EQ(source->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  EXPECT_EQ(unknown.Get(), static_cast<IUnknown*>(object));
  EXPECT_EQ(tally_.count, 2u);

  // A failed call leaves the pointer null, and the old reference is gone.
  EXPECT_EQ(source->QueryInterface(GUID_NULL, unknown.PutVoid()), E_NOINTERFACE);
  EXPECT_FALSE(unknown);
  EXPECT_EQ(tally_.count, 1u);

  Tally otherTally;
  ComPtr<Counted> other;
  *other.Put() = MakeObject(&otherTally);  // what a T** out-parameter does
  EXPECT_EQ(otherTally.count, 1u);
  other.Put();
  EXPECT_FALSE(other);
  EXPECT_TRUE(otherTally.destroyed);
}

}  // namespace
}  // namespace velmora
