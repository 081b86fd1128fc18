// libFuzzer target: table files of any content, opened and worked on with every record operation.
//
// An input is one of two kinds:
//  - Image (first byte 0x80 or above): byte 1 is the length S of an operation script that stands
//    at the end of the input; the bytes between are the table file.
//  - Build (anything else, including tiny inputs): byte 0 picks one of three schemas, and the
//    library creates a valid table of it with records drawn from the next bytes, deletes some,
//    then flips up to three bytes of the file, so that even short inputs reach deep into the
//    trees. The remaining bytes are the script.
// The script is run against the file: adds, seeks, reads into `current` and into caller arrays,
// deletes and reopens, with values taken from the script.
//
// Besides the sanitizers, the target checks what must hold for any file: calls with bad
// arguments fail, and `recordCount` moves only with the adds and deletes that succeed (and with an
// add that stored its record but could not read its position, which reports 0). When the
// file passes the tree checker before the script runs (always so when nothing was flipped),
// every call with good arguments must succeed and the file must pass the checker afterwards.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ledra.h"
#include "testing/tree_checker.h"

namespace {

using Bytes = std::vector<uint8_t>;

// At most this many operations per input, so that one input stays quick.
constexpr int kMaxOperations = 64;

// Hands out the input byte by byte from the front, and zeros once it is used up.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  uint32_t U16() { return Byte() | (uint32_t{Byte()} << 8); }
  bool Empty() const { return offset_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// One file per process, so that parallel fuzzing jobs do not share it; removed at exit.
const std::string& TablePath() {
  static const std::string path = [] {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    if (error) dir = "/tmp";
    return (dir / ("ledra_table_fuzzer_" + std::to_string(getpid()) + ".tbl")).string();
  }();
  static const bool removeAtExit = [] {
    std::atexit([] { std::remove(TablePath().c_str()); });
    return true;
  }();
  (void)removeAtExit;
  return path;
}

[[noreturn]] void Violated(const char* rule, const std::string& detail = "") {
  std::fprintf(stderr, "table_fuzzer: %s %s\n", rule, detail.c_str());
  std::remove(TablePath().c_str());  // the input reproduces it; abort skips the exit handler
  std::abort();
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// ---- Schemas for the build kind
// ------------------------------------------------------------------

struct Schema {
  std::vector<uint8_t> types;
  std::vector<std::vector<uint8_t>> keys;
};

Schema PickSchema(uint8_t choice) {
  switch (choice % 3) {
    case 0:  // the server's client table
      return {{LEDRA_UINT32, LEDRA_UINT16, LEDRA_INT32, LEDRA_UINT32}, {{1, 2}, {3}}};
    case 1:  // the client's sample table
      return {{LEDRA_INT8, LEDRA_UINT32, LEDRA_BYTES, LEDRA_UINT32}, {{2, 4}}};
    default: {  // every type, more than eight Bools and an unknown type, in several keys
      Schema schema{{LEDRA_BYTES, LEDRA_INT8, LEDRA_INT16, LEDRA_INT32, LEDRA_INT64, LEDRA_UINT8,
                     LEDRA_UINT16, LEDRA_UINT32, LEDRA_UINT64, LEDRA_FLOAT, LEDRA_DOUBLE},
                    {{1, 10}, {2, 5, 9, 11}, {12, 13, 20, 3}, {22, 6, 4}, {8, 7}}};
      for (int i = 0; i < 10; ++i) schema.types.push_back(LEDRA_BOOL);
      schema.types.push_back(99);
      return schema;
    }
  }
}

bool CreateTable(const std::string& path, const Schema& schema) {
  Bytes fields(1 + LEDRA_FIELD_DEF_SIZE * schema.types.size(), 0);
  fields[0] = static_cast<uint8_t>(schema.types.size());
  for (size_t i = 0; i < schema.types.size(); ++i) {
    fields[1 + LEDRA_FIELD_DEF_SIZE * i] = 'F';
    fields[1 + LEDRA_FIELD_DEF_SIZE * i + LEDRA_NAME_SIZE] = schema.types[i];
  }
  Bytes indexes(1 + LEDRA_INDEX_DEF_SIZE * schema.keys.size(), 0);
  indexes[0] = static_cast<uint8_t>(schema.keys.size());
  for (size_t k = 0; k < schema.keys.size(); ++k) {
    indexes[1 + LEDRA_INDEX_DEF_SIZE * k] = 'I';
    std::copy(schema.keys[k].begin(), schema.keys[k].end(),
              indexes.begin() + 1 + LEDRA_INDEX_DEF_SIZE * k + LEDRA_NAME_SIZE);
  }
  return LedraCreate(path.c_str(), fields.data(), indexes.data()) != 0;
}

// ---- Value arrays shaped after an open table -------------------------------------------------

int FieldCount(const LedraTable* table) { return table->fieldDefs[0]; }
int IndexCount(const LedraTable* table) { return table->indexDefs[0]; }
uint8_t FieldType(const LedraTable* table, int f) {
  return table->fieldDefs[1 + LEDRA_FIELD_DEF_SIZE * f + LEDRA_NAME_SIZE];
}

size_t FixedWidth(uint8_t type) {
  switch (type) {
    case LEDRA_INT8:
    case LEDRA_UINT8:
    case LEDRA_BOOL:
      return 1;
    case LEDRA_INT16:
    case LEDRA_UINT16:
      return 2;
    case LEDRA_INT32:
    case LEDRA_UINT32:
    case LEDRA_FLOAT:
      return 4;
    default:
      return 8;
  }
}

// A fixed-width value of few distinct forms, so that equal keys and extremes come up often:
// small numbers, all ones, the lowest and highest signed value, or bytes from the input.
void FillNumber(uint8_t* value, size_t width, InputReader& in) {
  const uint8_t form = in.Byte() % 8;
  std::memset(value, 0, width);
  if (form < 4) {
    value[0] = form;
  } else if (form == 4) {
    std::memset(value, 0xff, width);
  } else if (form == 5) {
    value[width - 1] = 0x80;
  } else if (form == 6) {
    std::memset(value, 0xff, width);
    value[width - 1] = 0x7f;
  } else {
    for (size_t i = 0; i < width; ++i) value[i] = in.Byte();
  }
}

// Value buffers for one call, owned here; data() is the value array.
class ValueArray {
 public:
  // Values to add or to search for. Bools are 0 or 1 and, with `noNaN`, Float and Double values
  // are never NaN: either would let keys compare in ways that no tree order can keep.
  static ValueArray Filled(const LedraTable* table, InputReader& in, bool noNaN) {
    ValueArray array;
    for (int f = 0; f < FieldCount(table); ++f) {
      const uint8_t type = FieldType(table, f);
      Bytes buffer;
      if (type == LEDRA_BYTES) {
        const uint32_t length = in.Byte() % 48;
        buffer.resize(4 + length);
        std::memcpy(buffer.data(), &length, 4);
        for (uint32_t i = 0; i < length; ++i) buffer[4 + i] = in.Byte() % 4;
      } else if (type == LEDRA_BOOL) {
        buffer = {static_cast<uint8_t>(in.Byte() & 1)};
      } else {
        buffer.resize(FixedWidth(type));
        FillNumber(buffer.data(), buffer.size(), in);
        if (noNaN && type == LEDRA_FLOAT) {
          float value;
          std::memcpy(&value, buffer.data(), 4);
          if (std::isnan(value)) std::memset(buffer.data(), 0, 4);
        }
        if (noNaN && type == LEDRA_DOUBLE) {
          double value;
          std::memcpy(&value, buffer.data(), 8);
          if (std::isnan(value)) std::memset(buffer.data(), 0, 8);
        }
      }
      array.buffers_.push_back(std::move(buffer));
    }
    array.Point(std::vector<bool>(array.buffers_.size(), true));
    return array;
  }

  // Buffers to read into: some fields skipped, Bytes buffers of small capacities.
  static ValueArray ForReading(const LedraTable* table, InputReader& in) {
    ValueArray array;
    std::vector<bool> use;
    for (int f = 0; f < FieldCount(table); ++f) {
      const uint8_t choice = in.Byte();
      Bytes buffer(8, 0);
      if (FieldType(table, f) == LEDRA_BYTES) {
        const uint32_t capacity = choice % 16;
        buffer.resize(4 + capacity);
        std::memcpy(buffer.data(), &capacity, 4);
      }
      array.buffers_.push_back(std::move(buffer));
      use.push_back(choice < 0xe0);
    }
    array.Point(use);
    return array;
  }

  void** data() { return pointers_.data(); }

 private:
  void Point(const std::vector<bool>& use) {
    for (size_t f = 0; f < buffers_.size(); ++f) {
      pointers_.push_back(use[f] ? buffers_[f].data() : nullptr);
    }
  }

  std::vector<Bytes> buffers_;
  std::vector<void*> pointers_;
};

// ---- Building a table -------------------------------------------------------------------------

// Creates a table of the chosen schema with records from the input, deletes some of them, and
// returns the file with up to three bytes flipped.
std::optional<Bytes> BuildImage(InputReader& in) {
  const std::string& path = TablePath();
  if (!CreateTable(path, PickSchema(in.Byte()))) return std::nullopt;
  LedraTable* table = LedraOpen(path.c_str());
  if (table == nullptr) Violated("a new table does not open");
  const int adds = 8 + in.Byte() % 56;
  for (int i = 0; i < adds; ++i) {
    ValueArray values = ValueArray::Filled(table, in, true);
    if (LedraAdd(table, -1, values.data()) == 0) Violated("adding to a new table failed");
  }
  const int deletes = in.Byte() % (adds + 1);
  for (int i = 0; i < deletes; ++i) {
    const int order = in.Byte() % (IndexCount(table) + 1);
    const int position = 1 + in.Byte() % table->recordCount;
    if (!LedraDel(table, order, position)) Violated("deleting from a new table failed");
  }
  LedraClose(table);
  std::optional<Bytes> image = ledra::testing::ReadFileBytes(path);
  if (!image) return std::nullopt;
  for (int flips = in.Byte() % 4; flips > 0; --flips) {
    const uint32_t offset = in.U16();
    const uint8_t mask = in.Byte();
    (*image)[offset % image->size()] ^= mask;
  }
  return image;
}

// ---- Running a script -------------------------------------------------------------------------

// How far one call may move `recordCount`.
struct CountChange {
  int32_t least = 0;
  int32_t most = 0;
};

class ScriptRunner {
 public:
  ScriptRunner(LedraTable* table, bool valid) : table_(table), valid_(valid) {}

  // Runs the script; returns the table, still open, or null if a reopen failed.
  LedraTable* Run(InputReader& script) {
    for (int i = 0; i < kMaxOperations && !script.Empty() && table_ != nullptr; ++i) {
      const int32_t before = table_->recordCount;
      CountChange change;
      switch (script.Byte() % 6) {
        case 0:
          change = Add(script);
          break;
        case 1:
          Seek(script);
          break;
        case 2:
        case 3:
          Get(script);
          break;
        case 4:
          change = Delete(script);
          break;
        default:
          Reopen();
          continue;
      }
      if (table_->recordCount < before + change.least ||
          table_->recordCount > before + change.most) {
        Violated("recordCount does not follow the successful adds and deletes");
      }
    }
    return table_;
  }

 private:
  int Indexes() const { return IndexCount(table_); }
  bool GoodOrder(int32_t order) const { return order >= 0 && order <= Indexes(); }
  bool GoodPosition(int32_t position) const {
    return position >= 1 && position <= table_->recordCount;
  }
  int32_t Order(InputReader& in) const {
    return static_cast<int32_t>(in.Byte() % (Indexes() + 3)) - 1;
  }
  int32_t Position(InputReader& in) const {
    return static_cast<int32_t>(in.Byte() % (table_->recordCount + 3)) - 1;
  }

  CountChange Add(InputReader& in) {
    const int32_t order = static_cast<int8_t>(in.Byte());
    ValueArray values = ValueArray::Filled(table_, in, valid_);
    const int32_t result = LedraAdd(table_, order, values.data());
    if (valid_ && result == 0) Violated("LedraAdd failed on a sound table");
    if (result != 0 && !GoodOrder(order) && result != 1) {
      Violated("LedraAdd without an order gave", std::to_string(result));
    }
    // Positions are ranks computed from the stored left counts, so only a sound table bounds
    // them.
    if (valid_ && result != 0 && GoodOrder(order) && result > table_->recordCount) {
      Violated("LedraAdd gave a position beyond the table", std::to_string(result));
    }
    if (result != 0) return {1, 1};
    // A record that was stored and counted but whose position could not be read also gives 0.
    if (GoodOrder(order)) return {0, 1};
    return {0, 0};
  }

  void Seek(InputReader& in) {
    const int32_t index = static_cast<int32_t>(in.Byte() % (Indexes() + 2));
    const int32_t flags = in.Byte();
    ValueArray key = ValueArray::Filled(table_, in, valid_);
    const int32_t result = LedraSeek(table_, index, key.data(), flags);
    if (index < 1 || index > Indexes()) {
      if (result != -1) Violated("LedraSeek accepted a bad index");
      return;
    }
    if (valid_ && (result < 0 || result > table_->recordCount + 1)) {
      Violated("LedraSeek failed or went beyond a sound table", std::to_string(result));
    }
  }

  void Get(InputReader& in) {
    const int32_t order = Order(in);
    const int32_t position = Position(in);
    const uint8_t target = in.Byte();
    std::vector<int32_t> positions(Indexes() + 1);
    int32_t* positionsArg = (target & 1) != 0 ? positions.data() : nullptr;
    bool ok;
    if ((target & 6) == 0) {
      ok = LedraGet(table_, order, position, nullptr, positionsArg);
    } else if ((target & 6) == 2) {
      ValueArray values = ValueArray::ForReading(table_, in);
      ok = LedraGet(table_, order, position, values.data(), positionsArg);
    } else {
      ok = LedraGet(table_, order, position, table_->current, positionsArg);
    }
    const bool good = GoodOrder(order) && GoodPosition(position);
    if (!good && ok) Violated("LedraGet accepted a bad order or position");
    if (valid_ && good && !ok) Violated("LedraGet failed on a sound table");
    if (valid_ && ok && positionsArg != nullptr) {
      if (positions[order] != position) Violated("LedraGet positions entry of its own order");
      for (int32_t p : positions) {
        if (!GoodPosition(p)) Violated("LedraGet position out of range", std::to_string(p));
      }
    }
  }

  CountChange Delete(InputReader& in) {
    const int32_t order = Order(in);
    const int32_t position = Position(in);
    const bool good = GoodOrder(order) && GoodPosition(position);
    const bool ok = LedraDel(table_, order, position);
    if (!good && ok) Violated("LedraDel accepted a bad order or position");
    if (valid_ && good && !ok) Violated("LedraDel failed on a sound table");
    return ok ? CountChange{-1, -1} : CountChange{0, 0};
  }

  void Reopen() {
    const int32_t count = table_->recordCount;
    LedraClose(table_);
    table_ = LedraOpen(TablePath().c_str());
    if (valid_ && (table_ == nullptr || table_->recordCount != count)) {
      Violated("a sound table did not reopen with its record count");
    }
  }

  LedraTable* table_;
  const bool valid_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = TablePath();
  InputReader in(data, size);
  Bytes image;
  InputReader script(nullptr, 0);
  if (size >= 2 && data[0] >= 0x80) {
    const size_t scriptLength = std::min<size_t>(data[1], size - 2);
    image.assign(data + 2, data + size - scriptLength);
    script = InputReader(data + size - scriptLength, scriptLength);
  } else {
    std::optional<Bytes> built = BuildImage(in);
    if (!built) return 0;
    image = std::move(*built);
    script = in;
  }
  if (!WriteFile(path, image)) return 0;

  const ledra::testing::TableCheck before = ledra::testing::CheckTableImage(image);
  const bool valid = before.ok && !before.nanKeys;
  LedraTable* table = LedraOpen(path.c_str());
  if (valid && (table == nullptr || table->recordCount != before.liveRecords)) {
    Violated("a sound table did not open with its record count");
  }
  if (table == nullptr) return 0;

  table = ScriptRunner(table, valid).Run(script);
  if (table == nullptr) return 0;
  const int32_t count = table->recordCount;
  LedraClose(table);
  if (valid) {
    const ledra::testing::TableCheck after = ledra::testing::CheckTableFile(path, count);
    if (!after.ok) Violated("the operations damaged a sound table:", after.problem);
  }
  return 0;
}
