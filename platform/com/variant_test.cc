/*
 * Tests the BSTR functions and the VARIANT clear and copy operations against the ownership rules
 * of variant.h. Strings are built both from terminated text and from counted text. Reference
 * ownership is checked through CountedObject, whose count shows how many references a VARIANT took
 * or dropped.
 */
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// Release never deletes, so the object can live on the stack. Its count starts at 1 for the test's
// own reference, and a test reads count after a clear or copy to see what the VARIANT code added
// or dropped.
class CountedObject final : public IUnknown {
 public:
  // Answers IID_IUnknown only. *object is cleared before any refusal, so a caller never keeps an
  // old pointer.
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++count; }
  ULONG Release() override { return --count; }
  ULONG count = 1;
};

// The surrogate pair counts as two units. The embedded zero proves that SysStringLen comes from
// the stored count and not from a scan: u"a\0b" must give 3, where a scan would give 1.
TEST(BstrTest, HoldsLengthAndTerminator) {
  struct Case {
    const char* name;
    std::u16string text;
  };
  const Case cases[] = {
      {"empty", u""},
      {"plain", u"Test Pattern"},
      {"outside the basic plane", u"Cam\U0001F4F7 (2)"},
      {"embedded zero", std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BSTR text = SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), c.text.size());
    // The string is built with an explicit length, because a terminated read would stop at the
    // embedded zero.
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), c.text);
    // The terminator follows the counted units even when those units already contain a 0.
    EXPECT_EQ(text[c.text.size()], 0);
    SysFreeString(text);
  }
}

TEST(BstrTest, AllocatesFromTerminatedTextAndAcceptsNull) {
  BSTR text = SysAllocString(u"FriendlyName");
  ASSERT_NE(text, nullptr);
  // "FriendlyName" has 12 units; the terminator is not counted.
  EXPECT_EQ(SysStringLen(text), 12u);
  EXPECT_EQ(std::u16string(text), u"FriendlyName");
  SysFreeString(text);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);

  // Without text the units are zeroed, ready to be filled.
  BSTR blank = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 3u);
  EXPECT_EQ(std::u16string(blank, 3), std::u16string(3, u'\0'));
  SysFreeString(blank);
}

TEST(VariantTest, ClearFreesWhatItHoldsAndLeavesEmpty) {
  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&value), S_OK);

  // Setting vt and bstrVal by hand hands the string to the VARIANT, which owns it from then on.
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"Test Tone");  // freed by the clear (the leak check proves it)
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);

  CountedObject object;
  value.vt = VT_UNKNOWN;
  value.punkVal = &object;
  // This reference is the one the VARIANT owns: count goes 1 to 2 here, and the clear takes it
  // back to 1.
  object.AddRef();
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(object.count, 1u);
  EXPECT_EQ(value.vt, VT_EMPTY);

  // 0x4242 is none of the listed types, so the clear refuses it and must leave vt as it was.
  value.vt = 0x4242;
  EXPECT_EQ(VariantClear(&value), DISP_E_BADVARTYPE);
  EXPECT_EQ(value.vt, 0x4242);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(VariantTest, CopyOwnsItsOwnValue) {
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocString(u"Camera");
  VARIANT copy;
  VariantInit(&copy);
  // The copy starts out holding VT_I4, to show that VariantCopy clears dest before copying into
  // it.
  copy.vt = VT_I4;
  copy.lVal = 7;
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  ASSERT_EQ(copy.vt, VT_BSTR);
  EXPECT_NE(copy.bstrVal, source.bstrVal);
  EXPECT_EQ(std::u16string(copy.bstrVal), u"Camera");
  VariantClear(&source);
  EXPECT_EQ(std::u16string(copy.bstrVal), u"Camera");  // still there after the source went

  CountedObject object;
  source.vt = VT_UNKNOWN;
  source.punkVal = &object;
  // Count is 2 here. The copy adds its own reference, making 3, and clearing both VARIANTs takes
  // it back to 1.
  object.AddRef();
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);  // frees the string it held
  EXPECT_EQ(copy.punkVal, &object);
  EXPECT_EQ(object.count, 3u);
  VariantClear(&copy);
  VariantClear(&source);
  EXPECT_EQ(object.count, 1u);

  source.vt = 0x4242;
  EXPECT_EQ(VariantCopy(&copy, &source), DISP_E_BADVARTYPE);
  // A null dest is refused with E_INVALIDARG.
  EXPECT_EQ(VariantCopy(nullptr, &copy), E_INVALIDARG);
}

}  // namespace
}  // namespace velmora
