/*
 * Turns the script records of a loaded data file into a table, finds scripts by name, id, code
 * index or routine, and runs them. Script_Load fills the item array, the name list and the name
 * map slot by slot. Script_Prepare then links the code and runs the global code, so the indices
 * must have been set before it. Lookups read these shared tables, two of them through caches built
 * on demand. Script_Perform sends an id to a script or a built-in with the arguments published in
 * globals, and Script_Free takes the tables down.
 */
#include "vm/Script_Main.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "foundation/values/ArrayRef.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/GC.h"
#include "foundation/ds/HashMap.h"
#include "foundation/values/JSObject.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RefString.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/Code_Property.h"
#include "vm/Function_Operators.h"
#include "vm/NameMap.h"
#include "vm/VMBuffer.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Services.h"

CScript** Script_Main_items = nullptr;
int32_t Script_Main_number = 0;
uint64_t g_ScriptTableStamp = uint64_t(1) << 48;

void Script_TableChanged() {
  constexpr uint64_t kStep = uint64_t(1) << 48;
  constexpr uint64_t kLast = uint64_t(0x7FFF) << 48;
  // From 0x7FFF in the top 16 bits the next step gives bit 63 alone; that is not below kLast, so
  // further calls leave it there.
  g_ScriptTableStamp = g_ScriptTableStamp < kLast ? g_ScriptTableStamp + kStep : uint64_t(1) << 63;
}
CObjectBase* g_pGlobalFunctionPrototype = nullptr;

