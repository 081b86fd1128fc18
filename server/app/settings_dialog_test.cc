// The settings dialog with the real media layer and devices (the test pattern and test tone are
// always listed): its opening state, the checks of OK with their messages and focus, the File
// and Capture modes, the rebuilt compressor graph, and what OK builds.
#include "server/app/settings_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "gtest/gtest.h"
#include "platform/com/class_registry.h"
#include "platform/com/com_ptr.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type.h"
#include "platform/media/sample_grabber.h"
#include "platform/ui/message_box.h"
#include "platform/ui/testing/qt_test_application.h"
#include "server/app/address_list.h"
#include "server/app/testing/app_test.h"
#include "server/capture/server_graph.h"
#include "server/capture/server_settings.h"

namespace velmora::server {
namespace {

// The major type connected to a grabber; GUID_NULL when none.
GUID ConnectedMajor(ISampleGrabber* grabber) {
  AM_MEDIA_TYPE type = {};
  // A null grabber or a pin with no connection gives GUID{}, which the tests read as "not
  // connected".
  if (grabber == nullptr || FAILED(grabber->GetConnectedMediaType(&type))) return GUID{};
  const GUID major = type.majortype;
  // The format block is freed once the major type has been copied out.
  FreeMediaType(type);
  return major;
}

// Each test gets a fresh dialog, shown and made the active window so that focus and key events
// reach it as they would for a user.
class SettingsDialogTest : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    dialog_ = std::make_unique<SettingsDialog>();
    dialog_->show();
    QApplication::setActiveWindow(dialog_.get());
  }
  void TearDown() override {
    // The dialog is destroyed before the base tear-down, and a dialog that is still open releases
    // its lists in its destructor.
    dialog_.reset();
    AppTest::TearDown();
  }

