/* C++ helpers that build the two descriptor blocks LedraCreate takes (field block, index block)
 * from readable descriptions, so that callers never compute block offsets by hand. Header-only;
 * the C API itself is ledra.h. */
#ifndef LEDRA_SCHEMA_H_
#define LEDRA_SCHEMA_H_

#ifdef __cplusplus

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ledra.h"

namespace ledra {

struct FieldSpec {
  std::string name; /* at most 255 bytes are kept */
  uint8_t type;     /* a LedraType code, or any other byte */
};

struct IndexSpec {
  std::string name;               /* at most 255 bytes are kept */
  std::vector<uint8_t> keyFields; /* field numbers from 1, most significant first */
};

/* Byte N, then per field a 256-byte NUL-padded name and the type code. */
inline std::vector<uint8_t> FieldBlock(const std::vector<FieldSpec>& fields) {
  std::vector<uint8_t> block(1 + LEDRA_FIELD_DEF_SIZE * fields.size(), 0);
  block[0] = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* entry = &block[1 + LEDRA_FIELD_DEF_SIZE * i];
    if (!fields[i].name.empty()) {
      std::memcpy(entry, fields[i].name.data(), std::min<size_t>(fields[i].name.size(), 255));
    }
    entry[LEDRA_NAME_SIZE] = fields[i].type;
  }
  return block;
}

/* Byte M, then per index a 256-byte NUL-padded name and its key list ended by a 0 byte. */
inline std::vector<uint8_t> IndexBlock(const std::vector<IndexSpec>& indexes) {
  std::vector<uint8_t> block(1 + LEDRA_INDEX_DEF_SIZE * indexes.size(), 0);
  block[0] = static_cast<uint8_t>(indexes.size());
  for (size_t k = 0; k < indexes.size(); ++k) {
    uint8_t* entry = &block[1 + LEDRA_INDEX_DEF_SIZE * k];
    if (!indexes[k].name.empty()) {
      std::memcpy(entry, indexes[k].name.data(), std::min<size_t>(indexes[k].name.size(), 255));
    }
    const size_t keys = std::min<size_t>(indexes[k].keyFields.size(), LEDRA_MAX_KEY_FIELDS);
    if (keys > 0) std::memcpy(entry + LEDRA_NAME_SIZE, indexes[k].keyFields.data(), keys);
  }
  return block;
}

}  // namespace ledra

#endif /* __cplusplus */

#endif /* LEDRA_SCHEMA_H_ */
