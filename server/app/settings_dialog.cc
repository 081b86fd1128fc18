/*
 * Builds the server's settings window, fills it with starting values and the enumerated capture
 * sources, and turns the user's choices into TheServerSettings() and a media graph. Each device
 * and compressor drop-down mirrors a vector of sources_ row for row, and the audio format list
 * mirrors formats_, so a list's current index maps straight to the item it shows. The File and
 * Capture buttons switch which group of controls is enabled, and a chosen device unlocks its
 * compressor list. A video compressor choice, made directly or queued, goes to
 * PrepareVideoCompressor, with the dialog serving as its CompressorControls. OK checks the fields
 * in order and stops at the first fault with a warning; otherwise it builds a file or capture
 * graph and ends through Close, which releases the held references, and closed_ keeps reject and
 * the destructor from releasing them again.
 */
#include "server/app/settings_dialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <cctype>
#include <optional>

#include "platform/os/leading_integer.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_window_map.h"
#include "server/app/address_list.h"
#include "server/app/resource_ids.h"
#include "server/capture/capture_graph.h"
#include "server/capture/server_graph.h"
#include "server/capture/server_settings.h"

namespace velmora::server {
namespace {

// The longest texts the settings keep, as the fields' buffers hold them.
constexpr size_t kMaxBindAddress = 18;
constexpr size_t kMaxPort = 8;
constexpr size_t kMaxSourcePath = 259;

// The dialog's size in dialog units.
constexpr int kDialogWidth = 272;
constexpr int kDialogHeight = 233;
// Drop-down lists and push buttons are this tall; a drop-down's template height is that of its
// opened list.
constexpr int kDropDownHeight = 14;

// `text` in UTF-8, cut to at most `max` bytes without splitting a character.
std::string FieldText(const QString& text, size_t max) {
  std::string bytes = text.toStdString();
  if (bytes.size() <= max) return bytes;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
  // bytes[max] is the first byte dropped, and while it is a UTF-8 continuation byte (10xxxxxx) the
  // cut moves back to that character's lead byte. For "aé€" with max 2, bytes[2] is the second
  // byte of "é", so end falls to 1 and "a" is kept; with max 3, bytes[3] leads "€", so "aé" is
  // kept.
  bytes.resize(end);
  return bytes;
}

// The leading decimal number of `text` as "%d" scans it (blanks, a sign, digits); nullopt when
// the text starts with no number, so that the value stored before stays.
std::optional<int> LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // The next character must be a digit: "x7", "-" and "   " give nullopt, while " 7 routes" and
  // "+5" go on.
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  // The whole text, blanks and sign included, is handed to LeadingInteger for the conversion; this
  // function only decides whether a number is there at all.
  return os::LeadingInteger(text);
}

// The filter of the list item selected in `combo`; null when none is.
IBaseFilter* SelectedFilter(const QComboBox* combo, const std::vector<SourceItem>& items) {
  const int index = combo->currentIndex();
  // -1 is Qt's index for no current row, and a row past the vector has no source; both give null.
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return nullptr;
  return items[index].filter;
}

// Adds the names in vector order, which is what lets SelectedFilter read row i as items[i].
void FillList(QComboBox* combo, const std::vector<SourceItem>& items) {
  for (const SourceItem& item : items) combo->addItem(QString::fromStdString(item.name));
  combo->setCurrentIndex(-1);  // a list starts with nothing chosen
}

// Releases each non-null filter reference, last item first, then empties the vector so no later
// lookup reaches a released filter.
void ReleaseFromLast(std::vector<SourceItem>* items) {
  for (auto item = items->rbegin(); item != items->rend(); ++item) {
    if (item->filter != nullptr) item->filter->Release();
  }
  items->clear();
}

}  // namespace

