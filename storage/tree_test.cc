// Key order and tree shape: how every field type sorts, and the rotations that keep the trees
// balanced with their counts right.
#include "tree.h"

#include <cmath>
#include <limits>

#include "gtest/gtest.h"
#include "ledra.h"
#include "table_stream.h"
#include "testing/table_fixture.h"
#include "testing/tree_checker.h"

namespace ledra::testing {
namespace {

// A table of one indexed key field of the given type and an Int32 that records arrival.
class KeyOrderTest : public ::testing::Test {
 protected:
  // Make can run more than once in a test: the open table is closed first and the file at path_ is
  // created again, with arrival numbers starting over at 1.
  void Make(uint8_t type) {
    if (table_ != nullptr) LedraClose(table_);
    const auto fields = FieldBlock({{"Key", type}, {"Arrival", LEDRA_INT32}});
    const auto indexes = IndexBlock({{"Key", {1}}});
    ASSERT_NE(LedraCreate(path_.c_str(), fields.data(), indexes.data()), 0);
    table_ = LedraOpen(path_.c_str());
    ASSERT_NE(table_, nullptr);
    arrivals_ = 0;
  }
  void TearDown() override {
    LedraClose(table_);
    // The closed file is checked with the tree checker only when the test has no failure so far.
    if (!HasFailure()) {
      TableCheck check = CheckTableFile(path_);
      EXPECT_TRUE(check.ok) << check.problem;
    }
  }
  void Add(void* key) {
    // Arrival numbers count 1, 2, 3 and so on from the last Make, so the second field tells when
    // each record came.
    int32_t arrival = ++arrivals_;
    void* values[] = {key, &arrival};
    ASSERT_NE(LedraAdd(table_, -1, values), 0);
  }
  // Arrival numbers in the index's order.
  std::vector<int32_t> IndexOrder() {
    std::vector<int32_t> order;
    // Positions in index 1 are 1-based and run up to the table's record count. A null value
    // pointer leaves the key field unread.
    for (int32_t position = 1; position <= table_->recordCount; ++position) {
      int32_t arrival = 0;
      void* values[] = {nullptr, &arrival};
      EXPECT_NE(LedraGet(table_, 1, position, values, nullptr), 0);
      order.push_back(arrival);
    }
    return order;
  }
  int32_t Seek(void* key, int32_t flags) {
    void* values[] = {key, nullptr};
    // Returns a position in index 1; the damaged-link test expects -1 when the walk fails.
    return LedraSeek(table_, 1, values, flags);
  }

  template <typename T>
  void ExpectOrder(uint8_t type, const std::vector<T>& sorted, const std::vector<int>& addOrder) {
    Make(type);
    std::vector<T> keys = sorted;
    for (int i : addOrder) Add(&keys[i]);
    // For sorted keys k0 to k4 and addOrder {3, 0, 4, 1, 2}, k3 arrives first, k0 second, k4
    // third, k1 fourth and k2 fifth. The index should therefore read the arrivals {2, 4, 5, 1, 3}.
    std::vector<int32_t> expected;  // arrival numbers by key
    for (size_t k = 0; k < sorted.size(); ++k) {
      for (size_t a = 0; a < addOrder.size(); ++a) {
        if (static_cast<size_t>(addOrder[a]) == k) expected.push_back(static_cast<int32_t>(a + 1));
      }
    }
    EXPECT_EQ(IndexOrder(), expected) << "type " << int{type};
    for (size_t k = 0; k < sorted.size(); ++k) {
      // The keys are distinct, so an exact seek finds key k at position k + 1.
      EXPECT_EQ(Seek(&keys[k], LEDRA_SEEK_EXACT), static_cast<int32_t>(k + 1))
          << "type " << int{type} << " key " << k;
    }
  }

