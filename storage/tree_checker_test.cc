// The tree checker must reject damaged tables, or the tests that lean on it prove nothing: every
// case damages one thing in a table the library built and expects the checker to name it.
#include "testing/tree_checker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ledra.h"

namespace {

using ledra::testing::CheckTableImage;
using ledra::testing::CompareFieldValues;
using ledra::testing::ReadFileBytes;
using ledra::testing::TableCheck;
using ledra::testing::TableSchema;
using Bytes = std::vector<uint8_t>;

// Offsets inside a link slot.
constexpr uint32_t kBalance = 0;
// The balance is one byte at offset 0, so the four-byte fields follow it at 1, 5, 9 and 13, and
// the slot ends after 13 + 4 = 17 bytes.
constexpr uint32_t kLeftCount = 1;
constexpr uint32_t kLeft = 5;
constexpr uint32_t kRight = 9;
constexpr uint32_t kParent = 13;
constexpr uint32_t kSlotSize = 17;

// These are the tree numbers the library uses: the free tree is -1, the arrival tree is 0, and
// index trees start at 1.
constexpr int kFreeTree = -1;
constexpr int kArrivalTree = 0;

// image.at on the last of the four bytes throws std::out_of_range when the value would run past
// the image; stepping back three from there gives the first byte. The value is read in host byte
// order.
uint32_t GetU32(const Bytes& image, uint32_t offset) {
  uint32_t value;
  std::memcpy(&value, &image.at(offset + 3) - 3, 4);
  return value;
}

// The bounds check works as in GetU32, so a damage case throws rather than writing past the image.
void PutU32(Bytes& image, uint32_t offset, uint32_t value) {
  std::memcpy(&image.at(offset + 3) - 3, &value, 4);
}

// A table file image with the means to find and damage its records.
struct Table {
  // A copy of the whole file. Damage is made here and checked with CheckTableImage, so the file on
  // disk stays intact.
  Bytes image;
  TableSchema schema;

  uint32_t Slot(uint32_t record, int tree) const {
    // The free tree reads and writes slot 0, the same slot the arrival tree uses, since a record
    // is either live or free.
    return schema.LinkSlotOffset(record, tree < 0 ? 0 : tree);
  }
  uint32_t Link(uint32_t record, int tree, uint32_t field) const {
    return GetU32(image, Slot(record, tree) + field);
  }
  void SetLink(uint32_t record, int tree, uint32_t field, uint32_t value) {
    PutU32(image, Slot(record, tree) + field, value);
  }
  uint32_t Root(int tree) const { return GetU32(image, schema.RootEntryOffset(tree)); }
  void SetRoot(int tree, uint32_t record) { PutU32(image, schema.RootEntryOffset(tree), record); }

  // A record without children, reached by going left where possible.
  uint32_t Leaf(int tree) const {
    uint32_t node = Root(tree);
    // Going left whenever a left child exists gives the first leaf in the tree's order. The walk
    // assumes the tree holds at least one record.
    while (Link(node, tree, kLeft) != 0 || Link(node, tree, kRight) != 0) {
      node = Link(node, tree, kLeft) != 0 ? Link(node, tree, kLeft) : Link(node, tree, kRight);
    }
    return node;
  }

  // Only parent links are looked at, in both directions; in the intact image they agree with the
  // child links.
  bool ParentAndChild(uint32_t a, uint32_t b, int tree) const {
    return Link(a, tree, kParent) == b || Link(b, tree, kParent) == a;
  }

