/*
 * Checks a table file's bytes without calling the library. ImageChecker::Run first reads the field
 * and index descriptor blocks into a TableSchema. It then cuts everything after the root table
 * into consecutive records, mapping each record start to its capacity. Next it walks the
 * free-space and arrival trees through link slot 0 and requires every record to sit in exactly one
 * of them, then decodes live records in arrival order and walks each index tree through its own
 * slot, comparing neighbours by key. Each step reads state filled by earlier ones (capacities_,
 * arrivalPosition_, result_.records), and the first failed check stops everything, leaving its
 * message in the TableCheck.
 */
#include "testing/tree_checker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace ledra::testing {
namespace {

// Type codes of the file format; any other code is an unknown type that takes no bytes.
constexpr uint8_t kBytes = 1;
// The signed integer codes run from kInt8 to kInt64 and the unsigned ones from kUInt8 to kUInt64,
// with codes 3, 4, 7 and 8 between them; CompareFieldValues tests these as ranges.
constexpr uint8_t kInt8 = 2;
constexpr uint8_t kInt64 = 5;
constexpr uint8_t kUInt8 = 6;
constexpr uint8_t kUInt64 = 9;
constexpr uint8_t kFloat = 10;
constexpr uint8_t kDouble = 11;
constexpr uint8_t kBool = 12;

// A field descriptor is a 256-byte name followed by one type byte; an index descriptor is a
// 256-byte name followed by a zero-terminated list of at most 255 one-based field numbers.
constexpr uint32_t kFieldDefSize = 257;
constexpr uint32_t kIndexDefSize = 512;
constexpr uint32_t kNameSize = 256;
constexpr int kMaxKeyFields = 255;

// An AVL tree of 2^31 records is at most 45 levels high; a walk that goes deeper than this is
// following damaged links, and stopping it keeps the recursion bounded.
constexpr int kMaxTreeHeight = 64;

// Bytes a fixed-width field takes; 0 for Bytes, Bool and unknown types.
uint32_t FixedWidth(uint8_t type) {
  switch (type) {
    case 2:  // Int8
    case 6:  // UInt8
      return 1;
    case 3:  // Int16
    case 7:  // UInt16
      return 2;
    case 4:   // Int32
    case 8:   // UInt32
    case 10:  // Float
      return 4;
    case 5:   // Int64
    case 9:   // UInt64
    case 11:  // Double
      return 8;
    default:
      return 0;
  }
}

// Little-endian unsigned value of the first `width` bytes of `bytes`; missing bytes count as 0.
uint64_t LittleEndian(const uint8_t* bytes, size_t available, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width && i < available; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

uint64_t LittleEndian(const std::vector<uint8_t>& bytes, size_t width) {
  return LittleEndian(bytes.data(), bytes.size(), width);
}

// Shifts the value's top byte up to bit 63 and back with an arithmetic shift, copying its sign bit
// down: for width 2, 0xFFFF becomes -1 and 0x7FFF stays 32767.
int64_t SignExtend(uint64_t value, size_t width) {
  if (width >= 8) return static_cast<int64_t>(value);
  const int shift = static_cast<int>(64 - 8 * width);
  return static_cast<int64_t>(value << shift) >> shift;
}

// Built on operator< alone, so two values where neither is less, such as a NaN against anything,
// compare as 0.
template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool IsNaN(uint8_t type, const std::vector<uint8_t>& value) {
  if (type == kFloat) {
    const uint32_t bits = static_cast<uint32_t>(LittleEndian(value, 4));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return std::isnan(f);
  }
  if (type == kDouble) {
    const uint64_t bits = LittleEndian(value, 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return std::isnan(d);
  }
  return false;
}

std::string TreeName(int tree) {
  if (tree < 0) return "free-space tree";
  if (tree == 0) return "arrival tree";
  return "index " + std::to_string(tree) + " tree";
}

// The 17 bytes of a link slot in file order: the balance byte, then four little-endian words.
// ReadSlot fills the members one by one, so the struct's own padding has no bearing on the format.
struct LinkSlot {
  int8_t balance;
  uint32_t leftCount;
  uint32_t left;
  uint32_t right;
  uint32_t parent;
};

// One check of one image. It stops at the first violation and leaves its description in
// result.problem.
class ImageChecker {
 public:
  // Holds references to the image and the result, so both must outlive the checker;
  // CheckTableImage keeps them alive for its single Run call.
  ImageChecker(const std::vector<uint8_t>& image, TableCheck& result)
      : image_(image), result_(result) {}

  bool Run(std::optional<int64_t> expectedRecords) {
    result_.fileSize = image_.size();
    if (!ReadSchema() || !FindRecords()) return false;

    std::vector<uint32_t> freeInOrder;
    if (!WalkTree(-1, freeInOrder)) return false;
    result_.freeRecords = static_cast<int32_t>(freeInOrder.size());

    std::vector<uint32_t> arrival;
    if (!WalkTree(0, arrival)) return false;
    result_.liveRecords = static_cast<int32_t>(arrival.size());
    if (expectedRecords && *expectedRecords != static_cast<int64_t>(arrival.size())) {
      return Fail("arrival tree holds " + std::to_string(arrival.size()) + " records, expected " +
                  std::to_string(*expectedRecords));
    }
    // Both walks admit only distinct record starts, so after this check the free and live lists
    // split the set of all records between them.
    if (!CheckEveryRecordLiveOrFree(freeInOrder, arrival)) return false;

    // Equal capacities may stand side by side; only a drop below the previous capacity is a
    // violation.
    for (uint32_t record : freeInOrder) {
      const uint32_t capacity = capacities_.at(record);
      if (!result_.freeCapacities.empty() && capacity < result_.freeCapacities.back()) {
        return Fail("free-space tree: record " + std::to_string(record) + " of capacity " +
                    std::to_string(capacity) + " follows one of capacity " +
                    std::to_string(result_.freeCapacities.back()));
      }
      result_.freeOffsets.push_back(record);
      result_.freeCapacities.push_back(capacity);
    }

    for (size_t i = 0; i < arrival.size(); ++i) {
      // Arrival positions are 1-based, as indexOrder expects: the first record of the arrival tree
      // gets 1.
      arrivalPosition_[arrival[i]] = static_cast<int32_t>(i + 1);
      FieldValues values;
      if (!DecodeRecord(arrival[i], values)) return false;
      result_.records.push_back(std::move(values));
      result_.liveOffsets.push_back(arrival[i]);
      result_.liveCapacities.push_back(capacities_.at(arrival[i]));
    }
    // Index checks run last because they need arrivalPosition_ and the decoded records from the
    // loop above.
    for (int index = 1; index <= result_.schema.IndexCount(); ++index) {
      if (!CheckIndex(index)) return false;
    }
    return true;
  }

 private:
  bool Fail(std::string problem) {
    result_.problem = std::move(problem);
    return false;
  }

  // Callers keep the offset inside the image: root entries lie before firstRecordOffset, and link
  // slots and capacity words lie inside headers that FindRecords has bounded. Bytes past the end
  // would read as 0.
  uint32_t U32(uint64_t offset) const {
    return static_cast<uint32_t>(LittleEndian(image_.data() + offset, image_.size() - offset, 4));
  }

  // Example with 4 fields and 2 indexes: the index count byte sits at 1 + 257*4 = 1029, the root
  // table at 1030 + 512*2 = 2054, and after its 4 entries the first record starts at 2070.
  bool ReadSchema() {
    TableSchema& schema = result_.schema;
    const uint64_t size = image_.size();
    if (size < 1 || image_[0] == 0) return Fail("the field descriptor block declares no fields");
    const uint32_t fields = image_[0];
    const uint64_t indexBlock = 1 + uint64_t{kFieldDefSize} * fields;
    if (size < indexBlock + 1) return Fail("file ends inside the field descriptor block");
    for (uint32_t i = 0; i < fields; ++i) {
      // The type code is the last byte of each field descriptor, right after its name.
      schema.fieldTypes.push_back(image_[1 + kFieldDefSize * i + kNameSize]);
    }
    const uint32_t indexes = image_[indexBlock];
    const uint64_t rootTable = indexBlock + 1 + uint64_t{kIndexDefSize} * indexes;
    if (size < rootTable) return Fail("file ends inside the index descriptor block");
    for (uint32_t k = 0; k < indexes; ++k) {
      std::vector<uint8_t> key;
      // The whole key list lies before rootTable, and the size check above guarantees that much of
      // the image exists, so these reads stay inside it.
      const uint64_t keyList = indexBlock + 1 + uint64_t{kIndexDefSize} * k + kNameSize;
      // An empty key list is never written by the library, but it has a meaning (every key is
      // equal, so the index keeps arrival order) and is accepted here.
      for (int j = 0; j < kMaxKeyFields && image_[keyList + j] != 0; ++j) {
        const uint8_t field = image_[keyList + j];
        // A 0 ends the list and larger numbers are rejected here, so every stored key field lies
        // in 1..fields; later code relies on this when it reads fieldTypes[field - 1].
        if (field > fields) {
          return Fail("index " + std::to_string(k + 1) + " names field " + std::to_string(field) +
                      " of a table with " + std::to_string(fields) + " fields");
        }
        key.push_back(field);
      }
      schema.indexKeys.push_back(std::move(key));
    }
    schema.rootTableOffset = static_cast<uint32_t>(rootTable);
    // The root table has one 4-byte entry per index plus two more, for the free-space and arrival
    // trees.
    schema.firstRecordOffset = static_cast<uint32_t>(rootTable + 4 * (indexes + 2));
    if (size < schema.firstRecordOffset) return Fail("file ends inside the root table");
    return true;
  }

  // Records are appended one after another and never move, so from the first record on the file
  // must consist of whole records and nothing else.
  bool FindRecords() {
    // Every record has the same header size: with 2 indexes it is 4 + 17*3 = 55 bytes.
    const uint64_t header = result_.schema.RecordHeaderSize();
    uint64_t offset = result_.schema.firstRecordOffset;
    while (offset < image_.size()) {
      // Links and root entries are 32-bit, so a record starting past UINT32_MAX could never be
      // linked.
      if (offset > UINT32_MAX) return Fail("records reach beyond 32-bit file offsets");
      // The header is bounded before its capacity word is read, and all sums are 64-bit, so a huge
      // capacity cannot wrap past the end check; the loop ends exactly at the file's end or fails.
      if (offset + header > image_.size()) {
        return Fail("record " + std::to_string(offset) + ": link slots run past the end of file");
      }
      const uint32_t capacity = U32(offset);
      if (offset + header + capacity > image_.size()) {
        return Fail("record " + std::to_string(offset) + ": data area of " +
                    std::to_string(capacity) + " bytes runs past the end of file");
      }
      // capacities_ ends up holding exactly the valid record starts; WalkSubtree uses it to reject
      // links into the middle of a record.
      capacities_[static_cast<uint32_t>(offset)] = capacity;
      offset += header + capacity;
    }
    return true;
  }

  LinkSlot ReadSlot(uint32_t record, int tree) const {
    // Free and live records share slot 0, so the free-space tree (-1) reads the same slot as the
    // arrival tree.
    const uint64_t at = result_.schema.LinkSlotOffset(record, tree < 0 ? 0 : tree);
    return LinkSlot{static_cast<int8_t>(image_[at]), U32(at + 1), U32(at + 5), U32(at + 9),
                    U32(at + 13)};
  }

  // Walks tree `tree` (-1 free space, 0 arrival, k index k) and lists its records in order.
  bool WalkTree(int tree, std::vector<uint32_t>& inOrder) {
    const uint32_t root = U32(result_.schema.RootEntryOffset(tree));
    // Offset 0 holds the field count byte and can never start a record, so a root of 0 means an
    // empty tree.
    if (root == 0) return true;
    std::set<uint32_t> seen;
    int height = 0;
    uint32_t size = 0;
    // The root is walked with parent 0, so its own parent link must be 0.
    return WalkSubtree(tree, root, 0, 1, seen, inOrder, height, size);
  }

  // Visits the left subtree, the node, then the right subtree, appending to inOrder, and reports
  // the subtree's height and size through the out-parameters; a missing child keeps height 0 and
  // size 0.
  bool WalkSubtree(int tree, uint32_t node, uint32_t parent, int depth, std::set<uint32_t>& seen,
                   std::vector<uint32_t>& inOrder, int& height, uint32_t& size) {
    const std::string where = TreeName(tree) + ": record " + std::to_string(node);
    if (depth > kMaxTreeHeight) return Fail(TreeName(tree) + " is deeper than any AVL tree");
    // This test must come before ReadSlot, because only starts found by FindRecords are known to
    // have a whole header inside the file.
    if (capacities_.count(node) == 0) {
      return Fail(TreeName(tree) + ": link from " + std::to_string(parent) + " to " +
                  std::to_string(node) + " does not point at the start of a record");
    }
    // seen belongs to one walk, so it catches a cycle or a shared subtree within a single tree; a
    // record in two trees is caught later by the live-or-free and index membership checks.
    if (!seen.insert(node).second) return Fail(where + " is reached twice");
    const LinkSlot slot = ReadSlot(node, tree);
    if (slot.parent != parent) {
      return Fail(where + " has parent link " + std::to_string(slot.parent) + " but hangs under " +
                  std::to_string(parent));
    }
    int leftHeight = 0, rightHeight = 0;
    uint32_t leftSize = 0, rightSize = 0;
    if (slot.left != 0 &&
        !WalkSubtree(tree, slot.left, node, depth + 1, seen, inOrder, leftHeight, leftSize)) {
      return false;
    }
    inOrder.push_back(node);
    if (slot.right != 0 &&
        !WalkSubtree(tree, slot.right, node, depth + 1, seen, inOrder, rightHeight, rightSize)) {
      return false;
    }
    if (slot.leftCount != leftSize) {
      return Fail(where + " has left count " + std::to_string(slot.leftCount) +
                  " but its left subtree holds " + std::to_string(leftSize));
    }
    if (slot.balance < -1 || slot.balance > 1) {
      return Fail(where + " has balance " + std::to_string(slot.balance));
    }
    // Balance is the left height minus the right height: a node with only a left leaf has heights
    // 1 and 0 and must store +1.
    if (slot.balance != leftHeight - rightHeight) {
      return Fail(where + " has balance " + std::to_string(slot.balance) + " but heights " +
                  std::to_string(leftHeight) + " (left) and " + std::to_string(rightHeight) +
                  " (right)");
    }
    height = 1 + std::max(leftHeight, rightHeight);
    size = leftSize + 1 + rightSize;
    return true;
  }

  // Link slot 0 serves either the arrival tree or the free-space tree, and a record that is in
  // neither is space lost for good.
  bool CheckEveryRecordLiveOrFree(const std::vector<uint32_t>& free,
                                  const std::vector<uint32_t>& live) {
    const std::set<uint32_t> freeSet(free.begin(), free.end());
    for (uint32_t record : live) {
      if (freeSet.count(record) != 0) {
        return Fail("record " + std::to_string(record) + " is both live and free");
      }
    }
    // Each list holds distinct record starts and the two lists are disjoint, so equal totals
    // already prove every record is covered; the search runs only to name a missing record.
    if (free.size() + live.size() != capacities_.size()) {
      const std::set<uint32_t> liveSet(live.begin(), live.end());
      for (const auto& [record, capacity] : capacities_) {
        if (freeSet.count(record) == 0 && liveSet.count(record) == 0) {
          return Fail("record " + std::to_string(record) + " is neither live nor free");
        }
      }
    }
    return true;
  }

  bool DecodeRecord(uint32_t record, FieldValues& values) {
    const std::vector<uint8_t>& types = result_.schema.fieldTypes;
    // The data area starts after the capacity word and link slots and ends capacity bytes later;
    // any bytes after the last field, up to that end, are not examined.
    uint64_t at = record + result_.schema.RecordHeaderSize();
    const uint64_t end = at + capacities_.at(record);
    const std::string overrun =
        "record " + std::to_string(record) + ": its fields run past its capacity";
    // Each field starts empty. Bool fields get width 0 in this first pass and are filled in the
    // second, and fields of unknown type stay empty.
    values.assign(types.size(), {});
    size_t bools = 0;
    for (size_t f = 0; f < types.size(); ++f) {
      uint64_t width = FixedWidth(types[f]);
      if (types[f] == kBool) ++bools;
      if (types[f] == kBytes) {
        if (at + 4 > end) return Fail(overrun);
        width = U32(at);
        at += 4;
      }
      // at and width are 64-bit, so a length word near 2^32 cannot wrap past this end check.
      if (at + width > end) return Fail(overrun);
      values[f].assign(image_.begin() + at, image_.begin() + at + width);
      at += width;
    }
    // Bool fields follow as bits, the first in bit 7 of the first bit byte.
    if (at + (bools + 7) / 8 > end) return Fail(overrun);
    size_t bit = 0;
    for (size_t f = 0; f < types.size(); ++f) {
      if (types[f] != kBool) continue;
      // Example: the third Bool field is bit 2, found in the first bit byte at bit 7 - 2 = 5.
      values[f] = {static_cast<uint8_t>((image_[at + bit / 8] >> (7 - bit % 8)) & 1)};
      ++bit;
    }
    // With 3 Bool fields the mask is (1 << 5) - 1 = 0x1F, so the five low bits of the bit byte
    // must be zero.
    if (bit % 8 != 0 && (image_[at + bit / 8] & ((1u << (8 - bit % 8)) - 1)) != 0) {
      return Fail("record " + std::to_string(record) + ": unused Bool bits are set");
    }
    return true;
  }

  bool CheckIndex(int index) {
    std::vector<uint32_t> inOrder;
    if (!WalkTree(index, inOrder)) return false;
    // The equal size, seen's duplicate check and the membership test below together make the index
    // hold exactly the arrival tree's records.
    if (inOrder.size() != arrivalPosition_.size()) {
      return Fail(TreeName(index) + " holds " + std::to_string(inOrder.size()) +
                  " records, the arrival tree " + std::to_string(arrivalPosition_.size()));
    }
    std::vector<int32_t> ranks;
    for (uint32_t record : inOrder) {
      const auto live = arrivalPosition_.find(record);
      if (live == arrivalPosition_.end()) {
        return Fail(TreeName(index) + " holds record " + std::to_string(record) +
                    ", which is not in the arrival tree");
      }
      ranks.push_back(live->second);
    }
    // The ranks are stored before the key check, so indexOrder is complete even when NaN keys skip
    // that check.
    result_.indexOrder.push_back(ranks);

    const std::vector<FieldValues>& records = result_.records;
    const TableSchema& schema = result_.schema;
    // A NaN in any key field of any live record ends the check successfully with nanKeys set; the
    // walk has already checked the tree's shape.
    for (int32_t rank : ranks) {
      for (uint8_t field : schema.indexKeys[index - 1]) {
        if (IsNaN(schema.fieldTypes[field - 1], records[rank - 1][field - 1])) {
          result_.nanKeys = true;
          return true;
        }
      }
    }
    // Comparing neighbours is enough. If keys are equal, the arrival positions must rise, so ranks
    // 2 then 1 with equal keys fail; the positions in the message are 1-based.
    for (size_t i = 1; i < ranks.size(); ++i) {
      const int order =
          CompareKeys(schema, index, records[ranks[i - 1] - 1], records[ranks[i] - 1]);
      const std::string where = TreeName(index) + ": records at positions " + std::to_string(i) +
                                " and " + std::to_string(i + 1);
      if (order > 0) return Fail(where + " have descending keys");
      if (order == 0 && ranks[i - 1] > ranks[i]) {
        return Fail(where + " have equal keys but stand against their arrival order");
      }
    }
    return true;
  }

  const std::vector<uint8_t>& image_;
  TableCheck& result_;
  std::map<uint32_t, uint32_t> capacities_;      // every record start -> its capacity
  std::map<uint32_t, int32_t> arrivalPosition_;  // every live record -> its arrival position
};

}  // namespace

TableCheck CheckTableImage(const std::vector<uint8_t>& image,
                           std::optional<int64_t> expectedRecords) {
  TableCheck result;
  // Every failure inside Run passes through Fail, so ok is false exactly when problem has been
  // set.
  result.ok = ImageChecker(image, result).Run(expectedRecords);
  return result;
}

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t got;
  // fread returns 0 both at end of file and on error; ferror afterwards tells the two apart.
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

TableCheck CheckTableFile(const std::string& path, std::optional<int64_t> expectedRecords) {
  const std::optional<std::vector<uint8_t>> image = ReadFileBytes(path);
  // An unreadable file gives ok false with only problem set; the schema and counts stay empty.
  if (!image) {
    TableCheck result;
    result.problem = "cannot read " + path;
    return result;
  }
  return CheckTableImage(*image, expectedRecords);
}

int CompareFieldValues(uint8_t type, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const size_t width = FixedWidth(type);
  // Example: "ab" sorts before "abc", and {0x80} after {0x7F}, because bytes compare unsigned.
  if (type == kBytes) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return Sign(a.size(), b.size());
  }
  // Example for a 2-byte integer: the bytes FF FF sign-extend to -1 and sort before 01 00 (1),
  // while as an unsigned value the same bytes read 65535 and sort after.
  if (type >= kInt8 && type <= kInt64) {
    return Sign(SignExtend(LittleEndian(a, width), width),
                SignExtend(LittleEndian(b, width), width));
  }
  if (type >= kUInt8 && type <= kUInt64) {
    return Sign(LittleEndian(a, width), LittleEndian(b, width));
  }
  if (type == kFloat) {
    const uint32_t bitsA = static_cast<uint32_t>(LittleEndian(a, 4));
    const uint32_t bitsB = static_cast<uint32_t>(LittleEndian(b, 4));
    float fa, fb;
    std::memcpy(&fa, &bitsA, sizeof fa);
    std::memcpy(&fb, &bitsB, sizeof fb);
    return Sign(fa, fb);  // any comparison with NaN is false, so NaN comes out equal
  }
  if (type == kDouble) {
    const uint64_t bitsA = LittleEndian(a, 8);
    const uint64_t bitsB = LittleEndian(b, 8);
    double da, db;
    std::memcpy(&da, &bitsA, sizeof da);
    std::memcpy(&db, &bitsB, sizeof db);
    return Sign(da, db);
  }
  if (type == kBool) return Sign(LittleEndian(a, 1), LittleEndian(b, 1));
  return 0;
}

int CompareKeys(const TableSchema& schema, int index, const FieldValues& a, const FieldValues& b) {
  // With an empty key list the loop never runs and every pair compares equal; .at throws
  // std::out_of_range for an index or field number outside the schema.
  for (uint8_t field : schema.indexKeys.at(index - 1)) {
    const int order =
        CompareFieldValues(schema.fieldTypes.at(field - 1), a.at(field - 1), b.at(field - 1));
    if (order != 0) return order;
  }
  return 0;
}

// Example with fields Int8, UInt32, Bytes holding "abc" and UInt32: 1 + 4 + (4 + 3) + 4 = 16
// bytes. Bool fields add one byte per eight, rounded up, matching DecodeRecord's layout.
uint32_t EncodedLength(const TableSchema& schema, const FieldValues& values) {
  uint32_t length = 0;
  uint32_t bools = 0;
  for (size_t f = 0; f < schema.fieldTypes.size(); ++f) {
    const uint8_t type = schema.fieldTypes[f];
    // FixedWidth gives Bytes 0, so this line alone adds its length word and contents.
    if (type == kBytes) length += 4 + static_cast<uint32_t>(values.at(f).size());
    if (type == kBool) ++bools;
    length += FixedWidth(type);
  }
  return length + (bools + 7) / 8;
}

}  // namespace ledra::testing
