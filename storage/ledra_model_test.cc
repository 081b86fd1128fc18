// Long seeded runs of random record operations on real table files, compared step by step with a
// plain in-memory model of a table, and with every tree of the file checked by the independent
// tree checker.
//
// The model keeps the live records in arrival order and the free records in the order they were
// freed; an index order is a stable sort of the live records by the index key. It also predicts
// where each record lies in the file: best fit among the free records (first freed first among
// equal capacities), else appended at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ledra.h"
#include "testing/tree_checker.h"

namespace {

static_assert(std::endian::native == std::endian::little,
              "values are built as little-endian memory bytes");

using ledra::testing::CheckTableFile;
using ledra::testing::CompareKeys;
using ledra::testing::EncodedLength;
using ledra::testing::FieldValues;
using ledra::testing::TableCheck;
using ledra::testing::TableSchema;
using Rng = std::mt19937_64;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUnknownType = 200;
constexpr uint8_t kOtherUnknownType = 0;
constexpr uint32_t kClientSampleBufferSize = 103257;
constexpr uint8_t kSentinel = 0xA5;

// ---- Schemas and their value generators -----------------------------------------------------

// Makes one field value in memory form (a Bytes value without its length word). A Bool may come
// out as any byte; the table stores nonzero as true.
using Generator = std::function<Bytes(Rng&)>;

template <typename T>
Bytes MemoryBytes(T value) {
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

template <typename T>
Generator OneOf(std::vector<T> choices) {
  return [choices](Rng& rng) { return MemoryBytes(choices[rng() % choices.size()]); };
}

template <typename T>
Generator Any() {
  return [](Rng& rng) { return MemoryBytes(static_cast<T>(rng())); };
}

Generator TextOneOf(std::vector<std::string> choices) {
  return [choices](Rng& rng) {
    const std::string& text = choices[rng() % choices.size()];
    return Bytes(text.begin(), text.end());
  };
}

// Random content of one of the given lengths, so that freed records of several sizes pile up.
Generator ContentOfLength(std::vector<size_t> lengths) {
  return [lengths](Rng& rng) {
    Bytes bytes(lengths[rng() % lengths.size()]);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(rng());
    return bytes;
  };
}

Generator Nothing() {
  return [](Rng&) { return Bytes{}; };
}

struct FieldSpec {
  std::string name;
  uint8_t type;
  Generator generate;
};

struct IndexSpec {
  std::string name;
  std::vector<uint8_t> fields;
};

struct SchemaSpec {
  std::string name;
  std::vector<FieldSpec> fields;
  std::vector<IndexSpec> indexes;
  size_t maxRecords;  // the runs grow the table to this size, then shrink it to empty, and so on

  TableSchema Schema() const {
    TableSchema schema;
    for (const FieldSpec& field : fields) schema.fieldTypes.push_back(field.type);
    for (const IndexSpec& index : indexes) schema.indexKeys.push_back(index.fields);
    schema.rootTableOffset = static_cast<uint32_t>(2 + 257 * fields.size() + 512 * indexes.size());
    schema.firstRecordOffset = schema.rootTableOffset + 4 * (schema.IndexCount() + 2);
    return schema;
  }

  Bytes FieldBlock() const {
    Bytes block(1 + LEDRA_FIELD_DEF_SIZE * fields.size(), 0);
    block[0] = static_cast<uint8_t>(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      uint8_t* entry = &block[1 + LEDRA_FIELD_DEF_SIZE * i];
      std::memcpy(entry, fields[i].name.c_str(), fields[i].name.size());
      entry[LEDRA_NAME_SIZE] = fields[i].type;
    }
    return block;
  }

  Bytes IndexBlock() const {
    Bytes block(1 + LEDRA_INDEX_DEF_SIZE * indexes.size(), 0);
    block[0] = static_cast<uint8_t>(indexes.size());
    for (size_t k = 0; k < indexes.size(); ++k) {
      uint8_t* entry = &block[1 + LEDRA_INDEX_DEF_SIZE * k];
      std::memcpy(entry, indexes[k].name.c_str(), indexes[k].name.size());
      std::copy(indexes[k].fields.begin(), indexes[k].fields.end(), entry + LEDRA_NAME_SIZE);
    }
    return block;
  }

  FieldValues Generate(Rng& rng) const {
    FieldValues values;
    for (const FieldSpec& field : fields) values.push_back(field.generate(rng));
    return values;
  }
};

// The server's table of joined clients.
SchemaSpec ServerClients() {
  return {
      "ServerClients",
      {{"Addr", LEDRA_UINT32, OneOf<uint32_t>({0x0100007f, 0x0200007f, 0x80000001, 0xffffffff})},
       {"Port", LEDRA_UINT16, OneOf<uint16_t>({0, 8425, 0x8000, 0xffff})},
       {"Group", LEDRA_INT32, OneOf<int32_t>({-1, 0, 1, 2, 3})},
       {"LastActive", LEDRA_UINT32, Any<uint32_t>()}},
      {{"AddrPort", {1, 2}}, {"Group", {3}}},
      120};
}

// The client's buffer of received samples.
SchemaSpec ClientSamples() {
  return {"ClientSamples",
          {{"TypeAndFlags", LEDRA_INT8, OneOf<int8_t>({1, 2, 0x11, 0x31, -128})},
           {"StartTickCount", LEDRA_UINT32,
            OneOf<uint32_t>({0, 1, 2, 1000, 0x7fffffff, 0x80000000, 0xfffffffe})},
           {"SampleContent", LEDRA_BYTES, ContentOfLength({0, 1, 3, 16, 17, 40, 100, 255, 600})},
           {"TypeAndIndex", LEDRA_UINT32, OneOf<uint32_t>({1, 2, 3, 0x80000001, 0x80000002})}},
          {{"StartTickCountAndTypeAndIndex", {2, 4}}},
          80};
}

// Every type code, more than eight Bools, integer extremes, Float and Double as last key fields,
// Bytes keys and fields of unknown type, one of them in a key.
SchemaSpec EveryType() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr float kInfF = std::numeric_limits<float>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::vector<FieldSpec> fields = {
      {"Name", LEDRA_BYTES,
       TextOneOf({"", "a", "ab", "abc", "b", "\x7f", "\x80", "\xff", std::string("\xff\0", 2)})},
      {"Tiny", LEDRA_INT8, OneOf<int8_t>({-128, -1, 0, 1, 127})},
      {"Small", LEDRA_INT16, OneOf<int16_t>({-32768, -1, 0, 300, 32767})},
      {"Medium", LEDRA_INT32,
       OneOf<int32_t>({std::numeric_limits<int32_t>::min(), -1, 0, 1, 0x7fffffff})},
      {"Large", LEDRA_INT64,
       OneOf<int64_t>({std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() + 1,
                       -1, 0, 1, std::numeric_limits<int64_t>::max()})},
      {"UTiny", LEDRA_UINT8, OneOf<uint8_t>({0, 1, 127, 128, 255})},
      {"USmall", LEDRA_UINT16, OneOf<uint16_t>({0, 1, 0x7fff, 0x8000, 0xffff})},
      {"UMedium", LEDRA_UINT32,
       OneOf<uint32_t>({0, 1, 0x7fffffff, 0x80000000, 3000000000u, 0xffffffff})},
      {"ULarge", LEDRA_UINT64,
       OneOf<uint64_t>({0, 1, 0x7fffffffffffffff, 0x8000000000000000, 0xffffffffffffffff})},
      {"Ratio", LEDRA_FLOAT, OneOf<float>({-kInfF, -1.5f, -0.0f, 0.0f, 1e-30f, 2.5f, kInfF})},
      {"Precise", LEDRA_DOUBLE,
       OneOf<double>({-kInf, -std::numeric_limits<double>::max(), -0.0, 0.0,
                      std::numeric_limits<double>::min(), 1.0, kInf})},
  };
  // Flag1..Flag10; the ones in a key hold 0 or 1, because keys compare the memory byte itself.
  for (int i = 1; i <= 10; ++i) {
    const bool inKey = i == 1 || i == 2 || i == 9 || i == 10;
    fields.push_back({"Flag" + std::to_string(i), LEDRA_BOOL,
                      inKey ? OneOf<uint8_t>({0, 1}) : OneOf<uint8_t>({0, 1, 2, 0x80, 0xff})});
  }
  fields.push_back({"Opaque", kUnknownType, Nothing()});                         // field 22
  fields.push_back({"Payload", LEDRA_BYTES, ContentOfLength({0, 5, 64, 200})});  // field 23
  fields.push_back({"Extra", LEDRA_DOUBLE, OneOf<double>({kNaN, -0.0, 7.0})});   // field 24
  fields.push_back({"Reserved", kOtherUnknownType, Nothing()});                  // field 25
  return {"EveryType",
          fields,
          {{"NameAndRatio", {1, 10}},
           {"TinyAndULargeAndPrecise", {2, 9, 11}},
           {"Flag1AndFlag2AndFlag9AndFlag10AndSmall", {12, 13, 20, 21, 3}},
           {"OpaqueAndUTinyAndMedium", {22, 6, 4}},
           {"UMediumAndLarge", {8, 5}},
           {"USmallAndReserved", {7, 25}}},
          60};
}

// Fields of unknown types only: every record has an empty data area, and every key is equal.
SchemaSpec NothingStored() {
  return {"NothingStored",
          {{"Opaque", kUnknownType, Nothing()}, {"Reserved", kOtherUnknownType, Nothing()}},
          {{"Opaque", {1}}, {"ReservedAndOpaque", {2, 1}}},
          40};
}

// ---- The model --------------------------------------------------------------------------------

// The values a table gives back for values handed in: a Bool is stored as one bit.
FieldValues Stored(const TableSchema& schema, FieldValues values) {
  for (size_t f = 0; f < values.size(); ++f) {
    if (schema.fieldTypes[f] == LEDRA_BOOL)
      values[f] = {values[f][0] != 0 ? uint8_t{1} : uint8_t{0}};
  }
  return values;
}

class TableModel {
 public:
  struct Record {
    FieldValues values;
    uint32_t offset;
    uint32_t capacity;
  };

