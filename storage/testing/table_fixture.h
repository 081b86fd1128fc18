// Helpers for tests of the storage library: schema blocks built from readable descriptions, the
// two schemas the programs use, a private temporary folder, and raw access to table files.
#ifndef VELMORA_STORAGE_TESTING_TABLE_FIXTURE_H_
#define VELMORA_STORAGE_TESTING_TABLE_FIXTURE_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ledra.h"
#include "ledra_schema.h"

namespace ledra::testing {

using ::ledra::FieldBlock;
using ::ledra::FieldSpec;
using ::ledra::IndexBlock;
using ::ledra::IndexSpec;

// The server's table of joined clients.
inline std::vector<uint8_t> ServerFields() {
  return FieldBlock({{"Addr", LEDRA_UINT32},
                     {"Port", LEDRA_UINT16},
                     {"Group", LEDRA_INT32},
                     {"LastActive", LEDRA_UINT32}});
}
inline std::vector<uint8_t> ServerIndexes() {
  return IndexBlock({{"AddrPort", {1, 2}}, {"Group", {3}}});
}

// The client's buffer of received samples.
inline std::vector<uint8_t> ClientFields() {
  return FieldBlock({{"TypeAndFlags", LEDRA_INT8},
                     {"StartTickCount", LEDRA_UINT32},
                     {"SampleContent", LEDRA_BYTES},
                     {"TypeAndIndex", LEDRA_UINT32}});
}
inline std::vector<uint8_t> ClientIndexes() {
  return IndexBlock({{"StartTickCountAndTypeAndIndex", {2, 4}}});
}

// A private folder under the test's temporary directory, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ledra-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
  return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
         uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

inline void PutU32At(std::vector<uint8_t>* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A Bytes value in memory form: the length word, then the bytes.
inline std::vector<uint8_t> BytesValue(const std::string& content) {
  std::vector<uint8_t> value(4 + content.size());
  uint32_t length = static_cast<uint32_t>(content.size());
  std::memcpy(value.data(), &length, 4);
  std::memcpy(value.data() + 4, content.data(), content.size());
  return value;
}

}  // namespace ledra::testing

#endif  // VELMORA_STORAGE_TESTING_TABLE_FIXTURE_H_
