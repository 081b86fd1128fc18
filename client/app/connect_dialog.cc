/*
 * Builds the Connect dialog's controls at fixed positions measured in dialog units and wires
 * buttons and the list to its commands. entries_ and the list widget's rows are kept in step: the
 * constructor fills both from the file, and Add and Del change both together, so a row number is
 * also an index into entries_. Ok checks host then port, stores server_, saves the list and ends
 * the dialog with the command that triggered it. Cancel saves and ends with kIdCancel, and
 * choosing a row copies its parsed entry into the three fields.
 */
#include "client/app/connect_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QString>

#include "platform/ui/dialog_units.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_window_map.h"

namespace velmora::client {
namespace {

// The dialog's size in dialog units.
constexpr int kWidthUnits = 236;
constexpr int kHeightUnits = 126;

// Sets the geometry from dialog units converted through `units` and returns the same control, so a
// new control can be placed and assigned in one expression.
template <class Control>
Control* Place(Control* control, const ui::DialogUnits& units, int x, int y, int width,
               int height) {
  control->setGeometry(units.ToPixels(x, y, width, height));
  return control;
}

// Every label is top-aligned, combined with the horizontal alignment the caller passes.
QLabel* MakeLabel(QWidget* parent, const char* text, Qt::Alignment alignment) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setAlignment(alignment | Qt::AlignTop);
  return label;
}

// The objectName is what findChild looks up, as the end-to-end test does with "IDC_HOST"; the
// numeric id goes into the "controlId" property.
void Name(QWidget* control, const char* name, int id) {
  control->setObjectName(QString::fromLatin1(name));
  control->setProperty("controlId", id);
}

}  // namespace

// The controls must exist before commands are connected and the fields filled. Rows are added in
// file order, so row i shows entries_[i].
ConnectDialog::ConnectDialog(QWidget* parent) : QDialog(parent) {
  CreateControls();
  ConnectCommands();
  port_->setText(QString::fromLatin1(kDefaultPort));
  entries_ = ReadServerList(kServerListFile);
  for (const std::string& entry : entries_) {
    list_->addItem(QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size())));
  }
  host_->setFocus();
}

