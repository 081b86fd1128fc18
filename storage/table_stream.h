// Positioned access to an open table file for the length of one library call.
//
// TableStream decodes the schema of a LedraTable (field types, key lists, record geometry) and
// reads and writes the table's FILE* at file offsets. It is created on the stack by each
// exported operation and dies with it: nothing it learns outlives the call.
//
// Layout constants of the file are here too; docs/table-format.md describes the format.
#ifndef VELMORA_STORAGE_TABLE_STREAM_H_
#define VELMORA_STORAGE_TABLE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ledra.h"

namespace ledra {

inline constexpr uint32_t kFieldDefSize = 257;  // name (256) + type code (1)
inline constexpr uint32_t kIndexDefSize = 512;  // name (256) + key list (256)
inline constexpr uint32_t kNameSize = 256;
inline constexpr uint32_t kMaxKeyEntries = 255;  // the 256th key list byte is never read
inline constexpr uint32_t kLinkSlotSize = 17;    // balance, left count, left, right, parent
inline constexpr uint32_t kCapacitySize = 4;

// Offsets inside a link slot.
inline constexpr uint32_t kSlotBalance = 0;
inline constexpr uint32_t kSlotLeftCount = 1;
inline constexpr uint32_t kSlotLeft = 5;
inline constexpr uint32_t kSlotRight = 9;
inline constexpr uint32_t kSlotParent = 13;

// Tree numbers: the free-space tree is internal only; 0 is the arrival order; 1..M the indexes.
inline constexpr int kFreeTree = -1;
inline constexpr int kArrivalTree = 0;

// The greatest height an AVL tree of 2^31 records can have. Every walk along links (down, up,
// along right children) stops with a failure after this many steps, so that a damaged file
// whose links form a cycle ends the operation instead of looping forever.
constexpr int MaxAvlHeight(uint64_t records) {
  // A tallest AVL tree of height h has the fewest nodes: n(h) = n(h-1) + n(h-2) + 1.
  uint64_t shorter = 0, tallest = 1;
  int height = 1;
  while (true) {
    uint64_t next = tallest + shorter + 1;
    if (next > records) return height;
    shorter = tallest;
    tallest = next;
    ++height;
  }
}
inline constexpr int kMaxWalk = MaxAvlHeight(uint64_t{1} << 31);

// One link slot as stored in a record.
struct LinkSlot {
  int8_t balance = 0;
  uint32_t leftCount = 0;
  uint32_t left = 0;
  uint32_t right = 0;
  uint32_t parent = 0;
};

class TableStream {
 public:
  explicit TableStream(LedraTable* table);
  TableStream(const TableStream&) = delete;
  TableStream& operator=(const TableStream&) = delete;

  LedraTable* table() const { return table_; }

  // Schema, decoded from the handle's copies of the descriptor blocks.
  int fieldCount() const { return fieldCount_; }
  int indexCount() const { return indexCount_; }
  uint8_t fieldType(int field) const {  // field numbered from 1
    return table_->fieldDefs[1 + kFieldDefSize * (field - 1) + kNameSize];
  }
  const uint8_t* keyList(int index) const {  // index numbered from 1
    return table_->indexDefs + 1 + kIndexDefSize * (index - 1) + kNameSize;
  }

  // Record geometry: where the data area and link slot t start, relative to the record.
  uint32_t dataOffset() const { return kCapacitySize + kLinkSlotSize * (indexCount_ + 1); }
  static uint32_t slotOffset(int tree) {
    return kCapacitySize + kLinkSlotSize * static_cast<uint32_t>(tree < 0 ? 0 : tree);
  }
  uint32_t rootEntryOffset(int tree) const {
    return static_cast<uint32_t>(table_->rootTableOffset) + 4 * static_cast<uint32_t>(tree + 1);
  }
  uint32_t firstRecordOffset() const {
    return static_cast<uint32_t>(table_->rootTableOffset) + 4 * (indexCount_ + 2);
  }
  // A link that cannot name a record (inside the schema or root table) marks a damaged file.
  bool isRecordOffset(uint32_t offset) const { return offset >= firstRecordOffset(); }

  // Raw positioned I/O. Each returns false unless the whole length was transferred.
  bool ReadAt(uint64_t offset, void* dst, size_t length);
  bool WriteAt(uint64_t offset, const void* src, size_t length);
  // Sequential I/O from the current position (after a positioned call).
  bool SeekForRead(uint64_t offset) { return SeekTo(offset, Mode::kReading); }
  bool Read(void* dst, size_t length);
  bool Skip(uint32_t length);
  bool Write(const void* src, size_t length);
  // Appends nothing; tells where the file ends (the offset a new record would take).
  bool EndOfFile(uint64_t* end);

  bool ReadU32(uint64_t offset, uint32_t* value);
  bool WriteU32(uint64_t offset, uint32_t value);

  // Link slots of record `record` in tree `tree`.
  bool ReadSlot(uint32_t record, int tree, LinkSlot* slot);
  bool WriteSlot(uint32_t record, int tree, const LinkSlot& slot);
  bool WriteBalance(uint32_t record, int tree, int8_t balance);
  bool WriteLink(uint32_t record, int tree, uint32_t field, uint32_t value);

  bool ReadRoot(int tree, uint32_t* root) { return ReadU32(rootEntryOffset(tree), root); }
  bool WriteRoot(int tree, uint32_t root) { return WriteU32(rootEntryOffset(tree), root); }

 private:
  enum class Mode { kUnknown, kReading, kWriting };
  bool SeekTo(uint64_t offset, Mode next);

  LedraTable* table_;
  int fieldCount_;
  int indexCount_;
  // Where the stream stands and what it did last, so that sequential calls need no seek.
  // C streams require a seek between a write and a following read, and the reverse.
  uint64_t position_ = UINT64_MAX;
  Mode mode_ = Mode::kUnknown;
};

// Little-endian helpers for byte images of the file.
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace ledra

#endif  // VELMORA_STORAGE_TABLE_STREAM_H_
