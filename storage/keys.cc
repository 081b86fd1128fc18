/*
 * Orders two value arrays by the key of one index, in the order that index lists its fields.
 * CompareKeys reads the key list from the stream and stops at its 0 terminator or after
 * kMaxKeyEntries entries. It skips out-of-range field numbers and unknown type codes, and returns
 * the first nonzero field result.
 */
#include "keys.h"

#include <algorithm>
#include <cstring>

namespace ledra {
namespace {

template <typename T>
int CompareAs(const void* a, const void* b) {
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  // Written with two "less than" tests so that a NaN, unordered with everything, counts as equal.
  if (x < y) return -1;
  if (y < x) return 1;
  return 0;
}

// Compares the common prefix first, then the length, so "ab" sorts before "abc". The sign from
// memcmp is passed through as is, so callers may see values other than -1 and 1.
int CompareBytes(const void* a, const void* b) {
  uint32_t lengthA, lengthB;
  std::memcpy(&lengthA, a, 4);
  std::memcpy(&lengthB, b, 4);
  int common = std::memcmp(static_cast<const uint8_t*>(a) + 4, static_cast<const uint8_t*>(b) + 4,
                           std::min(lengthA, lengthB));
  if (common != 0) return common;
  if (lengthA < lengthB) return -1;
  if (lengthB < lengthA) return 1;
  return 0;
}

int CompareField(uint8_t type, const void* a, const void* b) {
  switch (type) {
    case LEDRA_BYTES:
      return CompareBytes(a, b);
    case LEDRA_INT8:
      return CompareAs<int8_t>(a, b);
    case LEDRA_INT16:
      return CompareAs<int16_t>(a, b);
    case LEDRA_INT32:
      return CompareAs<int32_t>(a, b);
    case LEDRA_INT64:
      return CompareAs<int64_t>(a, b);
    case LEDRA_UINT8:
    case LEDRA_BOOL:
      return CompareAs<uint8_t>(a, b);
    case LEDRA_UINT16:
      return CompareAs<uint16_t>(a, b);
    case LEDRA_UINT32:
      return CompareAs<uint32_t>(a, b);
    case LEDRA_UINT64:
      return CompareAs<uint64_t>(a, b);
    case LEDRA_FLOAT:
      return CompareAs<float>(a, b);
    case LEDRA_DOUBLE:
      return CompareAs<double>(a, b);
    default:
      return 0;
  }
}

}  // namespace

int CompareKeys(const TableStream& stream, int index, void* const* a, void* const* b) {
  const uint8_t* keyList = stream.keyList(index);
  for (uint32_t i = 0; i < kMaxKeyEntries && keyList[i] != 0; ++i) {
    int field = keyList[i];
    // A damaged file may name a field that does not exist; it cannot order anything.
    if (field > stream.fieldCount()) continue;
    uint8_t type = stream.fieldType(field);
    if (type < LEDRA_BYTES || type > LEDRA_BOOL) continue;
    // Field numbers start at 1 and value arrays at 0, so field 3 reads a[2] and b[2].
    int result = CompareField(type, a[field - 1], b[field - 1]);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace ledra