void ConnectDialog::CreateControls() {
  setWindowTitle(QStringLiteral("Connect"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // Pixel sizes follow the dialog's font as it is at this point; the fixed size means the viewer
  // cannot resize the dialog.
  const ui::DialogUnits units(font());
  setFixedSize(units.ToPixels(kWidthUnits, kHeightUnits));

  // Creation order is the tab order.
  QLabel* hostLabel =
      Place(MakeLabel(this, "&IP address or Domain name:", Qt::AlignHCenter), units, 133, 7, 91, 8);
  host_ = Place(new QLineEdit(this), units, 133, 19, 96, 14);
  QLabel* portLabel = Place(MakeLabel(this, "&Port:", Qt::AlignHCenter), units, 133, 39, 17, 8);
  port_ = Place(new QLineEdit(this), units, 133, 51, 96, 14);
  QLabel* labelLabel =
      Place(MakeLabel(this, "Server &name:", Qt::AlignLeft), units, 133, 70, 44, 8);
  label_ = Place(new QLineEdit(this), units, 133, 82, 96, 14);
  add_ = Place(new QPushButton(QStringLiteral("&Add"), this), units, 109, 33, 18, 14);
  del_ = Place(new QPushButton(QStringLiteral("&Del"), this), units, 112, 65, 15, 14);
  QLabel* listLabel = Place(MakeLabel(this, "&Servers:", Qt::AlignLeft), units, 7, 7, 28, 8);
  list_ = Place(new QListWidget(this), units, 7, 19, 96, 77);
  ok_ = Place(new QPushButton(QStringLiteral("OK"), this), units, 51, 105, 50, 14);
  cancel_ = Place(new QPushButton(QStringLiteral("Cancel"), this), units, 134, 105, 50, 14);

  // A label's mnemonic moves to the control after it, as in the platform's dialogs.
  hostLabel->setBuddy(host_);
  portLabel->setBuddy(port_);
  labelLabel->setBuddy(label_);
  listLabel->setBuddy(list_);

  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ok_->setDefault(true);

  Name(host_, "IDC_HOST", kIdHost);
  Name(port_, "IDC_PORT", kIdPort);
  Name(label_, "IDC_LABEL", kIdLabel);
  Name(add_, "IDC_ADD", kIdAdd);
  Name(del_, "IDC_DEL", kIdDel);
  Name(list_, "IDC_SERVER_LIST", kIdServerList);
  Name(ok_, "IDOK", kIdOk);
  Name(cancel_, "IDCANCEL", kIdCancel);
}

void ConnectDialog::ConnectCommands() {
  // Both OK and a double-click end through Ok, but with different commands, so exec() tells kIdOk
  // from kIdServerList.
  connect(ok_, &QPushButton::clicked, this, [this] { Ok(kIdOk); });
  connect(cancel_, &QPushButton::clicked, this, &ConnectDialog::Cancel);
  connect(add_, &QPushButton::clicked, this, &ConnectDialog::Add);
  connect(del_, &QPushButton::clicked, this, &ConnectDialog::Del);
  connect(list_, &QListWidget::itemSelectionChanged, this, &ConnectDialog::SelectionChanged);
  // The first click of a double-click has already filled the fields from the entry.
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { Ok(kIdServerList); });
}

void ConnectDialog::accept() { Ok(kIdOk); }

void ConnectDialog::reject() { Cancel(); }

// A missing host is reported before the port is read, and either failure leaves the dialog open
// with focus on the empty field. server_ is only assigned when both are present; an empty label is
// accepted.
void ConnectDialog::Ok(int command) {
  const ui::WindowHandle owner = ui::RegisterQtChildWindow(this);
  ServerFields server;
  server.host = Read(host_, kMaxHostLength);
  if (server.host.empty()) {
    ui::MessageBoxA(owner, "Please specify the IP.", "NULL IP", ui::MB_OK | ui::MB_ICONWARNING);
    host_->setFocus();
    return;
  }
  server.port = Read(port_, kMaxPortLength);
  if (server.port.empty()) {
    ui::MessageBoxA(owner, "Please specify the Port.", "NULL Port", ui::MB_OK | ui::MB_ICONWARNING);
    port_->setFocus();
    return;
  }
  server.label = Read(label_, kMaxLabelLength);
  server_ = std::move(server);
  SaveList();
  done(command);
}

// The list is saved on every close, so entries added or deleted are kept even when the viewer
// cancels.
void ConnectDialog::Cancel() {
  SaveList();
  done(kIdCancel);
}

// An empty host or port makes Add do nothing, without a warning. There is no check for repeats, so
// adding the same server twice gives two entries.
void ConnectDialog::Add() {
  ServerFields server;
  server.host = Read(host_, kMaxHostLength);
  if (server.host.empty()) return;
  server.port = Read(port_, kMaxPortLength);
  if (server.port.empty()) return;
  server.label = Read(label_, kMaxLabelLength);
  const std::string entry = FormatServerEntry(server);
  entries_.push_back(entry);
  list_->addItem(QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size())));
}

void ConnectDialog::Del() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  // The bounds check keeps a row that has no matching entry from erasing the wrong element of
  // entries_.
  const int row = list_->row(selected.first());
  if (row < 0 || static_cast<size_t>(row) >= entries_.size()) return;
  entries_.erase(entries_.begin() + row);
  // The list would otherwise select a neighbour, and that selection would refill the fields,
  // which keep their contents.
  const QSignalBlocker blocker(list_);
  delete list_->takeItem(row);
  list_->clearSelection();
  list_->setCurrentItem(nullptr);
}

// Selecting an entry that does not parse leaves the fields as they were. A parsed entry is cut to
// the field limits before it is shown.
void ConnectDialog::SelectionChanged() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  const int row = list_->row(selected.first());
  if (row < 0 || static_cast<size_t>(row) >= entries_.size()) return;
  const std::optional<ServerFields> parsed = ParseServerEntry(entries_[row]);
  if (!parsed) return;
  const ServerFields server = CutToFieldLimits(*parsed);
  host_->setText(QString::fromUtf8(server.host.data(), static_cast<qsizetype>(server.host.size())));
  port_->setText(QString::fromUtf8(server.port.data(), static_cast<qsizetype>(server.port.size())));
  label_->setText(
      QString::fromUtf8(server.label.data(), static_cast<qsizetype>(server.label.size())));
}

// The text is converted to UTF-8 before cutting, so `maxBytes` counts bytes, not characters.
std::string ConnectDialog::Read(const QLineEdit* field, size_t maxBytes) {
  const QByteArray text = field->text().toUtf8();
  return CutText(std::string_view(text.constData(), static_cast<size_t>(text.size())), maxBytes);
}

void ConnectDialog::SaveList() const {
  // A list that cannot be saved is not worth a message: the dialog goes on either way.
  WriteServerList(kServerListFile, entries_);
}

}  // namespace velmora::client
