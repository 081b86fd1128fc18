// The server's main window over a real file graph and broadcast channel: its size around the
// video and seek bar, the seek bar's range, following and seeking, the keys and their check
// marks (over the video and in full screen too), the warning when broadcasting cannot start,
// and its end.
#include <arpa/inet.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "gtest/gtest.h"
#include "platform/media/media_filter.h"
#include "platform/net/testing/loopback.h"
#include "platform/ui/message_box.h"
#include "platform/ui/testing/qt_test_application.h"
#include "platform/ui/video_widget.h"
#include "platform/ui/window_registry.h"
#include "server/app/main_window.h"
#include "server/app/resource_ids.h"
#include "server/app/testing/app_test.h"
#include "server/capture/server_graph.h"
#include "server/capture/server_settings.h"

namespace velmora::server {
namespace {

// One second in the graph's 100-nanosecond time: a 5-second clip's duration of about 50,000,000
// divides to a seek-bar maximum of 5.
constexpr LONGLONG kSecond = 10'000'000;

class MainWindowTest : public testing::AppTest {
 protected:
  void TearDown() override {
    // The window goes first, so it closes and releases its graph handles before the base fixture
    // tears down.
    window_.reset();
    AppTest::TearDown();
  }

  // The window as the program makes it, for the graph built so far.
  void Open(const std::string& title) {
    window_ = std::make_unique<MainWindow>(title);
    // The accelerators and popup menu are built even when Create fails, so the test without a
    // graph can still read the actions' check marks.
    created_ = window_->Create();
    window_->LoadAccelerators();
    window_->BuildPopupMenu();
    if (created_) {
      QApplication::setActiveWindow(window_.get());
      // Key clicks only reach the commands once the window is active, so the tests wait for it
      // here.
      ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
  }

  void OpenFile(int seconds) {
    const std::string path = MakeClip(seconds);
    ASSERT_TRUE(BuildFileGraph(path.c_str()));
    TheServerSettings().sourcePath = path;
    Open(path);
    ASSERT_TRUE(created_);
  }

  static OAFilterState GraphState() {
    // -1 matches no filter state, so a failed GetState cannot pass a state check; GetState waits
    // up to 5000 ms for a transition to finish.
    OAFilterState state = -1;
    TheServerGraph().control->GetState(5000, &state);
    return state;
  }
  static LONG Volume() {
    // 1 is neither the muted nor the restored volume, so a failed call fails both mute checks.
    LONG volume = 1;
    TheServerGraph().basicAudio->get_Volume(&volume);
    return volume;
  }
  // The video's widget, wherever it shows (VideoWidget has no meta-object of its own).
  ui::VideoWidget* Video() {
    // Every widget is searched because in full screen the video moves to a top-level window of its
    // own.
    for (QWidget* widget : QApplication::allWidgets()) {
      if (auto* video = dynamic_cast<ui::VideoWidget*>(widget)) return video;
    }
    return nullptr;
  }

  std::unique_ptr<MainWindow> window_;
  bool created_ = false;
};

TEST_F(MainWindowTest, AFileWindowHoldsTheVideoAboveTheSeekBarAndBroadcasts) {
  OpenFile(5);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->windowTitle().toStdString(), TheServerSettings().sourcePath);
  EXPECT_EQ(ui::FindWindowA(kWindowClass, TheServerSettings().sourcePath.c_str()),
            window_->handle());
  // The 320 x 240 video plus a 25-pixel seek bar underneath it.
  EXPECT_EQ(window_->size(), QSize(320, 240 + 25));
  QSlider* seekBar = window_->seekBar();
  ASSERT_NE(seekBar, nullptr);
  EXPECT_EQ(seekBar->geometry(), QRect(0, 240, 320, 25));
  LONGLONG duration = 0;
  ASSERT_EQ(TheServerGraph().seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(seekBar->minimum(), 0);
  // Integer division truncates, so the last partial second has no step of its own.
  EXPECT_EQ(seekBar->maximum(), duration / kSecond);
  EXPECT_EQ(seekBar->value(), 0);
  ASSERT_NE(Video(), nullptr);
  EXPECT_EQ(Video()->geometry(), QRect(0, 0, 320, 240));
  EXPECT_EQ(GraphState(), State_Running);
  EXPECT_NE(TheGrabberPair()->channel, nullptr);  // stored only when its thread runs
  // The broadcast warning is posted to run after the window is up, so events must run before it
  // can be ruled out.
  QApplication::processEvents();
  EXPECT_TRUE(boxes.empty());

  // Resizing keeps the seek bar's height at the bottom and gives the video the rest.
  window_->resize(400, 300);
  QApplication::processEvents();
  // At 400 x 300 the seek bar starts at 300 - 25 = 275, and the video keeps the 275 rows above it.
  EXPECT_EQ(seekBar->geometry(), QRect(0, 275, 400, 25));
  EXPECT_EQ(Video()->geometry(), QRect(0, 0, 400, 275));
}

TEST_F(MainWindowTest, ThePopupMenuHoldsTheThreeCommandsUnchecked) {
  OpenFile(2);
  const QList<QAction*> items = window_->popupMenu()->actions();
  ASSERT_EQ(items.size(), 3);
  // Expected in menu order; each text holds its shortcut after a tab.
  const struct {
    const char* text;
    int id;
  } expected[] = {{"&Mute\tF11", ID_MUTE},
                  {"&Pause\tCtrl+P", ID_PAUSE},
                  {"&Full Screen\tAlt+Enter", ID_FULL_SCREEN}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i]->text(), expected[i].text);
    EXPECT_EQ(items[i]->data().toInt(), expected[i].id);
    EXPECT_TRUE(items[i]->isCheckable());
    EXPECT_FALSE(items[i]->isChecked());
  }
  // The Filters command is not in the popup; it is reached by Ctrl+F only.
  EXPECT_EQ(window_->action(ID_FILTERS)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));

