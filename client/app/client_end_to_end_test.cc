// The client against a real broadcast: velmora-cast sends a generated H.264 + AAC file on
// 127.0.0.1, and the client's own pieces run in this process on an X display from xvfb-run:
// the connect dialog accepts the server, the main window is titled "Buffering" until the
// engine's notice and then by the server, fits itself to the video, shows moving pictures,
// mutes, goes full screen and back, and when closed leaves the server and its table file.
//
// The test starts itself again under xvfb-run (and is skipped where there is none), so that the
// windows are real X windows; the run under xvfb-run does the work. With VELMORA_SCREENSHOT_DIR
// set (scripts/screenshots runs that part so), it also saves pictures of the connect dialog, the
// playing window and the Filters dialog there for the README.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client/app/client_resources.h"
#include "client/app/connect_dialog.h"
#include "client/app/main_window.h"
#include "client/app/testing/scoped_working_dir.h"
#include "client/playback/playback_graph.h"
#include "platform/media/gst/media_layer.h"
#include "platform/media/gst/testing/media_files.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "platform/ui/qt_video_surface.h"
#include "platform/ui/testing/qt_test_application.h"
#include "platform/ui/video_widget.h"
#include "tests/testing/child_process.h"

namespace velmora::client {
namespace {

using velmora::testing::ChildProcess;
using velmora::testing::ExitCode;

constexpr char kUnderXvfb[] = "VELMORA_CLIENT_UNDER_XVFB";
// The folder for the README's pictures of the windows (scripts/screenshots sets it); without it
// none are taken.
constexpr char kScreenshotDir[] = "VELMORA_SCREENSHOT_DIR";
// The broadcast's entry in the server list the README's picture of the connect dialog shows.
constexpr char kSampleLabel[] = "Velmora sample";
// Only stops a broken test from hanging.
constexpr int kPatienceMs = 30000;
// Long enough to buffer for five seconds and still be playing afterwards.
constexpr int kFileSeconds = 20;

std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Total clients over the routes of a --stats line of velmora-cast; -1 for other lines.
int ClientsIn(const std::string& line) {
  const std::string key = "clients=[";
  const size_t start = line.find(key);
  const size_t end = line.find(']', start);
  if (start == std::string::npos || end == std::string::npos) return -1;
  std::istringstream counts(line.substr(start + key.size(), end - start - key.size()));
  int total = 0;
  for (int count; counts >> count;) total += count;
  return total;
}

bool UniformlyBlack(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0x00FFFFFF) != 0) return false;
    }
  }
  return true;
}

// The video widget inside `window`, if any. (VideoWidget has no meta-object of its own, so
// findChild would take any widget for one.)
ui::VideoWidget* VideoIn(QWidget* window) {
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (auto* video = dynamic_cast<ui::VideoWidget*>(child)) return video;
  }
  return nullptr;
}

QImage Grab(QWidget* widget) {
  return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool PicturesWanted() { return std::getenv(kScreenshotDir) != nullptr; }

// Saves a picture of `widget` as `name` among the README's pictures, when they are asked for.
void SavePicture(QWidget* widget, const char* name) {
  if (!PicturesWanted()) return;
  const std::string path = std::string(std::getenv(kScreenshotDir)) + "/" + name;
  if (Grab(widget).save(QString::fromStdString(path))) {
    std::printf("picture for the README: %s\n", path.c_str());
  } else {
    std::printf("could not write %s\n", path.c_str());
  }
}

// Opens the Filters dialog over `window` as Ctrl+F does, saves a picture of it for the README
// and closes it again as soon as it is up.
void PictureTheFiltersDialog(MainWindow& window) {
  QTimer closer;
  closer.setInterval(20);
  QObject::connect(&closer, &QTimer::timeout, [&closer] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    closer.stop();
    SavePicture(dialog, "client-filters.png");
    dialog->reject();
  });
  closer.start();
  window.Command(IDM_FILTERS);  // returns when the dialog ends
}

