// AppTest: the fixture of the server program's window tests. The suite gets a QApplication
// (offscreen unless the environment names a platform), the media layer with Qt video surfaces
// and a silent audio output; each test gets the program's start-up state (grabber pair, capture
// graph builder and filter graph, settings as the dialog would set them) and the program's
// teardown. Message boxes are recorded in `boxes` instead of being shown.
//
// Threads: the test's main thread, which is the UI thread.
#ifndef VELMORA_SERVER_APP_TESTING_APP_TEST_H_
#define VELMORA_SERVER_APP_TESTING_APP_TEST_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/testing/scoped_tmpdir.h"
#include "platform/ui/window_registry.h"

namespace velmora::server::testing {

// A free UDP port on the loopback address, as text.
std::string FreeLoopbackPort();

// Readies the test program's QApplication (platform/ui/testing/qt_test_application.h makes it;
// without that environment one is made here, offscreen unless QT_QPA_PLATFORM names a platform,
// and lives as long as the program).
void EnsureApplication();

struct ShownBox {
  ui::WindowHandle owner = 0;
  std::string text;
  std::string caption;
  unsigned type = 0;
};

class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A media file of `seconds` with H.264 video of 320 x 240 and AAC audio, made for this test.
  std::string MakeClip(int seconds);
  static std::string FreePort() { return FreeLoopbackPort(); }

  os::testing::ScopedTmpdir tmp;
  std::vector<ShownBox> boxes;
};

}  // namespace velmora::server::testing

#endif  // VELMORA_SERVER_APP_TESTING_APP_TEST_H_