// The flags keep a title bar, system menu and close box on a fixed-size dialog. Initialize runs
// last because it writes into the controls that CreateControls makes.
SettingsDialog::SettingsDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName("IDD_SETTINGS");
  setWindowTitle("Server");
  // The size is given in dialog units and converted with the dialog's font metrics, so the layout
  // scales with the font.
  setFixedSize(ui::DialogUnits(font()).ToPixels(kDialogWidth, kDialogHeight));
  handle_ = ui::RegisterQtChildWindow(this);
  CreateControls();
  Initialize();
}

SettingsDialog::~SettingsDialog() {
  // A dialog destroyed while still open releases the lists here; after Close they are already
  // gone.
  if (!closed_) ReleaseLists();
}

// Creates and places every control in a fixed order, which is also the order of the dialog's
// children and, by Qt's default, the tab order.
void SettingsDialog::CreateControls() {
  const ui::DialogUnits units(font());
  QWidget* previous = nullptr;  // a label's mnemonic focuses the control after it
  // Places a widget in dialog units. Only named controls get an objectName and a controlId, and
  // only they take the widget just before them as buddy when it is a label with a mnemonic. Every
  // widget, named or not, becomes `previous`, so a label links only to the control created right
  // after it.
  auto place = [&](QWidget* widget, const char* name, int id, int x, int y, int w, int h) {
    widget->setGeometry(units.ToPixels(x, y, w, h));
    if (name != nullptr) {
      widget->setObjectName(name);
      widget->setProperty("controlId", id);
      auto* label = qobject_cast<QLabel*>(previous);
      if (label != nullptr && label->text().contains('&')) label->setBuddy(widget);
    }
    previous = widget;
  };
  auto label = [&](const char* text, int x, int y, int w, int h, bool centred) {
    auto* widget = new QLabel(text, this);
    if (centred) widget->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    place(widget, nullptr, 0, x, y, w, h);
  };
  // Only digits can be typed or pasted. The empty string still matches, so OnOk's empty checks are
  // still needed, and text set with setText is not checked at all.
  auto digitsOnly = [this](QLineEdit* edit) {
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
  };
  auto dropDown = [this] {
    auto* combo = new QComboBox(this);
    combo->setEnabled(false);
    return combo;
  };

  label("&IP Address:", 10, 7, 38, 8, true);
  ipAddress_ = new QComboBox(this);
  // Any address can be typed, and NoInsert keeps a typed one from being added as a new row.
  ipAddress_->setEditable(true);
  ipAddress_->setInsertPolicy(QComboBox::NoInsert);
  place(ipAddress_, "IDC_IP_ADDRESS", IDC_IP_ADDRESS, 51, 7, 66, kDropDownHeight);
  label("&Port:", 10, 23, 38, 8, true);
  port_ = new QLineEdit(this);
  digitsOnly(port_);
  place(port_, "IDC_PORT", IDC_PORT, 51, 23, 66, 12);
  label("C&lients per route:", 123, 7, 57, 8, true);
  clientsPerRoute_ = new QLineEdit(this);
  digitsOnly(clientsPerRoute_);
  place(clientsPerRoute_, "IDC_CLIENTS_PER_ROUTE", IDC_CLIENTS_PER_ROUTE, 184, 7, 52, 12);
  label("(1-100)", 240, 7, 25, 8, false);
  label("&Routes:", 123, 23, 57, 8, true);
  routes_ = new QLineEdit(this);
  digitsOnly(routes_);
  place(routes_, "IDC_ROUTES", IDC_ROUTES, 184, 23, 52, 12);
  label("(1-10)", 240, 23, 25, 8, false);

  sourceFile_ = new QRadioButton("&File:", this);
  place(sourceFile_, "IDC_SOURCE_FILE", IDC_SOURCE_FILE, 7, 40, 29, 10);
  filePath_ = new QLineEdit(this);
  place(filePath_, "IDC_FILE_PATH", IDC_FILE_PATH, 40, 40, 211, 14);
  browse_ = new QPushButton("...", this);
  // Without autoDefault the button does not become the default while it has the focus, so Enter
  // still goes to OK; Cancel and Config are set the same way.
  browse_->setAutoDefault(false);
  place(browse_, "IDC_BROWSE", IDC_BROWSE, 252, 40, 13, 14);
  sourceCapture_ = new QRadioButton("&Capture:", this);
  place(sourceCapture_, "IDC_SOURCE_CAPTURE", IDC_SOURCE_CAPTURE, 7, 58, 45, 10);

  // The group boxes are unnamed frames, and each is created before its first label, so none sits
  // between a label and its control.
  place(new QGroupBox("&Video source", this), nullptr, 0, 4, 68, 264, 73);
  label("Vi&deo input device:", 7, 78, 62, 8, false);
  videoDevice_ = dropDown();
  place(videoDevice_, "IDC_VIDEO_DEVICE", IDC_VIDEO_DEVICE, 72, 78, 193, kDropDownHeight);
  label("Vid&eo compressor:", 7, 94, 60, 8, false);
  videoCompressor_ = dropDown();
  place(videoCompressor_, "IDC_VIDEO_COMPRESSOR", IDC_VIDEO_COMPRESSOR, 72, 94, 166,
        kDropDownHeight);
  config_ = new QPushButton("Confi&g", this);
  config_->setAutoDefault(false);
  config_->setEnabled(false);
  place(config_, "IDC_CONFIG", IDC_CONFIG, 239, 94, 26, 14);
  label("Compression &quality:", 31, 111, 68, 8, false);
  quality_ = new QSlider(Qt::Horizontal, this);
  quality_->setTickPosition(QSlider::NoTicks);
  quality_->setEnabled(false);
  place(quality_, "IDC_QUALITY", IDC_QUALITY, 31, 123, 171, 13);
  qualityValue_ = new QLabel("100", this);
  place(qualityValue_, "IDC_QUALITY_VALUE", IDC_QUALITY_VALUE, 207, 124, 13, 8);

  place(new QGroupBox("&Audio source", this), nullptr, 0, 4, 145, 264, 59);
  label("A&udio input device:", 7, 155, 62, 8, false);
  audioDevice_ = dropDown();
  place(audioDevice_, "IDC_AUDIO_DEVICE", IDC_AUDIO_DEVICE, 72, 155, 193, kDropDownHeight);
  label("Audi&o compressor:", 7, 171, 60, 8, false);
  audioCompressor_ = dropDown();
  place(audioCompressor_, "IDC_AUDIO_COMPRESSOR", IDC_AUDIO_COMPRESSOR, 72, 171, 193,
        kDropDownHeight);
  label("Audio forma&t:", 13, 187, 45, 8, false);
  audioFormat_ = dropDown();
  place(audioFormat_, "IDC_AUDIO_FORMAT", IDC_AUDIO_FORMAT, 72, 187, 193, kDropDownHeight);

  ok_ = new QPushButton("OK", this);
  ok_->setDefault(true);
  place(ok_, "IDOK", IDOK, 79, 212, 50, 14);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setAutoDefault(false);
  place(cancel_, "IDCANCEL", IDCANCEL, 141, 212, 50, 14);

  // Only the user's own choices count as selection changes, never the dialog's own settings.
  connect(browse_, &QPushButton::clicked, this, &SettingsDialog::OnBrowse);
  connect(sourceFile_, &QRadioButton::clicked, this, &SettingsDialog::OnSourceFile);
  connect(sourceCapture_, &QRadioButton::clicked, this, &SettingsDialog::OnSourceCapture);
  connect(videoDevice_, &QComboBox::activated, this, &SettingsDialog::OnVideoDeviceChanged);
  connect(audioDevice_, &QComboBox::activated, this, &SettingsDialog::OnAudioDeviceChanged);
  connect(videoCompressor_, &QComboBox::activated, this, &SettingsDialog::OnVideoCompressorChanged);
  connect(audioCompressor_, &QComboBox::activated, this, &SettingsDialog::OnAudioCompressorChanged);
  connect(config_, &QPushButton::clicked, this, &SettingsDialog::OnConfig);
  // actionTriggered covers keys, wheel, page clicks and drags, with sliderPosition already at the
  // action's target; sliderReleased covers the end of a drag.
  connect(quality_, &QSlider::actionTriggered, this,
          [this] { OnQualityScrolled(quality_->sliderPosition()); });
  connect(quality_, &QSlider::sliderReleased, this,
          [this] { OnQualityScrolled(quality_->sliderPosition()); });
  connect(ok_, &QPushButton::clicked, this, &SettingsDialog::OnOk);
  connect(cancel_, &QPushButton::clicked, this, &SettingsDialog::reject);
}

