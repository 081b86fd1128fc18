/*
 * Gives one library call positioned reads and writes on the table file, issued as pread and pwrite
 * on the stream's descriptor, plus a call-long cache of link slots, record heads (capacity word
 * and first data bytes) and root table entries. Slot and Head look entries up by linear probing
 * and call LoadHead on a miss. The write methods only change cached entries and mark them dirty,
 * and Flush writes those back sorted by offset, joining neighbours. Once either table is half
 * full, MakeRoom flushes and forgets both, so entry pointers taken before it must not be used
 * after it.
 */
#include "table_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ledra {

// The first byte of each descriptor block is its count: N fields and M indexes.
TableStream::TableStream(LedraTable* table)
    : table_(table), fieldCount_(table->fieldDefs[0]), indexCount_(table->indexDefs[0]) {}

TableStream::~TableStream() {
  // Early returns on failure still leave what was written so far in the file.
  Flush();
}

int TableStream::Descriptor() const { return fileno(table_->file); }

// Loops because pread may move fewer bytes than asked. A short read at the end of the file still
// returns true, with *got saying how much arrived; any error but EINTR returns false.
bool TableStream::ReadUpTo(uint64_t offset, void* dst, size_t length, size_t* got) {
  *got = 0;
  if (offset > INT32_MAX) return false;  // offsets in the file are 32-bit
  auto* bytes = static_cast<uint8_t*>(dst);
  while (*got < length) {
    const ssize_t n =
        pread(Descriptor(), bytes + *got, length - *got, static_cast<off_t>(offset + *got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // the end of the file
    *got += static_cast<size_t>(n);
  }
  return true;
}

bool TableStream::ReadAt(uint64_t offset, void* dst, size_t length) {
  size_t got;
  // Succeeds only when every byte arrived, so a record reaching past the end of the file fails
  // here.
  return ReadUpTo(offset, dst, length, &got) && got == length;
}

bool TableStream::WriteAt(uint64_t offset, const void* src, size_t length) {
  // The whole written range, not only its start, must end within 32-bit offsets.
  if (offset + length > INT32_MAX) return false;
  const auto* bytes = static_cast<const uint8_t*>(src);
  size_t put = 0;
  while (put < length) {
    const ssize_t n =
        pwrite(Descriptor(), bytes + put, length - put, static_cast<off_t>(offset + put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // a full disk, a read-only descriptor, a file size limit
    put += static_cast<size_t>(n);
  }
  return true;
}

bool TableStream::EndOfFile(uint64_t* end) {
  struct stat file;
  if (fstat(Descriptor(), &file) != 0 || file.st_size < 0) return false;
  *end = static_cast<uint64_t>(file.st_size);
  return true;
}

// --- The call's cache of link slots, record heads and root entries ---

namespace {

// Keys run from -1 to 255, so key + 1 fits in the nine low bits beside the shifted record offset.
// The product's high bits are masked with buckets - 1, which only works while buckets is a power
// of two. Heads hash with key 0.
int HashOf(uint32_t record, int key, int buckets) {
  uint64_t mixed = (uint64_t{record} << 9) | static_cast<uint32_t>(key + 1);
  return static_cast<int>((mixed * 0x9E3779B97F4A7C15ull) >> 40) & (buckets - 1);
}

// Unpacks the 17-byte little-endian image at the kSlot offsets; EncodeSlot is its exact reverse.
void DecodeSlot(const uint8_t* bytes, LinkSlot* slot) {
  slot->balance = static_cast<int8_t>(bytes[kSlotBalance]);
  slot->leftCount = LoadU32(bytes + kSlotLeftCount);
  slot->left = LoadU32(bytes + kSlotLeft);
  slot->right = LoadU32(bytes + kSlotRight);
  slot->parent = LoadU32(bytes + kSlotParent);
}

void EncodeSlot(const LinkSlot& slot, uint8_t* bytes) {
  bytes[kSlotBalance] = static_cast<uint8_t>(slot.balance);
  StoreU32(bytes + kSlotLeftCount, slot.leftCount);
  StoreU32(bytes + kSlotLeft, slot.left);
  StoreU32(bytes + kSlotRight, slot.right);
  StoreU32(bytes + kSlotParent, slot.parent);
}

// Records with up to this many link slots have their whole head (capacity, every slot and the
// first data bytes) read in one call: the trees of one record are usually walked together.
constexpr int kWholeHeadSlots = 8;

}  // namespace

// Flush runs first so no dirty slot or root is lost, and if it fails nothing is forgotten. Root
// entries stay known, as they live in their own arrays. dataHead_ is cleared because it points
// into heads_, which later loads reuse; DataRead then reads from the file instead.
bool TableStream::MakeRoom() {
  if (!Flush()) return false;
  std::memset(slotOccupied_, 0, sizeof slotOccupied_);
  std::memset(headOccupied_, 0, sizeof headOccupied_);
  usedSlots_ = 0;
  usedHeads_ = 0;
  dataHead_ = nullptr;
  return true;
}

// Probing ends at the first free entry. Entries are never removed one at a time and the table is
// at most half full, so a free one is always reached.
TableStream::SlotEntry* TableStream::FindSlot(uint32_t record, int key) {
  for (int i = HashOf(record, key, kSlotEntries);; i = (i + 1) & (kSlotEntries - 1)) {
    if (!slotOccupied_[i]) return nullptr;
    if (slots_.entries[i].record == record && slots_.entries[i].key == key)
      return &slots_.entries[i];
  }
}

// Does not look for an entry with the same key; callers try FindSlot first. A MakeRoom here drops
// every entry found before, so earlier pointers go stale.
TableStream::SlotEntry* TableStream::InsertSlot(uint32_t record, int key) {
  if (usedSlots_ >= kSlotEntries / 2 && !MakeRoom()) return nullptr;
  int i = HashOf(record, key, kSlotEntries);
  while (slotOccupied_[i]) i = (i + 1) & (kSlotEntries - 1);
  slotOccupied_[i] = true;
  ++usedSlots_;
  SlotEntry& entry = slots_.entries[i];
  entry.record = record;
  entry.key = key;
  entry.dirty = false;
  return &entry;
}

bool TableStream::LoadHead(uint32_t record, int slot) {
  // Example: with M = 3 a load adds up to four slots, so at 254 used slots 254 + 4 > 256 makes
  // room before the read.
  const int slotCount = indexCount_ + 1;
  // Room for everything this load adds, made before any of it is added.
  if ((usedSlots_ + slotCount > kSlotEntries / 2 || usedHeads_ + 1 > kHeadEntries / 2) &&
      !MakeRoom()) {
    return false;
  }
  // More than eight slots means M is at least 8.
  if (slotCount > kWholeHeadSlots) {
    // Wide tables: only the slot asked for.
    uint8_t bytes[kLinkSlotSize];
    // Slot t starts after the 4-byte capacity word, so slot 2 is at record + 4 + 34.
    if (!ReadAt(uint64_t{record} + kCapacitySize + kLinkSlotSize * slot, bytes, kLinkSlotSize)) {
      return false;
    }
    SlotEntry* entry = InsertSlot(record, slot);
    if (entry == nullptr) return false;
    DecodeSlot(bytes, &entry->slot);
    return true;
  }
  const size_t headSize = kCapacitySize + kLinkSlotSize * slotCount;
  // Room for the largest narrow head, 4 + 17 * 8 bytes, plus 64 data bytes.
  uint8_t bytes[kCapacitySize + kLinkSlotSize * kWholeHeadSlots + kPrefixSize];
  size_t got;
  // Asks for 64 data bytes past the head but needs only the head: a record near the end of the
  // file keeps a shorter prefix, while a read short of the head fails.
  if (!ReadUpTo(record, bytes, headSize + kPrefixSize, &got) || got < headSize) return false;
  int i = HashOf(record, 0, kHeadEntries);
  while (headOccupied_[i] && heads_[i].record != record) i = (i + 1) & (kHeadEntries - 1);
  // An existing head is kept, since WriteData may have updated its prefix.
  if (!headOccupied_[i]) {
    headOccupied_[i] = true;
    ++usedHeads_;
    HeadEntry& head = heads_[i];
    head.record = record;
    head.capacity = LoadU32(bytes);
    head.prefixLength = static_cast<uint32_t>(got - headSize);
    std::memcpy(head.prefix, bytes + headSize, head.prefixLength);
  }
  for (int t = 0; t < slotCount; ++t) {
    if (FindSlot(record, t) != nullptr) continue;  // a cached slot may hold newer values
    SlotEntry* entry = InsertSlot(record, t);
    if (entry == nullptr) return false;
    DecodeSlot(bytes + kCapacitySize + kLinkSlotSize * t, &entry->slot);
  }
  return true;
}

// Wide tables never cache heads, so for them this returns null without reading. A narrow miss
// loads the head and the second pass finds it.
TableStream::HeadEntry* TableStream::Head(uint32_t record) {
  if (!isRecordOffset(record)) return nullptr;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = HashOf(record, 0, kHeadEntries);; i = (i + 1) & (kHeadEntries - 1)) {
      if (!headOccupied_[i]) break;
      if (heads_[i].record == record) return &heads_[i];
    }
    if (pass == 0 && (indexCount_ + 1 > kWholeHeadSlots || !LoadHead(record, 0))) break;
  }
  return nullptr;
}

// Slot 0 serves the arrival tree and the free-space tree: the same bytes, one cache entry.
TableStream::SlotEntry* TableStream::Slot(uint32_t record, int tree) {
  if (!isRecordOffset(record)) return nullptr;
  // The free tree, -1, shares slot 0 with the arrival tree.
  const int slot = tree < 0 ? 0 : tree;
  if (SlotEntry* entry = FindSlot(record, slot)) return entry;
  if (!LoadHead(record, slot)) return nullptr;
  // The entry is looked up again because LoadHead may have reset the cache before inserting it.
  return FindSlot(record, slot);
}

bool TableStream::ReadCapacity(uint32_t record, uint32_t* capacity) {
  if (HeadEntry* head = Head(record)) {
    *capacity = head->capacity;
    return true;
  }
  // Wide tables read the capacity word straight from the file. For narrow ones a failed Head
  // already means a bad offset or a failed read.
  if (!isRecordOffset(record) || indexCount_ + 1 <= kWholeHeadSlots) return false;
  uint8_t bytes[4];
  if (!ReadAt(record, bytes, 4)) return false;
  *capacity = LoadU32(bytes);
  return true;
}

bool TableStream::BeginData(uint32_t record, uint32_t* capacity) {
  if (!ReadCapacity(record, capacity)) return false;
  dataHead_ = Head(record);  // null for wide tables: every byte then comes from the stream
  // The data area follows the capacity word and the M + 1 slots.
  dataStart_ = uint64_t{record} + dataOffset();
  dataPosition_ = dataStart_;
  return true;
}

bool TableStream::DataRead(void* dst, size_t length) {
  auto* out = static_cast<uint8_t*>(dst);
  // Bytes come from the cached prefix while the cursor is inside it, and the rest come from the
  // file. Example: prefix 64, cursor at start + 60, read 10: four bytes from memory, six from
  // start + 64.
  if (dataHead_ != nullptr && dataPosition_ < dataStart_ + dataHead_->prefixLength) {
    size_t offset = static_cast<size_t>(dataPosition_ - dataStart_);
    size_t take = std::min(length, size_t{dataHead_->prefixLength} - offset);
    std::memcpy(out, dataHead_->prefix + offset, take);
    out += take;
    length -= take;
    dataPosition_ += take;
  }
  if (length == 0) return true;
  if (!ReadAt(dataPosition_, out, length)) return false;
  dataPosition_ += length;
  return true;
}

bool TableStream::WriteData(uint32_t record, const void* src, size_t length) {
  // A head read earlier in this call must not keep showing the old data.
  if (length == 0) return true;  // a record of fields that take no bytes
  if (HeadEntry* head = Head(record)) {
    // Only the leading bytes of the data area are cached, so only min(length, prefixLength) need
    // updating. For a narrow table, Head may first read the head from the file.
    size_t known = std::min(length, size_t{head->prefixLength});
    std::memcpy(head->prefix, src, known);
  }
  return WriteAt(uint64_t{record} + dataOffset(), src, length);
}

bool TableStream::ReadSlot(uint32_t record, int tree, LinkSlot* slot) {
  SlotEntry* entry = Slot(record, tree);
  if (entry == nullptr) return false;
  *slot = entry->slot;
  return true;
}

bool TableStream::WriteSlot(uint32_t record, int tree, const LinkSlot& slot) {
  if (!isRecordOffset(record)) return false;
  // The whole slot is replaced, so a miss inserts a fresh entry without reading the file.
  const int key = tree < 0 ? 0 : tree;
  SlotEntry* entry = FindSlot(record, key);
  if (entry == nullptr && (entry = InsertSlot(record, key)) == nullptr) return false;
  entry->slot = slot;
  entry->dirty = true;
  anyDirty_ = true;
  return true;
}

bool TableStream::WriteBalance(uint32_t record, int tree, int8_t balance) {
  // A partial change needs the rest of the slot, so Slot loads it first.
  SlotEntry* entry = Slot(record, tree);
  if (entry == nullptr) return false;
  entry->slot.balance = balance;
  entry->dirty = true;
  anyDirty_ = true;
  return true;
}

bool TableStream::WriteLink(uint32_t record, int tree, uint32_t field, uint32_t value) {
  SlotEntry* entry = Slot(record, tree);
  if (entry == nullptr) return false;
  // The field is chosen by its byte offset inside the slot. Any other value is refused, and
  // nothing is marked dirty.
  switch (field) {
    case kSlotLeftCount:
      entry->slot.leftCount = value;
      break;
    case kSlotLeft:
      entry->slot.left = value;
      break;
    case kSlotRight:
      entry->slot.right = value;
      break;
    case kSlotParent:
      entry->slot.parent = value;
      break;
    default:
      return false;
  }
  entry->dirty = true;
  anyDirty_ = true;
  return true;
}

bool TableStream::ReadRoot(int tree, uint32_t* root) {
  // Tree numbers -1..M map to indexes 0..M+1, matching the entry at rootTableOffset + 4 * (tree +
  // 1).
  const int i = tree + 1;
  if (!rootKnown_[i]) {
    uint8_t bytes[4];
    if (!ReadAt(rootEntryOffset(tree), bytes, 4)) return false;
    roots_[i] = LoadU32(bytes);
    rootKnown_[i] = true;
  }
  *root = roots_[i];
  return true;
}

bool TableStream::WriteRoot(int tree, uint32_t root) {
  const int i = tree + 1;
  // The entry is overwritten whole, so the old value is never read from the file.
  roots_[i] = root;
  rootKnown_[i] = true;
  rootDirty_[i] = true;
  anyDirty_ = true;
  return true;
}

bool TableStream::Flush() {
  if (!anyDirty_) return true;
  // Dirty flags are cleared while pieces are gathered, so a failed write is not retried by a later
  // Flush; the false result is the only report.
  anyDirty_ = false;
  // Every dirty slot and root entry as (file offset, bytes), written in file order with
  // neighbours joined into one write.
  struct Piece {
    uint32_t offset;
    uint8_t bytes[kLinkSlotSize];
    uint32_t length;
  };
  // At most 256 slots are occupied, because InsertSlot makes room before a 257th. Root entries
  // number at most 257, so every dirty item fits.
  Piece pieces[kSlotEntries / 2 + 257];
  int count = 0;
  for (int i = 0; i < kSlotEntries; ++i) {
    if (!slotOccupied_[i] || !slots_.entries[i].dirty) continue;
    SlotEntry& entry = slots_.entries[i];
    entry.dirty = false;
    Piece& piece = pieces[count++];
    piece.offset = entry.record + kCapacitySize + kLinkSlotSize * entry.key;
    piece.length = kLinkSlotSize;
    EncodeSlot(entry.slot, piece.bytes);
  }
  // i covers trees -1..M, that is, all M + 2 root entries.
  for (int i = 0; i <= indexCount_ + 1; ++i) {
    if (!rootDirty_[i]) continue;
    rootDirty_[i] = false;
    Piece& piece = pieces[count++];
    piece.offset = rootEntryOffset(i - 1);
    piece.length = 4;
    StoreU32(piece.bytes, roots_[i]);
  }
  std::sort(pieces, pieces + count,
            [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
  uint8_t run[kLinkSlotSize * 64];
  bool ok = true;
  for (int i = 0; i < count;) {
    uint32_t start = pieces[i].offset;
    uint32_t length = 0;
    // A run grows while the next piece starts where the run ends and still fits in run's 64 slots.
    // Example: slots 0 and 1 of record R sit at R + 4 and R + 21 and become one 34-byte write.
    while (i < count && pieces[i].offset == start + length &&
           length + pieces[i].length <= sizeof run) {
      std::memcpy(run + length, pieces[i].bytes, pieces[i].length);
      length += pieces[i].length;
      ++i;
    }
    if (length == 0) {  // overlapping pieces cannot happen; write this one alone
      std::memcpy(run, pieces[i].bytes, pieces[i].length);
      length = pieces[i].length;
      ++i;
    }
    // A failed write does not stop the later runs, and ok stays false once any write fails.
    ok = WriteAt(start, run, length) && ok;
  }
  return ok;
}

}  // namespace ledra
