// Fuzz target for the ds text readers: the first byte picks the container (and the legacy flag),
// the rest is the text. Whatever a reader accepts must write a text that reads back, and writing
// must settle on one text. Kind 7 is a secure map text: the bytes follow this device's header
// (so seeds load on any machine), or stand alone with the legacy bit; a map it loads must save to
// a text that loads again with as many entries.
#include <cstdint>
#include <cstring>
#include <string>

#include "builtins/DsMapSecure.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"
#include "foundation/ds/DsPriority.h"
#include "foundation/ds/DsQueue.h"
#include "foundation/ds/DsStack.h"
#include "foundation/values/GC.h"
#include "foundation/memory/MemoryManager.h"
#include "io/DeviceId.h"

namespace {

template <class C>
std::string Written(const C& c) {
  char* text = nullptr;
  c.Write(&text);
  std::string s = text ? text : "";
  KV_FREE(text);
  return s;
}

// Kinds a text may name that have no text form of their own (a version-1 struct, say) are written
// as their kind alone and read back undefined: from the second writing on, the text is fixed.
template <class C>
void Exercise(const char* text, bool legacy, C* a, C* b) {
  if (a->Read(text, legacy)) {
    const std::string once = Written(*a);
    if (!b->Read(once.c_str(), false)) __builtin_trap();
    const std::string twice = Written(*b);
    if (!a->Read(twice.c_str(), false) || Written(*a) != twice) __builtin_trap();
  }
  delete a;
  delete b;
}

// Array keys hash by identity: the arrays a read makes land in other buckets, so only the entries
// settle, not their order.
void ExerciseMap(const char* text) {
  DsMap a, b;
  if (!a.Read(text)) return;
  const std::string once = Written(a);
  if (!b.Read(once.c_str())) __builtin_trap();
  const std::string twice = Written(b);
  if (!a.Read(twice.c_str()) || a.GetCount() != b.GetCount() || Written(a).size() != twice.size()) __builtin_trap();
}

int32_t Count(int32_t index) { return g_DsMaps.Get(index) ? g_DsMaps.Get(index)->GetCount() : -1; }

void ExerciseSecure(const std::string& bytes, bool alone) {
  std::string text = bytes;
  if (!alone) {
    char header[kDsMapSecureHeaderLength + 1];
    DsMapSecure_MakeHeader(Platform_GetDeviceId(), header);
    text = header + bytes;
  }
  const int32_t index = DsMapSecure_Decode(reinterpret_cast<const uint8_t*>(text.data()), int64_t(text.size()));
  if (index < 0) return;
  char* saved = DsMapSecure_Encode(index);
  const int32_t again = DsMapSecure_Decode(reinterpret_cast<const uint8_t*>(saved), int64_t(strlen(saved)));
  KV_FREE(saved);
  if (again < 0 || Count(again) != Count(index)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  g_GCThreadedFree = g_GCThreadedFreePending = false;
  const bool legacy = data[0] & 8;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* t = text.c_str();
  switch (data[0] & 7) {
    case 0: Exercise(t, legacy, new DsList(), new DsList()); break;
    case 1: Exercise(t, legacy, new DsStack(), new DsStack()); break;
    case 2: Exercise(t, legacy, new DsQueue(), new DsQueue()); break;
    case 3: Exercise(t, legacy, new DsPriority(), new DsPriority()); break;
    case 4: Exercise(t, legacy, new DsGrid(1, 1), new DsGrid(2, 3)); break;
    case 7: ExerciseSecure(text, legacy); break;
    default: ExerciseMap(t); break;
  }
  Ds_DestroyAll();
  GC_CollectAll();  // the arrays the readers made
  return 0;
}