void SettingsDialog::FillAddressList() {
  for (const std::string& address : BindAddressChoices()) {
    ipAddress_->addItem(QString::fromStdString(address));
  }
}

void SettingsDialog::Initialize() {
  ServerSettings& settings = TheServerSettings();
  settings.sourceMode = SourceMode::kFile;
  // The mode matches the File button checked below. -1 is the remembered audio compressor before
  // any is chosen, and OnAudioCompressorChanged compares against this value.
  settings.rememberedAudioCompressor = -1;

  FillAddressList();
  ipAddress_->setEditText("0.0.0.0");
  port_->setText("8425");
  routes_->setText("4");
  clientsPerRoute_->setText("40");
  // setChecked emits no clicked signal, so OnSourceFile does not run; the capture controls are
  // already disabled from creation.
  sourceFile_->setChecked(true);
  // The range is set first: under Qt's default maximum of 99, setValue(100) would be clamped to
  // 99.
  quality_->setRange(0, 100);
  quality_->setValue(100);

  EnumerateSources(&sources_);
  FillList(videoDevice_, sources_.videoDevices);
  FillList(audioDevice_, sources_.audioDevices);
  FillList(videoCompressor_, sources_.videoCompressors);
  FillList(audioCompressor_, sources_.audioCompressors);

  filePath_->setFocus();
}

