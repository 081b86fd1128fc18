// The record trees: height-balanced (AVL) order-statistic trees whose nodes are the records.
//
// Each record carries one link slot per tree (balance, left count, left, right, parent). Tree
// numbers: kFreeTree (-1, free records by capacity), kArrivalTree (0, live records in order of
// arrival) and 1..M (live records by index key). In every tree a new node goes after all nodes
// that compare equal, so equals keep the order in which they came.
//
// Every function works directly on the file through the TableStream and reports a failed read,
// write, seek or allocation, or a walk longer than an AVL tree can be, by its failure result.
// Nothing is undone after a failure.
#ifndef VELMORA_STORAGE_TREE_H_
#define VELMORA_STORAGE_TREE_H_

#include <cstdint>

#include "table_stream.h"

namespace ledra {

struct SearchResult {
  uint32_t match = 0;      // the first (or with rightOnEqual the last) equal record, or 0
  uint32_t last = 0;       // the last record visited, 0 for an empty tree
  bool wentRight = false;  // whether the last step went right
};

// Searches tree `tree` for `key` (index trees) or `size` (the free-space tree). Index searches
// read the key fields of the records they visit into `scratch` (see ScratchValues).
bool SearchTree(TableStream& stream, int tree, void* const* key, uint32_t size, bool rightOnEqual,
                void** scratch, SearchResult* result);

// 1-based position of `record` in the tree's order; 0 on failure.
uint32_t RankOf(TableStream& stream, int tree, uint32_t record);

// The record at 1-based `position`; 0 if there is none or on failure.
uint32_t SelectByRank(TableStream& stream, int tree, uint32_t position);

// Links `record` into the tree after every node equal to it; `key` orders index trees (with
// `scratch` for the search), `size` the free-space tree.
bool InsertNode(TableStream& stream, int tree, uint32_t record, void* const* key, uint32_t size,
                void** scratch);

// Unlinks `record` from the tree. Its own slot is left as it was.
bool RemoveNode(TableStream& stream, int tree, uint32_t record);

// Rotates the subtree at `node`, whose balance has become `balance` (+2 or -2); returns the new
// top of the subtree, or 0 on failure.
uint32_t Rotate(TableStream& stream, int tree, uint32_t node, int balance);

}  // namespace ledra

#endif  // VELMORA_STORAGE_TREE_H_
