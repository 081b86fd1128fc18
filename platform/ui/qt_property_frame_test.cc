// The Qt property frame, driven as a person would: the test waits for the modal dialog that
// OleCreatePropertyFrame opens, edits it and presses its buttons, and checks what reached the
// element.
#include "platform/ui/qt_property_frame.h"

#include <gst/gst.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/com/task_memory.h"
#include "platform/media/element_properties.h"
#include "platform/media/gst/gst_element_properties.h"
#include "platform/media/property_frame.h"
#include "platform/ui/qt_window_map.h"

namespace velmora::ui {
namespace {

// Creates the one QApplication that every test shares, and installs the Qt frame as the handler
// behind OleCreatePropertyFrame before any test runs.
class QtApplicationEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The offscreen platform lets the dialogs run without a display; a platform already chosen in
    // the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv for its whole life, so both are members that
    // outlive app_.
    app_ = std::make_unique<QApplication>(argc_, argv_);
    // GStreamer is needed only by the tests that build real elements.
    gst_init(nullptr, nullptr);
    // Installed only once the QApplication exists, as the frame requires.
    InstallQtPropertyFrame();
  }
  void TearDown() override {
    // The handler is cleared before the application goes, so no later call reaches a frame with no
    // QApplication.
    SetPropertyFrameHandler({});
    app_.reset();
  }

