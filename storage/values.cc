#include "values.h"

#include <bit>
#include <cstring>

#include "memory.h"

namespace ledra {

static_assert(std::endian::native == std::endian::little,
              "value buffers are copied to and from the little-endian file as they stand");

uint32_t FixedWidth(uint8_t type) {
  switch (type) {
    case LEDRA_INT8:
    case LEDRA_UINT8:
      return 1;
    case LEDRA_INT16:
    case LEDRA_UINT16:
      return 2;
    case LEDRA_INT32:
    case LEDRA_UINT32:
    case LEDRA_FLOAT:
      return 4;
    case LEDRA_INT64:
    case LEDRA_UINT64:
    case LEDRA_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

namespace {

uint8_t TypeOf(const uint8_t* fieldDefs, int field) {  // field numbered from 1
  return fieldDefs[1 + kFieldDefSize * (field - 1) + kNameSize];
}

bool NamedInKeyList(const uint8_t* keyList, int field) {
  for (uint32_t i = 0; i < kMaxKeyEntries && keyList[i] != 0; ++i) {
    if (keyList[i] == field) return true;
  }
  return false;
}

// Size of a fresh buffer for a field of `type`: Bytes start as an empty value (a length word).
size_t FreshBufferSize(uint8_t type) {
  if (type == LEDRA_BYTES) return 4;
  if (type == LEDRA_BOOL) return 1;
  return FixedWidth(type);
}

}  // namespace

void** AllocValues(const uint8_t* fieldDefs, const uint8_t* keyList) {
  int fieldCount = fieldDefs[0];
  auto** values = static_cast<void**>(Allocate(sizeof(void*) * (fieldCount > 0 ? fieldCount : 1)));
  if (values == nullptr) return nullptr;
  for (int field = 1; field <= fieldCount; ++field) {
    size_t size = FreshBufferSize(TypeOf(fieldDefs, field));
    void* buffer = nullptr;
    if (size != 0 && (keyList == nullptr || NamedInKeyList(keyList, field))) {
      buffer = Allocate(size);
      if (buffer == nullptr) {
        FreeValues(values, field - 1);
        return nullptr;
      }
      std::memset(buffer, 0, size);
    }
    values[field - 1] = buffer;
  }
  return values;
}

void FreeValues(void** values, int fieldCount) {
  if (values == nullptr) return;
  for (int i = 0; i < fieldCount; ++i) Release(values[i]);
  Release(values);
}

bool EncodedLength(const TableStream& stream, void* const* values, uint32_t* length) {
  uint64_t total = 0;
  uint32_t bools = 0;
  for (int field = 1; field <= stream.fieldCount(); ++field) {
    uint8_t type = stream.fieldType(field);
    if (type == LEDRA_BYTES) {
      uint32_t stored;
      std::memcpy(&stored, values[field - 1], 4);
      total += 4 + uint64_t{stored};
    } else if (type == LEDRA_BOOL) {
      ++bools;
    } else {
      total += FixedWidth(type);
    }
  }
  total += (bools + 7) / 8;
  // The record's header and data must stay addressable by 32-bit signed offsets.
  if (total > INT32_MAX - uint64_t{stream.dataOffset()}) return false;
  *length = static_cast<uint32_t>(total);
  return true;
}

bool EncodeData(const TableStream& stream, void* const* values, uint32_t length,
                std::vector<uint8_t>* out) {
  out->resize(length);
  uint8_t* at = out->data();
  uint8_t bitByte = 0;
  uint32_t bools = 0;
  for (int field = 1; field <= stream.fieldCount(); ++field) {
    uint8_t type = stream.fieldType(field);
    const void* value = values[field - 1];
    if (type == LEDRA_BYTES) {
      uint32_t stored;
      std::memcpy(&stored, value, 4);
      std::memcpy(at, value, 4 + size_t{stored});
      at += 4 + size_t{stored};
    } else if (uint32_t width = FixedWidth(type); width != 0) {
      std::memcpy(at, value, width);
      at += width;
    }
  }
  // Bool fields follow as bits, the first in bit 7 of the first bit byte.
  for (int field = 1; field <= stream.fieldCount(); ++field) {
    if (stream.fieldType(field) != LEDRA_BOOL) continue;
    if (*static_cast<const uint8_t*>(values[field - 1]) != 0) {
      bitByte |= static_cast<uint8_t>(0x80u >> (bools % 8));
    }
    if (++bools % 8 == 0) {
      *at++ = bitByte;
      bitByte = 0;
    }
  }
  if (bools % 8 != 0) *at++ = bitByte;
  return at == out->data() + length;
}

namespace {

// Reads one Bytes field whose length word has been read as `stored` into the buffer at
// values[index], or into a larger one when `grow` allows.
bool ReadBytesField(TableStream& stream, void** values, int index, uint32_t stored, bool grow) {
  void* buffer = values[index];
  uint32_t capacity;
  std::memcpy(&capacity, buffer, 4);
  std::memcpy(buffer, &stored, 4);
  if (stored <= capacity) return stream.DataRead(static_cast<uint8_t*>(buffer) + 4, stored);
  if (!grow) {
    if (!stream.DataRead(static_cast<uint8_t*>(buffer) + 4, capacity)) return false;
    stream.DataSkip(stored - capacity);
    return true;
  }
  void* larger = Allocate(size_t{stored} + 4);
  if (larger == nullptr) {
    // The buffer keeps its old size; its word must not promise more than that.
    std::memcpy(buffer, &capacity, 4);
    return false;
  }
  std::memcpy(larger, &stored, 4);
  Release(buffer);
  values[index] = larger;
  return stream.DataRead(static_cast<uint8_t*>(larger) + 4, stored);
}

// Lengths up to this are checked against the record's capacity only; longer ones also against
// the real end of the file before anything that large is allocated.
constexpr uint32_t kLargeValue = 1u << 20;

}  // namespace

FieldMask KeyFields(const TableStream& stream, int index) {
  FieldMask mask;
  const uint8_t* keyList = stream.keyList(index);
  for (uint32_t i = 0; i < kMaxKeyEntries && keyList[i] != 0; ++i) mask.set(keyList[i]);
  return mask;
}

ScratchValues::ScratchValues(const TableStream& stream)
    : fieldCount_(stream.fieldCount()), needed_(stream.indexCount() > 0) {
  if (!needed_) return;
  // One key list holding every field some index names: 255 entries are enough for 255 fields.
  uint8_t keyUnion[kMaxKeyEntries + 1] = {};
  FieldMask all;
  for (int index = 1; index <= stream.indexCount(); ++index) all |= KeyFields(stream, index);
  uint32_t entries = 0;
  for (int field = 1; field <= fieldCount_; ++field) {
    if (all.test(field)) keyUnion[entries++] = static_cast<uint8_t>(field);
  }
  values_ = AllocValues(stream.table()->fieldDefs, keyUnion);
}

ScratchValues::~ScratchValues() { FreeValues(values_, fieldCount_); }

bool ReadRecord(TableStream& stream, uint32_t record, void** values, bool grow,
                const FieldMask* only) {
  uint32_t capacity;
  if (!stream.BeginData(record, &capacity)) return false;
  uint64_t room = capacity;  // bytes of the data area not yet consumed
  bool hasBools = false;
  for (int field = 1; field <= stream.fieldCount(); ++field) {
    uint8_t type = stream.fieldType(field);
    void* buffer = only == nullptr || only->test(field) ? values[field - 1] : nullptr;
    if (type == LEDRA_BYTES) {
      uint8_t word[4];
      if (room < 4 || !stream.DataRead(word, 4)) return false;
      room -= 4;
      uint32_t stored = LoadU32(word);
      if (stored > room) return false;  // a damaged length: it cannot belong to this record
      if (stored > kLargeValue && buffer != nullptr) {
        uint64_t end;
        if (!stream.EndOfFile(&end) || stream.DataPosition() + stored > end) return false;
      }
      room -= stored;
      if (buffer == nullptr) {
        stream.DataSkip(stored);
      } else if (!ReadBytesField(stream, values, field - 1, stored, grow)) {
        return false;
      }
    } else if (type == LEDRA_BOOL) {
      hasBools = true;
    } else if (uint32_t width = FixedWidth(type); width != 0) {
      if (room < width) return false;
      room -= width;
      if (buffer == nullptr) {
        stream.DataSkip(width);
      } else if (!stream.DataRead(buffer, width)) {
        return false;
      }
    }
  }
  if (!hasBools) return true;
  // The Bool fields follow as bits: the first in bit 7 of the first bit byte, the ninth in bit 7
  // of the second.
  uint32_t bools = 0;
  uint8_t bitByte = 0;
  for (int field = 1; field <= stream.fieldCount(); ++field) {
    if (stream.fieldType(field) != LEDRA_BOOL) continue;
    if (bools % 8 == 0) {
      if (room < 1 || !stream.DataRead(&bitByte, 1)) return false;
      room -= 1;
    }
    if (void* buffer = only == nullptr || only->test(field) ? values[field - 1] : nullptr;
        buffer != nullptr) {
      *static_cast<uint8_t*>(buffer) = (bitByte & (0x80u >> (bools % 8))) != 0 ? 1 : 0;
    }
    ++bools;
  }
  return true;
}

}  // namespace ledra
