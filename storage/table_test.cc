// Creating, opening and closing table files: the schema checks, the exact bytes of a fresh
// file, and what open does with missing or damaged files.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "gtest/gtest.h"
#include "ledra.h"
#include "testing/table_fixture.h"

namespace ledra::testing {
namespace {

// Each test works in its own TempFolder and names its files through Path, which defaults to
// table.vlm.
class TableTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name = "table.vlm") const { return folder_.File(name); }

  TempFolder folder_;
};

// Each bad schema is tried over an existing three-byte file, which must keep its bytes, and again
// with no file, which must not appear.
TEST_F(TableTest, CreateRefusesBadSchemasWithoutTouchingTheFile) {
  const auto twoInts = FieldBlock({{"A", LEDRA_INT32}, {"B", LEDRA_INT32}});
  const auto realFirst = FieldBlock({{"F", LEDRA_FLOAT}, {"B", LEDRA_INT32}});
  const auto doubleFirst = FieldBlock({{"D", LEDRA_DOUBLE}, {"B", LEDRA_INT32}});
  // A field block whose count byte says there are no fields.
  std::vector<uint8_t> noFields = {0};
  struct Case {
    const char* what;
    const std::vector<uint8_t>* fields;
    std::vector<uint8_t> indexes;
  };
  // With two fields, key entry 3 names no field. A Float or Double key field followed by another
  // key field is refused.
  const Case cases[] = {
      {"no fields", &noFields, {}},
      {"empty key list", &twoInts, IndexBlock({{"I", {}}})},
      {"key entry above N", &twoInts, IndexBlock({{"I", {1, 3}}})},
      {"empty second key list", &twoInts, IndexBlock({{"I", {1}}, {"J", {}}})},
      {"Float key field not last", &realFirst, IndexBlock({{"I", {1, 2}}})},
      {"Double key field not last", &doubleFirst, IndexBlock({{"I", {1, 2}}})},
  };
  const std::vector<uint8_t> before = {1, 2, 3};
  for (const Case& c : cases) {
    WriteFileBytes(Path(), before);
    EXPECT_EQ(LedraCreate(Path().c_str(), c.fields->data(),
                          c.indexes.empty() ? nullptr : c.indexes.data()),
              0)
        << c.what;
    EXPECT_EQ(FileBytes(Path()), before) << c.what;
    std::filesystem::remove(Path());
    EXPECT_EQ(LedraCreate(Path().c_str(), c.fields->data(),
                          c.indexes.empty() ? nullptr : c.indexes.data()),
              0)
        << c.what;
    EXPECT_FALSE(std::filesystem::exists(Path())) << c.what;
  }
  // A null path or a null field block is refused as well.
  EXPECT_EQ(LedraCreate(nullptr, twoInts.data(), nullptr), 0);
  EXPECT_EQ(LedraCreate(Path().c_str(), nullptr, nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(Path()));
}

// Real key fields pass when they end their key list, whether alone or after an integer field.
TEST_F(TableTest, CreateAcceptsRealKeyFieldsInLastPlace) {
  const auto fields = FieldBlock({{"A", LEDRA_INT32}, {"F", LEDRA_FLOAT}, {"D", LEDRA_DOUBLE}});
  const auto indexes = IndexBlock({{"F", {2}}, {"AD", {1, 3}}, {"D", {3}}});
  EXPECT_NE(LedraCreate(Path().c_str(), fields.data(), indexes.data()), 0);
}

TEST_F(TableTest, FreshFilesHoldTheSchemaAndEmptyRoots) {
  struct Case {
    const char* what;
    std::vector<uint8_t> fields, indexes;
    size_t size;
  };
  // Sizes follow the layout. Server: 1 + 257 * 4 fields, 1 + 512 * 2 indexes and 16 root bytes
  // make 2070. Client: 1029 + 513 + 12 makes 1554. Without indexes: 1029, a zero count byte and
  // two root entries.
  const Case cases[] = {
      {"server table", ServerFields(), ServerIndexes(), 2070},
      {"client table", ClientFields(), ClientIndexes(), 1554},
      {"no index block", ServerFields(), {}, 1 + 257 * 4 + 1 + 8},
  };
  for (const Case& c : cases) {
    const bool hasIndexes = !c.indexes.empty();
    ASSERT_NE(LedraCreate(Path().c_str(), c.fields.data(), hasIndexes ? c.indexes.data() : nullptr),
              0)
        << c.what;
    std::vector<uint8_t> expected = c.fields;
    if (hasIndexes) {
      expected.insert(expected.end(), c.indexes.begin(), c.indexes.end());
    } else {
      // Without an index block, the file gets a single zero count byte.
      expected.push_back(0);
    }
    // The root table holds M + 2 entries, all zero in a fresh file.
    const size_t roots = hasIndexes ? c.indexes[0] + 2 : 2;
    expected.insert(expected.end(), 4 * roots, 0);
    EXPECT_EQ(expected.size(), c.size) << c.what;
    EXPECT_EQ(FileBytes(Path()), expected) << c.what;

    LedraTable* table = LedraOpen(Path().c_str());
    ASSERT_NE(table, nullptr) << c.what;
    EXPECT_EQ(table->recordCount, 0);
    EXPECT_EQ(table->indexDefs[0], hasIndexes ? c.indexes[0] : 0);
    // The root table ends the file, so its offset is the size minus its length, for example 2070 -
    // 16 = 2054.
    EXPECT_EQ(static_cast<size_t>(table->rootTableOffset), c.size - 4 * roots);
    EXPECT_EQ(0, std::memcmp(table->fieldDefs, c.fields.data(), c.fields.size()));
    EXPECT_NE(LedraClose(table), 0);
  }
}

TEST_F(TableTest, NamesAreStoredWithEveryByte) {
  auto fields = FieldBlock({{"A", LEDRA_INT32}});
  auto indexes = IndexBlock({{"I", {1}}});
  // Bytes after the name's NUL are stored as given, not zeroed.
  fields[1 + 100] = 0xAB;  // after the name's NUL
  indexes[1 + 200] = 0xCD;
  indexes[1 + 256 + 255] = 0xEF;  // the key list's 256th byte is stored but never read
  ASSERT_NE(LedraCreate(Path().c_str(), fields.data(), indexes.data()), 0);
  const auto bytes = FileBytes(Path());
  EXPECT_EQ(bytes[1 + 100], 0xAB);
  EXPECT_EQ(bytes[fields.size() + 1 + 200], 0xCD);
  EXPECT_EQ(bytes[fields.size() + 1 + 256 + 255], 0xEF);
}

TEST_F(TableTest, CurrentBuffersHaveTheShapesOfTheirTypes) {
  std::vector<FieldSpec> specs;
  // current holds one buffer per field in order, so current[i] here belongs to type code i, except
  // current[14], whose type is 255.
  for (uint8_t type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 255}) {
    specs.push_back({"F" + std::to_string(type), type});
  }
  const auto fields = FieldBlock(specs);
  ASSERT_NE(LedraCreate(Path().c_str(), fields.data(), nullptr), 0);
  LedraTable* table = LedraOpen(Path().c_str());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->current[0], nullptr);  // unknown code 0
  uint32_t length = 99;
  std::memcpy(&length, table->current[1], 4);
  EXPECT_EQ(length, 0u);  // Bytes start empty
  for (int i = 2; i <= 12; ++i) EXPECT_NE(table->current[i], nullptr) << "type " << i;
  EXPECT_EQ(table->current[13], nullptr);
  EXPECT_EQ(table->current[14], nullptr);
  LedraClose(table);
}