namespace {

constexpr const char* kUnit = "Files/Script/Script_Main";
constexpr char kPrefix[] = "kvl_Script_";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
// How long the start-up wait for a debugger sleeps between two polls of the link.
constexpr int kDebuggerPollMilliseconds = 5;

std::vector<const char*> g_Names;  // one per slot: the name, or "Missing Func"
NameMap* g_pNameMap = nullptr;

struct RoutineKey {
  // Routines within the same 256 bytes share a hash, 0x1000 and 0x10FF both giving 17; Equal tells
  // them apart by the full address.
  static uint32_t Hash(const void* p) { return uint32_t((uintptr_t(p) >> 8) + 1); }
  static bool Equal(const void* a, const void* b) { return a == b; }
};
HashMap<int32_t, CScript*, HashMapIntKey>* g_pCodeIndexCache = nullptr;
HashMap<const void*, CScript*, RoutineKey>* g_pRoutineCache = nullptr;

std::vector<uint32_t> g_GlobalCodeIndices;
CCode** g_ppGlobalCode = nullptr;
int32_t g_GlobalCodeCount = 0;

// The caches hold plain CScript pointers, so they must go when the scripts are deleted; the next
// lookup makes new ones.
void ForgetCaches() {
  delete g_pCodeIndexCache;
  delete g_pRoutineCache;
  g_pCodeIndexCache = nullptr;
  g_pRoutineCache = nullptr;
}

uint32_t ReadWord(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void MakeFunctionPrototype() {
  CObjectBase* prototype = CObjectBase::Alloc(uint32_t(g_DefaultStructSlotCount), VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
  prototype->m_pClassName = "[[Method]]";
  prototype->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
  prototype->m_pPrototype = nullptr;
  prototype->m_GetOwnProperty = JS_Struct_GetOwnProperty;
  prototype->AddObject("toString", JS_CreateNativeFunction(Method_ToString, 0, false), 6);
  GC_AddRoot(prototype);
  g_pGlobalFunctionPrototype = prototype;
  g_pFunctionPrototype = prototype;
}

}  // namespace

void Script_Init() {
  if (!Script_Main_items && !Script_Main_number) return;
  Script_TableChanged();
  KV_LOG("Script_Init called with Script_Main_number %d\n", Script_Main_number);
  g_Names.clear();
  KV_FREE(Script_Main_items);
  Script_Main_items = nullptr;
  Script_Main_number = 0;
  delete g_pNameMap;
  g_pNameMap = nullptr;
}

bool Script_Load(const uint8_t* chunk, uint32_t length, const uint8_t* base, uint64_t fileSize) {
  // The sum is done in 64 bits so that a huge count cannot wrap: 3 scripts need 4 + 12 = 16 bytes,
  // so a chunk of 12 is refused.
  if (length < 4 || 4 + 4 * uint64_t(ReadWord(chunk)) > length) {
    Code_LoadError("Error on load\nSCPT chunk: script table outside the chunk\n");
    return false;
  }
  const uint32_t n = ReadWord(chunk);
  Script_TableChanged();
  MemoryManager::Resize(reinterpret_cast<void**>(&Script_Main_items), size_t(n) * sizeof(CScript*), kUnit, __LINE__);
  Script_Main_number = int32_t(n);
  if (!g_pNameMap) g_pNameMap = new NameMap(8);
  g_Names.clear();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t offset = ReadWord(chunk + 4 + 4 * uint64_t(i));
    CScript* script = nullptr;
    if (offset) {
      script = new CScript();
      // Load reads two words from the record without a check of its own, so 8 bytes must fit here.
      if (uint64_t(offset) + 8 > fileSize || !script->Load(base + offset, base, fileSize)) {
        delete script;
        // Only the slots before i have been filled, so the count is cut to i for Script_Free,
        // which deletes every slot below it.
        Script_Main_number = int32_t(i);
        Code_LoadError("Error on load\nSCPT entry %u: record outside the file\n", i);
        return false;
      }
    }
    Script_Main_items[i] = script;
    if (g_Names.size() != i) RaiseError("Script_Main_names mismatch");
    if (script && script->m_pName) {
      g_Names.push_back(script->m_pName);
      // The list and the map keep pointers into the file image, which must outlive them. Of two
      // slots with one name the later takes over in the map, so Script_Find gives the higher
      // index.
      NameMap_Insert(g_pNameMap, script->m_pName, int32_t(i));
    } else {
      g_Names.push_back("Missing Func");
    }
  }
  return true;
}

void Script_SetGlobalCode(const uint32_t* indices, int32_t count) { g_GlobalCodeIndices.assign(indices, indices + count); }

bool Script_Prepare() {
  if (!g_pGlobalFunctionPrototype) MakeFunctionPrototype();
  // Every script is linked before the global code runs, since that code may call any of them.
  for (int32_t i = 0; i < Script_Main_number; ++i) {
    CScript* script = Script_Main_items[i];
    if (script && !script->Link()) {
      RaiseError("COMPILATION ERROR in Script: %s\n%s", g_Names[size_t(i)],
                 g_pVMLastError && g_pVMLastError->m_Text ? g_pVMLastError->m_Text : "");
      return false;
    }
  }
  if (g_VMWaitForDebugger) {
    KV_LOG("Waiting for debugger to connect...\n");
    // Between polls of the link the thread sleeps; a quit signal ends the wait and the host's
    // next frame ends the run.
    while (g_pfnTickDebugger && !g_pfnTickDebugger()) {
      if (g_pfnQuitRequested && g_pfnQuitRequested()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kDebuggerPollMilliseconds));
    }
  }
  g_GlobalCodeCount = int32_t(g_GlobalCodeIndices.size());
  // The extra byte keeps the size above zero when there is no global code. The loop may stop
  // early, so entries it did not reach must read as null: Script_Free deletes the full count.
  g_ppGlobalCode = static_cast<CCode**>(
      MemoryManager::Alloc(size_t(g_GlobalCodeCount) * sizeof(CCode*) + 1, kUnit, __LINE__, true));
  for (int32_t i = 0; i < g_GlobalCodeCount && VM_GetPendingRoom() != -100; ++i) {
    CCode* code = new CCode(int32_t(g_GlobalCodeIndices[size_t(i)]), 0);
    g_ppGlobalCode[i] = code;
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    Code_ExecuteEvent(g_GlobalObject, g_GlobalObject, code, &result);
    RValue_SetUndefined(&result);
  }
  return true;
}