  // Releasing the right button opens it, over the window and over the video alike.
  for (QWidget* target : {static_cast<QWidget*>(window_.get()), static_cast<QWidget*>(Video())}) {
    ASSERT_NE(target, nullptr);
    // A press alone must not open the menu; only the release does.
    QTest::mousePress(target, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_FALSE(window_->popupMenu()->isVisible());
    QTest::mouseRelease(target, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_TRUE(window_->popupMenu()->isVisible());
    // Hidden so that the next target starts with the menu closed.
    window_->popupMenu()->hide();
  }
}

TEST_F(MainWindowTest, KeysPauseAndMuteOverTheWindowAndTheVideo) {
  OpenFile(5);
  QAction* pause = window_->action(ID_PAUSE);
  QAction* mute = window_->action(ID_MUTE);
  // Over the window itself, then over the video, which hands its keys to the window.
  for (QWidget* target : {static_cast<QWidget*>(window_.get()), static_cast<QWidget*>(Video())}) {
    SCOPED_TRACE(target->metaObject()->className());
    // Each key is clicked twice, so the second target starts from a running, unmuted graph.
    QTest::keyClick(target, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(pause->isChecked());
    EXPECT_EQ(GraphState(), State_Paused);
    QTest::keyClick(target, Qt::Key_P, Qt::ControlModifier);
    EXPECT_FALSE(pause->isChecked());
    EXPECT_EQ(GraphState(), State_Running);

    QTest::keyClick(target, Qt::Key_F11);
    EXPECT_TRUE(mute->isChecked());
    EXPECT_EQ(Volume(), -10000);
    QTest::keyClick(target, Qt::Key_F11);
    EXPECT_FALSE(mute->isChecked());
    EXPECT_EQ(Volume(), 0);
  }
}

TEST_F(MainWindowTest, CtrlFOpensTheFiltersDialogOverTheWindow) {
  OpenFile(2);
  std::vector<std::string> listed;
  QWidget* owner = nullptr;
  // The key click does not return until the modal dialog ends, so the dialog is inspected and
  // closed from a timer that fires inside its loop.
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), "IDD_FILTERS");
    // Taken before close, while the dialog and its parent link still exist.
    owner = dialog->parentWidget();
    auto* list = dialog->findChild<QListWidget*>("IDC_FILTER_LIST");
    for (int i = 0; list != nullptr && i < list->count(); ++i) {
      listed.push_back(list->item(i)->text().toStdString());
    }
    dialog->close();
  });
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(owner, window_.get());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Video Grabber"), listed.end());
  // Back in the running window.
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(GraphState(), State_Running);
}

TEST_F(MainWindowTest, FullScreenKeepsTheKeys) {
  OpenFile(3);
  QAction* fullScreen = window_->action(ID_FULL_SCREEN);
  // Alt+Enter moves the video into a separate full-screen top-level window.
  QTest::keyClick(window_.get(), Qt::Key_Return, Qt::AltModifier);
  EXPECT_TRUE(fullScreen->isChecked());
  ASSERT_NE(Video(), nullptr);
  QWidget* screen = Video()->window();
  EXPECT_NE(screen, window_.get());
  EXPECT_TRUE(screen->isFullScreen());

  // The keys reach the window's commands from the full-screen video.
  QApplication::setActiveWindow(screen);
  QTest::keyClick(Video(), Qt::Key_F11);
  EXPECT_TRUE(window_->action(ID_MUTE)->isChecked());
  EXPECT_EQ(Volume(), -10000);
  QTest::keyClick(Video(), Qt::Key_Return, Qt::AltModifier);
  EXPECT_FALSE(fullScreen->isChecked());
  // Leaving full screen puts the video back inside the main window.
  EXPECT_EQ(Video()->window(), window_.get());
}