TEST_F(TableTest, OpenFailsOnMissingOrTruncatedFiles) {
  EXPECT_EQ(LedraOpen(nullptr), nullptr);
  EXPECT_EQ(LedraOpen(Path("missing").c_str()), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));

  ASSERT_NE(LedraCreate(Path().c_str(), ServerFields().data(), ServerIndexes().data()), 0);
  const auto whole = FileBytes(Path());
  // Inside the field block, at the index count, inside the index block, inside root entry 1.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{500}, size_t{1029}, size_t{1030}, size_t{2000},
                     size_t{2054}, size_t{2058}, size_t{2061}}) {
    WriteFileBytes(Path("cut"), std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    EXPECT_EQ(LedraOpen(Path("cut").c_str()), nullptr) << "cut at " << cut;
  }
  // The arrival tree's root entry is all that open needs of the root table.
  WriteFileBytes(Path("cut"), std::vector<uint8_t>(whole.begin(), whole.begin() + 2062));
  LedraTable* table = LedraOpen(Path("cut").c_str());
  EXPECT_NE(table, nullptr);
  LedraClose(table);
}

TEST_F(TableTest, OpenFailsWhenCountingMeetsDamagedLinks) {
  ASSERT_NE(LedraCreate(Path().c_str(), ClientFields().data(), ClientIndexes().data()), 0);
  auto bytes = FileBytes(Path());
  // The client file's root table starts at 1542, so + 4 is the arrival entry; 1554 is the file's
  // size, one past its last byte.
  PutU32At(&bytes, 1542 + 4, 1554);  // an arrival root that points past the end of the file
  WriteFileBytes(Path(), bytes);
  EXPECT_EQ(LedraOpen(Path().c_str()), nullptr);
  // Offset 20 lies inside the field block, below the first record offset.
  PutU32At(&bytes, 1542 + 4, 20);  // a root inside the schema
  WriteFileBytes(Path(), bytes);
  EXPECT_EQ(LedraOpen(Path().c_str()), nullptr);
}

TEST_F(TableTest, CloseOfNullIsHarmlessAndCloseKeepsTheFile) {
  EXPECT_EQ(LedraClose(nullptr), 0);
  ASSERT_NE(LedraCreate(Path().c_str(), ClientFields().data(), ClientIndexes().data()), 0);
  LedraTable* table = LedraOpen(Path().c_str());
  ASSERT_NE(table, nullptr);
  EXPECT_NE(LedraClose(table), 0);
  // The file keeps its created size after close.
  EXPECT_EQ(std::filesystem::file_size(Path()), 1554u);
}

TEST_F(TableTest, CreateTruncatesAnExistingFile) {
  // All 5000 old bytes must be replaced, not just the first 1554.
  WriteFileBytes(Path(), std::vector<uint8_t>(5000, 0x55));
  ASSERT_NE(LedraCreate(Path().c_str(), ClientFields().data(), ClientIndexes().data()), 0);
  EXPECT_EQ(std::filesystem::file_size(Path()), 1554u);
}

TEST_F(TableTest, CreateFailsWhereNoFileCanBeWritten) {
  // The folder named in the path does not exist.
  EXPECT_EQ(LedraCreate(Path("no/such/folder/t").c_str(), ClientFields().data(), nullptr), 0);
}

TEST_F(TableTest, CreateDeletesAPartlyWrittenFile) {
  // A file size limit below the table's size makes the writes come up short.
  struct sigaction ignore = {}, previous = {};
  // Ignoring SIGXFSZ makes writes past the limit fail instead of ending the process.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // 1000 bytes is below the server table's 2070, so create fails part way through.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const uint8_t created =
      LedraCreate(Path().c_str(), ServerFields().data(), ServerIndexes().data());
  // The limit and the handler are restored before the checks, so later tests run without them.
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(created, 0);
  EXPECT_FALSE(std::filesystem::exists(Path()));
}

}  // namespace
}  // namespace ledra::testing