  explicit TableModel(TableSchema schema)
      : schema_(std::move(schema)), fileSize_(schema_.firstRecordOffset) {}

  size_t Size() const { return live_.size(); }
  const std::vector<Record>& Live() const { return live_; }
  uint64_t FileSize() const { return fileSize_; }

  // Arrival indices (0-based) of the live records in order `order` (0 arrival, k index k).
  std::vector<size_t> Order(int order) const {
    std::vector<size_t> indices(live_.size());
    std::iota(indices.begin(), indices.end(), 0);
    if (order > 0) {
      std::stable_sort(indices.begin(), indices.end(), [&](size_t a, size_t b) {
        return CompareKeys(schema_, order, live_[a].values, live_[b].values) < 0;
      });
    }
    return indices;
  }

  int32_t PositionOf(int order, size_t arrivalIndex) const {
    const std::vector<size_t> indices = Order(order);
    return static_cast<int32_t>(std::find(indices.begin(), indices.end(), arrivalIndex) -
                                indices.begin() + 1);
  }

  int32_t Seek(int index, const FieldValues& key, int flags) const {
    if (live_.empty()) return 0;
    int32_t less = 0, equal = 0;
    for (const Record& record : live_) {
      const int order = CompareKeys(schema_, index, record.values, key);
      less += order < 0;
      equal += order == 0;
    }
    if (equal > 0) return (flags & LEDRA_SEEK_LAST) ? less + equal : less + 1;
    return (flags & LEDRA_SEEK_EXACT) ? 0 : less + 1;
  }