 private:
  int argc_ = 1;
  char name_[24] = "qt_property_frame";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
// Registered during static initialisation; gtest takes ownership of the environment and runs it
// around all tests.
testing::Environment* const qtEnvironment =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// ElementProperty strings are task memory that the frame frees with FreeElementProperty, so each
// one is copied with its terminator into CoTaskMemAlloc storage.
char* TaskCopy(const std::string& text) {
  auto* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// minimum and maximum matter only to integer and number kinds, both for the frame's editor ranges
// and for Parses.
struct FakeProperty {
  std::string name;
  std::string description;
  std::string value;
  std::string choices;  // newline-separated, for kChoice
  PropertyKind kind;
  bool writable;
  double minimum = 0;
  double maximum = 0;
};

// An element's properties that parse and check values as a real element does, and record every
// value they were given.
class FakeElementProperties : public IElementProperties {
 public:
  explicit FakeElementProperties(std::vector<FakeProperty> properties)
      : properties_(std::move(properties)) {}

  // Each successful query adds a reference, so while the frame holds the interface the count is
  // above zero, and it returns to zero once the dialog has released it.
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IElementProperties) {
      *object = static_cast<IElementProperties*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  // Never deletes: the count only lets tests see whether the frame still holds the object.
  ULONG Release() override { return --references_; }  // lives on the test's stack

  HRESULT GetPropertyCount(LONG* count) override {
    *count = static_cast<LONG>(properties_.size());
    return S_OK;
  }
  // Every call hands out fresh copies that the caller frees; choices are given only for kChoice,
  // otherwise null.
  HRESULT GetProperty(LONG index, ElementProperty* out) override {
    if (index < 0 || index >= static_cast<LONG>(properties_.size())) return E_INVALIDARG;
    const FakeProperty& p = properties_[index];
    *out = ElementProperty{TaskCopy(p.name),
                           TaskCopy(p.description),
                           TaskCopy(p.value),
                           p.kind == PropertyKind::kChoice ? TaskCopy(p.choices) : nullptr,
                           p.kind,
                           p.writable ? 1 : 0,
                           p.minimum,
                           p.maximum};
    return S_OK;
  }
  // Each call is recorded before it is checked, so refused attempts also appear in calls.
  HRESULT SetProperty(const char* name, const char* value) override {
    calls.emplace_back(name, value);
    for (FakeProperty& p : properties_) {
      if (p.name != name) continue;
      // A value in refused fails for any property, letting a test make the element refuse a text
      // that would otherwise parse.
      if (!p.writable || refused.count(value) > 0 || !Parses(p, value)) return E_INVALIDARG;
      p.value = value;
      return S_OK;
    }
    // A name that matches no property is refused too.
    return E_INVALIDARG;
  }

  std::vector<std::pair<std::string, std::string>> calls;
  std::set<std::string> refused;  // values refused whatever the property
  ULONG references() const { return references_; }

 private:
  // Accepts only a whole, in-range value: "-1" for max-size-time (minimum 0) fails the range
  // check, and "12x" fails because end does not reach the terminator.
  static bool Parses(const FakeProperty& p, const std::string& value) {
    char* end = nullptr;
    switch (p.kind) {
      case PropertyKind::kBoolean:
        return value == "true" || value == "false";
      case PropertyKind::kInteger: {
        const long long number = std::strtoll(value.c_str(), &end, 10);
        return !value.empty() && *end == '\0' && number >= p.minimum && number <= p.maximum;
      }
      case PropertyKind::kNumber: {
        const double number = std::strtod(value.c_str(), &end);
        return !value.empty() && *end == '\0' && number >= p.minimum && number <= p.maximum;
      }
      case PropertyKind::kChoice:
        // Wrapping both sides in newlines matches whole choices only: "slow" is found as
        // "\nslow\n", but "fa" never matches inside "fast".
        return ("\n" + p.choices + "\n").find("\n" + value + "\n") != std::string::npos;
      case PropertyKind::kText:
        return true;
    }
    return false;
  }

  std::vector<FakeProperty> properties_;
  std::atomic<ULONG> references_{0};
};

// An object with no properties to offer.
class PlainObject : public IUnknown {
 public:
  // Offers IUnknown alone, so the frame's query for IID_IElementProperties fails and the object
  // adds nothing to the dialog.
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    *object = this;
    return S_OK;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
};

// One property of each kind; latency is read-only, and max-size-time has a maximum far beyond
// INT_MAX, so the frame gives it a line editor instead of a spin box.
std::vector<FakeProperty> EncoderProperties() {
  return {
      {"dct8x8", "Adaptive spatial transform size", "false", "", PropertyKind::kBoolean, true},
      {"bitrate", "Bitrate in kbit/sec", "2048", "", PropertyKind::kInteger, true, 1, 2048000},
      {"quality", "Quality factor", "0.5", "", PropertyKind::kNumber, true, 0, 1},
      {"name", "The name of the object", "encoder0", "", PropertyKind::kText, true},
      {"speed-preset", "Preset name for speed/quality tradeoff options", "medium",
       "ultrafast\nfast\nmedium\nslow", PropertyKind::kChoice, true},
      {"latency", "Current latency in frames", "3", "", PropertyKind::kInteger, false, 0, 100},
      {"max-size-time", "Largest amount of data in the queue (in ns)", "1000000000", "",
       PropertyKind::kInteger, true, 0, 18446744073709551615.0},
  };
}

// Null when the dialog has no button box, so callers must find a dialog that has one.
QPushButton* Button(QDialog* dialog, QDialogButtonBox::StandardButton which) {
  auto* box = dialog->findChild<QDialogButtonBox*>();
  return box != nullptr ? box->button(which) : nullptr;
}

// Opens the frame through OleCreatePropertyFrame and runs `drive` on the dialog once it shows;
// `drive` must close it. Returns the frame's result.
HRESULT RunFrame(OAHWND owner, std::vector<IUnknown*> objects, std::vector<CLSID> pages,
                 const std::function<void(QDialog*)>& drive, int x = 0, int y = 0) {
  // The frame's exec() blocks in a nested event loop; the 1 ms timer fires inside that loop, finds
  // the modal dialog and hands it to drive.
  bool driven = false;
  QTimer poll;
  poll.setInterval(1);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // driven guards against a second run from a tick already queued before the timer stopped.
    if (dialog == nullptr || driven) return;
    driven = true;
    poll.stop();
    drive(dialog);
  });
  poll.start();
  // The caption is always "x264enc0", which the first test checks as the window title.
  const HRESULT result = OleCreatePropertyFrame(
      owner, x, y, u"x264enc0", static_cast<ULONG>(objects.size()), objects.data(),
      static_cast<ULONG>(pages.size()), pages.data(), 0, 0, nullptr);
  // Checked after the call returns, so a frame that returned without showing fails here rather
  // than hanging.
  EXPECT_TRUE(driven) << "the frame never showed";
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    EXPECT_EQ(qobject_cast<QDialog*>(widget), nullptr) << "the frame outlived its call";
  }
  return result;
}

// The common case: no owner, one object and only the generic page.
HRESULT RunFrame(IUnknown* object, const std::function<void(QDialog*)>& drive) {
  return RunFrame(0, {object}, {CLSID_ElementPropertiesPage}, drive);
}

