// The list of remembered servers and its file, "servers.txt" in the current directory, apart
// from any dialog: reading, saving, and the entries' text ("host:port(label)" or "host:port").
//
// The file is plain text, one entry per line, in list order, no header and no escaping. Lines
// are kept whole, byte for byte, however long: the list is saved every time the connect dialog
// closes, so cutting a line here would cut the user's file for good. Only the fields an entry
// fills are cut, to the edit fields' read limits (CutToFieldLimits).
//
// Stateless functions; callable from any thread.
#ifndef VELMORA_CLIENT_APP_SERVER_LIST_H_
#define VELMORA_CLIENT_APP_SERVER_LIST_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::client {

// The server list's file name, opened relative to the current directory.
inline constexpr char kServerListFile[] = "servers.txt";

// What the connect dialog's fields read at most, in bytes: host and label 98, port 8.
inline constexpr size_t kMaxHostLength = 98;
inline constexpr size_t kMaxPortLength = 8;
inline constexpr size_t kMaxLabelLength = 98;

// The port the connect dialog proposes.
inline constexpr char kDefaultPort[] = "8425";

// A server as the connect dialog's three fields hold it.
struct ServerFields {
  std::string host;
  std::string port;
  std::string label;  // may be empty
};

// The entries of the list file at `path`: every line with at least one byte, in file order, a
// line ending at LF, CR or the end of the file (so LF, CR LF and CR files all read alike).
// A file that cannot be opened or read gives an empty list.
std::vector<std::string> ReadServerList(const std::string& path);

// Replaces the file at `path` by `entries`, each followed by a newline. The text goes to a new
// file in the same folder first, which is then renamed over `path`, so a failed or interrupted
// save leaves the previous file as it was. A link at `path` keeps pointing at its target, which
// is the file replaced; an existing file keeps its permissions. Returns false, having changed
// nothing, when the new file cannot be written.
bool WriteServerList(const std::string& path, const std::vector<std::string>& entries);

// The entry for a server: "host:port(label)", or "host:port" when the label is empty.
std::string FormatServerEntry(const ServerFields& server);

// Splits an entry at its first ':' into host and the rest; in the rest, the first '(' ends the
// port, and the label is what follows it without its last character (normally the closing
// ')', which is not checked). No '(' gives the whole rest as the port and an empty label.
// Nothing when the entry has no ':'. The parts are not cut.
std::optional<ServerFields> ParseServerEntry(std::string_view entry);

// `text` cut to at most `maxBytes` bytes, never inside a UTF-8 sequence.
std::string CutText(std::string_view text, size_t maxBytes);

// The fields cut to the edit fields' read limits.
ServerFields CutToFieldLimits(const ServerFields& server);

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_APP_SERVER_LIST_H_