  // Exchanges the places of two records in a tree, with every link kept consistent, so that only
  // the order of the tree changes. The records must not be parent and child.
  void SwapPlaces(uint32_t a, uint32_t b, int tree) {
    // Every record linked from either slot is gathered before the copy, because afterwards the
    // slots no longer tell whose links were whose. A parent the two records share is gathered
    // once.
    std::set<uint32_t> neighbours;
    for (uint32_t node : {a, b}) {
      for (uint32_t field : {kLeft, kRight, kParent}) neighbours.insert(Link(node, tree, field));
    }
    // a's slot is kept aside so that b's slot can receive it after a's slot has been overwritten.
    Bytes slotA(image.begin() + Slot(a, tree), image.begin() + Slot(a, tree) + kSlotSize);
    std::copy_n(image.begin() + Slot(b, tree), kSlotSize, image.begin() + Slot(a, tree));
    std::copy(slotA.begin(), slotA.end(), image.begin() + Slot(b, tree));
    // 0 stands for no record and has no slot to correct.
    neighbours.erase(0);
    for (uint32_t node : neighbours) {
      for (uint32_t field : {kLeft, kRight, kParent}) {
        const uint32_t link = Link(node, tree, field);
        // `link` holds the value read before either write, so a field just changed from a to b is
        // not changed back by the second test. With a shared parent, its left and right links each
        // flip once.
        if (link == a) SetLink(node, tree, field, b);
        if (link == b) SetLink(node, tree, field, a);
      }
    }
    // A root has parent 0, so no neighbour pointed at it; its entry in the root table is swapped
    // instead.
    if (Root(tree) == a) {
      SetRoot(tree, b);
    } else if (Root(tree) == b) {
      SetRoot(tree, a);
    }
  }
};

struct Damage {
  std::string name;
  // The lambda also receives the intact check, so a case can find records by their place in an
  // intact index order or free order.
  std::function<void(Table&, const TableCheck&)> apply;
  std::string problem;  // a part of the problem the checker must report
  // The record count handed to the checker. Left empty, it is 70: the 80 records added less the 10
  // deleted.
  std::optional<int64_t> expectedRecords = std::nullopt;
};

// Fields: "Addr" UInt32, "Port" UInt16, "Group" Int32, "Name" Bytes, "Active" Bool.
// Indexes: "AddrPort" (1, 2) and "Group" (3).
constexpr int kAddrPort = 1;
// Tree numbers equal index numbers, while TableCheck::indexOrder is 0-based and is read at tree -
// 1.
constexpr int kGroup = 2;

class TreeCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time from sharing one
    // file.
    path_ = ::testing::TempDir() + "tree_checker_test_" + std::to_string(getpid()) + ".tbl";
    // The block is a count byte followed by five zeroed definitions. Each definition gets only its
    // type byte, which sits right after its name area.
    Bytes fields(1 + 5 * LEDRA_FIELD_DEF_SIZE, 0);
    fields[0] = 5;
    const uint8_t types[] = {LEDRA_UINT32, LEDRA_UINT16, LEDRA_INT32, LEDRA_BYTES, LEDRA_BOOL};
    for (int i = 0; i < 5; ++i) fields[1 + LEDRA_FIELD_DEF_SIZE * i + LEDRA_NAME_SIZE] = types[i];
    Bytes indexes(1 + 2 * LEDRA_INDEX_DEF_SIZE, 0);
    indexes[0] = 2;
    // The first index lists fields 1 and 2, and the second lists field 3. Each field number is
    // placed after that definition's name area.
    indexes[1 + LEDRA_NAME_SIZE] = 1;
    indexes[1 + LEDRA_NAME_SIZE + 1] = 2;
    indexes[1 + LEDRA_INDEX_DEF_SIZE + LEDRA_NAME_SIZE] = 3;
    ASSERT_TRUE(LedraCreate(path_.c_str(), fields.data(), indexes.data()));
    LedraTable* table = LedraOpen(path_.c_str());
    ASSERT_NE(table, nullptr);

    for (uint32_t i = 0; i < 80; ++i) {
      // Addresses take 13 values and ports take 3, so AddrPort keys repeat every 39 records.
      // Groups take 4 values with 20 records each, which supplies the equal keys that the group
      // case swaps.
      uint32_t addr = 0x0a000000 + (i * 7) % 13;
      uint16_t port = static_cast<uint16_t>(1000 + i % 3);
      int32_t group = static_cast<int32_t>(i % 4);
      // A Bytes value is a 4-byte length followed by that many bytes. Lengths run from 0 to 22, so
      // the records differ in size.
      const uint32_t length = (i * 5) % 23;
      Bytes name(4 + length, static_cast<uint8_t>('a' + i % 26));
      std::memcpy(name.data(), &length, 4);
      uint8_t active = i % 2;
      void* values[] = {&addr, &port, &group, name.data(), &active};
      ASSERT_NE(LedraAdd(table, -1, values), 0);
    }
    // Free records of several capacities.
    for (int32_t i = 0; i < 10; ++i) ASSERT_TRUE(LedraDel(table, 0, 1 + (i * 3) % 30));
    // The ten deletions above remove arrival positions 1, 4, 7 and so on up to 28. Each position
    // is counted in the order left by the deletions before it, which leaves 70 live and 10 free
    // records.
    ASSERT_TRUE(LedraClose(table));