  template <typename T = QWidget>
  T* Control(const char* name) {
    // Controls are found by objectName, which is their IDC name; a missing one fails the test but
    // still returns null.
    T* control = dialog_->findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  QLineEdit* Edit(const char* name) { return Control<QLineEdit>(name); }
  QComboBox* List(const char* name) { return Control<QComboBox>(name); }

  // The user's choice of `index` in a drop-down list.
  void Choose(const char* list, int index) {
    QComboBox* combo = List(list);
    // setCurrentIndex never emits activated, the only list signal the dialog listens to, so it is
    // emitted by hand as a user's pick would emit it.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }
  int IndexOf(const char* list, const char* text) { return List(list)->findText(text); }

  void ClickOk() { Control<QPushButton>("IDOK")->click(); }
  // result() stays 0 until done() runs, so a visible dialog with result 0 has not ended.
  bool StillOpen() { return dialog_->isVisible() && dialog_->result() == 0; }

  std::unique_ptr<SettingsDialog> dialog_;
};

TEST_F(SettingsDialogTest, OpensWithItsDefaults) {
  EXPECT_EQ(dialog_->windowTitle(), "Server");
  QComboBox* address = List("IDC_IP_ADDRESS");
  // Initialize sets the edit text, while the rows come from BindAddressChoices() in its order and
  // start with the same address.
  EXPECT_EQ(address->currentText(), "0.0.0.0");
  std::vector<std::string> listed;
  for (int i = 0; i < address->count(); ++i) listed.push_back(address->itemText(i).toStdString());
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front(), "0.0.0.0");
  EXPECT_EQ(listed, BindAddressChoices());
  EXPECT_EQ(Edit("IDC_PORT")->text(), "8425");
  EXPECT_EQ(Edit("IDC_ROUTES")->text(), "4");
  EXPECT_EQ(Edit("IDC_CLIENTS_PER_ROUTE")->text(), "40");
  EXPECT_TRUE(Control<QRadioButton>("IDC_SOURCE_FILE")->isChecked());
  EXPECT_FALSE(Control<QRadioButton>("IDC_SOURCE_CAPTURE")->isChecked());
  auto* quality = Control<QSlider>("IDC_QUALITY");
  EXPECT_EQ(quality->minimum(), 0);
  EXPECT_EQ(quality->maximum(), 100);
  EXPECT_EQ(quality->value(), 100);
  EXPECT_EQ(Control<QLabel>("IDC_QUALITY_VALUE")->text(), "100");
  // Initialize's last step puts the focus on the file path.
  EXPECT_EQ(dialog_->focusWidget(), Edit("IDC_FILE_PATH"));

  for (const char* name :
       {"IDC_IP_ADDRESS", "IDC_PORT", "IDC_CLIENTS_PER_ROUTE", "IDC_ROUTES", "IDC_SOURCE_FILE",
        "IDC_FILE_PATH", "IDC_BROWSE", "IDC_SOURCE_CAPTURE", "IDOK", "IDCANCEL"}) {
    EXPECT_TRUE(Control(name)->isEnabled()) << name;
  }
  // File mode is the starting mode, so every capture control starts disabled.
  for (const char* name : {"IDC_VIDEO_DEVICE", "IDC_VIDEO_COMPRESSOR", "IDC_CONFIG", "IDC_QUALITY",
                           "IDC_AUDIO_DEVICE", "IDC_AUDIO_COMPRESSOR", "IDC_AUDIO_FORMAT"}) {
    EXPECT_FALSE(Control(name)->isEnabled()) << name;
  }
  // The device lists end with the sources every machine has; nothing is chosen yet.
  ASSERT_GE(List("IDC_VIDEO_DEVICE")->count(), 1);
  EXPECT_EQ(List("IDC_VIDEO_DEVICE")->itemText(List("IDC_VIDEO_DEVICE")->count() - 1),
            "Test Pattern");
  ASSERT_GE(List("IDC_AUDIO_DEVICE")->count(), 1);
  EXPECT_EQ(List("IDC_AUDIO_DEVICE")->itemText(List("IDC_AUDIO_DEVICE")->count() - 1), "Test Tone");
  for (const char* name : {"IDC_VIDEO_DEVICE", "IDC_VIDEO_COMPRESSOR", "IDC_AUDIO_DEVICE",
                           "IDC_AUDIO_COMPRESSOR", "IDC_AUDIO_FORMAT"}) {
    EXPECT_EQ(List(name)->currentIndex(), -1) << name;
  }
}

TEST_F(SettingsDialogTest, ControlsKeepTheirIdsCaptionsAndTabOrder) {
  const std::vector<std::pair<std::string, int>> expected = {{"IDC_IP_ADDRESS", 1000},
                                                             {"IDC_PORT", 1001},
                                                             {"IDC_CLIENTS_PER_ROUTE", 1011},
                                                             {"IDC_ROUTES", 1012},
                                                             {"IDC_SOURCE_FILE", 1009},
                                                             {"IDC_FILE_PATH", 1002},
                                                             {"IDC_BROWSE", 1003},
                                                             {"IDC_SOURCE_CAPTURE", 1010},
                                                             {"IDC_VIDEO_DEVICE", 1004},
                                                             {"IDC_VIDEO_COMPRESSOR", 1006},
                                                             {"IDC_CONFIG", 1013},
                                                             {"IDC_QUALITY", 1018},
                                                             {"IDC_QUALITY_VALUE", 1019},
                                                             {"IDC_AUDIO_DEVICE", 1005},
                                                             {"IDC_AUDIO_COMPRESSOR", 1007},
                                                             {"IDC_AUDIO_FORMAT", 1008},
                                                             {"IDOK", 1},
                                                             {"IDCANCEL", 2}};
  std::vector<std::pair<std::string, int>> found;
  // children() lists widgets in creation order. Labels and group boxes carry no controlId and drop
  // out, so the order checked is the order in which CreateControls places the controls.
  for (QObject* child : dialog_->children()) {
    const QVariant id = child->property("controlId");
    if (id.isValid()) found.emplace_back(child->objectName().toStdString(), id.toInt());
  }
  EXPECT_EQ(found, expected);

  // The captions, and the labels whose mnemonics lead to the control after them.
  EXPECT_EQ(Control<QRadioButton>("IDC_SOURCE_FILE")->text(), "&File:");
  EXPECT_EQ(Control<QRadioButton>("IDC_SOURCE_CAPTURE")->text(), "&Capture:");
  EXPECT_EQ(Control<QPushButton>("IDC_BROWSE")->text(), "...");
  EXPECT_EQ(Control<QPushButton>("IDC_CONFIG")->text(), "Confi&g");
  EXPECT_EQ(Control<QPushButton>("IDOK")->text(), "OK");
  EXPECT_EQ(Control<QPushButton>("IDCANCEL")->text(), "Cancel");
  EXPECT_TRUE(Control<QPushButton>("IDOK")->isDefault());
  // Keyed by the buddy's name; only labels whose text has a mnemonic were given a buddy.
  std::map<std::string, std::string> buddies;
  for (QLabel* label : dialog_->findChildren<QLabel*>()) {
    if (label->buddy() != nullptr) {
      buddies[label->buddy()->objectName().toStdString()] = label->text().toStdString();
    }
  }
  const std::map<std::string, std::string> expectedBuddies = {
      {"IDC_IP_ADDRESS", "&IP Address:"},
      {"IDC_PORT", "&Port:"},
      {"IDC_CLIENTS_PER_ROUTE", "C&lients per route:"},
      {"IDC_ROUTES", "&Routes:"},
      {"IDC_VIDEO_DEVICE", "Vi&deo input device:"},
      {"IDC_VIDEO_COMPRESSOR", "Vid&eo compressor:"},
      {"IDC_QUALITY", "Compression &quality:"},
      {"IDC_AUDIO_DEVICE", "A&udio input device:"},
      {"IDC_AUDIO_COMPRESSOR", "Audi&o compressor:"},
      {"IDC_AUDIO_FORMAT", "Audio forma&t:"}};
  EXPECT_EQ(buddies, expectedBuddies);
}

// One refused OK per row: the fields as typed, then the one box shown, its caption and the
// control given the focus. The file path stays empty, so rows whose numbers pass end at the
// file's check.
TEST_F(SettingsDialogTest, OkRefusesTheFirstFaultyFieldWithItsMessage) {
  // Each row gives the four texts typed, the expected box text and caption, and the control that
  // should end up with the focus.
  struct Case {
    const char* address;
    const char* port;
    const char* clients;
    const char* routes;
    const char* text;
    const char* caption;
    const char* focus;
  };
  const char* kFixClients = "Please correct the max number of clients in one route.";
  const char* kFixRoutes = "Please correct the max number of routes.";
  const char* kNoFile = "Please specify a file.";
  const Case cases[] = {
      {"", "", "", "", "Please specify the IP.", "NULL IP", "IDC_IP_ADDRESS"},
      {"0.0.0.0", "", "", "", "Please specify the Port.", "NULL Port", "IDC_PORT"},
      {"0.0.0.0", "8425", "", "", "Please specify the max number of clients in one route.",
       "NULL Value", "IDC_CLIENTS_PER_ROUTE"},
      {"0.0.0.0", "8425", "0", "4", kFixClients, "Invalid Value", "IDC_CLIENTS_PER_ROUTE"},
      {"0.0.0.0", "8425", "101", "4", kFixClients, "Invalid Value", "IDC_CLIENTS_PER_ROUTE"},
      {"0.0.0.0", "8425", "x7", "4", kFixClients, "Invalid Value", "IDC_CLIENTS_PER_ROUTE"},
      {"0.0.0.0", "8425", "1", "", "Please specify the max number of routes.", "NULL Value",
       "IDC_ROUTES"},
      {"0.0.0.0", "8425", "1", "0", kFixRoutes, "Invalid Value", "IDC_ROUTES"},
      {"0.0.0.0", "8425", "100", "11", kFixRoutes, "Invalid Value", "IDC_ROUTES"},
      {"0.0.0.0", "8425", "1", "1", kNoFile, "NULL file name", "IDC_FILE_PATH"},
      {"0.0.0.0", "8425", "100", "10", kNoFile, "NULL file name", "IDC_FILE_PATH"},
      // The address is not checked for form, nor the port for range.
      {"not an address", "99999", "40", "4", kNoFile, "NULL file name", "IDC_FILE_PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + "|" + c.port + "|" + c.clients + "|" + c.routes);
    // The counts are reset because text with no leading number keeps the stored count: "x7" must
    // meet 0 and fail the range check, not meet a count left by an earlier row.
    TheServerSettings().clientsPerRoute = 0;  // as before the first OK
    TheServerSettings().routes = 0;
    boxes.clear();
    List("IDC_IP_ADDRESS")->setEditText(c.address);
    Edit("IDC_PORT")->setText(c.port);
    Edit("IDC_CLIENTS_PER_ROUTE")->setText(c.clients);
    Edit("IDC_ROUTES")->setText(c.routes);
    Edit("IDC_FILE_PATH")->clear();
    // The focus starts on OK, so finding it on the faulty field shows that Refuse moved it.
    Control("IDOK")->setFocus();
    ClickOk();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, c.caption);
    EXPECT_EQ(boxes[0].type, ui::MB_OK | ui::MB_ICONWARNING);
    ASSERT_NE(dialog_->focusWidget(), nullptr);
    // The address field's focus sits in its line edit.
    QWidget* focus = dialog_->focusWidget();
    // An editable combo's focus sits in its inner line edit, so the check climbs to the combo
    // itself.
    if (qobject_cast<QComboBox*>(focus->parentWidget()) != nullptr) focus = focus->parentWidget();
    EXPECT_EQ(focus->objectName(), c.focus);
    EXPECT_TRUE(StillOpen());
  }
}

TEST_F(SettingsDialogTest, AFieldWithoutALeadingNumberKeepsTheValueLastRead) {
  // The first OK reads 40 clients per route and fails on the routes.
  Edit("IDC_ROUTES")->setText("0");
  ClickOk();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(TheServerSettings().clientsPerRoute, 40);
  // Text that starts with no number leaves the 40, which passes; so does " 7" (leading blanks).
  boxes.clear();
  // setText bypasses the digits-only validator, so text a user could not type still reaches OnOk.
  Edit("IDC_CLIENTS_PER_ROUTE")->setText("many");
  Edit("IDC_ROUTES")->setText(" 7 routes");
  ClickOk();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Please specify a file.");
  EXPECT_EQ(TheServerSettings().clientsPerRoute, 40);
  // Leading blanks are skipped and the trailing words ignored, so " 7 routes" stores 7.
  EXPECT_EQ(TheServerSettings().routes, 7);
}

TEST_F(SettingsDialogTest, NumberFieldsTakeDigitsOnly) {
  QLineEdit* port = Edit("IDC_PORT");
  port->clear();
  port->setFocus();
  // Typed keys do pass through the validator, which drops each non-digit: "8a4-2 5" leaves "8425".
  QTest::keyClicks(port, "8a4-2 5");
  EXPECT_EQ(port->text(), "8425");
}

TEST_F(SettingsDialogTest, FileAndCaptureModesEnableTheirControls) {
  // click() emits clicked, unlike setChecked, so OnSourceCapture runs.
  Control<QRadioButton>("IDC_SOURCE_CAPTURE")->click();
  EXPECT_EQ(TheServerSettings().sourceMode, SourceMode::kCapture);
  EXPECT_FALSE(Control("IDC_FILE_PATH")->isEnabled());
  EXPECT_FALSE(Control("IDC_BROWSE")->isEnabled());
  EXPECT_TRUE(Control("IDC_VIDEO_DEVICE")->isEnabled());
  EXPECT_TRUE(Control("IDC_AUDIO_DEVICE")->isEnabled());
  // Nothing is chosen yet, so the compressors wait for a device.
  for (const char* name : {"IDC_VIDEO_COMPRESSOR", "IDC_AUDIO_COMPRESSOR", "IDC_AUDIO_FORMAT",
                           "IDC_CONFIG", "IDC_QUALITY"}) {
    EXPECT_FALSE(Control(name)->isEnabled()) << name;
  }
  const int tone = IndexOf("IDC_AUDIO_DEVICE", "Test Tone");
  // Choosing the tone enables the audio compressor list at once, because device choices are not
  // queued.
  Choose("IDC_AUDIO_DEVICE", tone);
  EXPECT_TRUE(Control("IDC_AUDIO_COMPRESSOR")->isEnabled());
  const int pattern = IndexOf("IDC_VIDEO_DEVICE", "Test Pattern");
  Choose("IDC_VIDEO_DEVICE", pattern);
  EXPECT_TRUE(Control("IDC_VIDEO_COMPRESSOR")->isEnabled());

  Control<QRadioButton>("IDC_SOURCE_FILE")->click();
  EXPECT_EQ(TheServerSettings().sourceMode, SourceMode::kFile);
  EXPECT_TRUE(Control("IDC_FILE_PATH")->isEnabled());
  EXPECT_TRUE(Control("IDC_BROWSE")->isEnabled());
  for (const char* name :
       {"IDC_VIDEO_DEVICE", "IDC_AUDIO_DEVICE", "IDC_VIDEO_COMPRESSOR", "IDC_AUDIO_COMPRESSOR",
        "IDC_AUDIO_FORMAT", "IDC_CONFIG", "IDC_QUALITY"}) {
    EXPECT_FALSE(Control(name)->isEnabled()) << name;
  }
  // The choices stay for a return to Capture, which enables what they allow.
  EXPECT_EQ(List("IDC_AUDIO_DEVICE")->currentIndex(), tone);
  Control<QRadioButton>("IDC_SOURCE_CAPTURE")->click();
  EXPECT_TRUE(Control("IDC_VIDEO_COMPRESSOR")->isEnabled());
  EXPECT_TRUE(Control("IDC_AUDIO_COMPRESSOR")->isEnabled());
  // No audio compressor has been chosen, so the format list stays disabled.
  EXPECT_FALSE(Control("IDC_AUDIO_FORMAT")->isEnabled());
}

TEST_F(SettingsDialogTest, ReturningToCaptureRebuildsTheCompressorGraphLater) {
  // Without any video compressor there is nothing to choose, and the test cannot run.
  if (List("IDC_VIDEO_COMPRESSOR")->count() == 0) GTEST_SKIP() << "no video compressor here";
  // A graph is told apart from its replacement by a filter put into it by the test.
  auto mark = [] {
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               &object),
              S_OK);
    auto* marker = static_cast<IBaseFilter*>(object);
    EXPECT_EQ(TheServerGraph().graph->AddFilter(marker, u"Marker"), S_OK);
    marker->Release();
  };
  auto marked = [] {
    ComPtr<IBaseFilter> found;
    return TheServerGraph().graph != nullptr &&
           TheServerGraph().graph->FindFilterByName(u"Marker", found.Put()) == S_OK;
  };
  // A graph rebuilt with a compressor is recognised by a filter named "Video Compressor".
  auto compressed = [] {
    ComPtr<IBaseFilter> found;
    return TheServerGraph().graph != nullptr &&
           TheServerGraph().graph->FindFilterByName(u"Video Compressor", found.Put()) == S_OK;
  };

  Control<QRadioButton>("IDC_SOURCE_CAPTURE")->click();
  mark();
  // Choosing the device queues a video compressor change.
  Choose("IDC_VIDEO_DEVICE", IndexOf("IDC_VIDEO_DEVICE", "Test Pattern"));
  // The posted change finds no compressor chosen and leaves the graph alone.
  QApplication::processEvents();
  EXPECT_TRUE(marked());

  // A direct compressor choice is handled at once, and the marked graph is replaced by one that
  // holds the compressor.
  Choose("IDC_VIDEO_COMPRESSOR", 0);
  EXPECT_FALSE(marked());
  EXPECT_TRUE(compressed());

  mark();
  Control<QRadioButton>("IDC_SOURCE_FILE")->click();
  Control<QRadioButton>("IDC_SOURCE_CAPTURE")->click();
  // Posted: the graph is rebuilt once the click has been handled.
  EXPECT_TRUE(marked());
  QApplication::processEvents();
  // After the queued call runs, the marker is gone and the compressor is back.
  EXPECT_FALSE(marked());
  EXPECT_TRUE(compressed());
}

