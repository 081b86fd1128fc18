// The record operations: add, seek, get and delete by position.
#include <cstring>
#include <vector>

#include "ledra.h"
#include "table_stream.h"
#include "tree.h"
#include "values.h"

namespace ledra {
namespace {

bool ValidOrder(const TableStream& stream, int32_t order) {
  return order >= 0 && order <= stream.indexCount();
}

bool ValidPosition(const LedraTable* table, int32_t position) {
  return position >= 1 && position <= table->recordCount;
}

// Chooses the free record that best fits `length`: the first freed of those of exactly that
// capacity, else the one of the smallest greater capacity. Sets *record to 0 when none fits.
bool FindFreeRecord(TableStream& stream, uint32_t length, uint32_t* record) {
  SearchResult found;
  if (!SearchTree(stream, kFreeTree, nullptr, length, /*rightOnEqual=*/false, nullptr, &found)) {
    return false;
  }
  *record = 0;
  if (found.match != 0) {
    *record = found.match;
  } else if (found.last != 0 && !found.wentRight) {
    *record = found.last;
  } else if (found.last != 0) {
    // The next greater capacity is the nearest ancestor that has `last` in its left subtree.
    uint32_t child = found.last;
    LinkSlot slot;
    if (!stream.ReadSlot(child, kFreeTree, &slot)) return false;
    for (int steps = 0; slot.parent != 0; ++steps) {
      if (steps == kMaxWalk) return false;
      uint32_t node = slot.parent;
      if (!stream.ReadSlot(node, kFreeTree, &slot)) return false;
      if (slot.left == child) {
        *record = node;
        break;
      }
      child = node;
    }
  }
  return true;
}

// Places the encoded data of a new record in the file, in a free record or appended, and
// returns the record's offset (0 on failure).
uint32_t StoreRecord(TableStream& stream, const std::vector<uint8_t>& data) {
  const uint32_t length = static_cast<uint32_t>(data.size());
  uint32_t record;
  if (!FindFreeRecord(stream, length, &record)) return 0;
  if (record != 0) {
    // A reused record keeps its capacity; the bytes after the new data stay as they were.
    if (!RemoveNode(stream, kFreeTree, record)) return 0;
    if (!stream.WriteData(record, data.data(), data.size())) return 0;
    return record;
  }
  uint64_t end;
  if (!stream.EndOfFile(&end)) return 0;
  if (end < stream.firstRecordOffset() || end + stream.dataOffset() + length > INT32_MAX) return 0;
  record = static_cast<uint32_t>(end);
  // Capacity word and empty link slots, then the data, in one write.
  std::vector<uint8_t> image(stream.dataOffset(), 0);
  StoreU32(image.data(), length);
  image.insert(image.end(), data.begin(), data.end());
  if (!stream.WriteAt(record, image.data(), image.size())) return 0;
  return record;
}

// Takes the record at `position` of `order` out of every live tree and into the free space.
bool ReleaseRecord(TableStream& stream, uint32_t record) {
  uint32_t capacity;
  if (!stream.ReadCapacity(record, &capacity)) return false;
  for (int tree = kArrivalTree; tree <= stream.indexCount(); ++tree) {
    if (!RemoveNode(stream, tree, record)) return false;
  }
  return InsertNode(stream, kFreeTree, record, nullptr, capacity, nullptr);
}

// A key array must hold a buffer for every key field the index compares.
bool HasKeyFields(const TableStream& stream, int index, void* const* key) {
  const uint8_t* keyList = stream.keyList(index);
  for (uint32_t i = 0; i < kMaxKeyEntries && keyList[i] != 0; ++i) {
    int field = keyList[i];
    if (field <= stream.fieldCount() && key[field - 1] == nullptr) return false;
  }
  return true;
}

}  // namespace
}  // namespace ledra

using namespace ledra;

extern "C" int32_t LedraAdd(LedraTable* table, int32_t order, void* const* values) {
  if (table == nullptr || values == nullptr) return 0;
  TableStream stream(table);
  for (int field = 0; field < stream.fieldCount(); ++field) {
    if (values[field] == nullptr) return 0;
  }
  uint32_t length;
  std::vector<uint8_t> data;
  if (!EncodedLength(stream, values, &length) || !EncodeData(stream, values, length, &data)) {
    return 0;
  }
  ScratchValues scratch(stream);
  if (!scratch.ok()) return 0;
  const uint32_t record = StoreRecord(stream, data);
  if (record == 0) return 0;
  for (int tree = kArrivalTree; tree <= stream.indexCount(); ++tree) {
    if (!InsertNode(stream, tree, record, values, 0, scratch.get())) return 0;
  }
  const int32_t result =
      ValidOrder(stream, order) ? static_cast<int32_t>(RankOf(stream, order, record)) : 1;
  if (!stream.Flush()) return 0;
  ++table->recordCount;
  return result;
}

extern "C" int32_t LedraSeek(LedraTable* table, int32_t index, void* const* key, int32_t flags) {
  if (table == nullptr || key == nullptr) return -1;
  TableStream stream(table);
  if (index < 1 || index > stream.indexCount() || !HasKeyFields(stream, index, key)) return -1;
  ScratchValues scratch(stream);
  SearchResult found;
  if (!SearchTree(stream, index, key, 0, (flags & LEDRA_SEEK_LAST) != 0, scratch.get(), &found)) {
    return -1;
  }
  if (found.match != 0) return static_cast<int32_t>(RankOf(stream, index, found.match));
  if ((flags & LEDRA_SEEK_EXACT) != 0 || found.last == 0) return 0;
  // Where a record with this key would stand: before the first greater key.
  uint32_t rank = RankOf(stream, index, found.last);
  if (rank == 0) return -1;
  return static_cast<int32_t>(found.wentRight ? rank + 1 : rank);
}

extern "C" uint8_t LedraGet(LedraTable* table, int32_t order, int32_t position, void** values,
                            int32_t* positions) {
  if (table == nullptr) return 0;
  TableStream stream(table);
  if (!ValidOrder(stream, order) || !ValidPosition(table, position)) return 0;
  const uint32_t record = SelectByRank(stream, order, static_cast<uint32_t>(position));
  if (record == 0) return 0;
  if (values != nullptr && !ReadRecord(stream, record, values, values == table->current)) {
    return 0;
  }
  if (positions != nullptr) {
    for (int other = 0; other <= stream.indexCount(); ++other) {
      positions[other] =
          other == order ? position : static_cast<int32_t>(RankOf(stream, other, record));
    }
  }
  return 1;
}

extern "C" uint8_t LedraDel(LedraTable* table, int32_t order, int32_t position) {
  if (table == nullptr) return 0;
  TableStream stream(table);
  if (!ValidOrder(stream, order) || !ValidPosition(table, position)) return 0;
  const uint32_t record = SelectByRank(stream, order, static_cast<uint32_t>(position));
  if (record == 0 || !ReleaseRecord(stream, record) || !stream.Flush()) return 0;
  --table->recordCount;
  return 1;
}
