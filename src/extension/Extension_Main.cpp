/*
 * Reads the extension packages out of the data file, gives their functions call slots by id, and
 * routes script calls and start or end hooks through those slots. Loading builds g_Packages from
 * file offsets; preparing then walks the packages and fills g_Tables. The tables hold raw pointers
 * into the packages, so each load must be followed by a prepare before functions are called. Hooks
 * run after that, since they use the same tables. Resetting empties both and installs the lookups
 * the interpreter uses. The option queries read the packages directly and need no tables.
 */
#include "extension/Extension_Main.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "extension/Extension_Class.h"
#include "extension/Extension_External.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/text/Base64.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"
#include "foundation/values/RefString.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Function.h"
#include "vm/Script_Main.h"
#include "vm/VM_Error.h"

namespace {

// The position is the package index the queries take. A package whose offset is 0 stays a null
// entry so that later ones keep their index, which is why the loops test for null.
std::vector<std::unique_ptr<CExtensionPackage>> g_Packages;

// The per-id call tables; empty (largest id -1) until a data file with EXTN is prepared.
struct CallTables {
  // After Extension_Prepare the three vectors have maxId + 1 entries each, so one range check on
  // an id covers them all. The function pointers are not owned; they point into g_Packages.
  int32_t maxId = -1;
  std::vector<CExtensionFunction*> functions;
  std::vector<int32_t> callKinds;  // -1 none, 0 external routine, 2 platform bridge
  std::vector<int32_t> externals;  // external routine index, -1 none
} g_Tables;

// More ids than this are more than a game can declare in a file the runner loads whole; tables of
// that many entries are refused rather than attempted (16 bytes an id).
constexpr int64_t kMaxTableEntries = int64_t(1) << 24;

constexpr int32_t kCallExternal = 0, kCallPlatform = 2;

// Packages recognised here get no slots in the call tables, yet the lookups by name and id still
// search them.
bool IsMakersPackage(const CExtensionPackage& p) {
  return p.GetLeadingString() && strcmp(p.GetLeadingString(), "TorvikWorks") == 0;
}

// Script files (extension "kvl...") and names without an extension hold nothing native.
bool IsNativeFile(const char* name) {
  // The last dot decides, and only the first three letters after it are compared: "a.kvl" and
  // "a.kvlx" hold no native code, while "a.b.dll" does.
  const char* dot = name ? strrchr(name, '.') : nullptr;
  return dot && strncmp(dot + 1, "kvl", 3) != 0;
}

// ---- Reading the chunk: every offset is checked against the file before it is followed ----

class FileView {
 public:
  FileView(const uint8_t* form, uint64_t size) : m_Form(form), m_Size(size) {}
  // Subtracting from the size avoids an offset + bytes sum that could wrap. With size 100 and
  // offset 90, a request for 20 bytes fails because only 10 remain.
  bool Has(uint64_t offset, uint64_t bytes) const { return offset <= m_Size && bytes <= m_Size - offset; }
  // Does no check of its own: callers must first have shown with Has or CountedRecord that the
  // four bytes lie in the file.
  uint32_t U32(uint64_t offset) const { return WAD_ReadU32(m_Form + offset); }
  int32_t I32(uint64_t offset) const { return int32_t(U32(offset)); }
  // The text at a string offset: null for 0, and null for an offset outside the file or a text
  // that does not end inside it.
  const char* Text(uint32_t offset) const {
    if (offset == 0 || offset >= m_Size) return nullptr;
    // The search for the terminator stops at the end of the file, so an unterminated text is found
    // out without reading past it.
    const void* end = memchr(m_Form + offset, 0, size_t(m_Size - offset));
    return end ? reinterpret_cast<const char*>(m_Form + offset) : nullptr;
  }
  // A record of `fixed` bytes followed by a count (at countAt) of 4-byte entries: true when the
  // whole record lies in the file; the count (below 1: 0) comes back in *count.
  bool CountedRecord(uint32_t offset, uint64_t fixed, uint64_t countAt, int32_t* count) const {
    if (offset == 0 || !Has(offset, fixed)) return false;
    // The count is read only once the fixed part is known to lie in the file, so countAt must fall
    // inside it. A function record has 24 fixed bytes, so a count of 3 needs 24 + 12 = 36 bytes.
    const int32_t n = I32(offset + countAt);
    *count = n > 0 ? n : 0;
    return Has(offset + fixed, uint64_t(*count) * 4);
  }

