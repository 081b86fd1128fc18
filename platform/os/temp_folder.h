// The private per-user folder that holds the temporary table files and the lock of the unique
// number: "velmora-<uid>" in the system's temporary directory ($TMPDIR if set, else /tmp).
//
// The folder is created with mode 0700 when absent. Whatever stands at its path is used only
// if it is a real directory (not a link) owned by this user with no group or other permissions;
// otherwise every function here fails, since another user could then read, replace or plant
// files in it. Nothing is cached: $TMPDIR is read at every call.
//
// Thread safety: any thread; the functions keep no state.
#ifndef VELMORA_PLATFORM_OS_TEMP_FOLDER_H_
#define VELMORA_PLATFORM_OS_TEMP_FOLDER_H_

#include <optional>
#include <string>

namespace velmora::os {

// The folder's path, without a trailing slash, after creating and checking it; nullopt if it
// cannot be created or fails the check.
std::optional<std::string> PrivateTempFolder();

namespace detail {

// Creates and checks the folder as above and returns an open descriptor of it (O_DIRECTORY,
// close-on-exec), which the caller closes, and its path in *path; -1 on failure. Files are then
// made relative to the descriptor, so they land in the very folder that was checked.
int OpenPrivateTempFolder(std::string* path);

}  // namespace detail
}  // namespace velmora::os

#endif  // VELMORA_PLATFORM_OS_TEMP_FOLDER_H_
