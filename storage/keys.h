// Key order of the indexes: how two value arrays compare on an index's key fields.
#ifndef VELMORA_STORAGE_KEYS_H_
#define VELMORA_STORAGE_KEYS_H_

#include "table_stream.h"

namespace ledra {

// Compares the key fields of index `index` (1..M) in `a` and `b`: negative, zero or positive as
// `a` sorts before, equal to or after `b`. Only the key fields' pointers are read. Bytes compare
// bytewise unsigned with a proper prefix first; integers by their signed or unsigned value;
// Float and Double numerically with NaN equal to everything; Bool as unsigned bytes; fields of
// unknown type, and key entries naming no field, as equal.
int CompareKeys(const TableStream& stream, int index, void* const* a, void* const* b);

}  // namespace ledra

#endif  // VELMORA_STORAGE_KEYS_H_