  // Stores a record the way LedraAdd places it; returns its arrival index.
  size_t Add(FieldValues values) {
    const uint32_t length = EncodedLength(schema_, values);
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->capacity >= length && (best == free_.end() || it->capacity < best->capacity)) {
        best = it;
      }
    }
    Record record{std::move(values), static_cast<uint32_t>(fileSize_), length};
    if (best == free_.end()) {
      fileSize_ += schema_.RecordHeaderSize() + length;
    } else {
      record.offset = best->offset;
      record.capacity = best->capacity;
      free_.erase(best);
    }
    live_.push_back(std::move(record));
    return live_.size() - 1;
  }

  void Delete(size_t arrivalIndex) {
    free_.push_back({{}, live_[arrivalIndex].offset, live_[arrivalIndex].capacity});
    live_.erase(live_.begin() + static_cast<ptrdiff_t>(arrivalIndex));
  }

  // Free records in the free-space tree's order: by capacity, first freed first.
  std::vector<Record> FreeTreeOrder() const {
    std::vector<Record> ordered = free_;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Record& a, const Record& b) { return a.capacity < b.capacity; });
    return ordered;
  }

 private:
  TableSchema schema_;
  uint64_t fileSize_;
  std::vector<Record> live_;  // in arrival order
  std::vector<Record> free_;  // in the order they were freed
};

