// ConnectDialog: the modal dialog in which the viewer picks the server to receive from: the
// host, port and label fields, and the remembered servers of "servers.txt" (server_list.h),
// read from the current directory when the dialog is made and saved back whenever it closes,
// accepted or cancelled.
//
// Its result (exec()) is the command that closed it: kIdOk (OK or Enter), kIdServerList (a
// double-click on an entry), kIdCancel (Cancel, Escape or the close box). Every result but
// kIdCancel means accepted; server() then holds the fields as read, cut to their read limits.
//
// Controls, in tab order, each named (objectName) after its id: IDC_HOST (1000), IDC_PORT
// (1001), IDC_LABEL (1004), IDC_ADD (1005), IDC_DEL (1006), IDC_SERVER_LIST (1003), IDOK (1),
// IDCANCEL (2); the labels before the fields and the list are their mnemonics' buddies.
// Warnings go through ui::MessageBoxA, so tests can take them.
//
// Ownership: the dialog owns its controls. Threads: the UI thread only.
#ifndef VELMORA_CLIENT_APP_CONNECT_DIALOG_H_
#define VELMORA_CLIENT_APP_CONNECT_DIALOG_H_

#include <QDialog>
#include <string>
#include <vector>

#include "client/app/server_list.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace velmora::client {

class ConnectDialog : public QDialog {
 public:
  // Command and control ids.
  static constexpr int kIdOk = 1;
  static constexpr int kIdCancel = 2;
  static constexpr int kIdHost = 1000;
  static constexpr int kIdPort = 1001;
  static constexpr int kIdServerList = 1003;
  static constexpr int kIdLabel = 1004;
  static constexpr int kIdAdd = 1005;
  static constexpr int kIdDel = 1006;

  // Reads the server list from "servers.txt" in the current directory (none when it is
  // missing) and proposes the port "8425". No owner: it runs before the main window exists.
  explicit ConnectDialog(QWidget* parent = nullptr);

  // The accepted server; empty fields until the dialog was accepted.
  const ServerFields& server() const { return server_; }
  // The list as it stands, entry by entry, as it will be saved.
  const std::vector<std::string>& entries() const { return entries_; }

 protected:
  // Enter and OK: validate, save, end with kIdOk.
  void accept() override;
  // Escape, Cancel and the close box: save, end with kIdCancel.
  void reject() override;

 private:
  void CreateControls();
  void ConnectCommands();

  // The commands.
  void Ok(int command);
  void Cancel();
  void Add();
  void Del();
  void SelectionChanged();

  // An edit field's text as the dialog reads it: UTF-8, cut to `maxBytes`.
  static std::string Read(const QLineEdit* field, size_t maxBytes);
  void SaveList() const;

  QLineEdit* host_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* label_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* del_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;

  // The entries byte for byte, in list order; the list widget shows them, but text that is no
  // valid UTF-8 would not survive a trip through it.
  std::vector<std::string> entries_;
  ServerFields server_;
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_APP_CONNECT_DIALOG_H_
