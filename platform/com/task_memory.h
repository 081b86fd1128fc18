// Task memory: the allocator through which the object model hands blocks from one party to
// another (format blocks of media types, media types handed out by enumerators, strings).
//
// Whoever receives such a block frees it with CoTaskMemFree, whichever module allocated it.
#ifndef VELMORA_PLATFORM_COM_TASK_MEMORY_H_
#define VELMORA_PLATFORM_COM_TASK_MEMORY_H_

#include <cstddef>

namespace velmora {

// A block of at least `size` bytes (a request of 0 still gives a distinct block), aligned for
// any type, contents undefined. Null when memory runs out.
void* CoTaskMemAlloc(size_t size);

// Frees a block from CoTaskMemAlloc. Null is accepted and does nothing.
void CoTaskMemFree(void* block);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COM_TASK_MEMORY_H_
