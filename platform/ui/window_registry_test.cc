// Window lookup by class and title, and posting to the window found.
#include "platform/ui/window_registry.h"

#include <vector>

#include "gtest/gtest.h"

namespace velmora::ui {
namespace {

// Appends each post to `posted` on the calling thread, so a test can check what arrived right
// after PostMessageA returns.
struct Recorder : MessageReceiver {
  void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    posted.push_back({message, wParam, lParam});
  }
  struct Posted {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };
  std::vector<Posted> posted;
};

TEST(WindowRegistryTest, WindowsAreFoundByClassAndCurrentTitle) {
  Recorder client, other;
  const WindowHandle window = RegisterWindow("VLMCLIENT", "Buffering", &client);
  const WindowHandle server = RegisterWindow("VLMSERVER", "Buffering", &other);
  EXPECT_EQ(FindWindowA("VLMCLIENT", "Buffering"), window);
  EXPECT_EQ(FindWindowA("VLMSERVER", "Buffering"), server);
  // Titles compare exactly, so a different letter case finds nothing.
  EXPECT_EQ(FindWindowA("VLMCLIENT", "buffering"), 0u);
  EXPECT_EQ(FindWindowA(nullptr, "Buffering"), 0u);

  SetWindowTitle(window, "host:8425(label)");
  // Lookups go by the current title, so the title given at registration no longer matches once it
  // has been changed.
  EXPECT_EQ(FindWindowA("VLMCLIENT", "Buffering"), 0u);
  EXPECT_EQ(FindWindowA("VLMCLIENT", "host:8425(label)"), window);
  // The registry is shared by the whole process, so each test unregisters what it registered.
  UnregisterWindow(window);
  UnregisterWindow(server);
  EXPECT_EQ(FindWindowA("VLMCLIENT", "host:8425(label)"), 0u);
}

TEST(WindowRegistryTest, PostingReachesOnlyRegisteredWindows) {
  Recorder receiver;
  const WindowHandle window = RegisterWindow("VLMCLIENT", "Buffering", &receiver);
  EXPECT_TRUE(PostMessageA(window, WM_USER, 0, 0));
  ASSERT_EQ(receiver.posted.size(), 1u);
  EXPECT_EQ(receiver.posted[0].message, WM_USER);
  UnregisterWindow(window);
  // After unregistering, the post is refused and the receiver's record stays at one message.
  EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
  EXPECT_EQ(receiver.posted.size(), 1u);
  // Handle 0 is never issued, so posting to it fails.
  EXPECT_FALSE(PostMessageA(0, WM_USER, 0, 0));
}

}  // namespace
}  // namespace velmora::ui