// A velmora-cast broadcasting a generated file on 127.0.0.1, with its table files and the
// client's in a temporary folder of their own, and a current directory for "servers.txt".
class CastFixture {
 public:
  explicit CastFixture(velmora::testing::MediaKind kind) {
    EXPECT_EQ(StartMediaLayer(), S_OK);
    ui::InstallQtVideoSurfaces();
    const std::string file = velmora::testing::MakeMediaFile(kind, tmpdir_.path(), kFileSeconds);
    EXPECT_FALSE(file.empty());
    port_ = std::to_string(velmora::testing::FreeLoopbackPort());
    cast_ = std::make_unique<ChildProcess>(
        VELMORA_CAST, std::vector<std::string>{"--file", file, "--bind", "127.0.0.1", "--port",
                                               port_, "--stats", "--no-playback"});
    broadcasting_ = cast_->WaitForLine(
        [](const std::string& line) { return line.starts_with("broadcasting"); });
    EXPECT_TRUE(broadcasting_) << cast_->err();
    castTables_ = velmora::testing::TableFilesIn(tmpdir_.path()).size();
  }
  ~CastFixture() {
    cast_->Signal(SIGTERM);
    cast_->WaitExit();
  }

  bool broadcasting() const { return broadcasting_.has_value(); }
  const std::string& port() const { return port_; }
  ChildProcess& cast() { return *cast_; }
  // Table files there besides the cast's own.
  size_t ClientTables() const {
    return velmora::testing::TableFilesIn(tmpdir_.path()).size() - castTables_;
  }

  // The connect dialog, as the viewer fills it with this server and accepts it. For the README's
  // picture the server list holds the broadcast, labelled kSampleLabel, and another server, and
  // the viewer picks the broadcast's entry instead.
  ServerFields Connect() {
    if (PicturesWanted()) {
      std::ofstream("servers.txt") << "127.0.0.1:" << port_ << "(" << kSampleLabel << ")\n"
                                   << "192.168.1.20:8425(Studio)\n";
    }
    ConnectDialog dialog;
    dialog.show();
    if (PicturesWanted()) {
      dialog.findChild<QListWidget*>("IDC_SERVER_LIST")->setCurrentRow(0);
      SavePicture(&dialog, "client-connect.png");
    } else {
      dialog.findChild<QLineEdit*>("IDC_HOST")->setText("127.0.0.1");
      dialog.findChild<QLineEdit*>("IDC_PORT")->setText(QString::fromStdString(port_));
    }
    dialog.findChild<QPushButton*>("IDOK")->click();
    EXPECT_EQ(dialog.result(), ConnectDialog::kIdOk);
    return dialog.server();
  }

 private:
  os::testing::ScopedTmpdir tmpdir_;
  testing::ScopedWorkingDir workingDir_;
  std::string port_;
  std::unique_ptr<ChildProcess> cast_;
  std::optional<std::string> broadcasting_;
  size_t castTables_ = 0;
};

// The part that runs on the X display.
void PlayFromTheCast() {
  CastFixture fixture(velmora::testing::MediaKind::kH264AacMp4);
  ASSERT_TRUE(fixture.broadcasting());
  ChildProcess& cast = fixture.cast();
  const ServerFields server = fixture.Connect();
  const std::string label = FormatServerEntry(server);
  ASSERT_EQ(label, "127.0.0.1:" + fixture.port() +
                       (PicturesWanted() ? std::string("(") + kSampleLabel + ")" : ""));

  int quits = 0;
  MainWindow window(server, label, [&] { ++quits; });
  ASSERT_TRUE(window.Create());
  window.CreateAccelerators();
  window.CreatePopupMenu();
  EXPECT_EQ(window.windowTitle(), "Buffering");
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.size(), QSize(320, 240)) << "the client area is the video's size";
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(fixture.ClientTables(), 1u);

  EXPECT_TRUE(QTest::qWaitFor([&] { return window.windowTitle() == QString::fromStdString(label); },
                              kPatienceMs))
      << window.windowTitle().toStdString();

  ui::VideoWidget* video = VideoIn(&window);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->geometry(), QRect(0, 0, 320, 240));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !video->picture().isNull(); }, kPatienceMs));
  const QImage first = Grab(video);
  EXPECT_FALSE(UniformlyBlack(first));
  QImage second;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        second = Grab(video);
        return second != first;
      },
      kPatienceMs))
      << "the pictures do not move";
  EXPECT_FALSE(UniformlyBlack(second));
  if (PicturesWanted()) {
    SavePicture(&window, "client-window.png");
    PictureTheFiltersDialog(window);
  }

  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_F11);
  EXPECT_TRUE(window.muteItem()->isChecked());
  QTest::keyClick(&window, Qt::Key_Return, Qt::AltModifier);
  EXPECT_TRUE(window.fullScreenItem()->isChecked());
  EXPECT_TRUE(QTest::qWaitFor([&] { return video->window()->isFullScreen(); }, kPatienceMs));
  // On its own screen the video carries the window's accelerators.
  QWidget* screen = video->window();
  EXPECT_TRUE(QTest::qWaitForWindowActive(screen));
  QTest::keyClick(screen, Qt::Key_Return, Qt::AltModifier);
  EXPECT_FALSE(window.fullScreenItem()->isChecked());
  EXPECT_TRUE(QTest::qWaitFor([&] { return video->window() == &window; }, kPatienceMs));

  ASSERT_TRUE(cast.WaitForLine([](const std::string& line) { return ClientsIn(line) == 1; }));
  window.close();
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(TheCurrentPlayback());
  // The client's LeaveNotice takes it off the server's routes, and its table file is gone.
  EXPECT_TRUE(cast.WaitForLine([](const std::string& line) { return ClientsIn(line) == 0; }));
  EXPECT_EQ(fixture.ClientTables(), 0u);
}

