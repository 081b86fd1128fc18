#include "table_stream.h"

#include <cstring>

namespace ledra {

TableStream::TableStream(LedraTable* table)
    : table_(table), fieldCount_(table->fieldDefs[0]), indexCount_(table->indexDefs[0]) {}

bool TableStream::SeekTo(uint64_t offset, Mode next) {
  if (offset == position_ && mode_ == next) return true;
  if (offset > INT32_MAX) return false;  // offsets in the file are 32-bit
  if (std::fseek(table_->file, static_cast<long>(offset), SEEK_SET) != 0) {
    position_ = UINT64_MAX;
    mode_ = Mode::kUnknown;
    return false;
  }
  position_ = offset;
  mode_ = next;
  return true;
}

bool TableStream::Read(void* dst, size_t length) {
  if (mode_ != Mode::kReading && !SeekTo(position_, Mode::kReading)) return false;
  size_t got = std::fread(dst, 1, length, table_->file);
  position_ += got;
  if (got == length) return true;
  position_ = UINT64_MAX;  // a short read leaves the stream in its end-of-file state
  mode_ = Mode::kUnknown;
  return false;
}

bool TableStream::Skip(uint32_t length) {
  if (position_ == UINT64_MAX) return false;
  return SeekTo(position_ + length, Mode::kReading);
}

bool TableStream::Write(const void* src, size_t length) {
  if (mode_ != Mode::kWriting && !SeekTo(position_, Mode::kWriting)) return false;
  if (position_ + length > INT32_MAX) return false;
  size_t put = std::fwrite(src, 1, length, table_->file);
  position_ += put;
  if (put == length) return true;
  position_ = UINT64_MAX;
  mode_ = Mode::kUnknown;
  return false;
}

bool TableStream::ReadAt(uint64_t offset, void* dst, size_t length) {
  return SeekTo(offset, Mode::kReading) && Read(dst, length);
}

bool TableStream::WriteAt(uint64_t offset, const void* src, size_t length) {
  return SeekTo(offset, Mode::kWriting) && Write(src, length);
}

bool TableStream::EndOfFile(uint64_t* end) {
  position_ = UINT64_MAX;
  mode_ = Mode::kUnknown;
  if (std::fseek(table_->file, 0, SEEK_END) != 0) return false;
  long at = std::ftell(table_->file);
  if (at < 0) return false;
  *end = static_cast<uint64_t>(at);
  position_ = *end;
  // Leave the mode unknown: the next call seeks, as C streams require when switching.
  return true;
}

bool TableStream::ReadU32(uint64_t offset, uint32_t* value) {
  uint8_t bytes[4];
  if (!ReadAt(offset, bytes, 4)) return false;
  *value = LoadU32(bytes);
  return true;
}

bool TableStream::WriteU32(uint64_t offset, uint32_t value) {
  uint8_t bytes[4];
  StoreU32(bytes, value);
  return WriteAt(offset, bytes, 4);
}

bool TableStream::ReadSlot(uint32_t record, int tree, LinkSlot* slot) {
  if (!isRecordOffset(record)) return false;
  uint8_t bytes[kLinkSlotSize];
  if (!ReadAt(uint64_t{record} + slotOffset(tree), bytes, kLinkSlotSize)) return false;
  slot->balance = static_cast<int8_t>(bytes[kSlotBalance]);
  slot->leftCount = LoadU32(bytes + kSlotLeftCount);
  slot->left = LoadU32(bytes + kSlotLeft);
  slot->right = LoadU32(bytes + kSlotRight);
  slot->parent = LoadU32(bytes + kSlotParent);
  return true;
}

bool TableStream::WriteSlot(uint32_t record, int tree, const LinkSlot& slot) {
  if (!isRecordOffset(record)) return false;
  uint8_t bytes[kLinkSlotSize];
  bytes[kSlotBalance] = static_cast<uint8_t>(slot.balance);
  StoreU32(bytes + kSlotLeftCount, slot.leftCount);
  StoreU32(bytes + kSlotLeft, slot.left);
  StoreU32(bytes + kSlotRight, slot.right);
  StoreU32(bytes + kSlotParent, slot.parent);
  return WriteAt(uint64_t{record} + slotOffset(tree), bytes, kLinkSlotSize);
}

bool TableStream::WriteBalance(uint32_t record, int tree, int8_t balance) {
  if (!isRecordOffset(record)) return false;
  uint8_t byte = static_cast<uint8_t>(balance);
  return WriteAt(uint64_t{record} + slotOffset(tree) + kSlotBalance, &byte, 1);
}

bool TableStream::WriteLink(uint32_t record, int tree, uint32_t field, uint32_t value) {
  if (!isRecordOffset(record)) return false;
  return WriteU32(uint64_t{record} + slotOffset(tree) + field, value);
}

}  // namespace ledra
