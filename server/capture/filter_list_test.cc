// The Filters dialog's data: the graph's filters sorted by name as the dialog's list sorts
// them, and a filter's property pages opened in the installed frame, titled with its name.
#include "server/capture/filter_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/task_memory.h"
#include "platform/media/filter_base.h"
#include "platform/media/filter_graph_manager.h"
#include "platform/media/media_classes.h"
#include "platform/media/property_frame.h"

namespace velmora::server {
namespace {

// A filter without pins, with or without property pages.
class PagedFilter final : public FilterBase, public ISpecifyPropertyPages {
 public:
  // The flag decides whether ISpecifyPropertyPages is exposed; a filter without it opens no
  // property frame.
  static ComPtr<PagedFilter> Create(bool pages) {
    return ComPtr<PagedFilter>(new PagedFilter(pages));
  }
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (iid == IID_ISpecifyPropertyPages && pages_) {
      *object = static_cast<ISpecifyPropertyPages*>(this);
      AddRef();
      return S_OK;
    }
    return FilterBase::QueryInterface(iid, object);
  }
  ULONG AddRef() override { return FilterBase::AddRef(); }
  ULONG Release() override { return FilterBase::Release(); }
  HRESULT GetPages(CAUUID* pages) override {
    pages->cElems = 1;
    // Allocated with CoTaskMemAlloc because the caller of GetPages owns the page array and frees
    // it with CoTaskMemFree.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    pages->pElems[0] = CLSID_ElementPropertiesPage;
    return S_OK;
  }

 protected:
  int PinCount() override { return 0; }
  IPin* PinAt(int) override { return nullptr; }

 private:
  explicit PagedFilter(bool pages) : FilterBase(GUID_NULL), pages_(pages) {}
  bool pages_;
};

// Names are added out of order and in mixed case. Compared lower-cased, "b filter" precedes "Video
// Grabber", which precedes "video renderer" at 'g' against 'r'.
TEST(FilterListTest, SortedByNameWithCaseNotDistinguished) {
  ASSERT_EQ(RegisterFilterGraph(), S_OK);
  ComPtr<IGraphBuilder> graph;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   graph.PutVoid());
  ASSERT_TRUE(graph);
  for (const char16_t* name :
       {u"video renderer", u"b filter", u"Video Grabber", u"Audio Grabber"}) {
    // Each fake is held only by a temporary ComPtr; the graph's own reference keeps it alive after
    // this statement.
    ASSERT_EQ(graph->AddFilter(PagedFilter::Create(false).Get(), name), S_OK);
  }
  std::vector<FilterItem> items = ListGraphFilters(graph.Get());
  std::vector<std::string> names;
  for (const FilterItem& item : items) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Audio Grabber", "b filter", "Video Grabber",
                                             "video renderer"}));
  // Releasing drops the one reference each item holds and empties the vector.
  ReleaseFilterItems(&items);
  EXPECT_TRUE(items.empty());
  // A null graph yields an empty list.
  EXPECT_TRUE(ListGraphFilters(nullptr).empty());
}

TEST(FilterListTest, PropertiesOpenInTheFrameTitledWithTheFiltersName) {
  ASSERT_EQ(RegisterFilterGraph(), S_OK);
  ComPtr<IGraphBuilder> graph;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   graph.PutVoid());
  ASSERT_TRUE(graph);
  ComPtr<PagedFilter> paged = PagedFilter::Create(true);
  ComPtr<PagedFilter> bare = PagedFilter::Create(false);
  graph->AddFilter(paged.Get(), u"Video Compressor");
  graph->AddFilter(bare.Get(), u"Video Grabber");

  struct Call {
    OAHWND owner;
    std::u16string caption;
    ULONG objects;
    IUnknown* object;
    std::vector<CLSID> pages;
  };
  std::vector<Call> calls;
  // The handler stands in for the property frame and records each call's owner, caption, objects
  // and pages.
  SetPropertyFrameHandler([&calls](OAHWND owner, int, int, LPCWSTR caption, ULONG objectCount,
                                   IUnknown** objects, ULONG pageCount, const CLSID* pages) {
    calls.push_back(
        {owner, caption, objectCount, objects[0], std::vector<CLSID>(pages, pages + pageCount)});
    return S_OK;
  });
  // The filter without pages must not reach the frame at all.
  ShowFilterProperties(bare.Get(), 5);
  EXPECT_TRUE(calls.empty());
  ShowFilterProperties(paged.Get(), 5);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].owner, 5u);
  EXPECT_EQ(calls[0].caption, u"Video Compressor");
  EXPECT_EQ(calls[0].objects, 1u);
  // Compared through the IBaseFilter base, since with multiple inheritance the IUnknown pointer
  // depends on the base it is taken from.
  EXPECT_EQ(calls[0].object, static_cast<IUnknown*>(static_cast<IBaseFilter*>(paged.Get())));
  EXPECT_EQ(calls[0].pages, std::vector<CLSID>{CLSID_ElementPropertiesPage});
  // Removed so no later call reaches a handler that refers to this test's vector after it is
  // destroyed.
  SetPropertyFrameHandler({});
}

}  // namespace
}  // namespace velmora::server
