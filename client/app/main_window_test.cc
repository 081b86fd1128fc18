// The client's main window, offscreen, around a player whose graph holds fake renderers: its
// registration and the title change on the buffering notice, the popup menu's check marks and
// the accelerators driving the volume and full screen through the current player, resizing,
// the filters dialog, and closing.
#include "client/app/main_window.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <string>
#include <thread>
#include <vector>

#include "client/app/client_resources.h"
#include "platform/media/filter_graph_manager.h"
#include "platform/media/media_classes.h"
#include "platform/media/testing/fake_filters.h"
#include "platform/net/testing/loopback.h"
#include "platform/ui/testing/qt_test_application.h"
#include "platform/ui/window_registry.h"

namespace velmora::client {
namespace {

// Only stops a broken test from hanging.
constexpr int kPatienceMs = 30000;

// A player whose graph holds a video and an audio fake renderer (or only those asked for), as
// the current player; the window under test; and what the window's quit did.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { TheCurrentPlayback().reset(); }
  void TearDown() override {
    window_.reset();
    TheCurrentPlayback().reset();
  }

  // Makes the current player; its faces are the graph manager's, as OpenPlayback takes them.
  void MakePlayer(bool video = true, bool audio = true) {
    graph_ = FilterGraphManager::Create();
    if (video) {
      video_ = FakeRenderer::Create(CLSID_VideoRenderer,
                                    {MEDIATYPE_Video, {}, FakeRendererOptions::kVideoWindow});
      graph_->AddFilter(video_.Get(), u"Video Renderer");
    }
    if (audio) {
      audio_ = FakeRenderer::Create(CLSID_AudioRender,
                                    {MEDIATYPE_Audio, {}, FakeRendererOptions::kBasicAudio});
      graph_->AddFilter(audio_.Get(), u"Audio Renderer");
    }
    auto player = std::make_unique<PlaybackGraph>();
    player->graphBuilder = ComPtr<IGraphBuilder>(graph_.Get());
    graph_->QueryInterface(IID_IMediaControl, player->mediaControl.PutVoid());
    graph_->QueryInterface(IID_IVideoWindow, player->videoWindow.PutVoid());
    graph_->QueryInterface(IID_IBasicAudio, player->basicAudio.PutVoid());
    TheCurrentPlayback() = std::move(player);
  }

  // The window as start-up leaves it once its player runs: shown, with accelerators and menu.
  MainWindow& OpenWindow(ServerFields server = {"myhost", "8425", "Studio"}) {
    window_ = std::make_unique<MainWindow>(server, FormatServerEntry(server), [this] { ++quits_; });
    window_->CreateAccelerators();
    window_->CreatePopupMenu();
    window_->show();
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    return *window_;
  }

  static std::vector<std::string> Calls(const ComPtr<FakeRenderer>& renderer,
                                        const std::string& kind) {
    std::vector<std::string> kept;
    for (const std::string& call : renderer->calls()) {
      if (call.rfind(kind + " ", 0) == 0) kept.push_back(call);
    }
    return kept;
  }

  ComPtr<FilterGraphManager> graph_;
  ComPtr<FakeRenderer> video_;
  ComPtr<FakeRenderer> audio_;
  std::unique_ptr<MainWindow> window_;
  int quits_ = 0;
};

TEST_F(MainWindowTest, BufferingNoticeFromAnotherThreadSetsTheServerLabelOnce) {
  struct Case {
    ServerFields server;
    const char* title;
  };
  const Case cases[] = {
      {{"myhost", "8425", ""}, "myhost:8425"},
      {{"myhost", "8425", "Studio"}, "myhost:8425(Studio)"},
  };
  for (const Case& c : cases) {
    MakePlayer();
    MainWindow& window = OpenWindow(c.server);
    EXPECT_EQ(window.windowTitle(), "Buffering");
    EXPECT_NE(window.handle(), 0u);
    // The receive thread's side of the notice, as the engine sends it.
    std::thread engine([] {
      const ui::WindowHandle found = ui::FindWindowA("VLMCLIENT", "Buffering");
      ASSERT_NE(found, 0u);
      EXPECT_TRUE(ui::PostMessageA(found, ui::WM_USER, 0, 0));
    });
    engine.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.windowTitle() == c.title; }, kPatienceMs))
        << window.windowTitle().toStdString();
    // Titled by its label, the window is no longer what a later notice looks for.
    EXPECT_EQ(ui::FindWindowA("VLMCLIENT", "Buffering"), 0u);
    EXPECT_EQ(ui::FindWindowA("VLMCLIENT", c.title), window.handle());
    window_.reset();
  }
}

TEST_F(MainWindowTest, PopupMenuHasTwoUncheckedItems) {
  MakePlayer();
  MainWindow& window = OpenWindow();
  const QList<QAction*> items = window.popupMenu()->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), "&Mute\tF11");
  EXPECT_EQ(items[1]->text(), "&Full Screen\tAlt+Enter");
  for (QAction* item : items) {
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    EXPECT_TRUE(item->shortcuts().isEmpty()) << "accelerators highlight no menu item";
  }
}

TEST_F(MainWindowTest, F11MutesAndUnmutesAndTheMarkFollows) {
  MakePlayer();
  MainWindow& window = OpenWindow();
  QTest::keyClick(&window, Qt::Key_F11);
  EXPECT_TRUE(window.muteItem()->isChecked());
  EXPECT_EQ(Calls(audio_, "put_Volume"), std::vector<std::string>{"put_Volume -10000"});
  QTest::keyClick(&window, Qt::Key_F11);
  EXPECT_FALSE(window.muteItem()->isChecked());
  EXPECT_EQ(Calls(audio_, "put_Volume"),
            (std::vector<std::string>{"put_Volume -10000", "put_Volume 0"}));
  EXPECT_FALSE(window.fullScreenItem()->isChecked());
}

