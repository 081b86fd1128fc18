// Heap allocation for the storage library, behind a seam so that tests can make it fail.
//
// Every buffer the library hands to callers (the handle, its schema copies, the buffers of
// `current`) and every scratch buffer comes from Allocate and goes back through Release.
#ifndef VELMORA_STORAGE_MEMORY_H_
#define VELMORA_STORAGE_MEMORY_H_

#include <cstddef>

namespace ledra {

// malloc through the seam: null on failure (or when a test makes it fail).
void* Allocate(size_t size);
// free; Release(nullptr) does nothing.
void Release(void* block);

// Test seam: the hook decides for each request whether it fails (return true to fail).
// Not thread-safe; set it from the test's thread while no table is in use elsewhere.
using FailAllocationHook = bool (*)(size_t size);
void SetFailAllocationHookForTesting(FailAllocationHook hook);

}  // namespace ledra

#endif  // VELMORA_STORAGE_MEMORY_H_