    const auto image = ReadFileBytes(path_);
    ASSERT_TRUE(image.has_value());
    // The intact image must pass, so any failure in a damage case comes from that damage alone.
    // The 70 is the live record count the image must hold.
    intact_ = CheckTableImage(*image, 70);
    ASSERT_TRUE(intact_.ok) << intact_.problem;
    ASSERT_EQ(intact_.freeRecords, 10);
    // The schema read from the intact image locates slots and root entries for every damage case.
    table_ = {*image, intact_.schema};
  }

  void TearDown() override { std::remove(path_.c_str()); }

  std::string path_;
  TableCheck intact_;
  Table table_;
};

TEST_F(TreeCheckerTest, ReportsEveryKindOfDamage) {
  const std::vector<Damage> damages = {
      {"LeftCountOneTooMany",
       [](Table& t, const TableCheck&) {
         const uint32_t root = t.Root(kAddrPort);
         // The root now claims one more record than its left subtree actually holds.
         t.SetLink(root, kAddrPort, kLeftCount, t.Link(root, kAddrPort, kLeftCount) + 1);
       },
       "left count"},
      {"BalanceOutOfRange",
       [](Table& t, const TableCheck&) { t.image[t.Slot(t.Root(kArrivalTree), 0) + kBalance] = 2; },
       "balance 2"},
      {"BalanceWrongButInRange",
       [](Table& t, const TableCheck&) {
         // 0xff reads as -1 in the signed balance byte. A leaf's two empty sides both have height
         // 0, so only a balance of 0 is right.
         t.image[t.Slot(t.Leaf(kGroup), kGroup) + kBalance] = 0xff;
       },
       "balance -1 but heights 0 (left) and 0 (right)"},
      {"ParentLinkOfLeafWrong",
       [](Table& t, const TableCheck&) {
         const uint32_t leaf = t.Leaf(kArrivalTree);
         // The leaf names itself as its parent, which its actual parent's child link contradicts.
         t.SetLink(leaf, kArrivalTree, kParent, leaf);
       },
       "parent link"},
      {"RootHasParent",
       [](Table& t, const TableCheck&) {
         // The root table names this record as root, yet it now claims a parent.
         t.SetLink(t.Root(kAddrPort), kAddrPort, kParent, t.Leaf(kAddrPort));
       },
       "parent link"},
      {"KeysSwapped",
       [](Table& t, const TableCheck& intact) {
         // The records with the smallest and the greatest key trade places.
         const std::vector<int32_t>& order = intact.indexOrder[kAddrPort - 1];
         // indexOrder holds 1-based numbers into liveOffsets, so front and back give the records
         // with the smallest and the greatest AddrPort key.
         const uint32_t first = intact.liveOffsets[order.front() - 1];
         const uint32_t last = intact.liveOffsets[order.back() - 1];
         // SwapPlaces rules out parent and child. An ASSERT here only leaves the lambda, and the
         // test loop notices it afterwards.
         ASSERT_FALSE(t.ParentAndChild(first, last, kAddrPort));
         t.SwapPlaces(first, last, kAddrPort);
       },
       "descending keys"},
      {"EqualKeysAgainstArrivalOrder",
       [](Table& t, const TableCheck& intact) {
         // Records of group 0 stand first in the group index; two of them trade places.
         const std::vector<int32_t>& order = intact.indexOrder[kGroup - 1];
         // Group 0 has 20 records, so order[0] and order[3] both belong to it, in arrival order.
         // Once swapped, the later arrival stands first.
         const uint32_t a = intact.liveOffsets[order[0] - 1];
         const uint32_t b = intact.liveOffsets[order[3] - 1];
         ASSERT_FALSE(t.ParentAndChild(a, b, kGroup));
         t.SwapPlaces(a, b, kGroup);
       },
       "equal keys but stand against their arrival order"},
      {"FreeCapacitiesOutOfOrder",
       [](Table& t, const TableCheck& intact) {
         // These are the first and last free records. The next line requires the first to have the
         // smaller capacity, so the swap puts the larger capacity ahead.
         const uint32_t smallest = intact.freeOffsets.front();
         const uint32_t largest = intact.freeOffsets.back();
         ASSERT_LT(intact.freeCapacities.front(), intact.freeCapacities.back());
         ASSERT_FALSE(t.ParentAndChild(smallest, largest, kFreeTree));
         t.SwapPlaces(smallest, largest, kFreeTree);
       },
       "follows one of capacity"},
      {"Cycle",
       [](Table& t, const TableCheck&) {
         // The leaf's left link leads back to the root, so a walk comes round to records it has
         // already seen.
         t.SetLink(t.Leaf(kArrivalTree), kArrivalTree, kLeft, t.Root(kArrivalTree));
       },
       "reached twice"},
      {"LinkPastEndOfFile",
       [](Table& t, const TableCheck&) {
         // The right link now holds an offset 100 bytes past the end of the image.
         t.SetLink(t.Leaf(kGroup), kGroup, kRight, static_cast<uint32_t>(t.image.size() + 100));
       },
       "does not point at the start of a record"},
      {"LinkIntoMiddleOfRecord",
       [](Table& t, const TableCheck&) {
         // The left link points one byte into the root record, where no record starts.
         t.SetLink(t.Leaf(kAddrPort), kAddrPort, kLeft, t.Root(kAddrPort) + 1);
       },
       "does not point at the start of a record"},
      {"RootTableLinkIntoHeader", [](Table& t, const TableCheck&) { t.SetRoot(kGroup, 1); },
       "does not point at the start of a record"},
      {"RecordBothLiveAndFree",
       [](Table& t, const TableCheck&) { t.SetRoot(kFreeTree, t.Root(kArrivalTree)); },
       "both live and free"},
      {"FreeRecordsLost", [](Table& t, const TableCheck&) { t.SetRoot(kFreeTree, 0); },
       "neither live nor free"},
      {"IndexLostItsRecords", [](Table& t, const TableCheck&) { t.SetRoot(kGroup, 0); },
       "index 2 tree holds 0 records"},
      {"RecordCountDiffers", [](Table&, const TableCheck&) {}, "expected 71", 71},
      {"FileCutInsideRecord",
       [](Table& t, const TableCheck&) { t.image.resize(t.image.size() - 3); },
       "past the end of file"},
      {"FileCutInsideRootTable",
       [](Table& t, const TableCheck&) { t.image.resize(t.schema.rootTableOffset + 5); },
       "root table"},
      {"BytesLengthPastCapacity",
       [](Table& t, const TableCheck& intact) {
         // Name's length prefix lies 4 + 2 + 4 = 10 bytes into the data area, after Addr, Port and
         // Group. Setting it to the record's whole capacity leaves no room for the prefix and the
         // field after it.
         const uint32_t record = intact.liveOffsets[0];
         // "Name" follows Addr, Port and Group in the data area.
         PutU32(t.image, record + t.schema.RecordHeaderSize() + 10, intact.liveCapacities[0]);
       },
       "run past its capacity"},
      {"UnusedBoolBitSet",
       [](Table& t, const TableCheck& intact) {
         const uint32_t record = intact.liveOffsets[0];
         // The Bool follows the 10 bytes of fixed fields, the 4-byte length and the name's bytes,
         // which puts it at 14 plus the name's length.
         const uint32_t nameLength = static_cast<uint32_t>(intact.records[0][3].size());
         t.image[record + t.schema.RecordHeaderSize() + 14 + nameLength] |= 0x01;
       },
       "unused Bool bits"},
      {"KeyNamesMissingField",
       [](Table& t, const TableCheck&) {
         // Past the count byte and the five field definitions come the index count and the first
         // index's name. The byte after that name is the index's first field number, set here to
         // 6, one more than the table's five fields.
         t.image[1 + 5 * LEDRA_FIELD_DEF_SIZE + 1 + LEDRA_NAME_SIZE] = 6;
       },
       "names field 6"},
  };

  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    // Each case gets a fresh copy, so no damage carries over into the next case.
    Table table = table_;
    damage.apply(table, intact_);
    // An ASSERT inside a damage lambda only leaves the lambda, so the test stops here if one of
    // them failed.
    if (HasFatalFailure()) return;
    const TableCheck check = CheckTableImage(table.image, damage.expectedRecords.value_or(70));
    EXPECT_FALSE(check.ok);
    // The reported problem only has to contain the case's text, so the checker may add detail
    // around it.
    EXPECT_NE(check.problem.find(damage.problem), std::string::npos) << check.problem;
  }
}