TEST_F(MainWindowTest, AltEnterSwitchesFullScreenOnAndOff) {
  MakePlayer();
  MainWindow& window = OpenWindow();
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(&window, key, Qt::AltModifier);
    EXPECT_TRUE(window.fullScreenItem()->isChecked());
    QTest::keyClick(&window, key, Qt::AltModifier);
    EXPECT_FALSE(window.fullScreenItem()->isChecked());
  }
  EXPECT_EQ(Calls(video_, "put_FullScreenMode"),
            (std::vector<std::string>{"put_FullScreenMode -1", "put_FullScreenMode 0",
                                      "put_FullScreenMode -1", "put_FullScreenMode 0"}));
  EXPECT_TRUE(Calls(audio_, "put_Volume").empty());
  EXPECT_FALSE(window.muteItem()->isChecked());
}

TEST_F(MainWindowTest, ChoosingMenuItemsTogglesLikeTheKeys) {
  MakePlayer();
  MainWindow& window = OpenWindow();
  window.muteItem()->trigger();
  EXPECT_TRUE(window.muteItem()->isChecked());
  window.fullScreenItem()->trigger();
  EXPECT_TRUE(window.fullScreenItem()->isChecked());
  window.muteItem()->trigger();
  EXPECT_FALSE(window.muteItem()->isChecked());
  EXPECT_EQ(Calls(audio_, "put_Volume"),
            (std::vector<std::string>{"put_Volume -10000", "put_Volume 0"}));
  EXPECT_EQ(Calls(video_, "put_FullScreenMode"), std::vector<std::string>{"put_FullScreenMode -1"});
}

TEST_F(MainWindowTest, TogglesDoNothingWithoutAPlayer) {
  MainWindow& window = OpenWindow();
  QTest::keyClick(&window, Qt::Key_F11);
  QTest::keyClick(&window, Qt::Key_Return, Qt::AltModifier);
  window.muteItem()->trigger();
  EXPECT_FALSE(window.muteItem()->isChecked());
  EXPECT_FALSE(window.fullScreenItem()->isChecked());
}

TEST_F(MainWindowTest, AnAudioOnlyPlayerStillChecksFullScreen) {
  // The graph offers its video window face with no renderer behind it: the mark moves, and the
  // call that cannot be carried out is ignored.
  MakePlayer(/*video=*/false, /*audio=*/true);
  MainWindow& window = OpenWindow();
  QTest::keyClick(&window, Qt::Key_Return, Qt::AltModifier);
  EXPECT_TRUE(window.fullScreenItem()->isChecked());
}

TEST_F(MainWindowTest, ResizingMovesTheVideoToFillTheWindow) {
  MakePlayer();
  MainWindow& window = OpenWindow();
  window.resize(333, 222);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == QSize(333, 222); }, kPatienceMs));
  const std::vector<std::string> moves = Calls(video_, "SetWindowPosition");
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back(), "SetWindowPosition 0 0 333 222");
}

TEST_F(MainWindowTest, RightButtonOpensThePopupMenu) {
  MakePlayer();
  MainWindow& window = OpenWindow();
  bool shown = false;
  QTimer::singleShot(0, [&] {
    shown = QApplication::activePopupWidget() == window.popupMenu();
    window.popupMenu()->close();
  });
  QTest::mouseClick(&window, Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_TRUE(shown);
}

TEST_F(MainWindowTest, CtrlFListsTheGraphsFiltersInItsOrder) {
  MakePlayer();
  MainWindow& window = OpenWindow();
  std::vector<std::string> listed;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Filters");
    auto* list = dialog->findChild<QListWidget*>("IDC_FILTER_LIST");
    ASSERT_NE(list, nullptr);
    for (int row = 0; row < list->count(); ++row) {
      listed.push_back(list->item(row)->text().toStdString());
    }
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(listed, (std::vector<std::string>{"Video Renderer", "Audio Renderer"}));
}

TEST_F(MainWindowTest, ClosingLetsThePlayerGoAndQuitsOnce) {
  MakePlayer();
  MainWindow& window = OpenWindow();
  window.close();
  EXPECT_EQ(quits_, 1);
  EXPECT_FALSE(TheCurrentPlayback());
  const std::vector<std::string> calls = video_->calls();
  // The video is hidden and detached as the player goes.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "put_Visible 0");
  EXPECT_EQ(calls.back(), "put_Owner 0");
  window.close();
  EXPECT_EQ(quits_, 1);
}

TEST_F(MainWindowTest, AServerThatDoesNotAnswerEndsWithoutAWindow) {
  // A socket that takes the request and never answers.
  std::unique_ptr<net::UdpSocket> silent = net::testing::BoundLoopbackSocket();
  ASSERT_NE(silent, nullptr);
  const std::optional<net::SocketAddress> local = silent->LocalAddress();
  ASSERT_TRUE(local);
  const ServerFields server = {"127.0.0.1", std::to_string(ntohs(local->port)), ""};
  MainWindow window(server, FormatServerEntry(server), [this] { ++quits_; });
  EXPECT_EQ(ui::FindWindowA("VLMCLIENT", "Buffering"), window.handle());
  EXPECT_FALSE(window.Create());
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(TheCurrentPlayback());
  EXPECT_EQ(quits_, 1);
}

}  // namespace
}  // namespace velmora::client
