// Creating, opening and closing table files.
#include <cstdio>
#include <cstring>

#include "ledra.h"
#include "memory.h"
#include "table_stream.h"
#include "values.h"

namespace ledra {
namespace {

bool IsRealType(uint8_t type) { return type == LEDRA_FLOAT || type == LEDRA_DOUBLE; }

// Checks the key lists of an index block against the field block before anything is written.
bool KeyListsValid(const uint8_t* fieldDefs, const uint8_t* indexDefs) {
  const int fieldCount = fieldDefs[0];
  const int indexCount = indexDefs[0];
  for (int index = 0; index < indexCount; ++index) {
    const uint8_t* keyList = indexDefs + 1 + kIndexDefSize * index + kNameSize;
    uint32_t entries = 0;
    bool afterReal = false;
    for (; entries < kMaxKeyEntries && keyList[entries] != 0; ++entries) {
      // A Float or Double key field must be the last: equal NaNs would make later fields
      // unreachable.
      if (afterReal) return false;
      int field = keyList[entries];
      if (field > fieldCount) return false;
      afterReal = IsRealType(fieldDefs[1 + kFieldDefSize * (field - 1) + kNameSize]);
    }
    if (entries == 0) return false;
  }
  return true;
}

void FreeHandle(LedraTable* table) {
  if (table->file != nullptr) std::fclose(table->file);
  if (table->current != nullptr)
    FreeValues(table->current, table->fieldDefs[0]);  // after fieldDefs
  Release(table->fieldDefs);
  Release(table->indexDefs);
  Release(table);
}

// Reads a descriptor block whose first byte is its entry count into a new buffer.
uint8_t* ReadBlock(FILE* file, size_t entrySize) {
  uint8_t count;
  if (std::fread(&count, 1, 1, file) != 1) return nullptr;
  auto* block = static_cast<uint8_t*>(Allocate(1 + entrySize * count));
  if (block == nullptr) return nullptr;
  block[0] = count;
  if (count > 0 && std::fread(block + 1, entrySize, count, file) != count) {
    Release(block);
    return nullptr;
  }
  return block;
}

// Counts the live records: the arrival tree's root and its chain of right children each stand
// after their left subtree.
bool CountRecords(LedraTable* table) {
  TableStream stream(table);
  uint32_t node;
  if (!stream.ReadRoot(kArrivalTree, &node)) return false;
  uint64_t count = 0;
  for (int steps = 0; node != 0; ++steps) {
    if (steps == kMaxWalk) return false;
    LinkSlot slot;
    if (!stream.ReadSlot(node, kArrivalTree, &slot)) return false;
    count += uint64_t{slot.leftCount} + 1;
    node = slot.right;
  }
  if (count > INT32_MAX) return false;
  table->recordCount = static_cast<int32_t>(count);
  return true;
}

}  // namespace
}  // namespace ledra

using namespace ledra;

extern "C" uint8_t LedraCreate(const char* path, const uint8_t* fieldDefs,
                               const uint8_t* indexDefs) {
  if (path == nullptr || fieldDefs == nullptr || fieldDefs[0] == 0) return 0;
  if (indexDefs != nullptr && !KeyListsValid(fieldDefs, indexDefs)) return 0;

  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return 0;
  const size_t fieldBlock = 1 + size_t{kFieldDefSize} * fieldDefs[0];
  const uint8_t noIndexes = 0;
  const size_t indexBlock = indexDefs != nullptr ? 1 + size_t{kIndexDefSize} * indexDefs[0] : 1;
  const int indexCount = indexDefs != nullptr ? indexDefs[0] : 0;
  uint8_t emptyRoots[4 * (255 + 2)] = {};
  bool written = std::fwrite(fieldDefs, 1, fieldBlock, file) == fieldBlock &&
                 std::fwrite(indexDefs != nullptr ? indexDefs : &noIndexes, 1, indexBlock, file) ==
                     indexBlock &&
                 std::fwrite(emptyRoots, 4, indexCount + 2, file) == size_t(indexCount + 2);
  // A failed close loses buffered bytes as surely as a short write does.
  bool closed = std::fclose(file) == 0;
  if (written && closed) return 1;
  std::remove(path);
  return 0;
}

extern "C" LedraTable* LedraOpen(const char* path) {
  if (path == nullptr) return nullptr;
  auto* table = static_cast<LedraTable*>(Allocate(sizeof(LedraTable)));
  if (table == nullptr) return nullptr;
  std::memset(table, 0, sizeof *table);
  table->file = std::fopen(path, "rb+");
  if (table->file == nullptr) {
    Release(table);
    return nullptr;
  }
  // The stream runs without a buffer of its own, so TableStream's positioned reads and writes
  // on its descriptor are all of its I/O. Every operation reads and writes small pieces
  // all over the file and keeps what it touches for its own length (TableStream); a stream
  // buffer would only add work: the C library refills it with a whole block at almost every
  // seek and throws it away at every write. Measured with bench/ledra_bench: unbuffered beats
  // 1, 4 and 16 KiB buffers on both tables.
  std::setvbuf(table->file, nullptr, _IONBF, 0);

  bool ok = (table->fieldDefs = ReadBlock(table->file, kFieldDefSize)) != nullptr &&
            (table->current = AllocValues(table->fieldDefs, nullptr)) != nullptr &&
            (table->indexDefs = ReadBlock(table->file, kIndexDefSize)) != nullptr;
  if (ok) {
    long at = std::ftell(table->file);
    ok = at > 0 && at <= INT32_MAX;
    table->rootTableOffset = static_cast<int32_t>(at);
  }
  if (!ok || !CountRecords(table)) {
    FreeHandle(table);
    return nullptr;
  }
  return table;
}

extern "C" uint8_t LedraClose(LedraTable* table) {
  if (table == nullptr) return 0;
  FreeHandle(table);
  return 1;
}