 private:
  const uint8_t* m_Form;
  uint64_t m_Size;
};

void ReadFunction(const FileView& file, uint32_t at, CExtensionFunction* f) {
  int32_t argc = 0;
  // A record that does not fit leaves the function as it was created, with no field half set.
  if (!file.CountedRecord(at, 24, 20, &argc)) return;
  f->SetName(file.Text(file.U32(at)));
  f->SetId(file.I32(at + 4));
  f->SetKind(file.I32(at + 8));
  f->SetReturnType(file.I32(at + 12));
  f->SetExternalName(file.Text(file.U32(at + 16)));
  // The declared count is kept as read, even above kMaxArgTypes, while the loop below stores only
  // the types that fit. Later limit checks therefore see what the file declared.
  f->SetArgCount(file.I32(at + 20));
  for (int32_t k = 0; k < argc && k < CExtensionFunction::kMaxArgTypes; ++k) f->SetArgType(k, file.I32(at + 24 + 4 * uint64_t(k)));
}

void ReadFile(const FileView& file, uint32_t at, CExtensionFile* f) {
  int32_t n = 0;
  if (!file.CountedRecord(at, 20, 16, &n)) return;
  f->SetFilename(file.Text(file.U32(at)));
  f->SetFinalFunction(file.Text(file.U32(at + 4)));
  f->SetInitFunction(file.Text(file.U32(at + 8)));
  f->SetKind(file.I32(at + 12));
  // Must come before GetFunction, which hands out the entries made here. The count is bounded by
  // the file, because CountedRecord has shown that n offsets of 4 bytes are present.
  f->SetFunctionCount(n);
  for (int32_t k = 0; k < n; ++k)
    if (const uint32_t record = file.U32(at + 20 + 4 * uint64_t(k))) ReadFunction(file, record, f->GetFunction(k));
}

// The fixed part is six 4-byte fields: four string offsets, then the offsets of the file list and
// the option list. Either list may be absent or damaged without affecting the other.
void ReadPackage(const FileView& file, uint32_t at, CExtensionPackage* p) {
  if (!file.Has(at, 24)) return;
  p->SetLeadingString(file.Text(file.U32(at)));
  p->SetName(file.Text(file.U32(at + 4)));
  p->SetVersion(file.Text(file.U32(at + 8)));
  p->SetClassName(file.Text(file.U32(at + 12)));
  int32_t n = 0;
  if (const uint32_t list = file.U32(at + 16); file.CountedRecord(list, 4, 0, &n)) {
    p->SetFileCount(n);
    for (int32_t j = 0; j < n; ++j)
      if (const uint32_t record = file.U32(list + 4 + 4 * uint64_t(j))) ReadFile(file, record, p->GetFile(j));
  }
  if (const uint32_t list = file.U32(at + 20); file.CountedRecord(list, 4, 0, &n)) {
    p->SetOptionCount(n);
    for (int32_t j = 0; j < n; ++j) {
      const uint32_t record = file.U32(list + 4 + 4 * uint64_t(j));
      // A bad record leaves the option unset but keeps its place, so the options after it keep
      // their index.
      if (record == 0 || !file.Has(record, 12)) continue;
      CExtensionOption* o = p->GetOption(j);
      o->SetName(file.Text(file.U32(record)));
      o->SetValue(file.Text(file.U32(record + 4)));
      o->SetType(file.I32(record + 8));
    }
  }
}

// ---- Hooks for the interpreter ----

void CallHook(CObjectBase* self, CObjectBase* other, int32_t id, int32_t argc, RValue* args, RValue* result) {
  // Self may be a struct (a global script's self): the extension layer passes it on, never reads it.
  Extension_CallFunction(reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), id, argc, args, result);
}