void SettingsDialog::OnBrowse() {
  ServerSettings& settings = TheServerSettings();
  // The path is cleared before the chooser opens, so a cancelled chooser leaves sourcePath empty
  // while the edit keeps its text; OK rereads the edit in File mode.
  settings.sourcePath.clear();
  const QString chosen = QFileDialog::getOpenFileName(this);
  if (chosen.isEmpty()) return;
  settings.sourcePath = FieldText(chosen, kMaxSourcePath);
  filePath_->setText(QString::fromStdString(settings.sourcePath));
}

// Only the enabled states change. The list choices stay, so a return to Capture can enable what
// they allow.
void SettingsDialog::OnSourceFile() {
  TheServerSettings().sourceMode = SourceMode::kFile;
  filePath_->setEnabled(true);
  browse_->setEnabled(true);
  for (QWidget* control :
       {static_cast<QWidget*>(videoDevice_), static_cast<QWidget*>(audioDevice_),
        static_cast<QWidget*>(videoCompressor_), static_cast<QWidget*>(audioCompressor_),
        static_cast<QWidget*>(audioFormat_), static_cast<QWidget*>(config_),
        static_cast<QWidget*>(quality_)}) {
    control->setEnabled(false);
  }
}

// Enables only what the current choices allow: each compressor list needs its device chosen, and
// the format list needs a chosen audio compressor and at least one row.
void SettingsDialog::OnSourceCapture() {
  TheServerSettings().sourceMode = SourceMode::kCapture;
  filePath_->setEnabled(false);
  browse_->setEnabled(false);
  videoDevice_->setEnabled(true);
  if (videoDevice_->currentIndex() >= 0) {
    videoCompressor_->setEnabled(true);
    // The chosen video compressor is prepared again for the chosen device once this click has been
    // handled.
    PostVideoCompressorChange();
  }
  audioDevice_->setEnabled(true);
  if (audioDevice_->currentIndex() >= 0) audioCompressor_->setEnabled(true);
  if (audioCompressor_->currentIndex() >= 0 && audioFormat_->count() >= 1) {
    audioFormat_->setEnabled(true);
  }
}

