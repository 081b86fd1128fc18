// The connect dialog, offscreen, each case in a fresh current directory: what it reads from
// "servers.txt", how a selected entry fills the fields, Add and Del, the results of OK, a
// double-click and Cancel, its warnings, and what it leaves in the file.
#include "client/app/connect_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "client/app/testing/scoped_working_dir.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_window_map.h"
#include "platform/ui/testing/qt_test_application.h"

namespace velmora::client {
namespace {

using testing::ScopedWorkingDir;
using Entries = std::vector<std::string>;

// One message box the handler took instead of showing. The owner handle is resolved back to its
// widget, and boxes are kept in call order, so a test can check both how many there were and what
// each said.
struct ShownBox {
  QWidget* owner;
  std::string text;
  std::string caption;
  unsigned type;
};

// The dialog under test, shown (not run modally), with its message boxes taken instead of
// shown, in a current directory of its own.
class ConnectDialogTest : public ::testing::Test {
 protected:
  // Installed before any dialog is made, so every box the dialog raises lands in boxes_; each one
  // is answered IDOK, as if the user had pressed OK.
  ConnectDialogTest() {
    ui::SetMessageBoxHandlerForTesting(
        [this](ui::WindowHandle owner, const char* text, const char* caption, unsigned type) {
          boxes_.push_back({ui::WidgetForHandle(owner), text, caption, type});
          return ui::IDOK;
        });
  }
  // Removes the handler so that nothing later calls into this fixture's boxes_ after it is gone.
  ~ConnectDialogTest() override { ui::SetMessageBoxHandlerForTesting(nullptr); }

  // Makes and shows the dialog with "servers.txt" holding `file` (none when null).
  ConnectDialog& Open(const char* file = nullptr) {
    // The file is written before the dialog is built, because the tests expect the list to be
    // filled as soon as Open returns.
    if (file != nullptr) dir_.WriteFile(kServerListFile, file);
    // Each call replaces the previous dialog, which gives looped cases a fresh one; dir_ and
    // boxes_ are not reset between calls.
    dialog_ = std::make_unique<ConnectDialog>();
    dialog_->show();
    return *dialog_;
  }

