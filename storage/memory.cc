/*
 * Routes allocations through malloc, letting a test hook fail any request before it is made.
 */
#include "memory.h"

#include <cstdlib>

namespace ledra {
namespace {
FailAllocationHook fail_hook = nullptr;
}  // namespace

void* Allocate(size_t size) {
  if (fail_hook != nullptr && fail_hook(size)) return nullptr;
  // A zero-size request asks for one byte, so a null result means only failure.
  return std::malloc(size == 0 ? 1 : size);
}

void Release(void* block) { std::free(block); }

void SetFailAllocationHookForTesting(FailAllocationHook hook) { fail_hook = hook; }

}  // namespace ledra