void SettingsDialog::OnVideoDeviceChanged() {
  // activated fires only for user choices; while the list is at -1, nothing is enabled.
  if (videoDevice_->currentIndex() < 0) return;
  videoCompressor_->setEnabled(true);
  PostVideoCompressorChange();
}

void SettingsDialog::OnAudioDeviceChanged() {
  if (audioDevice_->currentIndex() >= 0) audioCompressor_->setEnabled(true);
}

void SettingsDialog::PostVideoCompressorChange() {
  // Queued like a posted message: it runs after the command that posted it has finished.
  QMetaObject::invokeMethod(this, &SettingsDialog::OnVideoCompressorChanged, Qt::QueuedConnection);
}

void SettingsDialog::OnVideoCompressorChanged() {
  // A queued change can run after Close has released the lists; in that case it does nothing.
  if (closed_) return;
  IBaseFilter* compressor = SelectedFilter(videoCompressor_, sources_.videoCompressors);
  if (compressor == nullptr) return;
  // The device is null when no video device is chosen. A false result ends the dialog as
  // cancelled, which releases the lists.
  if (!PrepareVideoCompressor(compressor, SelectedFilter(videoDevice_, sources_.videoDevices),
                              this)) {
    reject();
  }
}

void SettingsDialog::OnAudioCompressorChanged() {
  // ListAudioFormats refills formats_ for the chosen row and may change rememberedAudioCompressor.
  // The format list is rebuilt only when that value has changed, so picking the same compressor
  // again keeps its rows and the chosen format.
  const int before = TheServerSettings().rememberedAudioCompressor;
  ListAudioFormats(audioCompressor_->currentIndex(), sources_.audioCompressors, &formats_);
  if (TheServerSettings().rememberedAudioCompressor != before) ShowAudioFormats();
}

// Row i mirrors formats_.items[i], and no format is chosen after a rebuild.
void SettingsDialog::ShowAudioFormats() {
  audioFormat_->clear();
  for (const AudioFormatItem& item : formats_.items) {
    audioFormat_->addItem(QString::fromStdString(item.description));
  }
  audioFormat_->setCurrentIndex(-1);
  audioFormat_->setEnabled(formats_.enabled);
}

void SettingsDialog::OnConfig() { ShowCompressorConfig(handle_); }

void SettingsDialog::OnQualityScrolled(int position) { SetQuality(position, this); }

void SettingsDialog::Refuse(QWidget* field, const char* text, const char* caption) {
  ui::MessageBoxA(handle_, text, caption, ui::MB_OK | ui::MB_ICONWARNING);
  field->setFocus();
}

