// The whole server program in this process, driven as a user drives it while its own event loop
// runs: the settings dialog filled in and confirmed with a generated media file, the main window
// showing the video (a screenshot is written and must not be of one colour), a velmora-watch
// viewer receiving and decoding the broadcast, Ctrl+P pausing and resuming, and closing the
// window ending the program with 0 and without a table file left behind. Runs offscreen, and
// once more under xvfb-run on a real X server when it is installed. With VELMORA_SCREENSHOT_DIR
// set (scripts/screenshots runs it so), pictures of the filled-in settings dialog, the playing
// window and the Filters dialog are saved there for the README.
#include "server/app/server_program.h"

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "gtest/gtest.h"
#include "platform/media/gst/testing/gst_test_init.h"
#include "platform/media/gst/testing/media_files.h"
#include "platform/media/media_filter.h"
#include "platform/os/testing/scoped_tmpdir.h"
#include "platform/ui/message_box.h"
#include "platform/ui/testing/qt_test_application.h"
#include "server/app/main_window.h"
#include "server/app/resource_ids.h"
#include "server/app/testing/app_test.h"
#include "server/capture/server_graph.h"

namespace velmora::server {
namespace {

namespace fs = std::filesystem;

// Where this test program lives; screenshots go beside it.
fs::path ProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The folder for the README's pictures of the windows, from VELMORA_SCREENSHOT_DIR (which
// scripts/screenshots sets); empty when the variable is unset, and then none are taken.
fs::path DocumentationPictures() {
  const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR");
  return folder != nullptr ? fs::path(folder) : fs::path();
}

// Saves `picture` as `name` among the README's pictures, when they are asked for.
void SaveDocumentationPicture(const QImage& picture, const char* name) {
  if (DocumentationPictures().empty()) return;
  const fs::path path = DocumentationPictures() / name;
  if (picture.save(QString::fromStdString(path.string()))) {
    std::printf("picture for the README: %s\n", path.c_str());
  } else {
    std::printf("could not write %s\n", path.c_str());
  }
}

QWidget* VisibleTopLevel(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) return widget;
  }
  return nullptr;
}

// Fills in the settings dialog, once it is up, and presses `button`. True once done. With
// `picture`, the dialog is pictured there as it comes up, and once filled in for the README.
bool AnswerSettings(const std::string& address, const std::string& port, const std::string& path,
                    const char* button, const fs::path& picture = {}) {
  QWidget* dialog = QApplication::activeModalWidget();
  if (dialog == nullptr || dialog->objectName() != "IDD_SETTINGS") return false;
  if (!picture.empty()) {
    dialog->grab().save(QString::fromStdString(picture.string()));
    std::printf("picture of the settings dialog: %s\n", picture.c_str());
  }
  dialog->findChild<QComboBox*>("IDC_IP_ADDRESS")->setEditText(QString::fromStdString(address));
  dialog->findChild<QLineEdit*>("IDC_PORT")->setText(QString::fromStdString(port));
  dialog->findChild<QLineEdit*>("IDC_FILE_PATH")->setText(QString::fromStdString(path));
  if (!picture.empty()) SaveDocumentationPicture(dialog->grab().toImage(), "server-settings.png");
  dialog->findChild<QPushButton*>(button)->click();
  return true;
}

// Whether a picture shows more than one colour.
bool HasDetail(const QImage& picture) {
  if (picture.isNull()) return false;
  const QRgb first = picture.pixel(0, 0);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (picture.pixel(x, y) != first) return true;
    }
  }
  return false;
}

// The window's client area as the screen shows it; the widgets' own rendering where the
// platform cannot read the screen back.
QImage Screenshot(QWidget* window) {
  const QPoint origin = window->mapToGlobal(QPoint(0, 0));
  QPixmap shot;
  if (QScreen* screen = window->screen()) {
    shot = screen->grabWindow(0, origin.x(), origin.y(), window->width(), window->height());
  }
  if (shot.isNull()) shot = window->grab();
  return shot.toImage();
}