TEST(QtPropertyFrameTest, ListsEveryPropertyWithAnEditorOfItsKindOwnedByTheOwner) {
  QWidget owner;
  owner.setGeometry(100, 80, 300, 200);
  owner.show();
  // Registering the widget gives a handle by which the frame finds owner as the dialog's parent.
  const WindowHandle handle = RegisterQtChildWindow(&owner);
  FakeElementProperties element(EncoderProperties());
  const HRESULT result = RunFrame(
      handle, {&element}, {CLSID_ElementPropertiesPage},
      [&](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "x264enc0");
        EXPECT_EQ(dialog->parentWidget(), &owner);
        // (12, 34) is relative to the owner's client area, so the dialog lands at that point
        // mapped to global coordinates.
        EXPECT_EQ(dialog->pos(), owner.mapToGlobal(QPoint(12, 34)));
        // The frame's own reference keeps the element's count above zero while the dialog shows.
        EXPECT_GT(element.references(), 0u) << "held while shown";

        const struct {
          const char* name;
          const char* className;
          QString shown;
          bool enabled;
        } rows[] = {
            {"dct8x8", "QCheckBox", "false", true},
            {"bitrate", "QSpinBox", "2048", true},
            {"quality", "QDoubleSpinBox", "0.5", true},
            {"name", "QLineEdit", "encoder0", true},
            {"speed-preset", "QComboBox", "medium", true},
            {"latency", "QSpinBox", "3", false},
            // Beyond a spin box's range: edited as text.
            {"max-size-time", "QLineEdit", "1000000000", true},
        };
        for (const auto& row : rows) {
          SCOPED_TRACE(row.name);
          QWidget* editor = dialog->findChild<QWidget*>(row.name);
          ASSERT_NE(editor, nullptr);
          EXPECT_STREQ(editor->metaObject()->className(), row.className);
          EXPECT_EQ(editor->isEnabled(), row.enabled);
          EXPECT_FALSE(editor->toolTip().isEmpty());
          QString shown;
          if (auto* box = qobject_cast<QCheckBox*>(editor)) {
            shown = box->isChecked() ? "true" : "false";
          } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
            shown = QString::number(spin->value());
          } else if (auto* number = qobject_cast<QDoubleSpinBox*>(editor)) {
            // QString::number prints 0.5 as "0.5", so the expected text needs no trailing zeros.
            shown = QString::number(number->value());
          } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            shown = combo->currentText();
          } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            shown = line->text();
          }
          EXPECT_EQ(shown, row.shown);
        }
        auto* bitrate = dialog->findChild<QSpinBox*>("bitrate");
        EXPECT_EQ(bitrate->minimum(), 1);
        EXPECT_EQ(bitrate->maximum(), 2048000);
        auto* quality = dialog->findChild<QDoubleSpinBox*>("quality");
        EXPECT_EQ(quality->minimum(), 0.0);
        EXPECT_EQ(quality->maximum(), 1.0);
        // The editor keeps six decimals, yet its text shows no trailing zeros.
        EXPECT_EQ(quality->text(), "0.5") << "no trailing zeros";
        // A row that was never refused keeps the bare description as its tool tip.
        EXPECT_EQ(dialog->findChild<QSpinBox*>("latency")->toolTip(), "Current latency in frames");
        auto* preset = dialog->findChild<QComboBox*>("speed-preset");
        // "medium" is one of the four choices, so no extra item is inserted for the current value.
        ASSERT_EQ(preset->count(), 4);
        EXPECT_EQ(preset->itemText(3), "slow");

        Button(dialog, QDialogButtonBox::Ok)->click();
      },
      12, 34);
  EXPECT_EQ(result, S_OK);
  // Each row's text still equals the text first read, so OK sends nothing.
  EXPECT_TRUE(element.calls.empty()) << "OK without changes sets nothing";
  // Zero only once the deleted dialog has dropped its reference.
  EXPECT_EQ(element.references(), 0u) << "released when closed";
}