TEST_F(SettingsDialogTest, TheQualityTrackbarDrivesTheCompressor) {
  Control<QRadioButton>("IDC_SOURCE_CAPTURE")->click();
  // The test pattern is chosen first, so that each compressor is prepared for a device.
  Choose("IDC_VIDEO_DEVICE", IndexOf("IDC_VIDEO_DEVICE", "Test Pattern"));
  auto* quality = Control<QSlider>("IDC_QUALITY");
  // The first compressor with a quality setting.
  for (int i = 0; i < List("IDC_VIDEO_COMPRESSOR")->count() && !quality->isEnabled(); ++i) {
    // Each choice is prepared at once, and the loop stops when EnableQuality has turned the slider
    // on.
    Choose("IDC_VIDEO_COMPRESSOR", i);
  }
  if (!quality->isEnabled()) GTEST_SKIP() << "no video compressor with a quality setting";
  ASSERT_NE(TheServerGraph().videoCompression, nullptr);
  // The label shows the slider's value as set through SetQualityLabel and SetQualityPosition.
  EXPECT_EQ(Control<QLabel>("IDC_QUALITY_VALUE")->text(), QString::number(quality->value()));

  // The new position, 20 or 80, always differs from the current value. With tracking on,
  // setSliderPosition triggers a SliderMove action, which is the actionTriggered path to
  // OnQualityScrolled.
  quality->setSliderPosition(quality->value() >= 50 ? 20 : 80);
  const int position = quality->sliderPosition();
  EXPECT_EQ(Control<QLabel>("IDC_QUALITY_VALUE")->text(), QString::number(position));
  double set = -1;
  ASSERT_EQ(TheServerGraph().videoCompression->get_Quality(&set), S_OK);
  // The quality is the position in hundredths: position 20 gives 0.2.
  EXPECT_NEAR(set, position * 0.01, 1e-9);
}

