// An independent reader of Ledra table files for tests, fuzzers and debugging.
//
// It parses the bytes of a table file itself (it never calls into the library) and checks every
// tree stored in it: the free-space tree, the arrival tree and one tree per index. A table that
// passes has, in every tree, left counts equal to the left subtree sizes, balances in -1..+1
// equal to the real height difference, parent links that mirror the child links and no cycles;
// the index trees hold their records in key order (equal keys in arrival order) and exactly the
// records of the arrival tree; the free-space tree holds its records by ascending capacity; and
// the records tile the file, each of them either live or free.
//
// Everything here is plain data owned by the caller; no function keeps state between calls.
#ifndef VELMORA_STORAGE_TESTING_TREE_CHECKER_H_
#define VELMORA_STORAGE_TESTING_TREE_CHECKER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ledra::testing {

// The values of one record, field by field, in the memory form of a value buffer, except that a
// Bytes value holds only its bytes (no length word), a Bool value is one byte 0 or 1, and a field
// of unknown type holds nothing.
using FieldValues = std::vector<std::vector<uint8_t>>;

// The schema of a table file as read from its descriptor blocks.
struct TableSchema {
  std::vector<uint8_t> fieldTypes;              // type code of field f at [f - 1]
  std::vector<std::vector<uint8_t>> indexKeys;  // key field numbers of index k at [k - 1]
  uint32_t rootTableOffset = 0;
  uint32_t firstRecordOffset = 0;  // where the records begin: after the root table

  int IndexCount() const { return static_cast<int>(indexKeys.size()); }
  // Capacity word plus one link slot per tree a live record belongs to.
  uint32_t RecordHeaderSize() const { return 4 + 17 * (IndexCount() + 1); }
  // File offset of link slot `slot` (0 = arrival or free-space tree, k = index k) of a record.
  uint32_t LinkSlotOffset(uint32_t record, int slot) const { return record + 4 + 17 * slot; }
  // File offset of the root table entry of tree `tree` (-1 free space, 0 arrival, k index k).
  uint32_t RootEntryOffset(int tree) const { return rootTableOffset + 4 * (tree + 1); }
};

// What a check found. Everything after `freeRecords` is filled as far as the check got and is
// complete when `ok` is true.
struct TableCheck {
  bool ok = false;
  std::string problem;  // the first violation found; empty when ok
  int32_t liveRecords = 0;
  int32_t freeRecords = 0;

  TableSchema schema;
  uint64_t fileSize = 0;
  std::vector<FieldValues> records;      // live records in arrival order
  std::vector<uint32_t> liveOffsets;     // their file offsets, in arrival order
  std::vector<uint32_t> liveCapacities;  // their capacities, in arrival order
  // indexOrder[k - 1][i] is the arrival position (1-based) of the record at position i + 1 of
  // index k.
  std::vector<std::vector<int32_t>> indexOrder;
  std::vector<uint32_t> freeOffsets;     // free records in free-space tree order
  std::vector<uint32_t> freeCapacities;  // their capacities, in that order
  // Some live record holds a NaN in a Float or Double key field. NaN compares equal to every
  // value, so such an index has no total order (removing a NaN record can leave its former
  // neighbours out of order); the key order of such an index is not checked.
  bool nanKeys = false;
};

// Checks a table file held in memory. With `expectedRecords`, the arrival tree must hold exactly
// that many records.
TableCheck CheckTableImage(const std::vector<uint8_t>& image,
                           std::optional<int64_t> expectedRecords = std::nullopt);

// Reads the file at `path` with plain stdio and checks it like CheckTableImage. The file must not
// have unwritten data in another stream's buffer (flush the table's stream first).
TableCheck CheckTableFile(const std::string& path,
                          std::optional<int64_t> expectedRecords = std::nullopt);

// Reads a whole file; nullopt if it cannot be read.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path);

// Orders two values of one field of type `type` (in the form of FieldValues) as key comparison
// does: Bytes bytewise unsigned with a proper prefix first, integers by their signed or unsigned
// value, Float and Double numerically with NaN equal to everything, Bool by its byte, unknown
// types equal. Returns a negative number, 0 or a positive number.
int CompareFieldValues(uint8_t type, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Orders two records by the key of index `index` (1..M) of `schema`: the first key field that is
// not equal decides.
int CompareKeys(const TableSchema& schema, int index, const FieldValues& a, const FieldValues& b);

// The number of bytes that a record with these values takes in a data area.
uint32_t EncodedLength(const TableSchema& schema, const FieldValues& values);

}  // namespace ledra::testing

#endif  // VELMORA_STORAGE_TESTING_TREE_CHECKER_H_