// Each kind of editor, changed and confirmed with Apply or OK, hands the element exactly the
// changed value as text it parses; Cancel hands it nothing.
TEST(QtPropertyFrameTest, ChangedValuesReachTheElementOnApplyAndOkButNotOnCancel) {
  // Each case edits one row and gives the exact text the element should receive.
  const struct {
    const char* name;
    std::function<void(QWidget*)> edit;
    const char* sent;
  } cases[] = {
      {"dct8x8", [](QWidget* w) { qobject_cast<QCheckBox*>(w)->setChecked(true); }, "true"},
      {"bitrate", [](QWidget* w) { qobject_cast<QSpinBox*>(w)->setValue(1500); }, "1500"},
      {"quality", [](QWidget* w) { qobject_cast<QDoubleSpinBox*>(w)->setValue(0.25); }, "0.25"},
      {"name", [](QWidget* w) { qobject_cast<QLineEdit*>(w)->setText("Ünicode"); }, "Ünicode"},
      {"speed-preset", [](QWidget* w) { qobject_cast<QComboBox*>(w)->setCurrentText("slow"); },
       "slow"},
      {"max-size-time", [](QWidget* w) { qobject_cast<QLineEdit*>(w)->setText("5000000000"); },
       "5000000000"},
  };
  for (const auto& c : cases) {
    // Each button runs against a fresh element, so calls holds only that run's traffic.
    for (const auto button :
         {QDialogButtonBox::Apply, QDialogButtonBox::Ok, QDialogButtonBox::Cancel}) {
      // The button's enum value is printed as a number to tell the runs apart.
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(button));
      FakeElementProperties element(EncoderProperties());
      RunFrame(&element, [&](QDialog* dialog) {
        QWidget* editor = dialog->findChild<QWidget*>(c.name);
        ASSERT_NE(editor, nullptr);
        c.edit(editor);
        Button(dialog, button)->click();
        // After Apply, the value read back becomes the row's shown text, so the OK that follows
        // finds no change and sends nothing more.
        if (button == QDialogButtonBox::Apply) {
          EXPECT_TRUE(dialog->isVisible()) << "Apply keeps the frame open";
          // Applied values are no longer changes: OK sends nothing more.
          Button(dialog, QDialogButtonBox::Ok)->click();
        }
      });
      using Calls = std::vector<std::pair<std::string, std::string>>;
      if (button == QDialogButtonBox::Cancel) {
        EXPECT_EQ(element.calls, Calls{});
      } else {
        // Exactly one call, whether the value went out on Apply or on OK.
        EXPECT_EQ(element.calls, (Calls{{c.name, c.sent}}));
      }
    }
  }
}

