// The record operations through the public interface: results by order and flags, best-fit
// reuse of freed records, reading into callers' arrays and into `current`, and failures.
#include <filesystem>
#include <map>

#include "gtest/gtest.h"
#include "ledra.h"
#include "memory.h"
#include "table_stream.h"
#include "testing/table_fixture.h"
#include "testing/tree_checker.h"
#include "tree.h"

namespace ledra::testing {
namespace {

// The server's table with helpers that add and read its rows.
class ServerTableTest : public ::testing::Test {
 protected:
  // Field order and widths match the four pointer arrays built in Add and Get: field 1 addr, field
  // 2 port, field 3 group and field 4 lastActive.
  struct Row {
    uint32_t addr;
    uint16_t port;
    int32_t group;
    uint32_t lastActive;
  };

  // Each fixture starts from a freshly created file. ASSERT inside SetUp stops the test if
  // creation or opening fails, and table_ then stays null.
  void SetUp() override {
    ASSERT_NE(LedraCreate(path_.c_str(), ServerFields().data(), ServerIndexes().data()), 0);
    table_ = LedraOpen(path_.c_str());
    ASSERT_NE(table_, nullptr);
  }
  // The handle is closed before the checker reads the file, so the check sees everything the test
  // wrote. The check runs only when the test has not already failed, so it does not report damage
  // that the failure itself may explain.
  void TearDown() override {
    LedraClose(table_);
    if (!HasFailure()) {
      TableCheck check = CheckTableFile(path_);
      EXPECT_TRUE(check.ok) << check.problem;
    }
  }

  // The result is the new record's position in `order` (0 is arrival, 1 is AddrPort, 2 is Group),
  // or 0 on failure. Orders outside that range, such as the default -1, still add the record but
  // return only a nonzero flag.
  int32_t Add(Row row, int32_t order = -1) {
    void* values[] = {&row.addr, &row.port, &row.group, &row.lastActive};
    return LedraAdd(table_, order, values);
  }
  // Index 2 keys on field 3 alone, so the other key slots stay null.
  int32_t SeekGroup(int32_t group, int32_t flags) {
    void* key[] = {nullptr, nullptr, &group, nullptr};
    return LedraSeek(table_, 2, key, flags);
  }
  // A failed read is reported with its order and position but does not stop the test. The row then
  // comes back all zeros, and later checks on it fail too.
  Row Get(int32_t order, int32_t position, int32_t* positions = nullptr) {
    Row row{};
    void* values[] = {&row.addr, &row.port, &row.group, &row.lastActive};
    EXPECT_NE(LedraGet(table_, order, position, values, positions), 0)
        << "order " << order << " position " << position;
    return row;
  }

