// The client program's resources: its strings, command numbers and resource ids, kept under
// the numbers the rest of the system and its users know them by (the buffering notice finds
// the main window by kClassName and kFirstTitle).
#ifndef VELMORA_CLIENT_APP_CLIENT_RESOURCES_H_
#define VELMORA_CLIENT_APP_CLIENT_RESOURCES_H_

namespace velmora::client {

// String table.
inline constexpr int IDS_APP_TITLE = 103;
inline constexpr int IDC_VLMCLIENT = 109;
inline constexpr char kFirstTitle[] = "Buffering";  // IDS_APP_TITLE
inline constexpr char kClassName[] = "VLMCLIENT";   // IDC_VLMCLIENT

// Other resources.
inline constexpr int IDI_VLMCLIENT = 107;  // the class icon
inline constexpr int IDD_CONNECT = 129;
inline constexpr int IDD_FILTERS = 130;

// Commands of the popup menu and the accelerators.
inline constexpr int IDM_MUTE = 32771;
inline constexpr int IDM_FULL_SCREEN = 32772;
inline constexpr int IDM_FILTERS = 32773;

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_APP_CLIENT_RESOURCES_H_