void Script_Free() {
  KV_LOG("Script_Free called with %d and global %d\n", Script_Main_number, g_GlobalCodeCount);
  Script_TableChanged();
  for (int32_t i = 0; i < Script_Main_number; ++i) delete Script_Main_items[i];
  KV_FREE(Script_Main_items);
  Script_Main_items = nullptr;
  Script_Main_number = 0;
  g_Names.clear();
  for (int32_t i = 0; i < g_GlobalCodeCount; ++i) delete g_ppGlobalCode[i];
  KV_FREE(g_ppGlobalCode);
  g_ppGlobalCode = nullptr;
  g_GlobalCodeCount = 0;
  delete g_pNameMap;
  g_pNameMap = nullptr;
  ForgetCaches();
  // The collector frees the prototype with the run's other globals; the next run makes its own.
  g_pGlobalFunctionPrototype = nullptr;
}

void Script_Shutdown() { Script_Free(); }

int32_t Script_Find(const char* name) {
  if (!g_pNameMap || !name) return -1;
  const int32_t* index = g_pNameMap->Find(name);
  return index ? *index : -1;
}

// Scans the name list instead of the map, so both spellings are tried in one pass from the top:
// "foo" held as "kvl_Script_foo" in slot 3 gives 100003.
int32_t Script_FindId(const char* name) {
  char prefixed[1024];
  snprintf(prefixed, sizeof prefixed, "%s%s", kPrefix, name);
  for (int32_t i = int32_t(g_Names.size()) - 1; i >= 0; --i)
    if (strcmp(g_Names[size_t(i)], prefixed) == 0 || strcmp(g_Names[size_t(i)], name) == 0) return i + 100000;
  return -1;
}

bool Asset_RefFromName(const char* name, RValue* result) {
  RValue_SetUndefined(result);
  *result = {{.val = -1.0}, 0, VALUE_REAL};
  int32_t kind = 0;
  int32_t index = -1;
  if (g_pfnAssetFindByName) {
    index = g_pfnAssetFindByName(name, &kind);
  } else {
    // Without the host's asset lookup just scripts and built-ins can be found, and both become
    // script refs. The mask drops the top byte of the kind; the 0x01000000 below sets it.
    kind = int32_t(REFID_SCRIPT & 0xFFFFFF);
    index = Script_FindId(name);
    if (index < 0 && !Function_Find(name, &index)) index = -1;
  }
  if (index < 0) return false;
  *result = {{.v64 = MakeReferenceHandle(0x01000000u | uint32_t(kind), index)}, 0, VALUE_REF};
  return true;
}

CScript* Script_GetByIndex(int32_t index) {
  return index >= 0 && index < Script_Main_number ? Script_Main_items[index] : nullptr;
}

int32_t Script_Count() { return Script_Main_number; }

bool Script_Exists(int32_t indexOrId) {
  if (indexOrId > 99999) indexOrId -= 100000;
  return Script_GetByIndex(indexOrId) != nullptr;
}

const char* Script_GetName(int32_t indexOrId) {
  if (indexOrId > 99999) indexOrId -= 100000;
  const CScript* script = Script_GetByIndex(indexOrId);
  if (!script || size_t(indexOrId) >= g_Names.size()) return "<undefined>";
  const char* name = g_Names[size_t(indexOrId)];
  // The pointer moves past the 11 characters of the prefix, so the result lies inside the stored
  // name and is no copy.
  return strncmp(name, kPrefix, kPrefixLength) == 0 ? name + kPrefixLength : name;
}

void Script_AllIds(std::vector<int32_t>& ids) {
  for (int32_t i = 0; i < Script_Main_number; ++i) ids.push_back(i + 100000);
}

