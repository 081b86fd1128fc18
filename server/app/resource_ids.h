// The server program's resource and control ids: dialogs, their controls, the main window's
// commands and its class name. Controls keep these ids as their "controlId" property and their
// names as objectName, so that tests and tools find them.
#ifndef VELMORA_SERVER_APP_RESOURCE_IDS_H_
#define VELMORA_SERVER_APP_RESOURCE_IDS_H_

namespace velmora::server {

// Dialog results and the buttons that give them.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Resources.
inline constexpr int IDI_SERVER = 107;
inline constexpr int IDS_WINDOW_CLASS = 109;
inline constexpr int IDR_ACCELERATORS = 109;
inline constexpr int IDD_SETTINGS = 129;

// The settings dialog's controls.
inline constexpr int IDC_IP_ADDRESS = 1000;
inline constexpr int IDC_PORT = 1001;
inline constexpr int IDC_FILE_PATH = 1002;
inline constexpr int IDC_BROWSE = 1003;
inline constexpr int IDC_VIDEO_DEVICE = 1004;
inline constexpr int IDC_AUDIO_DEVICE = 1005;
inline constexpr int IDC_VIDEO_COMPRESSOR = 1006;
inline constexpr int IDC_AUDIO_COMPRESSOR = 1007;
inline constexpr int IDC_AUDIO_FORMAT = 1008;
inline constexpr int IDC_SOURCE_FILE = 1009;
inline constexpr int IDC_SOURCE_CAPTURE = 1010;
inline constexpr int IDC_CLIENTS_PER_ROUTE = 1011;
inline constexpr int IDC_ROUTES = 1012;
inline constexpr int IDC_CONFIG = 1013;
inline constexpr int IDC_QUALITY = 1018;
inline constexpr int IDC_QUALITY_VALUE = 1019;

// The Filters dialog and its list.
inline constexpr int IDC_FILTER_LIST = 1020;

// The main window's commands.
inline constexpr int ID_MUTE = 32771;
inline constexpr int ID_FULL_SCREEN = 32772;
inline constexpr int ID_PAUSE = 32773;
inline constexpr int ID_FILTERS = 32774;

// The main window's class name (string resource IDS_WINDOW_CLASS).
inline constexpr char kWindowClass[] = "VLMSERVER";

}  // namespace velmora::server

#endif  // VELMORA_SERVER_APP_RESOURCE_IDS_H_
