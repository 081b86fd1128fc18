// The QApplication of a Qt test program: made before the first test, offscreen unless the
// environment chooses a platform, and gone after the last. Include it in the program's test
// file (once per program).
#ifndef VELMORA_PLATFORM_UI_TESTING_QT_TEST_APPLICATION_H_
#define VELMORA_PLATFORM_UI_TESTING_QT_TEST_APPLICATION_H_

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace velmora::ui::testing {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "velmora_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const qtApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace velmora::ui::testing

#endif  // VELMORA_PLATFORM_UI_TESTING_QT_TEST_APPLICATION_H_