// Checks the fields top to bottom and returns at the first fault. Values read before that fault
// stay written in TheServerSettings(), and nothing is built.
void SettingsDialog::OnOk() {
  ServerSettings& settings = TheServerSettings();
  // The address is cut to 18 bytes, and only emptiness is checked, so any text, such as "not an
  // address", passes.
  settings.bindAddress = FieldText(ipAddress_->currentText(), kMaxBindAddress);
  if (settings.bindAddress.empty()) {
    return Refuse(ipAddress_, "Please specify the IP.", "NULL IP");
  }
  // The port is cut to 8 bytes and never range-checked, so "99999" is kept as text.
  settings.port = FieldText(port_->text(), kMaxPort);
  if (settings.port.empty()) return Refuse(port_, "Please specify the Port.", "NULL Port");

  // The empty check uses the raw text, without the byte cut.
  const std::string clients = clientsPerRoute_->text().toStdString();
  if (clients.empty()) {
    return Refuse(clientsPerRoute_, "Please specify the max number of clients in one route.",
                  "NULL Value");
  }
  // The stored count changes only when the text starts with a number. With "x7", a stored 0 fails
  // the 1-100 check below, while a 40 read by an earlier OK passes. "101" is stored and then
  // refused.
  if (const std::optional<int> number = LeadingNumber(clients)) settings.clientsPerRoute = *number;
  if (settings.clientsPerRoute < 1 || settings.clientsPerRoute > 100) {
    return Refuse(clientsPerRoute_, "Please correct the max number of clients in one route.",
                  "Invalid Value");
  }
  const std::string routes = routes_->text().toStdString();
  if (routes.empty()) {
    return Refuse(routes_, "Please specify the max number of routes.", "NULL Value");
  }
  // Routes follow the same rule, checked against 1-10: "11" is refused, and " 7 routes" is read as
  // 7.
  if (const std::optional<int> number = LeadingNumber(routes)) settings.routes = *number;
  if (settings.routes < 1 || settings.routes > 10) {
    return Refuse(routes_, "Please correct the max number of routes.", "Invalid Value");
  }

  if (settings.sourceMode == SourceMode::kFile) {
    settings.sourcePath = FieldText(filePath_->text(), kMaxSourcePath);
    if (settings.sourcePath.empty()) {
      return Refuse(filePath_, "Please specify a file.", "NULL file name");
    }
    // A graph that cannot be made, or a file that cannot be rendered, ends as cancelled.
    Close(BuildFileGraph(settings.sourcePath.c_str()) ? IDOK : IDCANCEL);
    return;
  }

  CaptureChoice choice;
  choice.videoDevice = SelectedFilter(videoDevice_, sources_.videoDevices);
  choice.audioDevice = SelectedFilter(audioDevice_, sources_.audioDevices);
  // With neither device chosen, OK does nothing and shows no message; the dialog stays open.
  if (choice.videoDevice == nullptr && choice.audioDevice == nullptr) return;
  choice.videoCompressor = SelectedFilter(videoCompressor_, sources_.videoCompressors);
  choice.audioCompressor = SelectedFilter(audioCompressor_, sources_.audioCompressors);
  const int format = audioFormat_->currentIndex();
  // A format row is used only when it names an item of formats_; otherwise audioFormat is left as
  // constructed.
  if (format >= 0 && static_cast<size_t>(format) < formats_.items.size()) {
    choice.audioFormat = formats_.items[format].type;
  }
  BuildCaptureGraph(choice);
  Close(IDOK);
}

void SettingsDialog::reject() {
  // Once Close has run, a later reject neither releases the lists again nor calls done a second
  // time.
  if (!closed_) Close(IDCANCEL);
}

// Releases first, then sets closed_ so that reject and the destructor skip the release, then ends
// the dialog with `result` (1 for OK, 2 for cancel).
void SettingsDialog::Close(int result) {
  ReleaseLists();
  closed_ = true;
  done(result);
}

void SettingsDialog::ReleaseLists() {
  // The compressor handles go first, then the format types and their rows, then the filter
  // references, compressors before devices, each list from its last item.
  ReleaseCompressorHandles();
  EmptyAudioFormatList(&formats_);
  audioFormat_->clear();
  ReleaseFromLast(&sources_.videoCompressors);
  ReleaseFromLast(&sources_.audioCompressors);
  ReleaseFromLast(&sources_.videoDevices);
  ReleaseFromLast(&sources_.audioDevices);
  // The combos are emptied last, so no row is left standing for a released source.
  for (QComboBox* list : {videoCompressor_, audioCompressor_, videoDevice_, audioDevice_}) {
    list->clear();
  }
}

void SettingsDialog::EnableConfig(bool enabled) { config_->setEnabled(enabled); }

void SettingsDialog::EnableQuality(bool enabled) { quality_->setEnabled(enabled); }

// setValue emits neither actionTriggered nor sliderReleased, so a position set by the compressor
// code does not loop back into SetQuality.
void SettingsDialog::SetQualityPosition(int position) { quality_->setValue(position); }

void SettingsDialog::SetQualityLabel(const std::string& text) {
  qualityValue_->setText(QString::fromStdString(text));
}

}  // namespace velmora::server