TEST(QtPropertyFrameTest, ARefusedValueMarksItsRowAndKeepsTheFrameOpenOnOk) {
  FakeElementProperties element(EncoderProperties());
  // Only the text "rejected" is refused; bitrate 7 lies within 1..2048000 and is accepted.
  element.refused = {"rejected"};
  RunFrame(&element, [&](QDialog* dialog) {
    auto* name = dialog->findChild<QLineEdit*>("name");
    auto* bitrate = dialog->findChild<QSpinBox*>("bitrate");
    auto* status = dialog->findChild<QLabel*>("status");
    name->setText("rejected");
    bitrate->setValue(7);
    // Rows are applied in property order, so bitrate is sent before name, as the recorded calls
    // show.
    Button(dialog, QDialogButtonBox::Ok)->click();

    // The refused name makes OK's apply fail, so the dialog does not accept and stays open.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(name->property("refused").toBool());
    EXPECT_FALSE(bitrate->property("refused").toBool());
    EXPECT_EQ(name->text(), "rejected") << "the user's text stays to be mended";
    // isVisibleTo asks about the label within the dialog, whatever the window's own state.
    EXPECT_TRUE(status->isVisibleTo(dialog));

    // A value out of the range a text editor cannot enforce is refused by the element.
    auto* maxSize = dialog->findChild<QLineEdit*>("max-size-time");
    maxSize->setText("-1");
    // name still differs from the text first read, so Apply sends "rejected" again; "-1" fails the
    // range check in Parses.
    Button(dialog, QDialogButtonBox::Apply)->click();
    EXPECT_TRUE(maxSize->property("refused").toBool());

    name->setText("accepted");
    // Equal to the text first read, so no call is made and the row loses its refused mark.
    maxSize->setText("1000000000");  // back to what the element holds
    // Every value is now accepted, so OK closes the dialog.
    Button(dialog, QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(name->property("refused").toBool());
    EXPECT_FALSE(maxSize->property("refused").toBool());
  });
  using Calls = std::vector<std::pair<std::string, std::string>>;
  // Both refused attempts at name are recorded, since SetProperty logs each value before checking
  // it.
  EXPECT_EQ(element.calls, (Calls{{"bitrate", "7"},
                                  {"name", "rejected"},
                                  {"name", "rejected"},
                                  {"max-size-time", "-1"},
                                  {"name", "accepted"}}));
}

// The frame lists the generic page only for objects that have properties, and only when that
// page is asked for; with nothing to list it still shows and closes.
TEST(QtPropertyFrameTest, ObjectsWithoutPropertiesGiveAnEmptyFrameThatCloses) {
  PlainObject plain;
  FakeElementProperties element(EncoderProperties());
  // A valid page that is not the generic one, so no object is queried for properties.
  const CLSID otherPage = MakeGuid("00000000-1111-2222-3333-444444444444");
  const struct {
    const char* label;
    std::vector<IUnknown*> objects;
    std::vector<CLSID> pages;
  } cases[] = {
      {"no interface", {&plain}, {CLSID_ElementPropertiesPage}},
      {"no objects", {}, {CLSID_ElementPropertiesPage}},
      {"a null object", {nullptr}, {CLSID_ElementPropertiesPage}},
      {"another page", {&element}, {otherPage}},
      {"no pages", {&element}, {}},
  };
  for (const auto& c : cases) {
    // OK and Cancel must each close the empty frame and still return S_OK.
    for (const auto button : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel}) {
      SCOPED_TRACE(c.label);
      const HRESULT result = RunFrame(0, c.objects, c.pages, [&](QDialog* dialog) {
        // The "empty" label shows only when no object gave a form.
        EXPECT_NE(dialog->findChild<QLabel*>("empty"), nullptr);
        EXPECT_EQ(dialog->findChild<QSpinBox*>(), nullptr);
        Button(dialog, button)->click();
      });
      EXPECT_EQ(result, S_OK);
    }
  }
  // element appears only in the page cases, where it is never queried, so it never receives a
  // call.
  EXPECT_TRUE(element.calls.empty());
}

TEST(QtPropertyFrameTest, SeveralObjectsEachGetTheirOwnBox) {
  FakeElementProperties video(
      {{"bitrate", "Bitrate", "100", "", PropertyKind::kInteger, true, 0, 1000}});
  FakeElementProperties audio(
      {{"quality", "Quality", "0.3", "", PropertyKind::kNumber, true, 0, 1}});
  PlainObject plain;
  // plain contributes nothing, so two objects remain and each gets a group box; with only one, no
  // box would be drawn.
  RunFrame(0, {&video, &plain, &audio}, {CLSID_ElementPropertiesPage}, [&](QDialog* dialog) {
    EXPECT_EQ(dialog->findChildren<QGroupBox*>().size(), 2);
    dialog->findChild<QSpinBox*>("bitrate")->setValue(200);
    dialog->findChild<QDoubleSpinBox*>("quality")->setValue(0.75);
    Button(dialog, QDialogButtonBox::Ok)->click();
  });
  using Calls = std::vector<std::pair<std::string, std::string>>;
  // Each element receives only its own row's change.
  EXPECT_EQ(video.calls, (Calls{{"bitrate", "200"}}));
  EXPECT_EQ(audio.calls, (Calls{{"quality", "0.75"}}));
}

TEST(QtPropertyFrameTest, NullArraysAreRefused) {
  // The pointer check comes before the UI-thread check, so both calls return E_POINTER with no
  // dialog shown.
  EXPECT_EQ(ShowQtPropertyFrame(0, 0, 0, u"x", 1, nullptr, 0, nullptr), E_POINTER);
  IUnknown* none = nullptr;
  EXPECT_EQ(ShowQtPropertyFrame(0, 0, 0, u"x", 1, &none, 1, nullptr), E_POINTER);
}