// Opens the Filters dialog over `window` as Ctrl+F does and saves a picture of it for the
// README; the dialog is closed again as soon as it is up.
void PictureTheFiltersDialog(QWidget* window) {
  QTimer closer;
  closer.setInterval(20);
  QObject::connect(&closer, &QTimer::timeout, [&closer] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr || dialog->objectName() != "IDD_FILTERS") return;
    closer.stop();
    SaveDocumentationPicture(dialog->grab().toImage(), "server-filters.png");
    static_cast<QDialog*>(dialog)->reject();
  });
  closer.start();
  static_cast<MainWindow*>(window)->Command(ID_FILTERS);  // returns when the dialog ends
}

int TableFilesIn(const std::string& folder) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("VLM", 0) == 0 && entry.path().extension() == ".tmp") ++count;
  }
  return count;
}

class ServerProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::EnsureApplication();
    velmora::testing::InitGstreamerForTest();  // for the media files; the program starts its own
  }
  void SetUp() override {
    ui::SetMessageBoxHandlerForTesting(
        [this](ui::WindowHandle, const char* text, const char*, unsigned) {
          boxes.push_back(text);
          return ui::IDOK;
        });
  }
  void TearDown() override { ui::SetMessageBoxHandlerForTesting(nullptr); }

  os::testing::ScopedTmpdir tmp;
  std::vector<std::string> boxes;
};

TEST_F(ServerProgramTest, BroadcastsAFileToAViewerUntilItsWindowCloses) {
  const std::string file = velmora::testing::MakeMediaFile(velmora::testing::MediaKind::kH264AacMp4,
                                                           tmp.path(), 16, 320, 240);
  ASSERT_FALSE(file.empty());
  const std::string port = testing::FreeLoopbackPort();

  enum class Step { kSettings, kWindow, kWatching, kDone };
  Step step = Step::kSettings;
  QWidget* window = nullptr;
  QProcess watcher;
  bool pauseChecked = false;
  OAFilterState paused = -1;
  OAFilterState resumed = -1;
  QImage screenshot;
  const std::string platform = QGuiApplication::platformName().toStdString();
  const fs::path screenshotPath = ProgramFolder() / ("velmora-server-window-" + platform + ".png");

  QTimer user;  // one step of the user's each time the program's loop comes round
  user.setInterval(20);
  QObject::connect(&user, &QTimer::timeout, [&] {
    switch (step) {
      case Step::kSettings:
        if (AnswerSettings("127.0.0.1", port, file, "IDOK",
                           ProgramFolder() / ("velmora-server-settings-" + platform + ".png"))) {
          step = Step::kWindow;
        }
        break;
      case Step::kWindow:
        window = VisibleTopLevel(kWindowClass);
        if (window == nullptr) break;
        // The viewer buffers about five seconds before it plays, so it stays for eight.
        watcher.start(VELMORA_WATCH,
                      {QString::fromStdString("127.0.0.1:" + port), "--decode", "--duration", "8"});
        step = Step::kWatching;
        break;
      case Step::kWatching: {
        if (watcher.state() != QProcess::NotRunning) break;
        screenshot = Screenshot(window);
        screenshot.save(QString::fromStdString(screenshotPath.string()));
        std::printf("screenshot of the main window: %s\n", screenshotPath.c_str());
        if (!DocumentationPictures().empty()) {
          SaveDocumentationPicture(screenshot, "server-window.png");
          PictureTheFiltersDialog(window);
        }
        QApplication::setActiveWindow(window);
        IMediaControl* control = TheServerGraph().control;
        QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
        pauseChecked = static_cast<MainWindow*>(window)->action(ID_PAUSE)->isChecked();
        if (control != nullptr) control->GetState(5000, &paused);
        QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
        if (control != nullptr) control->GetState(5000, &resumed);
        window->close();
        step = Step::kDone;
        user.stop();
        break;
      }
      case Step::kDone:
        break;
    }
  });
  user.start();
  // Ends a program that stopped making progress, so that the test fails instead of hanging.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
    if (QWidget* open = VisibleTopLevel(kWindowClass)) open->close();
  });
  guard.start(120'000);

  EXPECT_EQ(RunServerProgram(), 0);
  guard.stop();
  ASSERT_EQ(step, Step::kDone);
  EXPECT_TRUE(boxes.empty());

  const std::string out =
      watcher.readAllStandardOutput().toStdString() + watcher.readAllStandardError().toStdString();
  EXPECT_EQ(watcher.exitCode(), 0) << out;
  const QRegularExpressionMatch decoded =
      QRegularExpression("decoded (\\d+) pictures, (\\d+) audio buffers")
          .match(QString::fromStdString(out));
  ASSERT_TRUE(decoded.hasMatch()) << out;
  EXPECT_GT(decoded.captured(1).toLongLong(), 0) << out;
  EXPECT_GT(decoded.captured(2).toLongLong(), 0) << out;

  EXPECT_TRUE(pauseChecked);
  EXPECT_EQ(paused, State_Paused);
  EXPECT_EQ(resumed, State_Running);
  EXPECT_EQ(screenshot.size(), QSize(320, 240 + 25));
  EXPECT_TRUE(HasDetail(screenshot.copy(0, 0, 320, 240))) << screenshotPath;
  EXPECT_EQ(TableFilesIn(tmp.path()), 0);
}