// ---- Value arrays -----------------------------------------------------------------------------

// Value buffers for one call, owned here; data() is the value array.
class ValueArray {
 public:
  // Buffers holding `values`, for adding or as a search key. Fields not in `use` get a null
  // pointer. A field of unknown type gets a one-byte dummy: adding needs every pointer non-null.
  ValueArray(const TableSchema& schema, const FieldValues& values, const std::vector<bool>& use) {
    for (size_t f = 0; f < values.size(); ++f) {
      Bytes buffer = values[f];
      if (schema.fieldTypes[f] == LEDRA_BYTES) {
        const Bytes length = MemoryBytes(static_cast<uint32_t>(values[f].size()));
        buffer.insert(buffer.begin(), length.begin(), length.end());
      }
      if (buffer.empty()) buffer.push_back(kSentinel);
      buffers_.push_back(std::move(buffer));
      used_.push_back(use[f]);
    }
    Point();
  }

  // Buffers to read into, filled with kSentinel: a Bytes buffer holds `capacities[f]` bytes after
  // its length word; the others are 8 bytes, more than any fixed type takes.
  ValueArray(const TableSchema& schema, const std::vector<uint32_t>& capacities,
             const std::vector<bool>& use) {
    for (size_t f = 0; f < schema.fieldTypes.size(); ++f) {
      const bool isBytes = schema.fieldTypes[f] == LEDRA_BYTES;
      Bytes buffer(isBytes ? 4 + capacities[f] : 8, kSentinel);
      if (isBytes) std::memcpy(buffer.data(), &capacities[f], 4);
      buffers_.push_back(std::move(buffer));
      used_.push_back(use[f]);
    }
    Point();
  }

  void** data() { return pointers_.data(); }
  const Bytes& buffer(size_t f) const { return buffers_[f]; }
  bool used(size_t f) const { return used_[f]; }

 private:
  void Point() {
    for (size_t f = 0; f < buffers_.size(); ++f) {
      pointers_.push_back(used_[f] ? buffers_[f].data() : nullptr);
    }
  }

  std::vector<Bytes> buffers_;
  std::vector<bool> used_;
  std::vector<void*> pointers_;
};

uint32_t LengthWord(const void* buffer) {
  uint32_t length;
  std::memcpy(&length, buffer, 4);
  return length;
}

// ---- The test ---------------------------------------------------------------------------------

struct RunParam {
  SchemaSpec (*schema)();
  uint64_t seed;
};

void PrintTo(const RunParam& param, std::ostream* out) {
  *out << param.schema().name << " seed " << param.seed;
}

class LedraModelTest : public ::testing::TestWithParam<RunParam> {
 protected:
  static constexpr int kSteps = 4000;
  // Every step is checked against the file at first, then every kCheckEvery steps.
  static constexpr int kCheckEverySteps = 500;
  static constexpr int kCheckEvery = 10;

  LedraModelTest()
      : spec_(GetParam().schema()),
        schema_(spec_.Schema()),
        model_(schema_),
        rng_(GetParam().seed),
        indexes_(schema_.IndexCount()) {}

  void SetUp() override {
    path_ = ::testing::TempDir() + "ledra_model_" + spec_.name + "_" +
            std::to_string(GetParam().seed) + "_" + std::to_string(getpid()) + ".tbl";
    const Bytes fields = spec_.FieldBlock();
    const Bytes indexes = spec_.IndexBlock();
    ASSERT_TRUE(LedraCreate(path_.c_str(), fields.data(), indexes.data()));
    table_ = LedraOpen(path_.c_str());
    ASSERT_NE(table_, nullptr);
  }

