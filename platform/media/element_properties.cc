/*
 * Frees the four task-memory strings of an ElementProperty and nulls each one; a null property is
 * ignored.
 */
#include "platform/media/element_properties.h"

#include "platform/com/task_memory.h"

namespace velmora {

void FreeElementProperty(ElementProperty* property) {
  if (property == nullptr) return;
  for (char** text :
       {&property->name, &property->description, &property->value, &property->choices}) {
    CoTaskMemFree(*text);
    *text = nullptr;
  }
}

}  // namespace velmora
