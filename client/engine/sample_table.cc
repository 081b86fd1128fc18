/*
 * Keeps samples in a temporary Ledra table file, ordered by start tick and then type-and-index, so
 * the buffer can read and delete the oldest first. Create makes and opens the file, and the
 * destructor closes and deletes it. Start ticks are stored relative to a base chosen while the
 * table is empty, and Add, Contains and Read convert through that base.
 */
#include "client/engine/sample_table.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ledra_schema.h"
#include "platform/os/temp_table_file.h"
#include "platform/os/unique_number.h"
#include "protocol/wire_format.h"

namespace velmora::client {
namespace {

// The order of these fields fixes the order of the value arrays passed to LedraAdd, LedraGet and
// LedraSeek below.
std::vector<uint8_t> FieldBlock() {
  return ledra::FieldBlock({{"TypeAndFlags", LEDRA_INT8},
                            {"StartTickCount", LEDRA_UINT32},
                            {"SampleContent", LEDRA_BYTES},
                            {"TypeAndIndex", LEDRA_UINT32}});
}

std::vector<uint8_t> IndexBlock() {
  // The kByTick index over the second and fourth fields: stored start tick first, then
  // type-and-index.
  return ledra::IndexBlock({{"StartTickCountAndTypeAndIndex", {2, 4}}});
}

constexpr int32_t kByTick = 1;

}  // namespace

std::unique_ptr<SampleTable> SampleTable::Create() {
  std::optional<uint32_t> number = os::TakeUniqueNumber();
  if (!number) return nullptr;
  std::optional<std::string> path = os::CreateTempTableFile(*number);
  if (!path) return nullptr;
  const std::vector<uint8_t> fields = FieldBlock();
  const std::vector<uint8_t> indexes = IndexBlock();
  LedraTable* table = nullptr;
  if (!LedraCreate(path->c_str(), fields.data(), indexes.data()) ||
      (table = LedraOpen(path->c_str())) == nullptr) {
    // When creating or opening fails, the path is removed so no temporary file is left behind.
    std::remove(path->c_str());
    return nullptr;
  }
  return std::unique_ptr<SampleTable>(new SampleTable(table, std::move(*path)));
}

SampleTable::~SampleTable() {
  LedraClose(table_);
  std::remove(path_.c_str());
}

bool SampleTable::Contains(uint32_t startTickCount, uint32_t typeAndIndex) {
  // With no rows, tickBase_ may belong to an earlier run of samples, so nothing is sought.
  if (count() == 0) return false;
  uint32_t stored = startTickCount - tickBase_;
  void* key[] = {nullptr, &stored, nullptr, &typeAndIndex};
  return LedraSeek(table_, kByTick, key, LEDRA_SEEK_EXACT) > 0;
}

bool SampleTable::Add(uint8_t typeAndFlags, uint32_t startTickCount, const uint8_t* block,
                      uint32_t typeAndIndex) {
  // Example: a first tick of 100 gives a base of 100 - 2^30 modulo 2^32 and stores 2^30, so ticks
  // within 2^30 of it keep their order, even across a 32-bit wrap.
  if (count() == 0) tickBase_ = startTickCount - (1u << 30);
  uint32_t stored = startTickCount - tickBase_;
  void* values[] = {&typeAndFlags, &stored, const_cast<uint8_t*>(block), &typeAndIndex};
  return LedraAdd(table_, -1, values) != 0;
}

bool SampleTable::Read(int32_t position, Sample* sample, uint8_t* block, uint32_t capacity) {
  uint32_t noContent = 0;
  // Without a buffer, a local word passes capacity 0 and receives only the stored length.
  uint8_t* content = block != nullptr ? block : reinterpret_cast<uint8_t*>(&noContent);
  std::memcpy(content, &capacity, 4);
  void* values[] = {&sample->typeAndFlags, &sample->startTickCount, content, &sample->typeAndIndex};
  if (!LedraGet(table_, kByTick, position, values, nullptr)) return false;
  sample->startTickCount += tickBase_;
  std::memcpy(&sample->length, content, 4);
  // A stored sample longer than the buffer would be handed on cut: treat it as unreadable.
  return sample->length <= capacity || block == nullptr;
}

bool SampleTable::Peek(int32_t position, Sample* sample) {
  return Read(position, sample, nullptr, 0);
}

bool SampleTable::ReadAt(int32_t position, Sample* sample, uint8_t* block) {
  return Read(position, sample, block, protocol::MaxSampleSize);
}

// Position 1 in tick order holds the lowest stored tick, which is the oldest sample.
bool SampleTable::DeleteOldest() { return LedraDel(table_, kByTick, 1) != 0; }

}  // namespace velmora::client
