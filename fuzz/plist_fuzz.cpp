// The app's property list is read from the bundle at launch.
#include <cstddef>
#include <cstdint>

#include "runner/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PropertyList list;
  if (list.Parse(reinterpret_cast<const char*>(data), size))
    if (const PlistValue* v = list.Find("UISupportedInterfaceOrientations")) (void)v->AsNumber(0);
  return 0;
}