// A walk must stop once it is deeper than any AVL tree can be, before the links can lead it
// anywhere else: here a chain of right children whose links mirror each other.
TEST_F(TreeCheckerTest, StopsWalksDeeperThanAnyAvlTree) {
  // All 80 records, live and free, go into one chain.
  std::vector<uint32_t> records = intact_.liveOffsets;
  records.insert(records.end(), intact_.freeOffsets.begin(), intact_.freeOffsets.end());
  Table table = table_;
  // The free records are now part of the chain. Emptying the free tree keeps them from being
  // reached twice.
  table.SetRoot(kFreeTree, 0);
  table.SetRoot(kArrivalTree, records[0]);
  for (size_t i = 0; i < records.size(); ++i) {
    const uint32_t slot = table.Slot(records[i], kArrivalTree);
    // Each record gets balance -1, left count 0, no left child, the next record as its right child
    // and the previous one as its parent. Every link then agrees with its partner, and only the
    // depth is wrong.
    table.image[slot + kBalance] = 0xff;
    PutU32(table.image, slot + kLeftCount, 0);
    PutU32(table.image, slot + kLeft, 0);
    PutU32(table.image, slot + kRight, i + 1 < records.size() ? records[i + 1] : 0);
    PutU32(table.image, slot + kParent, i > 0 ? records[i - 1] : 0);
  }
  // With 80 records the chain is far deeper than 64.
  ASSERT_GT(records.size(), 64u);
  const TableCheck check = CheckTableImage(table.image);
  EXPECT_FALSE(check.ok);
  EXPECT_NE(check.problem.find("deeper than any AVL tree"), std::string::npos) << check.problem;
}