TEST(ClientEndToEndTest, PlaysABroadcastInItsWindow) {
  if (std::getenv(kUnderXvfb) != nullptr) {
    PlayFromTheCast();
    return;
  }
  const std::string xvfbRun = FindProgram("xvfb-run");
  if (xvfbRun.empty()) GTEST_SKIP() << "xvfb-run is not installed";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // On X, Qt's D-Bus thread keeps a buffer of libdbus that LeakSanitizer (in sanitizer builds)
  // would take for ours.
  os::testing::ScopedTmpdir scratch;
  const std::string suppressions = scratch.path() + "/lsan-suppressions.txt";
  std::ofstream(suppressions) << "leak:libdbus-1.so\n";
  const char* lsanOptions = std::getenv("LSAN_OPTIONS");
  const std::string lsan = std::string("LSAN_OPTIONS=") +
                           (lsanOptions != nullptr ? std::string(lsanOptions) + ":" : "") +
                           "suppressions=" + suppressions;
  ChildProcess run(xvfbRun.c_str(),
                   {"-a", "-s", "-screen 0 1280x1024x24", "env", std::string(kUnderXvfb) + "=1",
                    "QT_QPA_PLATFORM=xcb", lsan, self,
                    "--gtest_filter=ClientEndToEndTest.PlaysABroadcastInItsWindow"});
  ASSERT_TRUE(run.started());
  // The run makes its media file and buffers for seconds: longer than one patience.
  std::optional<int> status;
  for (int patience = 0; patience < 6 && !status; ++patience) status = run.WaitExit();
  EXPECT_EQ(ExitCode(status), 0) << run.out() << run.err();
}

// Without video there is nothing to show and no video window to attach: the window keeps a
// client area of 200 x 150, and full screen only moves its check mark. No display is needed.
TEST(ClientEndToEndTest, AnAudioOnlyBroadcastGivesTheSmallWindow) {
  if (std::getenv(kUnderXvfb) != nullptr) GTEST_SKIP() << "runs on the test's own platform";
  CastFixture fixture(velmora::testing::MediaKind::kVorbisOnlyOgg);
  ASSERT_TRUE(fixture.broadcasting());
  const ServerFields server = fixture.Connect();
  MainWindow window(server, FormatServerEntry(server), nullptr);
  ASSERT_TRUE(window.Create());
  window.CreateAccelerators();
  window.CreatePopupMenu();
  EXPECT_EQ(window.size(), QSize(200, 150));
  EXPECT_EQ(VideoIn(&window), nullptr);
  window.Command(IDM_FULL_SCREEN);
  EXPECT_TRUE(window.fullScreenItem()->isChecked());
  EXPECT_FALSE(window.isFullScreen());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return window.windowTitle() == QString::fromStdString(FormatServerEntry(server)); },
      kPatienceMs));
  window.close();
  EXPECT_FALSE(TheCurrentPlayback());
  EXPECT_EQ(fixture.ClientTables(), 0u);
}

}  // namespace
}  // namespace velmora::client