CScript* Script_FindByCodeIndex(int32_t codeIndex) {
  // The scan runs once per code index; its answer, null included, then stays until Script_Free. A
  // lookup made before Script_Prepare has linked the code would therefore keep its miss.
  if (!g_pCodeIndexCache) g_pCodeIndexCache = new HashMap<int32_t, CScript*, HashMapIntKey>(8);
  if (CScript** cached = g_pCodeIndexCache->Find(codeIndex)) return *cached;
  CScript* found = nullptr;
  for (int32_t i = 0; i < Script_Main_number && !found; ++i) {
    CScript* s = Script_Main_items[i];
    if (s && s->m_pCode && s->m_pCode->m_Index == codeIndex) found = s;
  }
  g_pCodeIndexCache->Insert(codeIndex, found);
  return found;
}

CScript* Script_FindByFunction(const void* routine) {
  if (!g_pRoutineCache) g_pRoutineCache = new HashMap<const void*, CScript*, RoutineKey>(8);
  if (CScript** cached = g_pRoutineCache->Find(routine)) return *cached;
  CScript* found = nullptr;
  for (int32_t i = 0; i < Script_Main_number && !found; ++i) {
    CScript* s = Script_Main_items[i];
    // The second pointer of the record is compared with the routine; scripts without a record are
    // passed over.
    if (s && s->m_pFunction && static_cast<const void* const*>(s->m_pFunction)[1] == routine) found = s;
  }
  g_pRoutineCache->Insert(routine, found);
  return found;
}

namespace {

// Sets the current arguments for a native call and puts the old ones back however it ends.
struct ArgumentScope {
  // Member initialisers run before the constructor body, so these save the outer call's arguments
  // before they are replaced, and nested calls unwind in order.
  RValue* savedArgs = g_pArgs;
  int32_t savedCount = g_ArgCount;
  ArgumentScope(RValue* args, int32_t count) {
    g_pArgs = args;
    g_ArgCount = count;
  }
  ~ArgumentScope() {
    g_pArgs = savedArgs;
    g_ArgCount = savedCount;
  }
};

struct BuiltinScope {
  BuiltinFunction* saved = g_pCurrentBuiltin;
  explicit BuiltinScope(BuiltinFunction* entry) { g_pCurrentBuiltin = entry; }
  ~BuiltinScope() { g_pCurrentBuiltin = saved; }
};

}  // namespace

// A script gets its arguments only through g_pArgs and g_ArgCount, a built-in also as parameters.
// Id 100003 means slot 3; ids up to 99999 index the built-in table.
bool Script_Perform(int32_t id, CObjectBase* self, CObjectBase* other, int32_t argc, RValue* result, RValue* args) {
  ArgumentScope arguments(args, argc);
  if (id > 99999) {
    CScript* script = Script_GetByIndex(id - 100000);
    if (!script) return false;
    CCode* code = script->m_pCode;
    // A script with nothing to run counts as performed and leaves result untouched, so the caller
    // must have set it beforehand.
    if (!code || !code->m_pCode || code->m_pCode->m_Length == 0) return true;
    Code_ExecuteScript(self, other, code, result);
    return true;
  }
  if (id < 0 || id >= g_BuiltinFunctionCount) return false;
  BuiltinFunction* entry = &g_pBuiltinFunctions[id];
  BuiltinScope current(entry);
  entry->routine(*result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), argc, args);
  return true;
}

bool Script_PerformWithArgArray(int32_t id, CObjectBase* self, CObjectBase* other, int32_t argc, RValue* result,
                                ArrayRef* array) {
  // The elements are passed in place, so the array must keep its storage during the call. Asking
  // for 5 arguments from an array of 2 passes 2; a null array passes 0.
  RValue* items = array ? array->m_Items : nullptr;
  const int32_t available = array && items ? array->m_Length : 0;
  return Script_Perform(id, self, other, argc < available ? argc : available, result, items);
}

CObjectBase* Script_GetStaticStruct(int32_t functionIndex) { return Function_GetStatics(functionIndex); }