  template <class Control>
  Control* Find(const char* name) {
    // A miss records a failure naming the control and returns null.
    Control* control = dialog_->findChild<Control*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  QLineEdit* Host() { return Find<QLineEdit>("IDC_HOST"); }
  QLineEdit* Port() { return Find<QLineEdit>("IDC_PORT"); }
  QLineEdit* Label() { return Find<QLineEdit>("IDC_LABEL"); }
  QListWidget* List() { return Find<QListWidget>("IDC_SERVER_LIST"); }
  void Click(const char* button) { Find<QPushButton>(button)->click(); }

  void Fill(const char* host, const char* port, const char* label) {
    Host()->setText(QString::fromUtf8(host));
    Port()->setText(QString::fromUtf8(port));
    Label()->setText(QString::fromUtf8(label));
  }
  // Returned in the order host, port, label, to match the vector literals in the expectations.
  std::vector<std::string> Fields() {
    return {Host()->text().toStdString(), Port()->text().toStdString(),
            Label()->text().toStdString()};
  }
  // The visible rows from top to bottom; tests compare these with entries() so that both the view
  // and the data are checked.
  Entries Shown() {
    Entries shown;
    for (int row = 0; row < List()->count(); ++row) {
      shown.push_back(List()->item(row)->text().toStdString());
    }
    return shown;
  }
  void Select(int row) {
    List()->setCurrentRow(row);
    // Confirms that the current row is also selected, because filling the fields depends on
    // selection; as a fatal assertion inside a void helper it ends only this helper, not the test.
    ASSERT_TRUE(List()->item(row)->isSelected());
  }
  // Ending the dialog hides it, and tests that use show() instead of exec() have only this to
  // check.
  bool Closed() { return !dialog_->isVisible(); }

  ScopedWorkingDir dir_;
  std::unique_ptr<ConnectDialog> dialog_;
  std::vector<ShownBox> boxes_;
};

TEST_F(ConnectDialogTest, WithoutAFileTheListIsEmptyAndThePortIsTheDefault) {
  ConnectDialog& dialog = Open();
  EXPECT_EQ(List()->count(), 0);
  EXPECT_EQ(Fields(), (std::vector<std::string>{"", "8425", ""}));
  EXPECT_EQ(dialog.windowTitle(), "Connect");
  EXPECT_EQ(dialog_->focusWidget(), Host());
}

TEST_F(ConnectDialogTest, ListShowsTheFileLinesInOrder) {
  // Mixed line ends and a blank line: CRLF, a bare LF and a trailing bare CR each end an entry,
  // and the empty line adds no row, so four entries with no CR left in them are expected.
  Open("a:1\r\n\r\nb:2(Home)\r\nc:3\nd:4\r");
  EXPECT_EQ(Shown(), (Entries{"a:1", "b:2(Home)", "c:3", "d:4"}));
  EXPECT_EQ(dialog_->entries(), (Entries{"a:1", "b:2(Home)", "c:3", "d:4"}));
}

TEST_F(ConnectDialogTest, ControlsKeepTheirTabOrderAndIds) {
  Open();
  const char* const order[] = {"IDC_HOST", "IDC_PORT",        "IDC_LABEL", "IDC_ADD",
                               "IDC_DEL",  "IDC_SERVER_LIST", "IDOK",      "IDCANCEL"};
  // The ids match the names by index; the tab order is not the numeric order, since the list
  // (1003) comes after Add and Del (1005, 1006).
  const int ids[] = {1000, 1001, 1004, 1005, 1006, 1003, 1, 2};
  QWidget* widget = Host();
  for (size_t i = 0; i < std::size(order); ++i) {
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->objectName().toStdString(), order[i]);
    EXPECT_EQ(widget->property("controlId").toInt(), ids[i]) << order[i];
    widget = widget->nextInFocusChain();
    // Skips widgets that cannot take focus, so only tab stops are compared.
    while (widget != nullptr && widget->focusPolicy() == Qt::NoFocus) {
      widget = widget->nextInFocusChain();
    }
  }
  EXPECT_TRUE(Find<QPushButton>("IDOK")->isDefault());
}

TEST_F(ConnectDialogTest, SelectingAnEntryFillsTheFields) {
  struct Case {
    const char* entry;
    std::vector<std::string> fields;
  };
  // The host is the text before the colon, the port runs up to "(", and the label is what follows
  // "(" with its last character dropped: "a:b(c)d" gives label "c)". An entry without a colon
  // leaves the fields untouched.
  const Case cases[] = {
      {"10.0.0.5:8425(Studio)", {"10.0.0.5", "8425", "Studio"}},
      {"myhost:9000", {"myhost", "9000", ""}},
      {"myhost:9000(", {"myhost", "9000", ""}},
      {"a:b(c)d", {"a", "b", "c)"}},
      {"nocolon", {"was host", "was port", "was label"}},  // nothing changes
  };
  for (const Case& c : cases) {
    Open((std::string("other:1\n") + c.entry + "\n").c_str());
    // Filled after Open, so an entry that fills nothing visibly leaves these values in place.
    Fill("was host", "was port", "was label");
    Select(1);
    EXPECT_EQ(Fields(), c.fields) << c.entry;
  }
}

TEST_F(ConnectDialogTest, ALongEntryIsKeptWholeButFillsTheFieldsCut) {
  const std::string host(120, 'h');
  const std::string label(150, 'l');
  // Host 120 characters, port 10 digits, label 150 characters: the fields get 98, 8 and 98 of
  // them, while the stored entry and the saved file keep the whole line.
  const std::string entry = host + ":1234567890(" + label + ")";
  Open((entry + "\n").c_str());
  ASSERT_EQ(dialog_->entries(), Entries{entry});
  Select(0);
  EXPECT_EQ(Fields(),
            (std::vector<std::string>{std::string(98, 'h'), "12345678", std::string(98, 'l')}));
  Click("IDCANCEL");
  EXPECT_EQ(dir_.ReadFile(kServerListFile), entry + "\n");
}

TEST_F(ConnectDialogTest, LinesThatAreNoUtf8SurviveAClose) {
  // The file is compared byte for byte after Cancel, so reading and saving the list must not
  // re-encode these lines.
  const std::string file = "caf\xe9:1(Sal\xf3n)\nplain:2\n";  // Latin-1 bytes
  Open(file.c_str());
  EXPECT_EQ(List()->count(), 2);
  Click("IDCANCEL");
  EXPECT_EQ(dir_.ReadFile(kServerListFile), file);
}

TEST_F(ConnectDialogTest, AddAppendsTheFieldsAsAnEntry) {
  struct Case {
    const char* host;
    const char* port;
    const char* label;
    Entries entries;
  };
  // Entries are written as "host:port", plus "(label)" only when there is a label; an empty host
  // or an empty port adds nothing and raises no box.
  const Case cases[] = {
      {"h", "1", "", {"old:1", "h:1"}},
      {"h", "1", "x", {"old:1", "h:1(x)"}},
      {"", "1", "x", {"old:1"}},  // no host: nothing, and no message
      {"h", "", "x", {"old:1"}},  // no port: the same
  };
  for (const Case& c : cases) {
    Open("old:1\n");
    // Selected before Add, so the test can show that Add neither moves the selection nor refills
    // the fields from it.
    Select(0);
    Fill(c.host, c.port, c.label);
    Click("IDC_ADD");
    EXPECT_EQ(Shown(), c.entries) << c.host << ":" << c.port << "(" << c.label << ")";
    EXPECT_EQ(dialog_->entries(), c.entries);
    // The selection stays where it was, and the fields as they were.
    EXPECT_EQ(List()->currentRow(), 0);
    EXPECT_EQ(Fields(), (std::vector<std::string>{c.host, c.port, c.label}));
    EXPECT_TRUE(boxes_.empty());
  }
}

TEST_F(ConnectDialogTest, AddingTwiceKeepsTheDuplicate) {
  Open();
  Fill("h", "1", "");
  Click("IDC_ADD");
  Click("IDC_ADD");
  // Add does not check for an existing copy, so the same entry appears twice.
  EXPECT_EQ(Shown(), (Entries{"h:1", "h:1"}));
}

TEST_F(ConnectDialogTest, AddThenCancelKeepsTheEntryInTheFile) {
  ConnectDialog& dialog = Open("a:1\n");
  Fill("h", "1", "x");
  Click("IDC_ADD");
  // Cancel still saves the list, so the added entry reaches the file.
  Click("IDCANCEL");
  EXPECT_TRUE(Closed());
  EXPECT_EQ(dialog.result(), ConnectDialog::kIdCancel);
  EXPECT_EQ(dir_.ReadFile(kServerListFile), "a:1\nh:1(x)\n");
  // Cancel reads no field.
  EXPECT_TRUE(dialog.server().host.empty());
}

TEST_F(ConnectDialogTest, EscapeIsCancelAndSavesTheListToo) {
  ConnectDialog& dialog = Open();
  Fill("h", "1", "");
  Click("IDC_ADD");
  // Escape goes the same way as Cancel, including the save.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(Closed());
  EXPECT_EQ(dialog.result(), ConnectDialog::kIdCancel);
  EXPECT_EQ(dir_.ReadFile(kServerListFile), "h:1\n");
}

TEST_F(ConnectDialogTest, DelRemovesOnlyTheSelectedEntry) {
  Open("a:1\nb:2(B)\nc:3\n");
  // Del with nothing selected changes neither the list nor the file.
  Click("IDC_DEL");  // nothing selected: nothing happens
  EXPECT_EQ(Shown(), (Entries{"a:1", "b:2(B)", "c:3"}));

  Select(1);
  // The fields are set after selecting, to show that Del does not clear or refill them.
  Fill("kept", "9", "too");
  Click("IDC_DEL");
  EXPECT_EQ(Shown(), (Entries{"a:1", "c:3"}));
  EXPECT_EQ(dialog_->entries(), (Entries{"a:1", "c:3"}));
  EXPECT_EQ(Fields(), (std::vector<std::string>{"kept", "9", "too"}));
  EXPECT_TRUE(List()->selectedItems().isEmpty());
  // A second Del is a no-op, which shows that no other row became selected after the delete.
  Click("IDC_DEL");  // the selection went with the entry
  EXPECT_EQ(Shown(), (Entries{"a:1", "c:3"}));
  Click("IDCANCEL");
  EXPECT_EQ(dir_.ReadFile(kServerListFile), "a:1\nc:3\n");
}

TEST_F(ConnectDialogTest, OkWithAMissingFieldWarnsAndStaysOpen) {
  struct Case {
    const char* host;
    const char* port;
    const char* text;
    const char* caption;
    const char* focus;
  };
  // The host is checked before the port: with both empty, only the IP warning comes, and it sends
  // focus to IDC_HOST.
  const Case cases[] = {
      {"", "8425", "Please specify the IP.", "NULL IP", "IDC_HOST"},
      {"", "", "Please specify the IP.", "NULL IP", "IDC_HOST"},
      {"h", "", "Please specify the Port.", "NULL Port", "IDC_PORT"},
  };
  for (const Case& c : cases) {
    Open();
    Fill(c.host, c.port, "x");
    // Focus is moved away first, so focus landing on IDC_HOST or IDC_PORT can only come from the
    // warning path.
    Label()->setFocus();
    // boxes_ lives across loop iterations, so it is emptied before each OK.
    boxes_.clear();
    Click("IDOK");
    ASSERT_EQ(boxes_.size(), 1u) << c.text;
    EXPECT_EQ(boxes_[0].text, c.text);
    EXPECT_EQ(boxes_[0].caption, c.caption);
    EXPECT_EQ(boxes_[0].type, ui::MB_OK | ui::MB_ICONWARNING);
    EXPECT_EQ(boxes_[0].owner, dialog_.get());
    EXPECT_FALSE(Closed()) << c.text;
    EXPECT_EQ(dialog_->focusWidget(), Find<QWidget>(c.focus)) << c.text;
    // Open() wrote no file here, so the file not existing shows nothing was saved.
    EXPECT_FALSE(dir_.Exists(kServerListFile)) << "nothing is saved while the dialog stays";
  }
}

TEST_F(ConnectDialogTest, OkReadsTheFieldsCutToTheirLimitsAndSaves) {
  ConnectDialog& dialog = Open("a:1\n");
  // Nine port digits: OK keeps the first 8, giving "12345678".
  Fill("myhost", "123456789", "Studio");
  Click("IDOK");
  EXPECT_TRUE(Closed());
  EXPECT_EQ(dialog.result(), ConnectDialog::kIdOk);
  EXPECT_EQ(dialog.server().host, "myhost");
  EXPECT_EQ(dialog.server().port, "12345678");
  EXPECT_EQ(dialog.server().label, "Studio");
  // The file matches what was loaded: OK saves the list, and the accepted fields do not become an
  // entry.
  EXPECT_EQ(dir_.ReadFile(kServerListFile), "a:1\n");
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ConnectDialogTest, EnterIsOk) {
  ConnectDialog& dialog = Open();
  Fill("h", "1", "");
  // Return in the host field reaches the default OK button.
  QTest::keyClick(Host(), Qt::Key_Return);
  EXPECT_TRUE(Closed());
  EXPECT_EQ(dialog.result(), ConnectDialog::kIdOk);
  EXPECT_EQ(dialog.server().host, "h");
}

TEST_F(ConnectDialogTest, DoubleClickOnAnEntryAcceptsItWithTheListsId) {
  ConnectDialog& dialog = Open("a:1\n10.0.0.5:8425(Studio)\n");
  QListWidget* list = List();
  const QRect rect = list->visualItemRect(list->item(1));
  // A single click selects the row first, so the double-click accepts that entry; the result is
  // then the list's id, not kIdOk.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_TRUE(Closed());
  EXPECT_EQ(dialog.result(), ConnectDialog::kIdServerList);
  EXPECT_EQ(dialog.server().host, "10.0.0.5");
  EXPECT_EQ(dialog.server().port, "8425");
  EXPECT_EQ(dialog.server().label, "Studio");
  EXPECT_EQ(dir_.ReadFile(kServerListFile), "a:1\n10.0.0.5:8425(Studio)\n");
}

TEST_F(ConnectDialogTest, DoubleClickOnAnEntryWithoutColonWarnsWhenTheFieldsAreEmpty) {
  ConnectDialog& dialog = Open("nocolon\n");
  // "nocolon" leaves the fields as filled, so the empty host makes the double-click warn as OK
  // would; the dialog stays open and its result stays 0.
  Fill("", "8425", "");
  QListWidget* list = List();
  const QRect rect = list->visualItemRect(list->item(0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_FALSE(Closed());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "NULL IP");
  EXPECT_EQ(dialog.result(), 0);
}

}  // namespace
}  // namespace velmora::client