  TempFolder folder_;
  // path_ depends on folder_, so folder_ must stay declared first to be constructed first.
  std::string path_ = folder_.File("server.vlm");
  LedraTable* table_ = nullptr;
};

// One good record is written and the file is closed to capture its bytes. Three bad adds follow: a
// null field pointer, a null value array and a null table.
TEST_F(ServerTableTest, AddRefusesNullValuesAndLeavesTheFileAlone) {
  ASSERT_NE(Add({1, 1, 0, 0}), 0);
  LedraClose(table_);
  const auto before = FileBytes(path_);
  table_ = LedraOpen(path_.c_str());
  uint32_t addr = 2, active = 0;
  uint16_t port = 2;
  int32_t group = 0;
  void* missing[] = {&addr, &port, nullptr, &active};
  EXPECT_EQ(LedraAdd(table_, 0, missing), 0);
  EXPECT_EQ(LedraAdd(table_, 0, nullptr), 0);
  void* whole[] = {&addr, &port, &group, &active};
  EXPECT_EQ(LedraAdd(nullptr, 0, whole), 0);
  // None of the failed calls counted a record.
  EXPECT_EQ(table_->recordCount, 1);
  LedraClose(table_);
  EXPECT_EQ(FileBytes(path_), before);
  // Reopening hands TearDown a live handle to close and a file to check.
  table_ = LedraOpen(path_.c_str());
}

// Positions are ranks in the chosen order.
TEST_F(ServerTableTest, AddReportsThePositionInTheGivenOrder) {
  EXPECT_EQ(Add({10, 1, 5, 0}, 0), 1);
  EXPECT_EQ(Add({20, 1, 3, 0}, 0), 2);
  EXPECT_EQ(Add({5, 1, 4, 0}, 1), 1);   // smallest AddrPort
  // Groups 5, 3 and 4 already stand as 3, 4, 5. The new 4 goes after the earlier 4, giving 3, 4,
  // 4, 5, so it is at position 3.
  EXPECT_EQ(Add({30, 1, 4, 0}, 2), 3);  // after 3 and the earlier 4
  EXPECT_EQ(Add({40, 1, 1, 0}, -1), 1);
  EXPECT_EQ(Add({50, 1, 1, 0}, 3), 1);  // above M: a success flag
  // Every add counts in arrival order, including those made with -1 or 3, so this one is the
  // seventh.
  EXPECT_EQ(Add({60, 1, 1, 0}, 0), 7);
  EXPECT_EQ(table_->recordCount, 7);
}

// On an empty table every combination of the two low flags gives 0.
TEST_F(ServerTableTest, SeekResultsFollowTheFlags) {
  for (int32_t flags = 0; flags < 4; ++flags) EXPECT_EQ(SeekGroup(1, flags), 0) << flags;
  int32_t group = 1;
  void* key[] = {nullptr, nullptr, &group, nullptr};
  // Each of these returns -1: index 0 (arrival has no key), index 3 (there are only two indexes),
  // a null key array, a null table, and a key array without the group field.
  EXPECT_EQ(LedraSeek(table_, 0, key, 0), -1);
  EXPECT_EQ(LedraSeek(table_, 3, key, 0), -1);
  EXPECT_EQ(LedraSeek(table_, 2, nullptr, 0), -1);
  EXPECT_EQ(LedraSeek(nullptr, 2, key, 0), -1);
  void* noKeyField[] = {nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(LedraSeek(table_, 2, noKeyField, 0), -1);

  // Groups 2, 4, 4, 4, 7 at positions 1..5 of the Group index.
  for (int32_t g : {4, 2, 4, 7, 4}) ASSERT_NE(Add({static_cast<uint32_t>(g * 100), 1, g, 0}), 0);
  struct Case {
    int32_t group, flags, expected;
  };
  // From these cases, flag 1 asks for an exact match, returning 0 when the group is absent, and
  // flag 2 picks the last of equal keys. An absent key gets the position it would take, so 3 maps
  // to 2 and 9 maps to 6, one past the five records. Bits above these two change nothing: flags 4
  // and 6 act like 0 and 2.
  const Case cases[] = {
      {4, 0, 2}, {4, 1, 2}, {4, 2, 4}, {4, 3, 4},  // present: first or last of the equals
      {3, 0, 2}, {3, 1, 0}, {3, 2, 2}, {3, 3, 0},  // absent: where it would stand, or 0
      {1, 0, 1}, {1, 2, 1}, {9, 0, 6}, {9, 2, 6},  // below and above every key
      {7, 0, 5}, {7, 3, 5}, {4, 4, 2}, {4, 6, 4},  // other bits are ignored
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SeekGroup(c.group, c.flags), c.expected) << c.group << " flags " << c.flags;
  }
}

// In the Group order, group 6 is at position 1, and the three group 8 records follow at positions
// 2 to 4 in the order they were added.
TEST_F(ServerTableTest, EqualKeysStandInOrderOfAddition) {
  ASSERT_NE(Add({1, 1, 8, 100}), 0);
  ASSERT_NE(Add({2, 1, 8, 200}), 0);
  ASSERT_NE(Add({3, 1, 8, 300}), 0);
  ASSERT_NE(Add({4, 1, 6, 400}), 0);
  EXPECT_EQ(Get(2, 2).lastActive, 100u);
  EXPECT_EQ(Get(2, 3).lastActive, 200u);
  EXPECT_EQ(Get(2, 4).lastActive, 300u);
  EXPECT_EQ(SeekGroup(8, LEDRA_SEEK_EXACT), 2);
  EXPECT_EQ(SeekGroup(8, LEDRA_SEEK_EXACT | LEDRA_SEEK_LAST), 4);

  // Deleted and added again, a record goes last in arrival and last among its equals.
  ASSERT_NE(LedraDel(table_, 2, 2), 0);
  // The record at Group position 2 (addr 1) was deleted. Added again, it is fourth in arrival
  // after addrs 2, 3 and 4, and fourth in Group after the 8s holding lastActive 200 and 300. It is
  // still first by AddrPort.
  ASSERT_NE(Add({1, 1, 8, 100}), 0);
  EXPECT_EQ(Get(0, 4).addr, 1u);
  EXPECT_EQ(Get(2, 4).addr, 1u);
  EXPECT_EQ(Get(1, 1).addr, 1u);
}

// Records by arrival: addr 30 group 2, addr 10 group 1, addr 20 group 0. All share port 7, so
// AddrPort sorts them by addr alone.
TEST_F(ServerTableTest, GetChecksPositionsAndFillsThePositionsArray) {
  ASSERT_NE(Add({30, 7, 2, 0}), 0);
  ASSERT_NE(Add({10, 7, 1, 0}), 0);
  ASSERT_NE(Add({20, 7, 0, 0}), 0);
  Row row{};
  void* values[] = {&row.addr, &row.port, &row.group, &row.lastActive};
  // Positions 0 and 4, orders -1 and 3, and a null table are all rejected. A null value array with
  // good arguments still succeeds and simply reads no fields.
  EXPECT_EQ(LedraGet(table_, 0, 0, values, nullptr), 0);
  EXPECT_EQ(LedraGet(table_, 0, 4, values, nullptr), 0);
  EXPECT_EQ(LedraGet(table_, -1, 1, values, nullptr), 0);
  EXPECT_EQ(LedraGet(table_, 3, 1, values, nullptr), 0);
  EXPECT_EQ(LedraGet(nullptr, 0, 1, values, nullptr), 0);
  EXPECT_NE(LedraGet(table_, 0, 1, nullptr, nullptr), 0);

  // positions gets one entry per order: arrival, AddrPort, then Group.
  int32_t positions[3] = {};
  EXPECT_EQ(Get(0, 1, positions).addr, 30u);  // the oldest
  // Addr 30 is first by arrival, third by AddrPort (10, 20, 30) and third by group (0, 1, 2).
  EXPECT_EQ(positions[0], 1);
  EXPECT_EQ(positions[1], 3);
  EXPECT_EQ(positions[2], 3);
  EXPECT_EQ(Get(2, 1, positions).addr, 20u);
  // Group position 1 holds group 0, which is addr 20: third by arrival and second by AddrPort.
  EXPECT_EQ(positions[0], 3);
  EXPECT_EQ(positions[1], 2);
  EXPECT_EQ(positions[2], 1);

  // Null pointers skip fields.
  uint32_t addr = 0;
  // AddrPort position 1 is the smallest addr, 10.
  void* onlyAddr[] = {&addr, nullptr, nullptr, nullptr};
  ASSERT_NE(LedraGet(table_, 1, 1, onlyAddr, nullptr), 0);
  EXPECT_EQ(addr, 10u);
}

TEST_F(ServerTableTest, ReadingIntoCurrentGivesTheRowToCallers) {
  ASSERT_NE(Add({0xC0A80001, 8425, 3, 777}), 0);
  // The handle's own `current` array works as the value array, and its buffers then hold the row's
  // field bytes.
  ASSERT_NE(LedraGet(table_, 0, 1, table_->current, nullptr), 0);
  int32_t group;
  std::memcpy(&group, table_->current[2], 4);
  EXPECT_EQ(group, 3);
  uint16_t port;
  std::memcpy(&port, table_->current[1], 2);
  EXPECT_EQ(port, 8425);
}

// Positions 0 and 2, order 3 and a null table are rejected. Deleting through order 1 removes the
// only record.
TEST_F(ServerTableTest, DeletingTheLastRecordEmptiesTheTreesAndItsSpaceIsReused) {
  ASSERT_NE(Add({1, 1, 1, 1}), 0);
  const auto size = std::filesystem::file_size(path_);
  EXPECT_EQ(LedraDel(table_, 0, 0), 0);
  EXPECT_EQ(LedraDel(table_, 0, 2), 0);
  EXPECT_EQ(LedraDel(table_, 3, 1), 0);
  EXPECT_EQ(LedraDel(nullptr, 0, 1), 0);
  ASSERT_NE(LedraDel(table_, 1, 1), 0);
  EXPECT_EQ(table_->recordCount, 0);
  {
    // The block ends the stream once the roots are read, before the next Add. Each root starts at
    // 1, so a read that left it unchanged cannot pass as empty.
    TableStream stream(table_);
    for (int tree = 0; tree <= 2; ++tree) {
      uint32_t root = 1;
      ASSERT_TRUE(stream.ReadRoot(tree, &root));
      EXPECT_EQ(root, 0u) << "tree " << tree;
    }
  }
  // Every field here has a fixed width, so the new record has the old one's length. With the freed
  // space reused, the file does not grow.
  ASSERT_NE(Add({2, 2, 2, 2}), 0);
  LedraClose(table_);
  EXPECT_EQ(std::filesystem::file_size(path_), size);
  table_ = LedraOpen(path_.c_str());
  ASSERT_NE(table_, nullptr);
  EXPECT_EQ(table_->recordCount, 1);
  EXPECT_EQ(Get(0, 1).addr, 2u);
}

TEST_F(ServerTableTest, ReopeningKeepsCountsAndBytes) {
  // Addr values come from i * 7919 % 1000, and groups cycle 0 to 3. Each delete's position is
  // taken modulo the current count and is never zero, so it always names a live record in one of
  // the three orders.
  for (uint32_t i = 0; i < 200; ++i) ASSERT_NE(Add({i * 7919 % 1000, 1, int32_t(i % 4), i}), 0);
  for (int i = 0; i < 60; ++i)
    ASSERT_NE(LedraDel(table_, i % 3, 1 + (i * 37) % table_->recordCount), 0);
  const int32_t count = table_->recordCount;
  // Reopening must recount the same records. Closing with no changes made must leave every byte as
  // it was.
  LedraClose(table_);
  const auto bytes = FileBytes(path_);
  table_ = LedraOpen(path_.c_str());
  ASSERT_NE(table_, nullptr);
  EXPECT_EQ(table_->recordCount, count);
  LedraClose(table_);
  EXPECT_EQ(FileBytes(path_), bytes);
  table_ = LedraOpen(path_.c_str());
}

// A table of one Bytes field, whose encoded length is 4 + the content's length.
class BlobTableTest : public ::testing::Test {
 protected:
  // This table has no indexes, so records are reached only in arrival order (order 0).
  void SetUp() override {
    const auto fields = FieldBlock({{"Blob", LEDRA_BYTES}});
    ASSERT_NE(LedraCreate(path_.c_str(), fields.data(), nullptr), 0);
    table_ = LedraOpen(path_.c_str());
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override {
    LedraClose(table_);
    if (!HasFailure()) {
      TableCheck check = CheckTableFile(path_);
      EXPECT_TRUE(check.ok) << check.problem;
    }
  }

  // Adds a record of the given encoded length and returns its offset in the file.
  uint32_t AddEncoded(uint32_t encodedLength, char fill = 'x') {
    // The content is encodedLength - 4 bytes long, so encodedLength must be at least 4. Below
    // that, the unsigned subtraction wraps around.
    auto value = BytesValue(std::string(encodedLength - 4, fill));
    void* values[] = {value.data()};
    const int32_t position = LedraAdd(table_, 0, values);
    EXPECT_GT(position, 0);
    return OffsetInArrival(position);
  }
  // The record's offset is found by its rank in the arrival tree.
  uint32_t OffsetInArrival(int32_t position) {
    TableStream stream(table_);
    return SelectByRank(stream, kArrivalTree, static_cast<uint32_t>(position));
  }
  uint32_t CapacityAt(uint32_t record) {
    TableStream stream(table_);
    uint32_t capacity = 0;
    // A failed read is flagged here and returns capacity 0.
    EXPECT_TRUE(stream.ReadCapacity(record, &capacity));
    return capacity;
  }
  // Deletes the record at `offset`.
  void Delete(uint32_t offset) {
    TableStream stream(table_);
    // The offset is turned back into an arrival position, because LedraDel takes positions only.
    const uint32_t position = RankOf(stream, kArrivalTree, offset);
    ASSERT_NE(LedraDel(table_, 0, static_cast<int32_t>(position)), 0);
  }

  TempFolder folder_;
  std::string path_ = folder_.File("blob.vlm");
  LedraTable* table_ = nullptr;
};

// The freed records are, in order of deletion, 20, 30a and 30b, and the records of 40 stay live.
// The smallest free record that fits is taken, and ties go to the first freed. So 25 and 30 take
// 30a and 19 takes 20. Length 31 fits none and is appended at the old end of the file.
TEST_F(BlobTableTest, AdditionsReuseTheBestFittingFreeRecord) {
  struct Case {
    uint32_t length;
    const char* takes;  // "20", "30a" (first freed of the 30s), or "end"
  };
  for (const Case& c :
       {Case{25, "30a"}, Case{30, "30a"}, Case{31, "end"}, Case{20, "20"}, Case{19, "20"}}) {
    SCOPED_TRACE(c.length);
    // Every case tears down the previous table, whose file is checked, and starts from a new file.
    TearDown();
    std::filesystem::remove(path_);
    SetUp();
    const uint32_t keep = AddEncoded(40);
    const uint32_t free20 = AddEncoded(20), free30a = AddEncoded(30), free30b = AddEncoded(30);
    AddEncoded(40);
    Delete(free20);
    Delete(free30a);
    Delete(free30b);
    const auto size = std::filesystem::file_size(path_);
    const uint32_t taken = AddEncoded(c.length, 'n');
    const std::map<std::string, uint32_t> expected = {
        {"20", free20}, {"30a", free30a}, {"end", static_cast<uint32_t>(size)}};
    EXPECT_EQ(taken, expected.at(c.takes));
    EXPECT_NE(taken, keep);
  }
}

TEST_F(BlobTableTest, AReusedRecordKeepsItsCapacityAndReadsBackWhole) {
  const uint32_t big = AddEncoded(30, 'o');
  AddEncoded(40);
  Delete(big);
  auto value = BytesValue("twenty-one bytes long");  // encoded length 25
  void* values[] = {value.data()};
  // Order -1 returns only a flag. After the delete, the 40 is at arrival position 1 and the new
  // record at position 2.
  ASSERT_NE(LedraAdd(table_, -1, values), 0);
  const uint32_t reused = OffsetInArrival(2);
  EXPECT_EQ(reused, big);
  // The 25-byte encoding occupies the 30-byte record without shrinking its capacity.
  EXPECT_EQ(CapacityAt(reused), 30u);

  // The first 4 bytes carry the buffer's capacity in and the stored length out.
  std::vector<uint8_t> out(4 + 64);
  uint32_t room = 64;
  std::memcpy(out.data(), &room, 4);
  void* into[] = {out.data()};
  ASSERT_NE(LedraGet(table_, 0, 2, into, nullptr), 0);
  EXPECT_EQ(std::string(out.begin() + 4, out.begin() + 25), "twenty-one bytes long");
  uint32_t stored;
  std::memcpy(&stored, out.data(), 4);
  EXPECT_EQ(stored, 21u);

  // Freed again, it enters the free space with the capacity it had.
  Delete(reused);
  TableStream stream(table_);
  SearchResult found;
  // The freed record is found under size 30, not under the 25 it last held.
  ASSERT_TRUE(SearchTree(stream, kFreeTree, nullptr, 30, false, nullptr, &found));
  EXPECT_EQ(found.match, big);
}

TEST_F(BlobTableTest, CallersBuffersAreFilledUpToTheirCapacity) {
  AddEncoded(4 + 10, 'c');
  struct Case {
    uint32_t capacity;
    size_t filled;
  };
  // The length word always comes back as the stored 10. Only min(capacity, 10) bytes are copied:
  // with capacity 3, bytes 4 to 6 become 'c' and byte 7 keeps its '-'.
  for (const Case& c : {Case{0, 0}, Case{3, 3}, Case{10, 10}, Case{50, 10}}) {
    std::vector<uint8_t> out(4 + 50, '-');
    std::memcpy(out.data(), &c.capacity, 4);
    void* into[] = {out.data()};
    ASSERT_NE(LedraGet(table_, 0, 1, into, nullptr), 0);
    uint32_t stored;
    std::memcpy(&stored, out.data(), 4);
    EXPECT_EQ(stored, 10u) << "capacity " << c.capacity;
    EXPECT_EQ(std::string(out.begin() + 4, out.begin() + 4 + c.filled), std::string(c.filled, 'c'));
    EXPECT_EQ(out[4 + c.filled], '-') << "capacity " << c.capacity;
  }
}

// In `current`, the 40-byte value is read into the 100-byte value's buffer in place. Only the
// 300-byte value needs a larger one.
TEST_F(BlobTableTest, CurrentGrowsForLongerValuesOnly) {
  AddEncoded(4 + 100, 'a');
  AddEncoded(4 + 40, 'b');
  AddEncoded(4 + 300, 'c');
  ASSERT_NE(LedraGet(table_, 0, 1, table_->current, nullptr), 0);
  void* first = table_->current[0];
  uint32_t stored;
  std::memcpy(&stored, first, 4);
  EXPECT_EQ(stored, 100u);
  ASSERT_NE(LedraGet(table_, 0, 2, table_->current, nullptr), 0);
  EXPECT_EQ(table_->current[0], first);  // the shorter value fits the buffer it has
  std::memcpy(&stored, first, 4);
  EXPECT_EQ(stored, 40u);
  EXPECT_EQ(static_cast<char*>(first)[4 + 39], 'b');
  ASSERT_NE(LedraGet(table_, 0, 3, table_->current, nullptr), 0);
  std::memcpy(&stored, table_->current[0], 4);
  EXPECT_EQ(stored, 300u);
  EXPECT_EQ(static_cast<char*>(table_->current[0])[4 + 299], 'c');
}

// Fails every allocation of at least 1000 bytes while installed.
bool FailLargeAllocations(size_t size) { return size >= 1000; }

// Reading the 5000-byte value needs an allocation of at least 1000 bytes, so the hook fails it and
// LedraGet returns 0. The hook is removed at once so that later reads and TearDown's check can
// allocate normally.
TEST_F(BlobTableTest, AFailedGrowthLeavesCurrentUsable) {
  AddEncoded(4 + 100, 'a');
  AddEncoded(4 + 5000, 'b');
  AddEncoded(4 + 60, 'c');
  ASSERT_NE(LedraGet(table_, 0, 1, table_->current, nullptr), 0);
  SetFailAllocationHookForTesting(FailLargeAllocations);
  const uint8_t grown = LedraGet(table_, 0, 2, table_->current, nullptr);
  SetFailAllocationHookForTesting(nullptr);
  EXPECT_EQ(grown, 0);
  // The word states what the buffer really holds, not the length that did not fit.
  uint32_t word;
  std::memcpy(&word, table_->current[0], 4);
  EXPECT_EQ(word, 100u);
  ASSERT_NE(LedraGet(table_, 0, 3, table_->current, nullptr), 0);
  std::memcpy(&word, table_->current[0], 4);
  EXPECT_EQ(word, 60u);
  EXPECT_EQ(static_cast<char*>(table_->current[0])[4 + 59], 'c');
}

// Lets a given number of allocations succeed, then fails all others.
int allocationsLeft = 0;
// The counter is decremented after the test, so budget 0 fails the first allocation and budget 2
// lets two succeed and fails the third.
bool FailAfterBudget(size_t) { return allocationsLeft-- <= 0; }

// Each failed LedraOpen must free what it had allocated so far, and the budget loop tries every
// point of failure. ASSERT_LT stops the loop if open never succeeds.
TEST_F(BlobTableTest, OpenWithoutMemoryFailsAtEveryStepAndLeavesNothingBehind) {
  // Fails each allocation of open in turn; the sanitizer build reports anything left behind.
  for (int budget = 0;; ++budget) {
    ASSERT_LT(budget, 50);
    allocationsLeft = budget;
    SetFailAllocationHookForTesting(FailAfterBudget);
    LedraTable* table = LedraOpen(path_.c_str());
    SetFailAllocationHookForTesting(nullptr);
    if (table != nullptr) {
      EXPECT_GT(budget, 2);  // the handle, the schema copies and `current` were all needed
      LedraClose(table);
      break;
    }
  }
}

TEST_F(BlobTableTest, AdditionsAndSearchesFailCleanlyWithoutMemory) {
  const auto fields = FieldBlock({{"K", LEDRA_BYTES}, {"V", LEDRA_INT32}});
  // The index keys on field 1, K, so the full value array can also serve as the seek key.
  const auto indexes = IndexBlock({{"K", {1}}});
  const std::string path = folder_.File("keyed.vlm");
  ASSERT_NE(LedraCreate(path.c_str(), fields.data(), indexes.data()), 0);
  LedraTable* table = LedraOpen(path.c_str());
  ASSERT_NE(table, nullptr);
  auto key = BytesValue("key");
  int32_t v = 1;
  void* values[] = {key.data(), &v};
  ASSERT_NE(LedraAdd(table, 0, values), 0);
  // From the first allocation on, every allocation fails. The failed seek returns -1 and the
  // failed add returns 0, and neither changes the count. With the hook removed, the original
  // record is found again at position 1.
  allocationsLeft = 0;
  SetFailAllocationHookForTesting(FailAfterBudget);
  const int32_t seek = LedraSeek(table, 1, values, LEDRA_SEEK_EXACT);
  const int32_t add = LedraAdd(table, 0, values);
  SetFailAllocationHookForTesting(nullptr);
  EXPECT_EQ(seek, -1);
  EXPECT_EQ(add, 0);
  EXPECT_EQ(table->recordCount, 1);
  EXPECT_EQ(LedraSeek(table, 1, values, LEDRA_SEEK_EXACT), 1);
  LedraClose(table);
}

}  // namespace
}  // namespace ledra::testing
