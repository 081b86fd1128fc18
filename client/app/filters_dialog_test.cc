// The client's Filters dialog over a real graph manager with fake filters: the list in the
// graph's order, property pages opened on Enter and on a double-click (and nothing for a filter
// without pages), and the filter references given back when it ends.
#include "client/app/filters_dialog.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>
#include <string>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/media/filter_graph_manager.h"
#include "platform/media/media_classes.h"
#include "platform/media/property_frame.h"
#include "platform/media/testing/fake_filters.h"
#include "platform/ui/testing/qt_test_application.h"

namespace velmora::client {
namespace {

// A filter with the generic property page and no pins.
class PagedFilter final : public FilterBase, public ISpecifyPropertyPages {
 public:
  // The private constructor takes the first reference, and Attach adopts it without adding
  // another, so the returned pointer holds exactly one.
  static ComPtr<PagedFilter> Create() {
    ComPtr<PagedFilter> filter;
    filter.Attach(new PagedFilter);
    return filter;
  }
  HRESULT QueryInterface(const IID& iid, void** object) override {
    // Hands out ISpecifyPropertyPages with its own AddRef, as COM expects for a returned pointer;
    // every other IID goes to FilterBase.
    if (object != nullptr && iid == IID_ISpecifyPropertyPages) {
      AddRef();
      *object = static_cast<ISpecifyPropertyPages*>(this);
      return S_OK;
    }
    return FilterBase::QueryInterface(iid, object);
  }
  // Forwarded to FilterBase, so both bases share one reference count.
  ULONG AddRef() override { return FilterBase::AddRef(); }
  ULONG Release() override { return FilterBase::Release(); }
  HRESULT GetPages(CAUUID* pages) override {
    pages->cElems = 1;
    // One page; the array comes from the COM task allocator, as the CAUUID convention has the
    // caller free it with CoTaskMemFree.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    pages->pElems[0] = CLSID_ElementPropertiesPage;
    return S_OK;
  }

 protected:
  int PinCount() override { return 0; }
  IPin* PinAt(int) override { return nullptr; }

 private:
  PagedFilter() : FilterBase(GUID_NULL) { AddRef(); }
};

// What one property frame call asked to show: the owner, the caption, the number of objects and
// the page class ids.
struct FrameCall {
  OAHWND owner;
  std::u16string caption;
  ULONG objects;
  std::vector<CLSID> pages;
};

class FiltersDialogTest : public ::testing::Test {
 protected:
  FiltersDialogTest() {
    // Replaces the real property frame, so calls are recorded instead of opening windows, and each
    // one reports S_OK.
    SetPropertyFrameHandler([this](OAHWND owner, int, int, LPCWSTR caption, ULONG objectCount,
                                   IUnknown**, ULONG pageCount, const CLSID* pages) {
      frames_.push_back(
          {owner, caption, objectCount, std::vector<CLSID>(pages, pages + pageCount)});
      return S_OK;
    });
    graph_ = FilterGraphManager::Create();
    // Added in an order that no sorting by name keeps.
    paged_ = PagedFilter::Create();
    // "VLMClient" goes in before "Audio Renderer"; sorted by name they would come out the other
    // way round.
    graph_->AddFilter(paged_.Get(), u"VLMClient");
    renderer_ = FakeRenderer::Create(CLSID_AudioRender, {});
    graph_->AddFilter(renderer_.Get(), u"Audio Renderer");
  }
  // Removed before frames_ goes, so a later call cannot reach this fixture.
  ~FiltersDialogTest() override { SetPropertyFrameHandler(nullptr); }

  static std::vector<std::string> Listed(FiltersDialog& dialog) {
    std::vector<std::string> listed;
    auto* list = dialog.findChild<QListWidget*>("IDC_FILTER_LIST");
    // If the list is missing, the result is simply empty.
    for (int row = 0; list != nullptr && row < list->count(); ++row) {
      listed.push_back(list->item(row)->text().toStdString());
    }
    return listed;
  }
  static QListWidget* List(FiltersDialog& dialog) {
    return dialog.findChild<QListWidget*>("IDC_FILTER_LIST");
  }

