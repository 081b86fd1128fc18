// SettingsDialog: the server's first window (IDD_SETTINGS). It decides where the broadcast
// socket is bound, how viewers are grouped in routes, and the media source: a media file, or
// capture devices with optional compressors. OK checks the fields, keeps them in
// TheServerSettings() and builds the media graph in TheServerGraph(); the dialog then ends with
// 1, or with 2 when it was cancelled or the graph could not be built.
//
// Each control's objectName is its IDC name and its "controlId" property its id
// (resource_ids.h). The device and compressor lists mirror SourceLists, whose filter references
// the dialog owns; the audio format list mirrors AudioFormatList, whose media types it owns. All
// of them are released when the dialog closes (or is destroyed without closing).
//
// Threads: the UI thread only.
#ifndef VELMORA_SERVER_APP_SETTINGS_DIALOG_H_
#define VELMORA_SERVER_APP_SETTINGS_DIALOG_H_

#include <QDialog>
#include <string>

#include "platform/ui/window_registry.h"
#include "server/capture/audio_formats.h"
#include "server/capture/compressor_settings.h"
#include "server/capture/source_lists.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace velmora::server {

class SettingsDialog : public QDialog, private CompressorControls {
 public:
  explicit SettingsDialog(QWidget* parent = nullptr);
  ~SettingsDialog() override;

  // Cancel, Escape and the close box end the dialog as Cancel does.
  void reject() override;

 private:
  // Opening.
  void CreateControls();
  void FillAddressList();
  void Initialize();

  // Commands.
  void OnBrowse();
  void OnSourceFile();
  void OnSourceCapture();
  void OnVideoDeviceChanged();
  void OnAudioDeviceChanged();
  void OnVideoCompressorChanged();
  void OnAudioCompressorChanged();
  void OnConfig();
  void OnQualityScrolled(int position);
  void OnOk();

  // Queues a selection change of IDC_VIDEO_COMPRESSOR, as if the list had sent it.
  void PostVideoCompressorChange();
  // Shows the warning of a failed check and puts the focus on `field`.
  void Refuse(QWidget* field, const char* text, const char* caption);
  // Releases what the lists hold and ends the dialog with `result`.
  void Close(int result);
  void ReleaseLists();
  void ShowAudioFormats();

  // CompressorControls, for the video compressor's settings.
  void EnableConfig(bool enabled) override;
  void EnableQuality(bool enabled) override;
  void SetQualityPosition(int position) override;
  void SetQualityLabel(const std::string& text) override;

  QComboBox* ipAddress_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* clientsPerRoute_ = nullptr;
  QLineEdit* routes_ = nullptr;
  QRadioButton* sourceFile_ = nullptr;
  QLineEdit* filePath_ = nullptr;
  QPushButton* browse_ = nullptr;
  QRadioButton* sourceCapture_ = nullptr;
  QComboBox* videoDevice_ = nullptr;
  QComboBox* videoCompressor_ = nullptr;
  QPushButton* config_ = nullptr;
  QSlider* quality_ = nullptr;
  QLabel* qualityValue_ = nullptr;
  QComboBox* audioDevice_ = nullptr;
  QComboBox* audioCompressor_ = nullptr;
  QComboBox* audioFormat_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;

  SourceLists sources_;          // one filter reference per item, owned
  AudioFormatList formats_;      // one media type per item, owned
  ui::WindowHandle handle_ = 0;  // owner handle for the compressor's configuration dialog
  bool closed_ = false;          // the lists are released once
};

}  // namespace velmora::server

#endif  // VELMORA_SERVER_APP_SETTINGS_DIALOG_H_
