// The Filters dialog over a real file graph with a compressor added: the filters listed by
// name without regard to case, the property pages opened by a double click or Enter while the
// dialog stays open, nothing for a filter without pages, and Escape ending it with 2.
#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "gtest/gtest.h"
#include "platform/ui/qt_property_frame.h"
#include "platform/ui/testing/qt_test_application.h"
#include "server/app/filters_dialog.h"
#include "server/app/testing/app_test.h"
#include "server/capture/server_graph.h"
#include "server/capture/source_lists.h"

namespace velmora::server {
namespace {

class FiltersDialogTest : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ui::InstallQtPropertyFrame();
  }
  void TearDown() override {
    ReleaseSourceLists(&sources_);
    AppTest::TearDown();
  }

  // Closes the next modal window that opens over the dialog, noting its title.
  void CloseNextModal() {
    QTimer::singleShot(0, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      opened_.push_back(modal->windowTitle().toStdString());
      modal->close();
    });
  }

  SourceLists sources_;
  std::vector<std::string> opened_;
};

TEST_F(FiltersDialogTest, ListsTheGraphsFiltersAndOpensTheirPagesWhileStayingOpen) {
  ASSERT_TRUE(BuildFileGraph(MakeClip(2).c_str()));
  EnumerateSources(&sources_);
  const bool withPages = !sources_.videoCompressors.empty();
  if (withPages) {
    ASSERT_EQ(
        TheServerGraph().graph->AddFilter(sources_.videoCompressors[0].filter, u"video Compressor"),
        S_OK);
  }

  FiltersDialog dialog(TheServerGraph().graph, nullptr);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Filters");
  auto* list = dialog.findChild<QListWidget*>("IDC_FILTER_LIST");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < list->count(); ++i) names.push_back(list->item(i)->text().toStdString());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](std::string a, std::string b) {
    for (auto* s : {&a, &b}) std::transform(s->begin(), s->end(), s->begin(), ::tolower);
    return a < b;
  }));
  for (const char* name : {"Video Grabber", "Audio Grabber"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }

  // A grabber has no pages: nothing opens.
  QListWidgetItem* grabber = list->findItems("Video Grabber", Qt::MatchExactly).value(0);
  ASSERT_NE(grabber, nullptr);
  list->setCurrentItem(grabber);
  CloseNextModal();
  emit list->itemDoubleClicked(grabber);
  QApplication::processEvents();
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(dialog.isVisible());

  if (withPages) {
    QListWidgetItem* compressor = list->findItems("video Compressor", Qt::MatchExactly).value(0);
    ASSERT_NE(compressor, nullptr);
    list->setCurrentItem(compressor);
    CloseNextModal();
    emit list->itemDoubleClicked(compressor);
    CloseNextModal();
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(opened_, (std::vector<std::string>{"video Compressor", "video Compressor"}));
    EXPECT_TRUE(dialog.isVisible());
  }

  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_EQ(dialog.result(), 2);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(list->count(), 0);
}

}  // namespace
}  // namespace velmora::server
