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

// Thread safety: none. A TableStream lives on the stack of one call on the handle's thread.
//
// Link slots, capacity words and root table entries that the call reads are kept until the call
// ends, and those it writes are written back in file order when it ends (Flush, or the
// destructor on early returns), adjacent ones in one write. Tree operations touch the same few
// nodes several times (search down, counts up, rebalance up); keeping them for the call turns
// those repeats into memory accesses, and writing back at the end turns many small writes into
// a few. Data areas are read and written straight through the stream: the two
// never overlap in one call. Nothing is kept after the call.
class TableStream {
 public:
  explicit TableStream(LedraTable* table);
  ~TableStream();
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
  bool isRecordOffset(uint32_t offset) const {
    return offset >= firstRecordOffset() && offset <= INT32_MAX;
  }

  // Data I/O straight through the stream. Each returns false unless the whole length was
  // transferred.
  bool ReadAt(uint64_t offset, void* dst, size_t length);
  bool WriteAt(uint64_t offset, const void* src, size_t length);
  // Where the file ends (the offset a new record would take).
  bool EndOfFile(uint64_t* end);

  // Reading a record's data area: BeginData places a cursor at its start and gives the
  // record's capacity; DataRead and DataSkip move along. The first bytes of the data area come
  // with the record's head, read in the same call as its link slots.
  bool BeginData(uint32_t record, uint32_t* capacity);
  bool DataRead(void* dst, size_t length);
  void DataSkip(uint32_t length) { dataPosition_ += length; }
  uint64_t DataPosition() const { return dataPosition_; }

  // Writes a record's data area (a new record's, at its data offset).
  bool WriteData(uint32_t record, const void* src, size_t length);

  // The capacity word of a record (kept for the call).
  bool ReadCapacity(uint32_t record, uint32_t* capacity);

  // Link slots of record `record` in tree `tree` (kept and written back).
  bool ReadSlot(uint32_t record, int tree, LinkSlot* slot);
  bool WriteSlot(uint32_t record, int tree, const LinkSlot& slot);
  bool WriteBalance(uint32_t record, int tree, int8_t balance);
  bool WriteLink(uint32_t record, int tree, uint32_t field, uint32_t value);

  // Root table entries (kept and written back).
  bool ReadRoot(int tree, uint32_t* root);
  bool WriteRoot(int tree, uint32_t root);

  // Writes back what the call changed; false if a write failed. Called again, it does nothing.
  bool Flush();

 private:
  // The table file's descriptor. The stream has no buffer of its own (LedraOpen makes it so),
  // so positioned reads and writes on the descriptor are the stream's I/O: one system call
  // each instead of a seek and a transfer.
  int Descriptor() const;

  // One cached link slot, keyed by record and slot number 0..M.
  struct SlotEntry {
    uint32_t record;
    int key;
    bool dirty;
    LinkSlot slot;
  };
  // One cached record head: its capacity and the first bytes of its data area.
  static constexpr uint32_t kPrefixSize = 64;
  struct HeadEntry {
    uint32_t record;
    uint32_t capacity;
    uint32_t prefixLength;  // data bytes known, up to kPrefixSize (fewer near the end of file)
    uint8_t prefix[kPrefixSize];
  };
  static constexpr int kSlotEntries = 512;  // powers of two, far above what one call touches
  static constexpr int kHeadEntries = 256;

  SlotEntry* FindSlot(uint32_t record, int key);
  SlotEntry* InsertSlot(uint32_t record, int key);  // null only if no room could be made
  HeadEntry* Head(uint32_t record);                 // loads the head if needed
  bool LoadHead(uint32_t record, int slot);         // reads a record's head into the cache
  SlotEntry* Slot(uint32_t record, int tree);
  bool MakeRoom();  // writes back and forgets everything once the tables fill up
  // Reads up to `length` bytes; fewer only at the end of the file.
  bool ReadUpTo(uint64_t offset, void* dst, size_t length, size_t* got);

  LedraTable* table_;
  int fieldCount_;
  int indexCount_;
  // Open-addressing tables; the occupied flags say which entries hold something. The slot
  // entries are left uninitialised (a LinkSlot would zero itself): an entry is read only while
  // its flag is set and is filled when it is taken, and zeroing 16 KB in every call cost a
  // quarter of a small table's call.
  union SlotTable {
    SlotTable() {}
    SlotEntry entries[kSlotEntries];
  } slots_;
  bool slotOccupied_[kSlotEntries] = {};
  int usedSlots_ = 0;
  HeadEntry heads_[kHeadEntries];
  bool headOccupied_[kHeadEntries] = {};
  int usedHeads_ = 0;
  bool anyDirty_ = false;
  // The data cursor: the record whose data is being read and the next byte's file offset.
  HeadEntry* dataHead_ = nullptr;
  uint64_t dataStart_ = 0;
  uint64_t dataPosition_ = 0;
  // Root table entries: known and dirty flags per tree number + 1.
  uint32_t roots_[257];
  bool rootKnown_[257] = {};
  bool rootDirty_[257] = {};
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
