// Value arrays: the memory form in which records enter and leave the library, and their
// encoding in a record's data area.
//
// A value array holds one pointer per field, in field order, to a value buffer in the field's
// memory form. Arrays made by AllocValues (the handle's `current`, scratch arrays of searches)
// belong to the library and are freed with FreeValues; callers' arrays belong to callers.
#ifndef VELMORA_STORAGE_VALUES_H_
#define VELMORA_STORAGE_VALUES_H_

#include <bitset>
#include <cstdint>
#include <vector>

#include "table_stream.h"

namespace ledra {

// Width of a fixed-size type in memory and in the file; 0 for Bytes, Bool and unknown codes.
uint32_t FixedWidth(uint8_t type);

// Allocates an array of buffers, one per field of `fieldDefs`, shaped like `current` at open: a
// length word of 0 for Bytes, the width for fixed types, 1 byte for Bool, null for unknown
// codes. With a `keyList`, only the fields it names get buffers (the others stay null), which is
// all a search compares. Returns null if any allocation fails (nothing is left allocated).
void** AllocValues(const uint8_t* fieldDefs, const uint8_t* keyList);
void FreeValues(void** values, int fieldCount);

// The encoded length of a record holding `values` (all pointers non-null), or false if it
// would not fit in a 32-bit file.
bool EncodedLength(const TableStream& stream, void* const* values, uint32_t* length);

// Builds the data area of `values` into `out` (resized to the encoded length).
bool EncodeData(const TableStream& stream, void* const* values, uint32_t length,
                std::vector<uint8_t>* out);

// Reads the data area of the record at `record` into `values` (null pointers skip fields).
// Bytes buffers receive min(stored, capacity) bytes and the stored length in their length word;
// with `grow` they are replaced by larger buffers instead, and on a failed growth the length
// word is put back to the capacity the buffer really has. A stored length that runs past the
// record's capacity or the end of the file fails the read before anything is allocated.
// With `only`, fields outside the mask are skipped as if their pointers were null.
using FieldMask = std::bitset<256>;  // bit f stands for field number f
bool ReadRecord(TableStream& stream, uint32_t record, void** values, bool grow,
                const FieldMask* only = nullptr);

// The fields named by an index's key list.
FieldMask KeyFields(const TableStream& stream, int index);

// Scratch values for the searches of one operation: buffers for every field that some index
// compares, allocated before the operation changes anything, freed when it ends.
class ScratchValues {
 public:
  explicit ScratchValues(const TableStream& stream);
  ~ScratchValues();
  ScratchValues(const ScratchValues&) = delete;
  ScratchValues& operator=(const ScratchValues&) = delete;
  // Null if the allocation failed (or the table has no indexes, when none is needed).
  void** get() const { return values_; }
  bool ok() const { return values_ != nullptr || !needed_; }

 private:
  int fieldCount_;
  bool needed_;
  void** values_ = nullptr;
};

}  // namespace ledra

#endif  // VELMORA_STORAGE_VALUES_H_