  void TearDown() override {
    LedraClose(table_);
    std::remove(path_.c_str());
  }

  void Add() {
    const FieldValues values = spec_.Generate(rng_);
    // Orders 0..M ask for the new position; anything else only for success.
    const int choice = static_cast<int>(rng_() % (indexes_ + 4));
    const int32_t order = choice <= indexes_       ? choice
                          : choice == indexes_ + 1 ? -1
                          : choice == indexes_ + 2 ? indexes_ + 1
                                                   : std::numeric_limits<int32_t>::min();
    ValueArray array(schema_, values, std::vector<bool>(values.size(), true));
    const int32_t position = LedraAdd(table_, order, array.data());
    const size_t added = model_.Add(Stored(schema_, values));
    const int32_t expected = order >= 0 && order <= indexes_ ? model_.PositionOf(order, added) : 1;
    ASSERT_EQ(position, expected) << "LedraAdd with order " << order;
  }

  void Delete() {
    if (model_.Size() == 0) return;
    const int order = static_cast<int>(rng_() % (indexes_ + 1));
    const int32_t position = 1 + static_cast<int32_t>(rng_() % model_.Size());
    const size_t victim = model_.Order(order)[position - 1];
    ASSERT_TRUE(LedraDel(table_, order, position)) << "order " << order << " position " << position;
    model_.Delete(victim);
  }

  void Seek() {
    const int index = 1 + static_cast<int>(rng_() % indexes_);
    // Half of the keys are taken from a live record, so equal keys are met often.
    const FieldValues key = model_.Size() > 0 && rng_() % 2 == 0
                                ? model_.Live()[rng_() % model_.Size()].values
                                : spec_.Generate(rng_);
    std::vector<bool> use(key.size(), false);
    for (uint8_t field : schema_.indexKeys[index - 1]) use[field - 1] = true;
    // Bits above the two flags are ignored.
    const int32_t flags = static_cast<int32_t>(rng_() % 4) | (rng_() % 4 == 0 ? 0x7c : 0);
    ValueArray array(schema_, key, use);
    EXPECT_EQ(LedraSeek(table_, index, array.data(), flags), model_.Seek(index, key, flags & 3))
        << "index " << index << " flags " << flags;
  }

  void Get() {
    if (model_.Size() == 0) return;
    const int order = static_cast<int>(rng_() % (indexes_ + 1));
    const int32_t position = 1 + static_cast<int32_t>(rng_() % model_.Size());
    const size_t record = model_.Order(order)[position - 1];
    const FieldValues& want = model_.Live()[record].values;
    // One entry more than the table fills, to catch a write past the end.
    std::vector<int32_t> positions(indexes_ + 2, -7);
    int32_t* positionsArg = rng_() % 2 == 0 ? positions.data() : nullptr;
    SCOPED_TRACE("LedraGet order " + std::to_string(order) + " position " +
                 std::to_string(position));

    switch (rng_() % 3) {
      case 0:
        ASSERT_TRUE(LedraGet(table_, order, position, nullptr, positionsArg));
        break;
      case 1:
        ASSERT_TRUE(LedraGet(table_, order, position, table_->current, positionsArg));
        ExpectCurrentHolds(want);
        break;
      default: {
        std::vector<uint32_t> capacities;
        std::vector<bool> use;
        for (size_t f = 0; f < want.size(); ++f) {
          const uint32_t length = static_cast<uint32_t>(want[f].size());
          const uint32_t choices[] = {0, 1, 3, length, length + 7, kClientSampleBufferSize};
          capacities.push_back(choices[rng_() % 6]);
          use.push_back(rng_() % 5 != 0);
        }
        ValueArray array(schema_, capacities, use);
        ASSERT_TRUE(LedraGet(table_, order, position, array.data(), positionsArg));
        ExpectCallerArrayHolds(array, capacities, want);
      }
    }
    if (positionsArg != nullptr) {
      for (int i = 0; i <= indexes_; ++i) {
        EXPECT_EQ(positions[i], model_.PositionOf(i, record)) << "position in order " << i;
      }
      EXPECT_EQ(positions[indexes_ + 1], -7) << "written past the positions array";
    }
  }

