// FilterBase's own rules, with a filter that has no pins and records its state steps.
#include "platform/media/filter_base.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

// No state is refused.
constexpr int kNone = -1;

// Class id that the test filter hands to FilterBase and that the name test expects back from
// GetClassID.
inline constexpr CLSID kTestClass = MakeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

// A filter with no pins whose state hook records each accepted (from, to) step and fails the step
// whose target equals refusedTarget, so the tests can see which steps FilterBase takes between
// states.
class SteppingFilter final : public FilterBase {
 public:
  static ComPtr<SteppingFilter> Create() {
    // The constructor is private, so filters are made only here and are held through ComPtr.
    return ComPtr<SteppingFilter>(new (std::nothrow) SteppingFilter());
  }

  std::vector<std::pair<FILTER_STATE, FILTER_STATE>> steps;
  int refusedTarget = kNone;  // a FILTER_STATE, or kNone

 protected:
  int PinCount() override { return 0; }
  IPin* PinAt(int) override { return nullptr; }
  HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override {
    // The refusal returns before recording, so a refused step never appears in steps.
    if (static_cast<int>(to) == refusedTarget) return E_FAIL;
    steps.emplace_back(from, to);
    return S_OK;
  }

 private:
  SteppingFilter() : FilterBase(kTestClass) {}
};

// A clock that only counts references. Release never deletes, since the clocks live on the test's
// stack and count shows how many references the filter still holds.
class CountingClock final : public IReferenceClock {
 public:
  HRESULT QueryInterface(const IID&, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count; }
  ULONG Release() override { return --count; }
  HRESULT GetTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  HRESULT Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

  ULONG count = 0;
};

// Each case brings a fresh filter to `from`, clears the steps that took, sets the refusal and
// moves to `to`. For "running refused", Stop to Run records Stopped to Paused and the Paused to
// Running step fails, so Run gives E_FAIL and the filter stays Paused. For "pausing refused" the
// first step fails and the filter stays Stopped.
TEST(FilterBaseTest, StateChangesStepThroughPausedAndStopAtARefusal) {
  using Steps = std::vector<std::pair<FILTER_STATE, FILTER_STATE>>;
  struct Case {
    const char* name;
    FILTER_STATE from;
    FILTER_STATE to;
    int refused;
    Steps steps;
    FILTER_STATE end;
  };
  constexpr int none = kNone;
  const Case cases[] = {
      {"run from stopped",
       State_Stopped,
       State_Running,
       none,
       {{State_Stopped, State_Paused}, {State_Paused, State_Running}},
       State_Running},
      {"stop from running",
       State_Running,
       State_Stopped,
       none,
       {{State_Running, State_Paused}, {State_Paused, State_Stopped}},
       State_Stopped},
      {"pause from running",
       State_Running,
       State_Paused,
       none,
       {{State_Running, State_Paused}},
       State_Paused},
      {"same state", State_Paused, State_Paused, none, {}, State_Paused},
      {"running refused",
       State_Stopped,
       State_Running,
       State_Running,
       {{State_Stopped, State_Paused}},
       State_Paused},
      {"pausing refused", State_Stopped, State_Running, State_Paused, {}, State_Stopped},
  };
  // Maps a target state onto the matching FilterBase call; E_UNEXPECTED is reached only for a
  // value outside the three states.
  auto go = [](SteppingFilter* filter, FILTER_STATE state) {
    switch (state) {
      case State_Stopped:
        return filter->Stop();
      case State_Paused:
        return filter->Pause();
      case State_Running:
        return filter->Run(0);
    }
    return E_UNEXPECTED;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<SteppingFilter> filter = SteppingFilter::Create();
    ASSERT_EQ(go(filter.Get(), c.from), S_OK);
    // Only the steps of the transition under test are compared.
    filter->steps.clear();
    filter->refusedTarget = c.refused;
    EXPECT_EQ(go(filter.Get(), c.to), c.refused == none ? S_OK : E_FAIL);
    EXPECT_EQ(filter->steps, c.steps);
    FILTER_STATE state = State_Running;
    EXPECT_EQ(filter->GetState(INFINITE, &state), S_OK);
    EXPECT_EQ(state, c.end);
    EXPECT_EQ(filter->state(), c.end);
  }
}

// Counts traced: 1 after SetSyncSource, 2 while GetSyncSource's copy is held, and 0 for the first
// clock once it is replaced. The second clock's single reference goes when the filter is destroyed
// at the end of the scope.
TEST(FilterBaseTest, HoldsTheClockAndNotTheGraph) {
  CountingClock clock;
  CountingClock other;
  {
    ComPtr<SteppingFilter> filter = SteppingFilter::Create();
    ASSERT_EQ(filter->SetSyncSource(&clock), S_OK);
    EXPECT_EQ(clock.count, 1u);
    IReferenceClock* given = nullptr;
    ASSERT_EQ(filter->GetSyncSource(&given), S_OK);
    EXPECT_EQ(given, &clock);
    EXPECT_EQ(clock.count, 2u);
    given->Release();
    ASSERT_EQ(filter->SetSyncSource(&other), S_OK);
    EXPECT_EQ(clock.count, 0u);
    EXPECT_EQ(other.count, 1u);
  }
  EXPECT_EQ(other.count, 0u);
}

TEST(FilterBaseTest, KeepsItsNameCutToTheInfoField) {
  ComPtr<SteppingFilter> filter = SteppingFilter::Create();
  FILTER_INFO info{};
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"");

  std::u16string longName(kMaxFilterName - 2, u'x');
  longName += u"\U0001F600";  // a surrogate pair across the field's end is left out whole
  ASSERT_EQ(filter->JoinFilterGraph(nullptr, longName.c_str()), S_OK);
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  // The name is kMaxFilterName units long while the field keeps kMaxFilterName - 1 plus a
  // terminator, so the cut would fall inside the pair; dropping both halves leaves kMaxFilterName
  // - 2 units.
  EXPECT_EQ(std::u16string(info.achName), std::u16string(kMaxFilterName - 2, u'x'));

  // A null name clears the stored name back to empty.
  ASSERT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"");
  CLSID classId{};
  EXPECT_EQ(filter->GetClassID(&classId), S_OK);
  EXPECT_EQ(classId, kTestClass);
  IPin* pin = nullptr;
  // With no pins at all, FindPin reports VFW_E_NOT_FOUND.
  EXPECT_EQ(filter->FindPin(u"Input", &pin), VFW_E_NOT_FOUND);
}

}  // namespace
}  // namespace velmora
