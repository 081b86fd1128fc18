/* Ledra: one table in one file, with typed fields, ordered indexes over composite keys and
 * records kept in balanced trees stored inside the file itself.
 *
 * The byte layout of a table file is described in docs/table-format.md.
 *
 * Conventions
 *  1. A table is reached through a LedraTable handle returned by LedraOpen and released by
 *     LedraClose. Callers may read `recordCount` and `current` directly; every other field
 *     belongs to the library.
 *  2. Failures come back as return values only: a zero boolean, a null handle, 0 or -1, as each
 *     function says. There are no error codes, no messages and no global state.
 *  3. Values travel in value arrays: N pointers, one per field in field order, each to a value
 *     buffer in the field's memory form (see LedraType). A Bytes buffer starts with a 32-bit
 *     length word followed by the bytes; when the library reads into it, the word states on
 *     entry how many bytes the buffer holds after the word, and on return the stored length.
 *  4. Records are addressed by position: a 1-based rank in an order. Order 0 is the arrival
 *     order, orders 1..M are the indexes given to LedraCreate. Positions shift with every add
 *     and delete. Records are never updated in place: read, delete and add again.
 *  5. The caller owns every buffer it passes; the library owns the handle and the buffers of
 *     `current` until LedraClose. Closing a null handle is a harmless no-op (it returns zero).
 *  6. No locks are taken: a handle must be used by one thread at a time. Two handles on one file
 *     are not coordinated. Nothing is cached between calls beyond the schema, `recordCount` and
 *     the buffers of `current`.
 */
#ifndef LEDRA_H_
#define LEDRA_H_

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LEDRA_EXPORT __attribute__((visibility("default")))
#else
#define LEDRA_EXPORT
#endif

/* Field type codes (one byte each in the field descriptor block). A code outside 1..12 is
 * accepted: such a field occupies no bytes, has no value buffer in `current` and is skipped by
 * key comparison. */
typedef enum LedraType {
  LEDRA_BYTES = 1,   /* u32 length word, then the bytes; keys compare bytewise, prefix first */
  LEDRA_INT8 = 2,    /* 1 byte, signed */
  LEDRA_INT16 = 3,   /* 2 bytes, signed */
  LEDRA_INT32 = 4,   /* 4 bytes, signed */
  LEDRA_INT64 = 5,   /* 8 bytes, signed */
  LEDRA_UINT8 = 6,   /* 1 byte, unsigned */
  LEDRA_UINT16 = 7,  /* 2 bytes, unsigned */
  LEDRA_UINT32 = 8,  /* 4 bytes, unsigned */
  LEDRA_UINT64 = 9,  /* 8 bytes, unsigned */
  LEDRA_FLOAT = 10,  /* IEEE 754 single; NaN compares equal to everything; last key field only */
  LEDRA_DOUBLE = 11, /* IEEE 754 double; NaN compares equal to everything; last key field only */
  LEDRA_BOOL = 12    /* 1 byte in memory (nonzero is true), one bit in the file */
} LedraType;

/* Sizes of the schema blocks handed to LedraCreate. */
enum {
  LEDRA_NAME_SIZE = 256,      /* a field or index name, NUL-terminated, stored unchanged */
  LEDRA_FIELD_DEF_SIZE = 257, /* name, then the type code */
  LEDRA_INDEX_DEF_SIZE = 512, /* name, then up to 255 field numbers ended by a 0 byte */
  LEDRA_MAX_KEY_FIELDS = 255
};

/* Flags of LedraSeek; they combine, other bits are ignored. */
enum {
  LEDRA_SEEK_EXACT = 1, /* report a position only if a record with an equal key exists, else 0 */
  LEDRA_SEEK_LAST = 2   /* among records with an equal key take the last one, else the first */
};

/* An open table. The fields stand in this order; callers read `recordCount` and `current`. */
typedef struct LedraTable {
  uint8_t* fieldDefs;      /* copy of the field descriptor block: 1 + 257 * N bytes */
  uint8_t* indexDefs;      /* copy of the index descriptor block: 1 + 512 * M bytes */
  int32_t recordCount;     /* number of live records */
  void** current;          /* N value buffers owned by the handle (null for unknown types);
                              reads into it may replace Bytes buffers, so take the pointers
                              from the array again after every read */
  FILE* file;              /* the table file, open for reading and writing */
  int32_t rootTableOffset; /* file offset of the root table: 2 + 257 * N + 512 * M */
} LedraTable;

/* Constructor of a table file. Writes a new, empty table at `path` (creating or truncating the
 * file) with the schema of `fieldDefs` (byte N, then N entries of 257 bytes) and `indexDefs`
 * (byte M, then M entries of 512 bytes; null means no indexes).
 * Returns nonzero on success. Returns zero without touching the file for a null path or field
 * block, N = 0, an index without key fields, a key field number above N, or a Float or Double
 * key field that is not the last of its key; returns zero if the file cannot be opened for
 * writing, and deletes the partly written file if a write fails. */
LEDRA_EXPORT uint8_t LedraCreate(const char* path, const uint8_t* fieldDefs,
                                 const uint8_t* indexDefs);

/* Constructor of a handle. Opens the existing table file at `path` for reading and writing and
 * counts its live records. Returns a new handle, or null for a null path, a missing or
 * unreadable file, a file that ends inside its schema or root table, damaged links met while
 * counting, or exhausted memory; nothing is left open or allocated on failure.
 * The caller releases the handle with LedraClose. */
LEDRA_EXPORT LedraTable* LedraOpen(const char* path);

/* Destructor of a handle. Closes the stream and frees the handle with all its buffers; the
 * file stays on disk. Returns zero for a null handle (and does nothing), nonzero otherwise. */
LEDRA_EXPORT uint8_t LedraClose(LedraTable* table);

/* Method: stores a new record with the values of `values`, reusing the smallest free record that
 * can hold it (first freed first among equals) or appending to the file.
 * Every one of the N pointers must be non-null. Returns 0 on failure (null arguments, a failed
 * read or write); on success the new record's position in order `order` when that is 0..M,
 * otherwise 1. */
LEDRA_EXPORT int32_t LedraAdd(LedraTable* table, int32_t order, void* const* values);

/* Method: finds where `key` stands in index `index` (1..M). Only the pointers of the index's key
 * fields are used. With LEDRA_SEEK_EXACT: the position of the first (or with LEDRA_SEEK_LAST the
 * last) record with an equal key, or 0 if none. Without it: that position if such a record
 * exists, else the position a record with this key would take (1 + the number of smaller keys).
 * An empty index gives 0. Returns -1 for a null table or key, an index outside 1..M, or a failed
 * read. */
LEDRA_EXPORT int32_t LedraSeek(LedraTable* table, int32_t index, void* const* key, int32_t flags);

/* Method: reads the record at `position` (1..recordCount) of order `order` (0..M).
 * If `values` is not null the record is read into it: null pointers skip fields, Bytes buffers
 * are filled up to the capacity their length word states and receive the stored length. When
 * `values` is the handle's own `current`, its Bytes buffers grow to fit instead. If `positions`
 * is not null it receives M + 1 entries: the record's position in every order (0 where one
 * cannot be read). Returns nonzero on success; on failure some buffers may have been filled. */
LEDRA_EXPORT uint8_t LedraGet(LedraTable* table, int32_t order, int32_t position, void** values,
                              int32_t* positions);

/* Method: deletes the record at `position` (1..recordCount) of order `order` (0..M); its space
 * is kept for later additions. Returns nonzero on success. */
LEDRA_EXPORT uint8_t LedraDel(LedraTable* table, int32_t order, int32_t position);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LEDRA_H_ */
