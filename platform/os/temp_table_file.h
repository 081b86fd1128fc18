// Making the file of a temporary table: "VLM<number in upper-case hex>.tmp" in the private
// temporary folder (temp_folder.h), created empty with mode 0600, exclusively (an existing file
// or link of that name is never opened) and following no link.
//
// The caller takes the number from TakeUniqueNumber(), creates its table at the returned path
// (LedraCreate truncates the file) and deletes the file after closing the table.
//
// Thread safety: any thread; no state is kept.
#ifndef VELMORA_PLATFORM_OS_TEMP_TABLE_FILE_H_
#define VELMORA_PLATFORM_OS_TEMP_TABLE_FILE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::os {

// Creates the file named after `number`, or after the next free number (number + 1, ...) if
// that name is taken, and returns its full path. nullopt if the folder cannot be used, the file
// cannot be created, or 65536 names in a row are taken.
std::optional<std::string> CreateTempTableFile(uint32_t number);

}  // namespace velmora::os

#endif  // VELMORA_PLATFORM_OS_TEMP_TABLE_FILE_H_