// A real element's properties, as an encoder or capture filter offers them, counting changes.
class RealElementProperties : public IElementProperties {
 public:
  // Wraps a GStreamer element's property access and counts SetProperty calls, failed ones
  // included.
  explicit RealElementProperties(GstElement* element) : properties_(element) {}

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IElementProperties) return E_NOINTERFACE;
    *object = static_cast<IElementProperties*>(this);
    return S_OK;
  }
  // Fixed counts: the object lives on the test's stack and is never deleted.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetPropertyCount(LONG* count) override { return properties_.GetPropertyCount(count); }
  HRESULT GetProperty(LONG index, ElementProperty* property) override {
    return properties_.GetProperty(index, property);
  }
  HRESULT SetProperty(const char* name, const char* value) override {
    ++sets;
    return properties_.SetProperty(name, value);
  }

  // Every listed property as "name=value".
  std::vector<std::string> Values() {
    // Reads every property as "name=value", so the lists from before and after the frame can be
    // compared whole.
    std::vector<std::string> values;
    LONG count = 0;
    properties_.GetPropertyCount(&count);
    for (LONG i = 0; i < count; ++i) {
      ElementProperty property{};
      if (SUCCEEDED(properties_.GetProperty(i, &property))) {
        values.push_back(std::string(property.name) + "=" + property.value);
      }
      FreeElementProperty(&property);
    }
    return values;
  }

  int sets = 0;

 private:
  GstElementProperties properties_;
};

struct ElementRef {
  // gst_element_factory_make returns a floating reference; sinking it makes the destructor's unref
  // the one that frees the element.
  explicit ElementRef(const char* factory) : element(gst_element_factory_make(factory, nullptr)) {
    if (element != nullptr) gst_object_ref_sink(element);
  }
  ~ElementRef() {
    if (element != nullptr) gst_object_unref(element);
  }
  GstElement* element;
};

// Real elements have properties of every kind with ranges up to 64 bits and values that do
// not fit the editors' precision: opening the frame and pressing OK must change none of them.
TEST(QtPropertyFrameTest, OkOnARealElementUntouchedChangesNothing) {
  // Factories missing from the installation are skipped, but at least one must be present for the
  // test to mean anything.
  int tried = 0;
  for (const char* factory : {"x264enc", "vp8enc", "theoraenc", "opusenc", "lamemp3enc",
                              "audiotestsrc", "videotestsrc"}) {
    SCOPED_TRACE(factory);
    ElementRef element(factory);
    if (element.element == nullptr) continue;
    ++tried;
    RealElementProperties properties(element.element);
    const std::vector<std::string> before = properties.Values();
    RunFrame(&properties, [&](QDialog* dialog) {
      // Every listed property has its row.
      EXPECT_EQ(dialog->findChildren<QLabel*>().size() - 1, before.size()) << "one label each";
      Button(dialog, QDialogButtonBox::Ok)->click();
      EXPECT_FALSE(dialog->isVisible());
    });
    // No row differs from the text first read, so even values the editors round are never sent
    // back.
    EXPECT_EQ(properties.sets, 0);
    // The element's values match those from before the frame opened.
    EXPECT_EQ(properties.Values(), before);
  }
  EXPECT_GT(tried, 0);
}

TEST(QtPropertyFrameTest, EditsReachARealElement) {
  ElementRef element("audiotestsrc");
  ASSERT_NE(element.element, nullptr);
  RealElementProperties properties(element.element);
  RunFrame(&properties, [&](QDialog* dialog) {
    dialog->findChild<QDoubleSpinBox*>("freq")->setValue(880.5);
    // The combo sends the choice's text, which the element maps to its own enum value.
    dialog->findChild<QComboBox*>("wave")->setCurrentText("square");
    dialog->findChild<QCheckBox*>("is-live")->setChecked(true);
    dialog->findChild<QSpinBox*>("samplesperbuffer")->setValue(512);
    Button(dialog, QDialogButtonBox::Ok)->click();
  });
  gdouble freq = 0;
  gint wave = 0;
  gboolean live = FALSE;
  gint samples = 0;
  g_object_get(element.element, "freq", &freq, "wave", &wave, "is-live", &live, "samplesperbuffer",
               &samples, nullptr);
  EXPECT_EQ(freq, 880.5);
  EXPECT_EQ(wave, 1) << "square";
  EXPECT_TRUE(live);
  EXPECT_EQ(samples, 512);
  // One set for each of the four changed rows; untouched rows send nothing.
  EXPECT_EQ(properties.sets, 4);
}

}  // namespace
}  // namespace velmora::ui