TEST_F(SettingsDialogTest, BrowsePutsTheChosenFileIntoThePath) {
  const std::string chosen = tmp.path() + "/clip.mp4";
  // The file is created so that the chooser, which opens existing files, can accept it.
  std::ofstream(chosen) << "x";
  Edit("IDC_FILE_PATH")->setText("typed before");
  // The open-file dialog is answered as soon as it is up: first cancelled, then with a file.
  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept);
    // The timer fires once the chooser's own modal loop is running, and answers the chooser.
    QTimer::singleShot(0, [&] {
      auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(chooser, nullptr);
      if (accept) {
        chooser->selectFile(QString::fromStdString(chosen));
        static_cast<QDialog*>(chooser)->accept();  // public there
      } else {
        chooser->reject();
      }
    });
    // Set beforehand to show that OnBrowse clears the path even when the chooser is cancelled.
    TheServerSettings().sourcePath = "before";
    Control<QPushButton>("IDC_BROWSE")->click();
    EXPECT_EQ(TheServerSettings().sourcePath, accept ? chosen : "");
    // A cancelled chooser leaves the edit's text alone, and an accepted one replaces it.
    EXPECT_EQ(Edit("IDC_FILE_PATH")->text().toStdString(), accept ? chosen : "typed before");
  }
}