TEST(CompareFieldValuesTest, FollowsKeyOrder) {
  auto bytes = [](std::initializer_list<uint8_t> list) { return Bytes(list); };
  auto of = [](auto value) {
    Bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    uint8_t type;
    Bytes a, b;
    int sign;
  };
  // Bytes sort bytewise as unsigned values, with a prefix ahead of any longer value. Integers sort
  // by their own type's value. For floats, -0 equals 0 and NaN equals anything, and an unknown
  // type (200) compares as equal.
  const Case cases[] = {
      {LEDRA_BYTES, bytes({}), bytes({0x61, 0x62}), -1},
      {LEDRA_BYTES, bytes({0x61, 0x62}), bytes({0x61, 0x62, 0x63}), -1},
      {LEDRA_BYTES, bytes({0x61, 0x62, 0x63}), bytes({0x62}), -1},
      {LEDRA_BYTES, bytes({0x7f}), bytes({0x80}), -1},
      {LEDRA_BYTES, bytes({0x61}), bytes({0x61}), 0},
      {LEDRA_INT8, of(int8_t{-1}), of(int8_t{1}), -1},
      {LEDRA_INT16, of(int16_t{-32768}), of(int16_t{32767}), -1},
      {LEDRA_INT32, of(int32_t{-1}), of(int32_t{1}), -1},
      {LEDRA_INT64, of(std::numeric_limits<int64_t>::min()), of(int64_t{0}), -1},
      {LEDRA_UINT8, of(uint8_t{255}), of(uint8_t{1}), 1},
      {LEDRA_UINT16, of(uint16_t{0x8000}), of(uint16_t{0x7fff}), 1},
      {LEDRA_UINT32, of(uint32_t{3000000000u}), of(uint32_t{1}), 1},
      {LEDRA_UINT64, of(std::numeric_limits<uint64_t>::max()), of(uint64_t{1}), 1},
      {LEDRA_FLOAT, of(-0.0f), of(0.0f), 0},
      {LEDRA_FLOAT, of(std::nanf("")), of(1.0f), 0},
      {LEDRA_FLOAT, of(-1.5f), of(2.5f), -1},
      {LEDRA_DOUBLE, of(nan), of(-1e300), 0},
      {LEDRA_DOUBLE, of(-std::numeric_limits<double>::infinity()), of(-1e300), -1},
      {LEDRA_BOOL, bytes({1}), bytes({0}), 1},
      {200, bytes({}), bytes({}), 0},
  };
  for (const Case& c : cases) {
    const int order = CompareFieldValues(c.type, c.a, c.b);
    // Any result is reduced to its sign, since the cases give only signs.
    EXPECT_EQ((order > 0) - (order < 0), c.sign) << "type " << int{c.type};
    const int reverse = CompareFieldValues(c.type, c.b, c.a);
    // Swapping the arguments must give the opposite sign, and equal must stay equal.
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << "type " << int{c.type};
  }
}

}  // namespace
