#include "tree.h"

#include "keys.h"
#include "values.h"

namespace ledra {
namespace {

// Makes the link that pointed to `from` (a child link of `parent`, or the root table entry when
// `parent` is 0) point to `to`.
bool ReplaceChild(TableStream& stream, int tree, uint32_t parent, uint32_t from, uint32_t to) {
  if (parent == 0) return stream.WriteRoot(tree, to);
  LinkSlot slot;
  if (!stream.ReadSlot(parent, tree, &slot)) return false;
  return stream.WriteLink(parent, tree, slot.left == from ? kSlotLeft : kSlotRight, to);
}

bool SetParent(TableStream& stream, int tree, uint32_t record, uint32_t parent) {
  if (record == 0) return true;
  return stream.WriteLink(record, tree, kSlotParent, parent);
}

}  // namespace

bool SearchTree(TableStream& stream, int tree, void* const* key, uint32_t size, bool rightOnEqual,
                void** scratch, SearchResult* result) {
  *result = SearchResult{};
  const bool byKey = tree > kArrivalTree;
  if (byKey && scratch == nullptr) return false;
  // Only the key fields are read: the other fields cannot decide.
  const FieldMask keyFields = byKey ? KeyFields(stream, tree) : FieldMask();
  uint32_t node;
  if (!stream.ReadRoot(tree, &node)) return false;
  for (int steps = 0; node != 0; ++steps) {
    if (steps == kMaxWalk) return false;
    LinkSlot slot;
    if (!stream.ReadSlot(node, tree, &slot)) return false;
    result->last = node;
    int difference;
    if (byKey) {
      if (!ReadRecord(stream, node, scratch, /*grow=*/true, &keyFields)) return false;
      difference = CompareKeys(stream, tree, key, scratch);
    } else {
      uint32_t capacity;
      if (!stream.ReadCapacity(node, &capacity)) return false;
      difference = static_cast<int32_t>(size - capacity);
    }
    bool right = difference > 0;
    if (difference == 0) {
      result->match = node;
      right = rightOnEqual;
    }
    result->wentRight = right;
    node = right ? slot.right : slot.left;
  }
  return true;
}

uint32_t RankOf(TableStream& stream, int tree, uint32_t record) {
  uint32_t sum = 0;
  uint32_t previous = 0;
  uint32_t node = record;
  for (int steps = 0; node != 0; ++steps) {
    if (steps == kMaxWalk) return 0;
    LinkSlot slot;
    if (!stream.ReadSlot(node, tree, &slot)) return 0;
    // Count the node and its left subtree unless we came up from that left subtree.
    if (previous == 0 || slot.left != previous) sum += slot.leftCount + 1;
    previous = node;
    node = slot.parent;
  }
  return sum;
}

uint32_t SelectByRank(TableStream& stream, int tree, uint32_t position) {
  uint32_t node;
  if (!stream.ReadRoot(tree, &node)) return 0;
  for (int steps = 0; node != 0; ++steps) {
    if (steps == kMaxWalk) return 0;
    LinkSlot slot;
    if (!stream.ReadSlot(node, tree, &slot)) return 0;
    uint32_t here = slot.leftCount + 1;
    if (position == here) return node;
    if (position < here) {
      node = slot.left;
    } else {
      position -= here;
      node = slot.right;
    }
  }
  return 0;
}

bool InsertNode(TableStream& stream, int tree, uint32_t record, void* const* key, uint32_t size,
                void** scratch) {
  if (!stream.WriteSlot(record, tree, LinkSlot{})) return false;

  // Find the parent: the last record for the arrival order, else the last node a search for an
  // equal key visits when it keeps right of equals.
  uint32_t parent = 0;
  bool asRight = true;
  if (tree == kArrivalTree) {
    uint32_t node;
    if (!stream.ReadRoot(tree, &node)) return false;
    for (int steps = 0; node != 0; ++steps) {
      if (steps == kMaxWalk) return false;
      LinkSlot slot;
      if (!stream.ReadSlot(node, tree, &slot)) return false;
      parent = node;
      node = slot.right;
    }
  } else {
    SearchResult found;
    if (!SearchTree(stream, tree, key, size, /*rightOnEqual=*/true, scratch, &found)) return false;
    parent = found.last;
    asRight = found.wentRight;
  }
  if (parent == 0) return stream.WriteRoot(tree, record);
  if (!stream.WriteLink(parent, tree, asRight ? kSlotRight : kSlotLeft, record)) return false;
  if (!stream.WriteLink(record, tree, kSlotParent, parent)) return false;

  // Every ancestor that has the new node in its left subtree counts one more.
  uint32_t child = record;
  uint32_t node = parent;
  for (int steps = 0; node != 0; ++steps) {
    if (steps == kMaxWalk) return false;
    LinkSlot slot;
    if (!stream.ReadSlot(node, tree, &slot)) return false;
    if (slot.left == child && !stream.WriteLink(node, tree, kSlotLeftCount, slot.leftCount + 1)) {
      return false;
    }
    child = node;
    node = slot.parent;
  }

  // Rebalance upwards until a subtree's height stays the same; one rotation always suffices.
  child = record;
  node = parent;
  for (int steps = 0; node != 0; ++steps) {
    if (steps == kMaxWalk) return false;
    LinkSlot slot;
    if (!stream.ReadSlot(node, tree, &slot)) return false;
    int balance = slot.balance + (slot.left == child ? 1 : -1);
    if (balance == 2 || balance == -2) return Rotate(stream, tree, node, balance) != 0;
    if (!stream.WriteBalance(node, tree, static_cast<int8_t>(balance))) return false;
    if (balance == 0) return true;
    child = node;
    node = slot.parent;
  }
  return true;
}

uint32_t Rotate(TableStream& stream, int tree, uint32_t node, int balance) {
  LinkSlot x;
  if (!stream.ReadSlot(node, tree, &x)) return 0;
  const uint32_t above = x.parent;
  uint32_t top;

  if (balance == -2) {
    const uint32_t rightChild = x.right;
    LinkSlot r;
    if (!stream.ReadSlot(rightChild, tree, &r)) return 0;
    if (r.balance == -1 || r.balance == 0) {
      // Single rotation to the left: the right child rises.
      const uint32_t inner = r.left;
      x.right = inner;
      x.parent = rightChild;
      r.leftCount = r.leftCount + 1 + x.leftCount;
      r.left = node;
      r.parent = above;
      if (r.balance == -1) {
        x.balance = 0;
        r.balance = 0;
      } else {
        x.balance = -1;
        r.balance = 1;
      }
      if (!stream.WriteSlot(node, tree, x) || !stream.WriteSlot(rightChild, tree, r) ||
          !SetParent(stream, tree, inner, node)) {
        return 0;
      }
      top = rightChild;
    } else if (r.balance == 1) {
      // Double rotation: the right child's left child rises over both.
      const uint32_t rising = r.left;
      LinkSlot q;
      if (!stream.ReadSlot(rising, tree, &q)) return 0;
      const uint32_t innerLeft = q.left, innerRight = q.right;
      x.right = innerLeft;
      r.left = innerRight;
      r.leftCount -= q.leftCount + 1;
      q.leftCount = x.leftCount + 1 + q.leftCount;
      q.left = node;
      q.right = rightChild;
      q.parent = above;
      x.parent = rising;
      r.parent = rising;
      x.balance = q.balance == -1 ? 1 : 0;
      r.balance = q.balance == 1 ? -1 : 0;
      q.balance = 0;
      if (!stream.WriteSlot(node, tree, x) || !stream.WriteSlot(rightChild, tree, r) ||
          !stream.WriteSlot(rising, tree, q) || !SetParent(stream, tree, innerLeft, node) ||
          !SetParent(stream, tree, innerRight, rightChild)) {
        return 0;
      }
      top = rising;
    } else {
      return 0;  // a balance outside -1..+1 can only come from a damaged file
    }
  } else if (balance == 2) {
    const uint32_t leftChild = x.left;
    LinkSlot l;
    if (!stream.ReadSlot(leftChild, tree, &l)) return 0;
    if (l.balance == 1 || l.balance == 0) {
      // Single rotation to the right: the left child rises.
      const uint32_t inner = l.right;
      x.left = inner;
      x.parent = leftChild;
      x.leftCount = x.leftCount - 1 - l.leftCount;
      l.right = node;
      l.parent = above;
      if (l.balance == 1) {
        x.balance = 0;
        l.balance = 0;
      } else {
        x.balance = 1;
        l.balance = -1;
      }
      if (!stream.WriteSlot(node, tree, x) || !stream.WriteSlot(leftChild, tree, l) ||
          !SetParent(stream, tree, inner, node)) {
        return 0;
      }
      top = leftChild;
    } else if (l.balance == -1) {
      // Double rotation: the left child's right child rises over both.
      const uint32_t rising = l.right;
      LinkSlot q;
      if (!stream.ReadSlot(rising, tree, &q)) return 0;
      const uint32_t innerLeft = q.left, innerRight = q.right;
      l.right = innerLeft;
      x.left = innerRight;
      q.leftCount = l.leftCount + 1 + q.leftCount;
      x.leftCount = x.leftCount - 1 - q.leftCount;
      q.left = leftChild;
      q.right = node;
      q.parent = above;
      l.parent = rising;
      x.parent = rising;
      x.balance = q.balance == 1 ? -1 : 0;
      l.balance = q.balance == -1 ? 1 : 0;
      q.balance = 0;
      if (!stream.WriteSlot(node, tree, x) || !stream.WriteSlot(leftChild, tree, l) ||
          !stream.WriteSlot(rising, tree, q) || !SetParent(stream, tree, innerLeft, leftChild) ||
          !SetParent(stream, tree, innerRight, node)) {
        return 0;
      }
      top = rising;
    } else {
      return 0;
    }
  } else {
    return 0;
  }

  if (!ReplaceChild(stream, tree, above, node, top)) return 0;
  return top;
}

bool RemoveNode(TableStream& stream, int tree, uint32_t record) {
  LinkSlot x;
  if (!stream.ReadSlot(record, tree, &x)) return false;

  // The removed position: a child side of `parent`. A `parent` of 0 means the root went.
  uint32_t parent;
  bool fromLeft;

  if (x.left != 0 && x.right != 0) {
    // The in-order predecessor takes the removed record's place.
    uint32_t rank = RankOf(stream, tree, record);
    if (rank == 0) return false;
    uint32_t predecessor = SelectByRank(stream, tree, rank - 1);
    if (predecessor == 0) return false;
    LinkSlot y;
    if (!stream.ReadSlot(predecessor, tree, &y)) return false;
    LinkSlot replacement = x;
    if (predecessor == x.left) replacement.left = y.left;
    if (!stream.WriteSlot(predecessor, tree, replacement)) return false;
    if (predecessor != x.left && !SetParent(stream, tree, x.left, predecessor)) return false;
    if (!SetParent(stream, tree, x.right, predecessor)) return false;
    if (!ReplaceChild(stream, tree, x.parent, record, predecessor)) return false;
    if (predecessor == x.left) {
      // It came up from directly below: the place it left is the top of its own left side.
      parent = predecessor;
      fromLeft = true;
    } else {
      // Unlink it from its old place, where it is a right child without a right child.
      if (!SetParent(stream, tree, y.left, y.parent)) return false;
      if (!stream.WriteLink(y.parent, tree, kSlotRight, y.left)) return false;
      parent = y.parent;
      fromLeft = false;
    }
  } else {
    const uint32_t child = x.left != 0 ? x.left : x.right;
    if (!SetParent(stream, tree, child, x.parent)) return false;
    if (x.parent == 0) return stream.WriteRoot(tree, child);
    LinkSlot p;
    if (!stream.ReadSlot(x.parent, tree, &p)) return false;
    parent = x.parent;
    fromLeft = p.left == record;
    if (!stream.WriteLink(parent, tree, fromLeft ? kSlotLeft : kSlotRight, child)) return false;
  }

  // Every ancestor that had the removed position in its left subtree counts one fewer.
  uint32_t node = parent;
  bool left = fromLeft;
  for (int steps = 0; node != 0; ++steps) {
    if (steps == kMaxWalk) return false;
    LinkSlot slot;
    if (!stream.ReadSlot(node, tree, &slot)) return false;
    if (left && !stream.WriteLink(node, tree, kSlotLeftCount, slot.leftCount - 1)) return false;
    if (slot.parent != 0) {
      LinkSlot up;
      if (!stream.ReadSlot(slot.parent, tree, &up)) return false;
      left = up.left == node;
    }
    node = slot.parent;
  }

  // Rebalance upwards while the subtree that lost a node became shorter.
  node = parent;
  left = fromLeft;
  for (int steps = 0; node != 0; ++steps) {
    if (steps == kMaxWalk) return false;
    LinkSlot slot;
    if (!stream.ReadSlot(node, tree, &slot)) return false;
    int balance = slot.balance + (left ? -1 : 1);
    if (balance == 2 || balance == -2) {
      node = Rotate(stream, tree, node, balance);
      if (node == 0 || !stream.ReadSlot(node, tree, &slot)) return false;
      balance = slot.balance;
    } else if (!stream.WriteBalance(node, tree, static_cast<int8_t>(balance))) {
      return false;
    }
    if (balance != 0) return true;
    if (slot.parent == 0) return true;
    LinkSlot up;
    if (!stream.ReadSlot(slot.parent, tree, &up)) return false;
    left = up.left == node;
    node = slot.parent;
  }
  return true;
}

}  // namespace ledra