TEST_F(SettingsDialogTest, ChoosingTheSameAudioCompressorKeepsItsFormats) {
  QComboBox* compressors = List("IDC_AUDIO_COMPRESSOR");
  if (compressors->count() < 2) GTEST_SKIP() << "fewer than two audio compressors here";
  Control<QRadioButton>("IDC_SOURCE_CAPTURE")->click();
  Choose("IDC_AUDIO_DEVICE", IndexOf("IDC_AUDIO_DEVICE", "Test Tone"));
  // The first compressor that offers formats to choose from.
  QComboBox* formats = List("IDC_AUDIO_FORMAT");
  // withFormats keeps the first compressor that fills the format list, and the loop stops there.
  int withFormats = -1;
  for (int i = 0; i < compressors->count() && withFormats < 0; ++i) {
    Choose("IDC_AUDIO_COMPRESSOR", i);
    if (formats->count() > 0) withFormats = i;
  }
  if (withFormats < 0) GTEST_SKIP() << "no audio compressor lists formats";
  EXPECT_TRUE(formats->isEnabled());
  const int count = formats->count();
  // The last format is chosen so that the test can see whether the choice survives.
  Choose("IDC_AUDIO_FORMAT", count - 1);

  // Picking the same compressor again leaves rememberedAudioCompressor unchanged, so the list is
  // not rebuilt and keeps its rows and choice.
  Choose("IDC_AUDIO_COMPRESSOR", withFormats);
  EXPECT_EQ(formats->count(), count);
  EXPECT_EQ(formats->currentIndex(), count - 1);

  // A different compressor rebuilds the list with no format chosen, enabled only as its new
  // formats allow.
  Choose("IDC_AUDIO_COMPRESSOR", (withFormats + 1) % compressors->count());
  EXPECT_EQ(formats->currentIndex(), -1);
  EXPECT_EQ(formats->isEnabled(), formats->count() > 0);
}