// Runs one file's start or end function: the script "kvl_Script_" + name when there is one,
// else the package's function of that name.
bool RunHook(CExtensionPackage& package, const char* name, const char* missing) {
  // The raised error may unwind through here: the scratch instance and the answer go either way.
  const std::unique_ptr<CInstance> owner(new CInstance(0, g_InternalObjectIndex, false, 0, 0));
  // Serves as both self and other for the hook, which is not called from an instance.
  CInstance* scratch = owner.get();
  struct Answer {
    RValue value = g_undefinedRV;
    ~Answer() { RValue_Free(&value); }
  } answer;
  RValue& result = answer.value;
  bool ok = true;
  // The script is looked up first, so it takes the place of a package function with the same name.
  const std::string scriptName = std::string("kvl_Script_") + name;
  if (int32_t script = Script_Find(scriptName.c_str()); script >= 0) {
    // Indexes below 100000 are moved up by that amount, so 5 becomes 100005; one already in that
    // range is left alone.
    if (script < 100000) script += 100000;
    if (!Script_PerformWithArgArray(script, scratch, scratch, 0, &result, nullptr)) {
      const char* error = g_pVMLastError ? g_pVMLastError->m_Text : nullptr;
      // The error text is passed as an argument, not as the format, so percent signs in it are
      // printed as they are.
      RaiseError("%s", error ? error : "");
      ok = false;
    }
  } else if (const CExtensionFunction* f = package.FindFunction(name); !f) {
    RaiseError(missing, name);
    // Needed for the case where RaiseError returns instead of unwinding, so that RunHooks still
    // stops.
    ok = false;
  } else if (const int32_t id = f->GetId(); id >= 0 && id <= g_Tables.maxId) {
    if (g_Tables.callKinds[size_t(id)] == kCallPlatform)
      Extension_CallPlatformFunction(scratch, scratch, id, 0, nullptr, &result);
    else if (g_Tables.callKinds[size_t(id)] == kCallExternal)
      Extension_CallExternal(scratch, scratch, g_Tables.externals[size_t(id)], 0, nullptr, &result);
  }
  return ok;
}

// Goes through packages and files in file order for both start and end hooks. The first failure
// stops the walk, so later hooks do not run.
bool RunHooks(bool initialise) {
  for (auto& package : g_Packages) {
    if (!package) continue;
    for (int32_t j = 0; j < package->GetFileCount(); ++j) {
      const CExtensionFile* file = package->GetFile(j);
      const char* name = initialise ? file->GetInitFunction() : file->GetFinalFunction();
      // A missing or empty name means the file has no hook of this sort, which is not an error.
      if (!name || !name[0]) continue;
      if (!RunHook(*package, name,
                   initialise ? "Could not locate initialization function %s" : "Could not locate finalization function %s"))
        return false;
    }
  }
  return true;
}

// The typed value of an option: its Base64 text decoded afresh on every read.
void OptionValue(const CExtensionOption* option, RValue* result) {
  // An unknown option leaves the result as the caller set it, as does an option type the switch
  // below does not handle.
  if (!option) return;
  const char* value = option->GetValue() ? option->GetValue() : "";
  const size_t length = strlen(value);
  // Base64 turns 4 characters into 3 bytes, and the extra 4 bytes cover rounding and a terminator.
  // A text of 8 characters gets 6 + 4 = 10 bytes, of which the decoder is told 9.
  const size_t size = length * 3 / 4 + 4;
  auto* text = static_cast<char*>(KV_ALLOC(size));
  if (!text) return;
  Base64_DecodeToBuffer(value, text, size - 1, false);
  switch (option->GetType()) {
    case CExtensionOption::kString: RValue_SetString(result, text); break;
    // The number goes through float, so "0.1" comes back as about 0.100000001. Text that is not a
    // number gives 0.
    case CExtensionOption::kNumber: *result = {{.val = double(strtof(text, nullptr))}, 0, VALUE_REAL}; break;
    // Only the exact text "True" counts as true; "true" and "1" give 0.
    case CExtensionOption::kBool: *result = {{.val = strcmp(text, "True") == 0 ? 1.0 : 0.0}, 0, VALUE_BOOL}; break;
    default: break;
  }
  KV_FREE(text);
}

}  // namespace

// Packages and tables are emptied together, so no table entry is left pointing at a destroyed
// function.
void Extension_Reset() {
  g_Packages.clear();
  g_Tables = CallTables{};
  g_pfnExtensionFindFunctionId = Extension_LookupFunctionId;
  g_pfnExtensionGetFunctionName = Extension_LookupFunctionName;
  g_pfnExtensionCallFunction = CallHook;
}

// The return value is 0 whatever happens; a chunk that is too short or has a bad count just leaves
// no packages. Package offsets are relative to form, the start of the file, not to payload.
int32_t Extension_Load(const uint8_t* payload, uint32_t length, const uint8_t* form, uint64_t fileSize) {
  g_Packages.clear();
  if (!payload || length < 4) return 0;
  const int32_t count = int32_t(WAD_ReadU32(payload));
  // The subtraction cannot wrap, because lengths below 4 have already returned. A count of 3 needs
  // 12 bytes of offsets after the count itself, so length must be at least 16.
  if (count < 1 || uint64_t(count) * 4 > length - 4) return 0;
  const FileView file(form, fileSize);
  g_Packages.resize(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t at = WAD_ReadU32(payload + 4 + 4 * size_t(i));
    if (at == 0) continue;
    g_Packages[size_t(i)] = std::make_unique<CExtensionPackage>();
    ReadPackage(file, at, g_Packages[size_t(i)].get());
  }
  return 0;
}