TEST_F(MainWindowTest, TheSeekBarFollowsThePositionUnlessDraggedAndSeeksOnRelease) {
  OpenFile(5);
  QSlider* seekBar = window_->seekBar();
  ASSERT_GE(seekBar->maximum(), 4);
  // The thumb is taken and moved: ticks leave it where the user holds it.
  seekBar->setSliderDown(true);
  seekBar->setSliderPosition(3);
  EXPECT_TRUE(window_->dragging());
  window_->FollowPosition();
  EXPECT_EQ(seekBar->value(), 3);

  // Releasing the thumb seeks to its 3 seconds; at least 29,000,000, that is 3 s less a tenth, is
  // accepted for rounding.
  seekBar->setSliderDown(false);
  EXPECT_FALSE(window_->dragging());
  LONGLONG position = 0;
  ASSERT_EQ(TheServerGraph().seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_GE(position, 3 * kSecond - kSecond / 10);
  EXPECT_LT(position, 5 * kSecond);
  window_->FollowPosition();
  // Playback moves on after the seek, so a range of seconds is accepted.
  EXPECT_GE(seekBar->value(), 2);
  EXPECT_LE(seekBar->value(), 5);
}

TEST_F(MainWindowTest, ABroadcastThatCannotStartIsReportedAndTheVideoGoesOn) {
  // A socket bound here keeps its port busy, so the channel cannot bind it.
  auto occupied = net::testing::BoundLoopbackSocket();
  ASSERT_NE(occupied, nullptr);
  const std::string busyPort = std::to_string(ntohs(occupied->LocalAddress()->port));
  const struct {
    const char* address;
    std::string port;
  } cases[] = {{"127.0.0.1", "99999"}, {"127.0.0.1", busyPort}, {"192.0.2.1", FreePort()}};
  const std::string path = MakeClip(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + ":" + c.port);
    // Cleared per case, so each case must produce exactly one warning.
    boxes.clear();
    TheServerSettings().bindAddress = c.address;
    TheServerSettings().port = c.port;
    // Each case needs its own graph, since the last one's controls are released at the end of the
    // loop.
    ASSERT_TRUE(BuildFileGraph(path.c_str()));
    window_ = std::make_unique<MainWindow>(path);
    ASSERT_TRUE(window_->Create());
    EXPECT_EQ(TheGrabberPair()->channel, nullptr);
    EXPECT_TRUE(boxes.empty());  // not before the window is up and events run
    QApplication::processEvents();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Broadcasting could not start on " + std::string(c.address) + ":" + c.port + ".");
    EXPECT_EQ(boxes[0].caption, "Server");
    EXPECT_EQ(boxes[0].type, ui::MB_OK | ui::MB_ICONWARNING);
    // The warning is owned by the window, not shown without a parent.
    EXPECT_EQ(boxes[0].owner, window_->handle());
    EXPECT_TRUE(window_->isVisible());
    // A failed broadcast leaves the video playing.
    EXPECT_EQ(GraphState(), State_Running);
    window_->close();
    window_.reset();
    // Releases the controls left from this case before the next BuildFileGraph.
    ReleaseGraphControls();
  }
}

TEST_F(MainWindowTest, ACaptureWindowWithoutStreamsIsEmptyAndSilent) {
  TheServerSettings().sourceMode = SourceMode::kCapture;
  TheServerSettings().sourcePath = "<capture>";
  Open("<capture>");
  ASSERT_TRUE(created_);
  EXPECT_EQ(window_->windowTitle(), "<capture>");
  // Capture mode has no seek bar, and without streams the window keeps a 200 x 150 size.
  EXPECT_EQ(window_->seekBar(), nullptr);
  EXPECT_EQ(window_->size(), QSize(200, 150));
  QApplication::processEvents();
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowTest, WithoutAGraphTheWindowEndsItself) {
  ReleaseGraphControls();
  // With the graph gone, Create has nothing to show and fails.
  TheServerGraph().graph->Release();
  TheServerGraph().graph = nullptr;
  Open("file.mp4");
  EXPECT_FALSE(created_);
  EXPECT_FALSE(window_->isVisible());
  // Commands whose interface is missing leave their check marks alone.
  window_->Command(ID_PAUSE);
  window_->Command(ID_MUTE);
  window_->Command(ID_FULL_SCREEN);
  EXPECT_FALSE(window_->action(ID_PAUSE)->isChecked());
  EXPECT_FALSE(window_->action(ID_MUTE)->isChecked());
  EXPECT_FALSE(window_->action(ID_FULL_SCREEN)->isChecked());
}

TEST_F(MainWindowTest, ClosingReleasesTheControlsAndTheGraph) {
  OpenFile(2);
  window_->close();
  EXPECT_FALSE(window_->isVisible());
  // Closing the window releases these handles and sets them to null.
  EXPECT_EQ(TheServerGraph().control, nullptr);
  EXPECT_EQ(TheServerGraph().videoWindow, nullptr);
  EXPECT_EQ(TheServerGraph().graph, nullptr);
  // The builder still holds the graph until the program's teardown.
  EXPECT_NE(TheServerGraph().builder, nullptr);
}

}  // namespace
}  // namespace velmora::server