TEST_F(SettingsDialogTest, CaptureWithOnlyAnAudioDeviceBuildsAnAudioGraph) {
  Control<QRadioButton>("IDC_SOURCE_CAPTURE")->click();
  // Without a device OK does nothing, silently.
  ClickOk();
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(StillOpen());

  // The tone alone is enough, because OK needs at least one device.
  Choose("IDC_AUDIO_DEVICE", IndexOf("IDC_AUDIO_DEVICE", "Test Tone"));
  ClickOk();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(dialog_->result(), 1);
  EXPECT_FALSE(dialog_->isVisible());
  // Only the audio grabber has a connection, so the graph carries audio alone.
  EXPECT_EQ(ConnectedMajor(TheGrabberPair()->audioGrabberControl), MEDIATYPE_Audio);
  EXPECT_EQ(ConnectedMajor(TheGrabberPair()->videoGrabberControl), GUID{});
}

TEST_F(SettingsDialogTest, OkWithAMediaFileBuildsItsGraph) {
  const std::string path = MakeClip(2);
  Edit("IDC_FILE_PATH")->setText(QString::fromStdString(path));
  // The other fields keep the values Initialize set, and OK stores them as they are.
  ClickOk();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(dialog_->result(), 1);
  const ServerSettings& settings = TheServerSettings();
  EXPECT_EQ(settings.bindAddress, "0.0.0.0");
  EXPECT_EQ(settings.port, "8425");
  EXPECT_EQ(settings.clientsPerRoute, 40);
  EXPECT_EQ(settings.routes, 4);
  EXPECT_EQ(settings.sourceMode, SourceMode::kFile);
  EXPECT_EQ(settings.sourcePath, path);
  // The clip's video and audio both reach their grabbers.
  EXPECT_EQ(ConnectedMajor(TheGrabberPair()->videoGrabberControl), MEDIATYPE_Video);
  EXPECT_EQ(ConnectedMajor(TheGrabberPair()->audioGrabberControl), MEDIATYPE_Audio);
}