// A settings dialog that ends without a graph ends the program at once, quietly, with 0.
TEST_F(ServerProgramTest, EndsQuietlyWithoutAPlayableChoice) {
  const std::string notMedia = tmp.path() + "/notes.txt";
  std::FILE* text = std::fopen(notMedia.c_str(), "w");
  ASSERT_NE(text, nullptr);
  std::fputs("not a media file\n", text);
  std::fclose(text);
  const struct {
    const char* path;
    const char* button;
  } cases[] = {{notMedia.c_str(), "IDOK"}, {"", "IDCANCEL"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    bool answered = false;
    bool windowSeen = false;
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
      windowSeen = windowSeen || VisibleTopLevel(kWindowClass) != nullptr;
      if (!answered) answered = AnswerSettings("0.0.0.0", "8425", c.path, c.button);
    });
    user.start();
    EXPECT_EQ(RunServerProgram(), 0);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(windowSeen);
    EXPECT_TRUE(boxes.empty());
  }
}

// The first test again in a program of its own on a real X server.
TEST_F(ServerProgramTest, BroadcastsUnderXvfb) {
  if (QGuiApplication::platformName() == "xcb") GTEST_SKIP() << "already on an X server";
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "xvfb-run is not installed; the X11 run of the program is skipped";
  }
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "xcb");
  // On X the toolkit talks to the session bus, whose library keeps a read buffer to the end.
  const std::string suppressions = tmp.path() + "/lsan-suppressions";
  std::FILE* list = std::fopen(suppressions.c_str(), "w");
  ASSERT_NE(list, nullptr);
  std::fputs("leak:_dl_init\nleak:libdbus-1.so\n", list);
  std::fclose(list);
  environment.insert("LSAN_OPTIONS", QString::fromStdString("suppressions=" + suppressions));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start("xvfb-run",
              {"-a", "-s", "-screen 0 1024x768x24",
               QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
               "--gtest_filter=ServerProgramTest.BroadcastsAFileToAViewerUntilItsWindowCloses"});
  ASSERT_TRUE(child.waitForFinished(240'000));
  const std::string out = child.readAll().toStdString();
  std::printf("%s", out.c_str());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out;
  EXPECT_EQ(child.exitCode(), 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
}  // namespace velmora::server