  TempFolder folder_;
  // folder_ is declared before path_, so it is constructed before File is called on it here.
  std::string path_ = folder_.File("keys.vlm");
  LedraTable* table_ = nullptr;
  int32_t arrivals_ = 0;
};

TEST_F(KeyOrderTest, NumbersSortByTheirTypesValue) {
  const std::vector<int> shuffled = {3, 0, 4, 1, 2};
  // 0x80000000 and 3000000000 sort after 0x7FFFFFFF, as unsigned values rather than as negative
  // 32-bit integers.
  ExpectOrder<uint32_t>(LEDRA_UINT32, {0, 1, 0x7FFFFFFF, 0x80000000u, 3000000000u}, shuffled);
  ExpectOrder<int32_t>(LEDRA_INT32, {INT32_MIN, -1, 0, 1, INT32_MAX}, shuffled);
  ExpectOrder<int64_t>(LEDRA_INT64, {INT64_MIN, -(int64_t{1} << 40), -1, 1, INT64_MAX}, shuffled);
  ExpectOrder<uint64_t>(LEDRA_UINT64, {0, 1, uint64_t{1} << 63, UINT64_MAX - 1, UINT64_MAX},
                        shuffled);
  ExpectOrder<int8_t>(LEDRA_INT8, {-128, -1, 0, 1, 127}, shuffled);
  ExpectOrder<uint8_t>(LEDRA_UINT8, {0, 1, 127, 128, 255}, shuffled);
  ExpectOrder<int16_t>(LEDRA_INT16, {-32768, -1, 0, 1, 32767}, shuffled);
  ExpectOrder<uint16_t>(LEDRA_UINT16, {0, 1, 32767, 32768, 65535}, shuffled);
  ExpectOrder<float>(LEDRA_FLOAT, {-1e30f, -1.5f, 0.0f, 2.25f, 1e30f}, shuffled);
  ExpectOrder<double>(LEDRA_DOUBLE, {-1e300, -1.5, 0.0, 2.25, 1e300}, shuffled);
  // With only two keys, true arrives first and false second, so the index reads the arrivals {2,
  // 1}.
  ExpectOrder<uint8_t>(LEDRA_BOOL, {0, 1}, {1, 0});
}

TEST_F(KeyOrderTest, KeysSpreadOverTheWholeRangeAreAllFoundAgain) {
  Make(LEDRA_UINT32);
  std::vector<uint32_t> keys;
  // The multiplier is odd, so i * 2654435761 modulo 2^32 is distinct for every i and all 300 keys
  // differ.
  for (uint32_t i = 0; i < 300; ++i) keys.push_back(i * 2654435761u);  // spread over 2^32
  for (uint32_t& key : keys) Add(&key);
  for (uint32_t& key : keys) {
    const int32_t position = Seek(&key, LEDRA_SEEK_EXACT);
    ASSERT_GT(position, 0) << key;
    uint32_t found = 0;
    void* values[] = {&found, nullptr};
    ASSERT_NE(LedraGet(table_, 1, position, values, nullptr), 0);
    EXPECT_EQ(found, key);
  }
}

TEST_F(KeyOrderTest, BytesSortBytewiseWithPrefixesFirst) {
  Make(LEDRA_BYTES);
  std::vector<std::vector<uint8_t>> sorted = {BytesValue(""), BytesValue("ab"), BytesValue("abc"),
                                              BytesValue("b"), BytesValue("\xff")};
  for (int i : {3, 4, 2, 0, 1}) Add(sorted[i].data());
  // The arrivals are b as 1, 0xff as 2, abc as 3, the empty value as 4 and ab as 5. Sorted
  // bytewise with prefixes first, that gives 4, 5, 3, 1, 2.
  EXPECT_EQ(IndexOrder(), (std::vector<int32_t>{4, 5, 3, 1, 2}));
  for (size_t k = 0; k < sorted.size(); ++k) {
    EXPECT_EQ(Seek(sorted[k].data(), LEDRA_SEEK_EXACT), static_cast<int32_t>(k + 1));
  }
}

TEST_F(KeyOrderTest, NaNIsEqualToEveryValue) {
  Make(LEDRA_FLOAT);
  float one = 1, two = 2, nan = std::numeric_limits<float>::quiet_NaN();
  Add(&one);
  Add(&two);
  // NaN equals both keys, so an exact seek stops at the first equal record, and with
  // LEDRA_SEEK_LAST at the last.
  EXPECT_EQ(Seek(&nan, LEDRA_SEEK_EXACT), 1);
  EXPECT_EQ(Seek(&nan, LEDRA_SEEK_EXACT | LEDRA_SEEK_LAST), 2);
  Add(&nan);  // goes after every key it equals
  EXPECT_EQ(IndexOrder(), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(KeyOrderTest, CompositeKeysDecideByTheFirstUnequalField) {
  const auto fields = FieldBlock(
      {{"Tick", LEDRA_UINT32}, {"Ignored", LEDRA_INT32}, {"Index", LEDRA_UINT32}, {"Odd", 200}});
  // The index takes fields 1, 3 and 4, so field 2 plays no part in the order.
  const auto indexes = IndexBlock({{"TickAndIndexAndOdd", {1, 3, 4}}});
  LedraClose(table_);
  ASSERT_NE(LedraCreate(path_.c_str(), fields.data(), indexes.data()), 0);
  table_ = LedraOpen(path_.c_str());
  ASSERT_NE(table_, nullptr);
  struct Row {
    uint32_t tick;
    int32_t ignored;
    uint32_t index;
  };
  uint8_t odd = 0;
  // Tick 4 comes first. The three rows with tick 5 are ordered by Index as unsigned values: 1, 2
  // and then 0x80000001. Ignored decides nothing, and Odd is 0 in every row.
  for (Row row : {Row{5, 9, 2}, Row{5, -9, 1}, Row{4, 0, 7}, Row{5, 0, 0x80000001u}}) {
    void* values[] = {&row.tick, &row.ignored, &row.index, &odd};
    ASSERT_NE(LedraAdd(table_, -1, values), 0);
  }
  std::vector<uint32_t> indexOrder;
  for (int32_t position = 1; position <= 4; ++position) {
    uint32_t index = 0;
    void* values[] = {nullptr, nullptr, &index, nullptr};
    ASSERT_NE(LedraGet(table_, 1, position, values, nullptr), 0);
    indexOrder.push_back(index);
  }
  EXPECT_EQ(indexOrder, (std::vector<uint32_t>{7, 1, 2, 0x80000001u}));
}

// Reads link slots of the records at arrival positions to look at a tree's shape.
class TreeShapeTest : public KeyOrderTest {
 protected:
  uint32_t Record(int32_t arrival) {
    TableStream stream(table_);
    // Position n in tree 0 is the n-th record added, as long as none has been removed.
    return SelectByRank(stream, kArrivalTree, static_cast<uint32_t>(arrival));
  }
  LinkSlot Slot(int32_t arrival, int tree) {
    TableStream stream(table_);
    LinkSlot slot;
    EXPECT_TRUE(stream.ReadSlot(Record(arrival), tree, &slot));
    return slot;
  }
  uint32_t Root(int tree) {
    TableStream stream(table_);
    uint32_t root = 0;
    EXPECT_TRUE(stream.ReadRoot(tree, &root));
    return root;
  }
};

TEST_F(TreeShapeTest, InsertionsRotateOnceWithTheTablesBalances) {
  struct Case {
    const char* what;
    std::vector<uint32_t> keys;  // in order of addition
    int32_t top;                 // arrival number of the key that ends on top
  };
  // In each case key 2 ends on top. It arrives second in the single rotations and third in the
  // double ones.
  const Case cases[] = {
      {"left-left: single right", {3, 2, 1}, 2},
      {"right-right: single left", {1, 2, 3}, 2},
      {"left-right: double", {3, 1, 2}, 3},
      {"right-left: double", {1, 3, 2}, 3},
  };
  for (const Case& c : cases) {
    Make(LEDRA_UINT32);
    std::vector<uint32_t> keys = c.keys;
    for (uint32_t& key : keys) Add(&key);
    EXPECT_EQ(Root(1), Record(c.top)) << c.what;
    for (int32_t arrival = 1; arrival <= 3; ++arrival) {
      const LinkSlot slot = Slot(arrival, 1);
      EXPECT_EQ(slot.balance, 0) << c.what << " record " << arrival;
      // After one rotation all three nodes are balanced. The top has one record on its left, and
      // the other two have none.
      EXPECT_EQ(slot.leftCount, arrival == c.top ? 1u : 0u) << c.what << " record " << arrival;
      EXPECT_EQ(slot.parent, arrival == c.top ? 0u : Record(c.top)) << c.what;
    }
  }
}

TEST_F(TreeShapeTest, DoubleRotationBalancesFollowTheRisingNode) {
  // Keys 50, 20, 80, 10, 30, then 25: 50 becomes +2 with its left child 20 at -1, and 30 rises
  // with balance +1 before the rotation: afterwards 20 is 0 and 50 is -1.
  Make(LEDRA_UINT32);
  std::vector<uint32_t> keys = {50, 20, 80, 10, 30, 25};
  for (uint32_t& key : keys) Add(&key);
  EXPECT_EQ(Root(1), Record(5));  // 30
  EXPECT_EQ(Slot(5, 1).balance, 0);
  EXPECT_EQ(Slot(2, 1).balance, 0);   // 20
  EXPECT_EQ(Slot(1, 1).balance, -1);  // 50
  // In key order 10, 20, 25, 30, 50, 80, three keys stand left of 30, and 50 keeps only 80, on its
  // right.
  EXPECT_EQ(Slot(5, 1).leftCount, 3u);
  EXPECT_EQ(Slot(1, 1).leftCount, 0u);
  EXPECT_EQ(IndexOrder(), (std::vector<int32_t>{4, 2, 6, 5, 1, 3}));
}

TEST_F(TreeShapeTest, RemovalsKeepTheOrderOfTheOthers) {
  Make(LEDRA_UINT32);
  std::vector<uint32_t> keys = {40, 20, 60, 10, 30, 50, 70, 35};
  for (uint32_t& key : keys) Add(&key);
  // 20 has two children; its predecessor 10 is its own left child.
  ASSERT_NE(LedraDel(table_, 1, 2), 0);
  // Index position 2 held key 20 (arrival 2). The rest keep their order: 10, 30, 35, 40, 50, 60,
  // 70.
  EXPECT_EQ(IndexOrder(), (std::vector<int32_t>{4, 5, 8, 1, 6, 3, 7}));
  // 40, the root, has two children; its predecessor 35 sits deeper.
  ASSERT_NE(LedraDel(table_, 1, 4), 0);
  // Position 4 is now key 40, arrival 1.
  EXPECT_EQ(IndexOrder(), (std::vector<int32_t>{4, 5, 8, 6, 3, 7}));
  while (table_->recordCount > 0) ASSERT_NE(LedraDel(table_, 1, 1), 0);
  // Removing position 1 until no record is left empties both the arrival tree and the index.
  EXPECT_EQ(Root(0), 0u);
  EXPECT_EQ(Root(1), 0u);
}

// Damaged links must end operations with their failure results, never loop or crash.
TEST_F(TreeShapeTest, CyclicLinksFailInsteadOfLooping) {
  Make(LEDRA_UINT32);
  std::vector<uint32_t> keys = {1, 2, 3, 4, 5, 6, 7};
  for (uint32_t& key : keys) Add(&key);
  const uint32_t root = Root(1);
  // Keys 1 to 7 arrive in ascending order, so key 7 ends as the rightmost leaf of the index.
  const uint32_t leaf = Record(7);
  LedraClose(table_);
  table_ = nullptr;
  auto bytes = FileBytes(path_);
  // The last key's slot in the index points right back up to the root, and its parent to itself.
  const uint32_t slot1 = leaf + 4 + 17;
  // slot1 skips 4 leading bytes and the 17-byte slot of tree 0. Within the slot, offset 9 is the
  // right link and offset 13 the parent link.
  PutU32At(&bytes, slot1 + 9, root);
  // The parent link names the leaf itself, so a walk up from it never reaches 0.
  PutU32At(&bytes, slot1 + 13, leaf);
  WriteFileBytes(path_, bytes);
  table_ = LedraOpen(path_.c_str());
  ASSERT_NE(table_, nullptr);
  uint32_t big = 1000;
  // Seeking 1000 goes right at every node and circles from the leaf back to the root until the
  // walk limit ends it.
  EXPECT_EQ(Seek(&big, 0), -1);
  EXPECT_EQ(Seek(&big, LEDRA_SEEK_EXACT), -1);
  uint32_t seven = 7;
  EXPECT_LE(Seek(&seven, LEDRA_SEEK_EXACT), 0);  // found, but its position cannot be read
  int32_t arrival = 8;
  void* values[] = {&big, &arrival};
  // Adding searches the looping index for the new key's place, so the add must fail.
  EXPECT_EQ(LedraAdd(table_, 1, values), 0);
  EXPECT_EQ(LedraDel(table_, 1, 7), 0);
  LedraClose(table_);
  table_ = nullptr;

  // An arrival tree whose right chain loops: open must fail rather than count forever.
  bytes = FileBytes(path_);
  // The arrival tree's root record, read from its root table entry.
  const uint32_t arrivalRoot = U32At(bytes, 1 + 257 * 2 + 1 + 512 + 4);
  // That root's own right link in the arrival tree now points back to itself.
  PutU32At(&bytes, arrivalRoot + 4 + 9, arrivalRoot);
  WriteFileBytes(path_, bytes);
  EXPECT_EQ(LedraOpen(path_.c_str()), nullptr);
  std::filesystem::remove(path_);
  Make(LEDRA_UINT32);  // leave a sound table for the fixture's final check
}

}  // namespace
}  // namespace ledra::testing