TEST_F(SettingsDialogTest, AFileThatCannotBePlayedEndsAsCancelledWithoutAMessage) {
  const std::string path = tmp.path() + "/notes.txt";
  std::ofstream(path) << "not a media file\n";
  // Two sources that cannot be rendered: a text file, and a path with no file behind it.
  for (const std::string& source : {path, tmp.path() + "/missing.mp4"}) {
    SCOPED_TRACE(source);
    // A fresh dialog is made for each source because the last one has ended; replacing it destroys
    // the closed dialog, whose lists were already released.
    dialog_ = std::make_unique<SettingsDialog>();
    dialog_->show();
    Edit("IDC_FILE_PATH")->setText(QString::fromStdString(source));
    ClickOk();
    EXPECT_TRUE(boxes.empty());
    // The graph could not be built, so the dialog ends with 2 and shows no message.
    EXPECT_EQ(dialog_->result(), 2);
    EXPECT_FALSE(dialog_->isVisible());
  }
}

TEST_F(SettingsDialogTest, CancelAndEscapeEndWithTwo) {
  Control<QPushButton>("IDCANCEL")->click();
  EXPECT_EQ(dialog_->result(), 2);
  // Cancel goes through Close, which empties the combos along with the references.
  EXPECT_EQ(List("IDC_VIDEO_DEVICE")->count(), 0);  // the references are gone

  dialog_ = std::make_unique<SettingsDialog>();
  dialog_->show();
  // QDialog turns Escape into reject(), the same override that Cancel uses.
  QTest::keyClick(dialog_.get(), Qt::Key_Escape);
  EXPECT_EQ(dialog_->result(), 2);
  EXPECT_FALSE(dialog_->isVisible());
}

}  // namespace
}  // namespace velmora::server
