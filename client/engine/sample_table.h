// SampleTable: the client's buffer of whole received samples, a Ledra table in a private
// temporary file, ordered by the server's tick.
//
// Fields: "TypeAndFlags" (Int8), "StartTickCount" (UInt32), "SampleContent" (Bytes, the whole
// sample, at most MaxSampleSize bytes) and "TypeAndIndex" (UInt32); index 1
// "StartTickCountAndTypeAndIndex" over StartTickCount and TypeAndIndex. Position 1 of the index
// is the oldest sample. The table never holds two records with the same key.
//
// The index orders its keys as unsigned numbers, but the server's tick wraps after 2^32 ms. So
// ticks are stored relative to a base chosen whenever the table is empty, 2^30 ms before the
// first tick then stored: the order stays the order of the stream for samples from 12 days
// before to 37 days after that first one, and the table empties at every pause or gap.
//
// Thread safety: none; the receive thread is its only user. The object owns the table handle
// and the file: the destructor closes the table and deletes the file.
#ifndef VELMORA_CLIENT_ENGINE_SAMPLE_TABLE_H_
#define VELMORA_CLIENT_ENGINE_SAMPLE_TABLE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "ledra.h"

namespace velmora::client {

class SampleTable {
 public:
  // A stored sample as read back.
  struct Sample {
    uint8_t typeAndFlags = 0;
    uint32_t startTickCount = 0;
    uint32_t typeAndIndex = 0;
    uint32_t length = 0;  // the stored content length
  };

  // Creates the table in a fresh temporary file and opens it; null on failure (nothing is left
  // behind).
  static std::unique_ptr<SampleTable> Create();
  ~SampleTable();
  SampleTable(const SampleTable&) = delete;
  SampleTable& operator=(const SampleTable&) = delete;

  int32_t count() const { return table_->recordCount; }
  const std::string& path() const { return path_; }

  // Whether a sample with this key is stored.
  bool Contains(uint32_t startTickCount, uint32_t typeAndIndex);
  // Stores a sample; `block` is its content as a 32-bit length word followed by the bytes.
  // False when the table refused it.
  bool Add(uint8_t typeAndFlags, uint32_t startTickCount, const uint8_t* block,
           uint32_t typeAndIndex);
  // Reads the sample at `position` (1 = oldest) without its content.
  bool Peek(int32_t position, Sample* sample);
  // Reads the sample at `position` (1 = oldest) with its content into `block` (a length word,
  // then room for MaxSampleSize bytes). False when it cannot be read whole.
  bool ReadAt(int32_t position, Sample* sample, uint8_t* block);
  bool ReadOldest(Sample* sample, uint8_t* block) { return ReadAt(1, sample, block); }
  bool DeleteOldest();

 private:
  SampleTable(LedraTable* table, std::string path) : table_(table), path_(std::move(path)) {}
  bool Read(int32_t position, Sample* sample, uint8_t* block, uint32_t capacity);

  LedraTable* table_;
  std::string path_;
  uint32_t tickBase_ = 0;  // stored tick = server tick - tickBase_
};

}  // namespace velmora::client

#endif  // VELMORA_CLIENT_ENGINE_SAMPLE_TABLE_H_