  // The references on `filter` besides those the test and the graph hold.
  static ULONG ExtraReferences(IBaseFilter* filter) {
    filter->AddRef();
    // AddRef followed by Release returns the current count; taking off the test's ComPtr and the
    // graph's reference leaves the others. Example: a count of 3 with the dialog holding one gives
    // 1.
    return filter->Release() - 2;
  }

  ComPtr<FilterGraphManager> graph_;
  ComPtr<PagedFilter> paged_;
  ComPtr<FakeRenderer> renderer_;
  std::vector<FrameCall> frames_;
};

TEST_F(FiltersDialogTest, ListsTheFiltersInTheGraphsOrder) {
  FiltersDialog dialog(graph_.Get(), nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Filters");
  EXPECT_EQ(Listed(dialog), (std::vector<std::string>{"VLMClient", "Audio Renderer"}));
  EXPECT_EQ(List(dialog)->property("controlId").toInt(), 1002);
  // The dialog holds exactly one reference per listed filter.
  EXPECT_EQ(ExtraReferences(paged_.Get()), 1u);
  EXPECT_EQ(ExtraReferences(renderer_.Get()), 1u);
}

TEST_F(FiltersDialogTest, WithoutAGraphTheListIsEmpty) {
  FiltersDialog dialog(nullptr, nullptr);
  EXPECT_TRUE(Listed(dialog).empty());
  // With an empty list, Enter finds no selection and opens nothing.
  QTest::keyClick(&dialog, Qt::Key_Return);
  EXPECT_TRUE(frames_.empty());
}

TEST_F(FiltersDialogTest, EnterOpensTheSelectedFiltersPagesAndStaysOpen) {
  FiltersDialog dialog(graph_.Get(), nullptr);
  dialog.show();
  QTest::keyClick(&dialog, Qt::Key_Return);  // nothing selected
  EXPECT_TRUE(frames_.empty());

  List(dialog)->setCurrentRow(0);
  // Sent to the list, the control a user would have focused, to check that Enter still reaches
  // accept from there.
  QTest::keyClick(List(dialog), Qt::Key_Return);
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(frames_[0].caption, u"VLMClient");
  EXPECT_EQ(frames_[0].objects, 1u);
  EXPECT_EQ(frames_[0].pages, std::vector<CLSID>{CLSID_ElementPropertiesPage});
  // Nonzero because accept registers the dialog as a window before opening the frame.
  EXPECT_NE(frames_[0].owner, 0u);
  EXPECT_TRUE(dialog.isVisible());

  // The renderer does not answer ISpecifyPropertyPages, so no frame call is made for it.
  List(dialog)->setCurrentRow(1);  // a filter without pages
  QTest::keyClick(List(dialog), Qt::Key_Return);
  EXPECT_EQ(frames_.size(), 1u);
}

TEST_F(FiltersDialogTest, DoubleClickOpensThePages) {
  FiltersDialog dialog(graph_.Get(), nullptr);
  dialog.show();
  QListWidget* list = List(dialog);
  const QRect rect = list->visualItemRect(list->item(0));
  // Selects the row first, so the double-click's accept sees a selection.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_EQ(frames_.size(), 1u);
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(FiltersDialogTest, EscapeEndsWithCancelAndGivesTheFiltersBack) {
  FiltersDialog dialog(graph_.Get(), nullptr);
  dialog.show();
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), FiltersDialog::kIdCancel);
  // Zero while the dialog still exists, which shows the references were released in reject and not
  // only in the destructor.
  EXPECT_EQ(ExtraReferences(paged_.Get()), 0u);
  EXPECT_EQ(ExtraReferences(renderer_.Get()), 0u);
}

}  // namespace
}  // namespace velmora::client