  void ExpectCallerArrayHolds(const ValueArray& array, const std::vector<uint32_t>& capacities,
                              const FieldValues& want) {
    for (size_t f = 0; f < want.size(); ++f) {
      const Bytes& buffer = array.buffer(f);
      const uint8_t type = schema_.fieldTypes[f];
      SCOPED_TRACE("field " + std::to_string(f + 1));
      if (!array.used(f) || type < LEDRA_BYTES || type > LEDRA_BOOL) {
        // Skipped fields and fields of unknown type leave their buffer alone.
        const Bytes untouched(buffer.size(), kSentinel);
        if (type == LEDRA_BYTES) {
          EXPECT_EQ(LengthWord(buffer.data()), capacities[f]);
          EXPECT_TRUE(std::equal(buffer.begin() + 4, buffer.end(), untouched.begin() + 4));
        } else {
          EXPECT_EQ(buffer, untouched);
        }
      } else if (type == LEDRA_BYTES) {
        // The length word tells the stored length; only what fits was filled.
        EXPECT_EQ(LengthWord(buffer.data()), want[f].size());
        const size_t filled = std::min<size_t>(want[f].size(), capacities[f]);
        EXPECT_TRUE(std::equal(want[f].begin(), want[f].begin() + filled, buffer.begin() + 4));
        EXPECT_TRUE(std::all_of(buffer.begin() + 4 + filled, buffer.end(),
                                [](uint8_t byte) { return byte == kSentinel; }));
      } else {
        EXPECT_TRUE(std::equal(want[f].begin(), want[f].end(), buffer.begin()));
        EXPECT_TRUE(std::all_of(buffer.begin() + want[f].size(), buffer.end(),
                                [](uint8_t byte) { return byte == kSentinel; }));
      }
    }
  }

  void ExpectCurrentHolds(const FieldValues& want) {
    for (size_t f = 0; f < want.size(); ++f) {
      const uint8_t type = schema_.fieldTypes[f];
      const auto* buffer = static_cast<const uint8_t*>(table_->current[f]);
      SCOPED_TRACE("current field " + std::to_string(f + 1));
      if (type < LEDRA_BYTES || type > LEDRA_BOOL) {
        EXPECT_EQ(buffer, nullptr);
      } else if (type == LEDRA_BYTES) {
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(LengthWord(buffer), want[f].size());
        EXPECT_TRUE(std::equal(want[f].begin(), want[f].end(), buffer + 4));
      } else {
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(std::equal(want[f].begin(), want[f].end(), buffer));
      }
    }
  }

  // Calls with bad arguments fail and change nothing (the next check of the file shows that).
  void BadCall() {
    const int32_t count = static_cast<int32_t>(model_.Size());
    const FieldValues values = spec_.Generate(rng_);
    std::vector<bool> use(values.size(), true);
    use[rng_() % use.size()] = false;
    ValueArray withHole(schema_, values, use);
    EXPECT_EQ(LedraAdd(table_, 0, withHole.data()), 0);
    EXPECT_EQ(LedraAdd(table_, 0, nullptr), 0);

    ValueArray key(schema_, values, std::vector<bool>(values.size(), true));
    EXPECT_EQ(LedraSeek(table_, 0, key.data(), 0), -1);
    EXPECT_EQ(LedraSeek(table_, indexes_ + 1, key.data(), 1), -1);
    EXPECT_EQ(LedraSeek(table_, 1, nullptr, 0), -1);

    for (const auto& [order, position] : std::vector<std::pair<int32_t, int32_t>>{
             {0, 0}, {0, count + 1}, {-1, 1}, {indexes_ + 1, 1}, {0, -1}}) {
      EXPECT_FALSE(LedraGet(table_, order, position, table_->current, nullptr))
          << order << "/" << position;
      EXPECT_FALSE(LedraDel(table_, order, position)) << order << "/" << position;
    }
  }

  void Reopen() {
    ASSERT_TRUE(LedraClose(table_));
    table_ = LedraOpen(path_.c_str());
    ASSERT_NE(table_, nullptr);
  }