bool Extension_Prepare() {
  // Starting from 0 gives the tables at least one slot, even with no functions; its kind stays -1,
  // so id 0 is still refused. The 64-bit type keeps maxId + 1 from overflowing at the largest
  // 32-bit id.
  int64_t maxId = 0;
  for (const auto& package : g_Packages) {
    if (!package || IsMakersPackage(*package)) continue;
    for (int32_t j = 0; j < package->GetFileCount(); ++j)
      for (int32_t k = 0; k < package->GetFile(j)->GetFunctionCount(); ++k)
        maxId = std::max<int64_t>(maxId, package->GetFile(j)->GetFunction(k)->GetId());
  }
  // The largest id accepted is 16777215, which needs exactly 16777216 entries.
  if (maxId + 1 > kMaxTableEntries) {
    WAD_LoadError("Error on load\nExtension function id %lld needs a call table larger than the %lld ids the runner can hold\n",
                  static_cast<long long>(maxId), static_cast<long long>(kMaxTableEntries));
    g_Tables = CallTables{};
    return false;
  }
  // Built aside and moved into g_Tables at the end, so the shared tables are replaced in one step.
  CallTables tables;
  tables.maxId = int32_t(maxId);
  tables.functions.assign(size_t(maxId + 1), nullptr);
  tables.callKinds.assign(size_t(maxId + 1), -1);
  tables.externals.assign(size_t(maxId + 1), -1);
  for (const auto& package : g_Packages) {
    // The pass that found maxId skipped the same packages. Letting one through here that was
    // skipped there could index past the end of the tables.
    if (!package || IsMakersPackage(*package)) continue;
    for (int32_t j = 0; j < package->GetFileCount(); ++j) {
      const CExtensionFile* file = package->GetFile(j);
      if (!IsNativeFile(file->GetFilename())) continue;
      for (int32_t k = 0; k < file->GetFunctionCount(); ++k) {
        CExtensionFunction* f = file->GetFunction(k);
        const int32_t id = f->GetId();
        // An id below 0 has no slot (it would land before the tables).
        if (id < 0) continue;
        // Extension_CallPlatformFunction gets the class name for the bridge through this pointer.
        f->SetPackage(package.get());
        // If two functions share an id, the later one in file order takes the slot.
        tables.functions[size_t(id)] = f;
        char resolved[1024] = {};
        void* library = g_ExternalPlatform.loadLibrary(file->GetFilename(), resolved, sizeof resolved);
        int32_t types[17] = {};
        // Only type 1 is a string; other type values become 0, a number, since
        // Extension_DefineExternal works with these two codes.
        for (int32_t a = 0; a < 16; ++a) types[a] = f->GetArgType(a) == 1 ? 1 : 0;
        tables.externals[size_t(id)] = Extension_DefineExternal(library, resolved, f->GetExternalName(),
                                                                f->GetKind() == 12 ? 0 : 1, f->GetArgCount(), types,
                                                                f->GetReturnType() == 1 ? 1 : 0);
        // The platform kind is set whatever the definition above returned, so calls by id go to
        // the bridge even when a routine index was stored.
        tables.callKinds[size_t(id)] = kCallPlatform;
      }
    }
  }
  g_Tables = std::move(tables);
  return true;
}

// True means the id had a route and the call was handed on, not that the native side succeeded.
// False covers ids out of range and unused slots, and then the result is not touched.
bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result) {
  if (id < 0 || id > g_Tables.maxId) return false;
  switch (g_Tables.callKinds[size_t(id)]) {
    case kCallPlatform: Extension_CallPlatformFunction(self, other, id, argc, args, result); return true;
    case kCallExternal: Extension_CallExternal(self, other, g_Tables.externals[size_t(id)], argc, args, result); return true;
    default: return false;
  }
}

// Call after Extension_Prepare: with empty tables the largest id is -1, so hooks that are package
// functions would run nothing, while script hooks still would.
bool Extension_Initialize() { return RunHooks(true); }
bool Extension_Finalize() { return RunHooks(false); }