  // Compares every tree of the file, the record contents and their places in the file with the
  // model.
  void CheckFile() {
    // The table writes through its own buffered stream; what the checker reads must be on disk.
    ASSERT_EQ(std::fflush(table_->file), 0);
    const TableCheck check = CheckTableFile(path_, static_cast<int64_t>(model_.Size()));
    ASSERT_TRUE(check.ok) << check.problem;
    EXPECT_EQ(check.fileSize, model_.FileSize()) << "best-fit reuse of free records";
    ASSERT_EQ(check.records.size(), model_.Size());
    for (size_t i = 0; i < model_.Size(); ++i) {
      const TableModel::Record& record = model_.Live()[i];
      ASSERT_EQ(check.records[i], record.values) << "arrival position " << i + 1;
      ASSERT_EQ(check.liveOffsets[i], record.offset) << "arrival position " << i + 1;
      ASSERT_EQ(check.liveCapacities[i], record.capacity) << "arrival position " << i + 1;
    }
    for (int k = 1; k <= indexes_; ++k) {
      std::vector<int32_t> expected;
      for (size_t i : model_.Order(k)) expected.push_back(static_cast<int32_t>(i + 1));
      ASSERT_EQ(check.indexOrder[k - 1], expected) << "order of index " << k;
    }
    std::vector<uint32_t> freeOffsets, freeCapacities;
    for (const TableModel::Record& record : model_.FreeTreeOrder()) {
      freeOffsets.push_back(record.offset);
      freeCapacities.push_back(record.capacity);
    }
    ASSERT_EQ(check.freeOffsets, freeOffsets);
    ASSERT_EQ(check.freeCapacities, freeCapacities);
  }

  const SchemaSpec spec_;
  const TableSchema schema_;
  TableModel model_;
  Rng rng_;
  const int indexes_;
  std::string path_;
  LedraTable* table_ = nullptr;
};

TEST_P(LedraModelTest, RandomOperationsMatchModel) {
  ASSERT_NO_FATAL_FAILURE(CheckFile());
  bool growing = true;
  for (int step = 1; step <= kSteps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    if (model_.Size() >= spec_.maxRecords) growing = false;
    if (model_.Size() == 0) growing = true;
    const int dice = static_cast<int>(rng_() % 100);
    const int adds = growing ? 45 : 15;
    if (dice < adds) {
      ASSERT_NO_FATAL_FAILURE(Add());
    } else if (dice < 60) {
      ASSERT_NO_FATAL_FAILURE(Delete());
    } else if (dice < 80) {
      ASSERT_NO_FATAL_FAILURE(Seek());
    } else if (dice < 98) {
      ASSERT_NO_FATAL_FAILURE(Get());
    } else if (dice < 99) {
      ASSERT_NO_FATAL_FAILURE(BadCall());
    } else {
      ASSERT_NO_FATAL_FAILURE(Reopen());
    }
    ASSERT_EQ(table_->recordCount, static_cast<int32_t>(model_.Size()));
    if (step <= kCheckEverySteps || step % kCheckEvery == 0) {
      ASSERT_NO_FATAL_FAILURE(CheckFile());
    }
  }
  ASSERT_NO_FATAL_FAILURE(Reopen());
  EXPECT_EQ(table_->recordCount, static_cast<int32_t>(model_.Size()));
  ASSERT_NO_FATAL_FAILURE(CheckFile());
}

std::string RunName(const ::testing::TestParamInfo<RunParam>& info) {
  return info.param.schema().name + "Seed" + std::to_string(info.param.seed);
}

INSTANTIATE_TEST_SUITE_P(Schemas, LedraModelTest,
                         ::testing::Values(RunParam{ServerClients, 1}, RunParam{ServerClients, 2},
                                           RunParam{ServerClients, 3}, RunParam{ClientSamples, 1},
                                           RunParam{ClientSamples, 2}, RunParam{ClientSamples, 3},
                                           RunParam{EveryType, 1}, RunParam{EveryType, 2},
                                           RunParam{EveryType, 3}, RunParam{NothingStored, 1}),
                         RunName);

}  // namespace