int32_t Extension_GetPackageCount() { return int32_t(g_Packages.size()); }
// Gives null both for an index out of range and for an empty entry, so the queries below need only
// one test.
CExtensionPackage* Extension_GetPackage(int32_t index) {
  return index >= 0 && size_t(index) < g_Packages.size() ? g_Packages[size_t(index)].get() : nullptr;
}

// With duplicate names the first package wins.
int32_t Extension_FindPackageIndex(const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < g_Packages.size(); ++i)
    if (g_Packages[i] && g_Packages[i]->GetName() && strcmp(g_Packages[i]->GetName(), name) == 0) return int32_t(i);
  return -1;
}

int32_t Extension_GetMaxFunctionId() { return g_Tables.maxId; }
CExtensionFunction* Extension_GetFunctionById(int32_t id) {
  // Null can also come back for an id within range, when no function claimed that slot.
  return id >= 0 && id <= g_Tables.maxId ? g_Tables.functions[size_t(id)] : nullptr;
}
int32_t Extension_GetCallKind(int32_t id) { return id >= 0 && id <= g_Tables.maxId ? g_Tables.callKinds[size_t(id)] : -1; }
int32_t Extension_GetExternalIndex(int32_t id) {
  return id >= 0 && id <= g_Tables.maxId ? g_Tables.externals[size_t(id)] : -1;
}

// Searches packages that were left out of the call tables too, so an id found here may still have
// no route in Extension_CallFunction.
int32_t Extension_LookupFunctionId(const char* name) {
  for (const auto& package : g_Packages)
    if (package)
      if (const CExtensionFunction* f = package->FindFunction(name)) return f->GetId();
  return -1;
}

const char* Extension_LookupFunctionName(int32_t id) {
  // A function with a non-empty name wins at once. Otherwise the last match's name, empty or null,
  // is returned.
  const char* last = nullptr;
  for (const auto& package : g_Packages) {
    if (!package) continue;
    const CExtensionFunction* f = package->FindFunctionById(id);
    if (!f) continue;
    if (f->GetName() && f->GetName()[0]) return f->GetName();
    last = f->GetName();
  }
  return last;
}

// An unknown package index leaves the result as the caller set it; a package without a version
// gives an empty text.
void Extension_GetVersion(int32_t package, RValue* result) {
  if (const CExtensionPackage* p = Extension_GetPackage(package))
    RValue_SetString(result, p->GetVersion() ? p->GetVersion() : "");
}

void Extension_GetOptionCount(int32_t package, RValue* result) {
  if (const CExtensionPackage* p = Extension_GetPackage(package))
    *result = {{.val = double(p->GetOptionCount())}, 0, VALUE_REAL};
}

void Extension_GetOptions(int32_t package, RValue* result) {
  const CExtensionPackage* p = Extension_GetPackage(package);
  if (!p) return;
  RValue_NewStruct(result);
  InitStructObject(result, nullptr, nullptr, 0, nullptr);
  for (int32_t i = 0; i < p->GetOptionCount(); ++i) {
    const CExtensionOption* o = p->GetOption(i);
    const char* name = o->GetName() ? o->GetName() : "";
    // Starts as undefined for each option, so one whose value cannot be produced is added as
    // undefined and does not repeat the previous value.
    RValue value = g_undefinedRV;
    OptionValue(p->FindOption(name), &value);
    result->pObj->AddRValue(name, &value, RVALUE_FLAGS_SCRIPT_MEMBER);
    RValue_Free(&value);
  }
}

void Extension_GetOptionNames(int32_t package, RValue* result) {
  const CExtensionPackage* p = Extension_GetPackage(package);
  if (!p) return;
  *result = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
  for (int32_t i = 0; i < p->GetOptionCount(); ++i) {
    RValue name;
    // The value is declared without an initialiser, so its flags and kind are set by hand before
    // it is used.
    name.flags = 0;
    name.kind = VALUE_STRING;
    // A missing name becomes an empty text, so array element i still belongs to option i.
    String_New(&name, p->GetOption(i)->GetName() ? p->GetOption(i)->GetName() : "");
    Array_SetElement(result, &name, nullptr, i);
    RValue_Free(&name);
  }
}

// Shares OptionValue with Extension_GetOptions, so both give the same type and value for an
// option.
void Extension_GetOptionValue(int32_t package, const char* option, RValue* result) {
  if (const CExtensionPackage* p = Extension_GetPackage(package)) OptionValue(p->FindOption(option), result);
}
