// Effect descriptions, FX objects and the manager's life: start of run, frame step, room start
// and end, end of run. The filter host and its pass are in EffectsManager_Filter.cpp.
#include "graphics/EffectsManager.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "assets/Sprite.h"
#include "foundation/formats/JSON.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/MethodObject.h"
#include "graphics/FXManager.h"
#include "graphics/Shader.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "instance/RecordReader.h"
#include "room/Layer.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "room/Room_Main.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

// Turns JSON effect descriptions into live FX objects on room layers and steps them frame by
// frame. Descriptions sit in a map by name, filled from the FEDS chunk or on demand from a global
// "_info" variable. FXObject_Create reads one and builds the host, a filter host around a shader
// or a struct made by a script. Parameter values are plain members of that host, while the FX
// object keeps bare pointers to host and description, so a description must outlive the objects
// made from it. Init attaches effects to layers, Step runs them, and Shutdown detaches them so
// that Init can run again.
EffectsManager g_EffectsManager;

namespace {

// Host member written as 0 on creation, then overwritten with the stored flag when the layer
// carries effect data of its own.
constexpr const char* kSingleLayerMember = "kvAffectsSingleLayerOnly";

// The map owns both halves of an entry, so a key has to go in as a memory-manager copy and a
// description as one made by NewInfo.
void DeleteDescription(char** key, EffectInfo** value) {
  KV_FREE(*key);
  EffectInfo_Free(*value);
}

// ---- Reading description values ----

// The text form of any value, as a memory-manager copy.
char* CopyText(const RValue* v) {
  // A string with no text behind it becomes an empty copy, so the caller gets a text to release
  // with KV_FREE whatever the value's kind.
  if (RValue_Kind(v) == VALUE_STRING) return String_Duplicate(RValue_GetString(v) ? RValue_GetString(v) : "");
  TextBuffer buffer{nullptr, nullptr, 0};
  RValue_ToString(&buffer, v);
  char* text = String_Duplicate(buffer.start ? buffer.start : "");
  TextBuffer_Free(&buffer);
  return text;
}

// Null means the member is missing or unset. Otherwise the caller owns the copy.
char* MemberText(CObjectBase* o, const char* name) {
  const RValue* v = o->FindMember(name);
  return v && RValue_Kind(v) != VALUE_UNSET ? CopyText(v) : nullptr;
}

bool MemberTextIs(CObjectBase* o, const char* name, const char* expected) {
  char* text = MemberText(o, name);
  const bool same = text && strcmp(text, expected) == 0;
  KV_FREE(text);
  return same;
}

// Texts do not count, even numeric ones: an "elements" member written as "4" in quotes is read as
// 0, which leaves the parameter without value blocks.
bool IsNumber(const RValue* v) {
  const uint32_t k = RValue_Kind(v);
  return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}

double Number(const RValue* v, double fallback = 0) { return v && IsNumber(v) ? RValue_ToReal(v) : fallback; }

// The match is exact, so "Float" is FX_PARAM_OTHER. Such a parameter keeps zeroed blocks, and its
// cells come out undefined in SetCell.
int32_t TypeFromText(const char* text) {
  if (!text) return FX_PARAM_OTHER;
  if (!strcmp(text, "float")) return FX_PARAM_FLOAT;
  if (!strcmp(text, "int")) return FX_PARAM_INT;
  if (!strcmp(text, "bool")) return FX_PARAM_BOOL;
  if (!strcmp(text, "sampler")) return FX_PARAM_SAMPLER;
  return FX_PARAM_OTHER;
}

// These sizes must agree with the element types StoreValue writes and SetCell reads; the default
// covers float, int and the unused slots of other types.
size_t ValueSize(int32_t type) {
  switch (type) {
    case FX_PARAM_BOOL: return 1;
    case FX_PARAM_SAMPLER: return sizeof(char*);
    default: return 4;
  }
}

// The caller keeps i inside the block. A sampler slot receives an owned text copy, which
// FreeValueBlock releases later.
void StoreValue(void* block, int32_t type, int32_t i, const RValue* v) {
  switch (type) {
    case FX_PARAM_FLOAT: static_cast<float*>(block)[i] = float(RValue_ToReal(v)); break;
    case FX_PARAM_INT: static_cast<int32_t*>(block)[i] = RValue_ToInt32(v); break;
    case FX_PARAM_BOOL: static_cast<uint8_t*>(block)[i] = RValue_ToBool(v) ? 1 : 0; break;
    case FX_PARAM_SAMPLER: static_cast<char**>(block)[i] = CopyText(v); break;
    default: break;
  }
}

// A block of n values from the array under the first key that holds an array, zero-filled past
// the array's length; else, for a single value (n == 1), the plain value under the keys in the
// order given. Null when neither. `typeFilter` false leaves a made block zero. The block is in
// *out before it is filled: a value that raises on its conversion leaves it to the caller's
// release.
void ReadValueBlock(void** out, CObjectBase* o, const char* arrayFirst, const char* arraySecond,
                    const char* singleFirst, const char* singleSecond, int32_t type, int32_t n, bool fill) {
  *out = nullptr;
  // A zero count comes from missing elements or from a product over the limit. The block stays
  // null, and FXObject_Create then sets no default for the parameter.
  if (n <= 0) return;
  const size_t size = ValueSize(type);
  for (const char* key : {arrayFirst, arraySecond}) {
    const RValue* v = o->FindMember(key);
    if (!v || RValue_Kind(v) != VALUE_ARRAY || !v->pArray) continue;
    void* block = *out = KV_ALLOC(size * size_t(n));
    // Zeroing comes before filling because a conversion may raise halfway: sampler slots not
    // reached are then null rather than stray pointers when the block is released.
    memset(block, 0, size * size_t(n));
    if (fill) {
      // Items beyond n are dropped and missing ones stay zero: with n = 4, the array [1, 0.5]
      // gives 1, 0.5, 0, 0.
      const int32_t count = std::min(n, ArrayRef_Length(v->pArray));
      for (int32_t i = 0; i < count; ++i) StoreValue(block, type, i, ArrayRef_Item(v->pArray, i));
    }
    // The first array found settles the matter, even an empty one; the single-value keys are not
    // tried after it.
    return;
  }
  // One plain value cannot stand for several: a parameter of four elements with "default": 1 keeps
  // a null block.
  if (n != 1) return;
  for (const char* key : {singleFirst, singleSecond}) {
    const RValue* v = o->FindMember(key);
    if (!v || RValue_Kind(v) == VALUE_UNSET || RValue_Kind(v) == VALUE_UNDEFINED || RValue_Kind(v) == VALUE_ARRAY)
      continue;
    void* block = *out = KV_ALLOC(size);
    memset(block, 0, size);
    if (fill) StoreValue(block, type, 0, v);
    return;
  }
}

// n must be the count the block was made with, since it decides how many sampler texts are
// released.
void FreeValueBlock(void* block, int32_t type, int32_t n) {
  if (!block) return;
  if (type == FX_PARAM_SAMPLER)
    for (int32_t i = 0; i < n; ++i) KV_FREE(static_cast<char**>(block)[i]);
  KV_FREE(block);
}

// Expects a zeroed parameter, because several fields are written only when their member exists.
// The type and both counts must be settled before the blocks are read, as they decide the size and
// layout of each block.
void ParseParameter(EffectParamInfo* p, CObjectBase* o) {
  p->name = MemberText(o, "name");
  p->displayName = MemberText(o, "displayname");
  p->timeModulation = float(Number(o->FindMember("convertValueToTimeModulated")));
  char* type = MemberText(o, "type");
  p->type = TypeFromText(type);
  KV_FREE(type);
  if (const RValue* v = o->FindMember("elements")) p->elements = IsNumber(v) ? RValue_ToInt32(v) : 0;
  if (const RValue* v = o->FindMember("arraysize")) p->arraySize = IsNumber(v) ? RValue_ToInt32(v) : 0;
  // A negative count from the text is no count: the blocks are sized from it.
  if (p->elements < 0) p->elements = 0;
  if (p->arraySize < 0) p->arraySize = 0;
  const int32_t n = EffectParam_ValueCount(*p);
  ReadValueBlock(&p->defaults, o, "defaults", "default", "default", "defaults", p->type, n, true);
  const bool ranged = p->type == FX_PARAM_INT || p->type == FX_PARAM_FLOAT;
  // min and max blocks take the parameter's layout; other types keep theirs zero, so a sampler
  // block never holds a text it would have to free.
  const int32_t rangeType = ranged ? p->type : FX_PARAM_INT;
  // The range has only one key name, so it fills all four key places; an array is still preferred
  // over a plain value.
  ReadValueBlock(&p->minimum, o, "min", "min", "min", "min", rangeType, n, ranged);
  ReadValueBlock(&p->maximum, o, "max", "max", "max", "max", rangeType, n, ranged);
  if (p->type == FX_PARAM_SAMPLER) {
    if (char* options = MemberText(o, "options")) {
      std::string all(options);
      KV_FREE(options);
      size_t start = 0;
      // Splits at each bar: "repeat|filter" finds the bar at 6, takes "repeat", restarts at 7 and
      // takes "filter". A trailing bar leaves start equal to the size, which gives one empty word
      // and ends the loop. Words must match exactly, without spaces around them.
      while (start <= all.size()) {
        const size_t bar = all.find('|', start);
        const std::string word = all.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (word == "repeat") p->repeat = 1;
        if (word == "filter") p->filter = 1;
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
    }
  }
}

bool StartsWith(const char* text, const char* prefix) { return text && !strncmp(text, prefix, strlen(prefix)); }

// Layer names have no leading underscore here; the callers add it before they look the description
// up. A layer without a name is not an effect layer.
bool IsEffectLayerName(const char* name) { return StartsWith(name, "effect_") || StartsWith(name, "filter_"); }

}  // namespace

// ---- Descriptions ----

int32_t EffectParam_ValueCount(const EffectParamInfo& p) {
  // No shader uniform holds more values than this: a larger count from the text is no count, so
  // a description cannot make the parser allocate without bound.
  constexpr int64_t kMaxValues = 65536;
  // Multiplied in 64 bits so that two large counts cannot wrap. Elements 4 with array size 0 gives
  // 4, with array size 8 gives 32, and elements 70000 gives 0.
  const int64_t n = int64_t(p.elements) * std::max<int64_t>(1, p.arraySize);
  return n > kMaxValues ? 0 : int32_t(n);
}

// Fills a freshly zeroed description and does not release earlier contents. After a parse error,
// or when the root is not an object, the description stays as it was passed in.
void EffectInfo_Parse(EffectInfo* info, const char* text) {
  RValue root = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  if (!ParseJSONToRValue(&root, text)) {
    RaiseError("JSON parse error");
    return;
  }
  if (RValue_Kind(&root) != VALUE_OBJECT || !root.pObj) {
    RValue_Free(&root);
    return;
  }
  CObjectBase* o = root.pObj;
  // Rooted while it is read, and let go however the reading ends (a value may raise).
  struct Rooted {
    explicit Rooted(CObjectBase* object) { GC_PushRoot(object); }
    ~Rooted() { GC_PopRoots(1); }
    Rooted(const Rooted&) = delete;
    Rooted& operator=(const Rooted&) = delete;
  } rooted(o);
  info->name = MemberText(o, "name");
  info->displayName = MemberText(o, "displayname");
  const std::string name = info->name ? info->name : "";
  if (MemberTextIs(o, "type", "effect")) {
    info->kind = EFFECT_KIND_SCRIPT;
    info->targetName = MemberText(o, "scriptname");
  } else {
    // Any other type leaves the kind as it was, zero for a new description, though the shader name
    // is still derived below.
    if (MemberTextIs(o, "type", "filter")) info->kind = EFFECT_KIND_FILTER;
    info->targetName = String_Duplicate((name + "_shader").c_str());
  }
  const RValue* params = o->FindMember("parameters");
  if (params && RValue_Kind(params) == VALUE_ARRAY && params->pArray) {
    ArrayRef* a = params->pArray;
    const int32_t n = ArrayRef_Length(a);
    // Room is made for every entry, but paramCount counts just the accepted ones, which are packed
    // at the front. The zero fill is what ParseParameter relies on for absent members.
    info->params = n ? static_cast<EffectParamInfo*>(KV_ALLOC(sizeof(EffectParamInfo) * size_t(n))) : nullptr;
    if (info->params) memset(info->params, 0, sizeof(EffectParamInfo) * size_t(n));
    for (int32_t i = 0; i < n; ++i) {
      const RValue* e = ArrayRef_Item(a, i);
      // Functions are objects too, so they are ruled out separately from plain values.
      if (RValue_Kind(e) != VALUE_OBJECT || !e->pObj || JS_IsFunctionObject(e->pObj)) {
        KV_LOG("Malformed parameter in filter/effect %s\n", name.c_str());
        continue;
      }
      // Counted before it is read: a value that raises leaves what the parameter holds so far
      // to the info's release.
      ParseParameter(&info->params[info->paramCount++], e->pObj);
    }
  }
  RValue_Free(&root);
}

void EffectInfo_Free(EffectInfo* info) {
  if (!info) return;
  KV_FREE(info->name);
  KV_FREE(info->displayName);
  KV_FREE(info->targetName);
  for (int32_t i = 0; i < info->paramCount; ++i) {
    EffectParamInfo& p = info->params[i];
    // Recomputed rather than stored, so elements and arraySize must not change once the blocks
    // exist.
    const int32_t n = EffectParam_ValueCount(p);
    KV_FREE(p.name);
    KV_FREE(p.displayName);
    FreeValueBlock(p.defaults, p.type, n);
    // Range blocks hold plain numbers or zeroes, never owned texts, so the block itself is all
    // there is to free.
    KV_FREE(p.minimum);
    KV_FREE(p.maximum);
  }
  KV_FREE(info->params);
  KV_FREE(info);
}

namespace {

// Zeroed so that a description can be released at any stage of its filling.
EffectInfo* NewInfo() {
  auto* info = static_cast<EffectInfo*>(KV_ALLOC(sizeof(EffectInfo)));
  memset(info, 0, sizeof(EffectInfo));
  return info;
}

}  // namespace

// 32-bit FNV-1a over the bytes, plus one, with unsigned wrap-around. The cast to uint8_t keeps
// bytes above 127 from being sign-extended, so a name hashes alike whether char is signed or not.
uint32_t EffectNameKey::Hash(const char* key) {
  uint32_t h = 2166136261u;
  for (const char* c = key; *c; ++c) h = (h ^ uint8_t(*c)) * 16777619u;
  return h + 1;
}
bool EffectNameKey::Equal(const char* a, const char* b) { return strcmp(a, b) == 0; }

EffectsManager::EffectsManager() : m_Descriptions(8, DeleteDescription) {}

// At program exit only the memory goes: the surfaces went with the renderer.
EffectsManager::~EffectsManager() {
  m_Descriptions.Clear();
  for (int32_t i = 0; i < m_PoolCount; ++i) KV_FREE(m_pPool[i]);
  KV_FREE(m_pPool);
}

// Takes ownership of the description but only copies the name, so the caller's text may go
// afterwards.
void EffectsManager::InsertEffectInfo(const char* name, EffectInfo* info) {
  if (!name) name = "";
  // A name already there keeps its key; only the description is replaced (and freed).
  if (EffectInfo** hit = m_Descriptions.Find(const_cast<char*>(name))) {
    // Inserting the description that is already there must not free it, or the map would keep a
    // dead pointer.
    if (*hit != info) EffectInfo_Free(*hit);
    *hit = info;
    return;
  }
  m_Descriptions.Insert(String_Duplicate(name), info);
}

// The result stays the map's property. A name met for the first time is looked up as a global, for
// example "_filter_blur" as "_filter_blur_info", and failing that gets a description made from the
// name alone.
EffectInfo* EffectsManager::GetEffectInfo(const char* name) {
  if (!name) name = "";
  char* key = const_cast<char*>(name);
  if (EffectInfo** hit = m_Descriptions.Find(key)) return *hit;
  EffectInfo* info = NewInfo();
  const std::string global = std::string(name) + "_info";
  const int32_t id = Code_Variable_HasNameMap() ? Code_Variable_Lookup(global.c_str()) : -1;
  const RValue* cell = id >= 0 && g_GlobalObject ? g_GlobalObject->FindSlot(id) : nullptr;
  if (cell && RValue_Kind(cell) != VALUE_UNSET) {
    char* text = CopyText(cell);
    KV_LOG("Info string found for filter/effect \"%s\":\n%s\n", name, text);
    InsertEffectInfo(name, info);  // cached first: a parse error still leaves it empty
    EffectInfo_Parse(info, text);
    KV_FREE(text);
    return info;
  }
  // This fallback is cached as well, so later calls with the name return it without looking at the
  // globals again.
  info->name = String_Duplicate(name);
  info->displayName = String_Duplicate(name);
  // Accepted with or without the underscore. Any other name is taken for a filter: "_filter_blur"
  // gets the shader "_filter_blur_shader".
  if (StartsWith(name, "effect_") || StartsWith(name, "_effect_")) {
    info->kind = EFFECT_KIND_SCRIPT;
    info->targetName = String_Duplicate(name);
  } else {
    info->kind = EFFECT_KIND_FILTER;
    info->targetName = String_Duplicate((std::string(name) + "_shader").c_str());
  }
  InsertEffectInfo(name, info);
  return info;
}

bool EffectsManager::LoadFEDS(const uint8_t* payload, uint32_t length) {
  const RecordReader r;
  const uint64_t start = r.OffsetOf(payload);
  // {word not read, N, N entry offsets}, all inside the chunk.
  if (length < 8 || !r.Fits(start, 8)) {
    WAD_LoadError("Error on load\nFEDS header lies outside the chunk\n");
    return false;
  }
  const uint32_t count = r.U32(start + 4);
  // Compared in 64 bits, since a count of 0x40000000 times 4 would wrap to 0 in 32. The header
  // check above keeps the subtraction from going below zero; a chunk of 20 bytes has room for 3
  // entries.
  if (uint64_t(count) * 4 > uint64_t(length) - 8) {
    WAD_LoadError("Error on load\nFEDS entry list (%u entries) runs past the chunk\n", count);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = r.U32(start + 8 + 4 * uint64_t(i));
    // Entry offsets count from the start of the file, not of the chunk, so they are tested against
    // the whole file.
    if (!r.Fits(entry, 8)) {
      WAD_LoadError("Error on load\nFEDS entry %u lies outside the file\n", i);
      return false;
    }
    const uint32_t nameOffset = r.U32(entry), textOffset = r.U32(entry + 4);
    const char* name = r.Text(nameOffset);
    const char* text = r.Text(textOffset);
    // A missing text is accepted only where its offset is 0; a missing name then becomes the empty
    // name.
    if ((nameOffset && !name) || (textOffset && !text)) {
      WAD_LoadError("Error on load\nFEDS entry %u names a text outside the file\n", i);
      return false;
    }
    EffectInfo* info = NewInfo();
    // Handed to the map before parsing, so that it has an owner if a value raises. A name that
    // occurs twice keeps its later description.
    InsertEffectInfo(name ? name : "", info);
    if (text) EffectInfo_Parse(info, text);
  }
  return true;
}

// ---- FX objects ----

FXObject::FXObject(CObjectBase* host, EffectInfo* info) : CObjectBase(0, VALUE_UNSET), m_pHost(host), m_pInfo(info) {
  RegisterWithCollector();
  m_Kind = OBJECT_KIND_FXOBJECT;
  m_pClassName = "FXObject";
  if (host) GC_WriteBarrier(this, host);
  // The running count wraps to 0 after the largest int.
  m_Serial = g_EffectsManager.m_NextSerial == 0x7FFFFFFF ? 0 : g_EffectsManager.m_NextSerial + 1;
  // Despite its name the field holds the serial last given out: with 41 stored, this object gets
  // 42 and 42 is stored.
  g_EffectsManager.m_NextSerial = m_Serial;
}

bool FXObject::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!CObjectBase::Mark(markBitmap, bitmapBits)) return false;
  // The host is held in a plain field, not in a script member, so the collector has to be led to
  // it here.
  if (m_pHost) GC_MarkObject(m_pHost, false, this);
  return true;
}

// Lets go of the host without freeing it, as the collector manages that object itself. The FX
// object is gone on return.
void FXObject::FreeContents(bool keepSmallMap) {
  ReleaseExtraRefs();
  FreeMembers(keepSmallMap, nullptr);
  m_pHost = nullptr;
  delete this;
}

void FXObject::FreeContentsToList(bool keepSmallMap, GCDeferredList* list) {
  FreeMembers(keepSmallMap, list);
  m_pHost = nullptr;
  delete this;
}

namespace {

// Overwrites the cell without releasing it, so the cell must hold nothing that needs release.
// Bools are stored as the integers 0 and 1. A sampler's sprite name is turned into its index here,
// each time a value is stored, with -1 for no name.
void SetCell(RValue* cell, int32_t type, int32_t i, const void* values) {
  switch (type) {
    case FX_PARAM_FLOAT: *cell = {{.val = double(static_cast<const float*>(values)[i])}, 0, VALUE_REAL}; break;
    case FX_PARAM_INT: *cell = {{.v32 = static_cast<const int32_t*>(values)[i]}, 0, VALUE_INT32}; break;
    case FX_PARAM_BOOL: *cell = {{.v32 = static_cast<const uint8_t*>(values)[i] ? 1 : 0}, 0, VALUE_INT32}; break;
    case FX_PARAM_SAMPLER: {
      const char* name = static_cast<const char* const*>(values)[i];
      *cell = {{.v32 = name ? Sprite_Find(name) : -1}, 0, VALUE_INT32};
      break;
    }
    default: *cell = {{.v64 = 0}, 0, VALUE_UNDEFINED}; break;
  }
}

const EffectParamInfo* FindDeclared(const FXObject* fx, const char* name) {
  if (!fx || !fx->m_pInfo || !name) return nullptr;
  for (int32_t i = 0; i < fx->m_pInfo->paramCount; ++i) {
    const EffectParamInfo& p = fx->m_pInfo->params[i];
    if (p.name && !strcmp(p.name, name)) return &p;
  }
  return nullptr;
}

// The member written with a counted copy of the value, under the write barrier.
void StoreMember(CObjectBase* host, const char* name, const RValue* value) {
  GC_PushRoot(host);
  RValue* cell = host->FindOrAllocMember(name);
  COPY_RValue(cell, value);
  // Only object values get a barrier here, and only once the cell refers to them.
  if (RValue_Kind(value) == VALUE_OBJECT && value->pObj) GC_WriteBarrier(host, value->pObj);
  GC_PopRoots(1);
}

}  // namespace

// Writes raw values without asking whether the description declares the name. Counts below 2, zero
// included, read one value and store it plainly, so the block must hold at least one; a count of 4
// stores an array of four cells.
void FXObject::SetParameterValue(FXObject* fx, const char* name, int32_t type, int32_t count, const void* values) {
  if (!fx || !fx->m_pHost || !name || !values) return;
  CObjectBase* host = fx->m_pHost;
  RValue value = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  if (count < 2) {
    SetCell(&value, type, 0, values);
  } else {
    ArrayRef* a = ArrayRef_New();
    ScriptArray_Resize(a, count);
    for (int32_t i = 0; i < count; ++i) SetCell(ArrayRef_Item(a, i), type, i, values);
    value = {{.pArray = a}, 0, VALUE_ARRAY};
  }
  StoreMember(host, name, &value);
  // The host holds its own counted copy by now, so this drops just the local reference.
  RValue_Free(&value);
}

bool FXObject::SetParameter(FXObject* fx, const char* name, const RValue* value) {
  if (!fx || !fx->m_pHost || !value || !FindDeclared(fx, name)) return false;
  StoreMember(fx->m_pHost, name, value);
  return true;
}

// Goes by the declared names, so extra members of the struct are ignored. True means the object
// could take parameters, even if none of them was present.
bool FXObject::SetParameters(FXObject* fx, CObjectBase* values) {
  if (!fx || !fx->m_pHost || !fx->m_pInfo || fx->m_pInfo->paramCount == 0 || !values) return false;
  for (int32_t i = 0; i < fx->m_pInfo->paramCount; ++i) {
    const char* name = fx->m_pInfo->params[i].name;
    if (!name) continue;
    if (const RValue* v = values->FindMember(name); v && RValue_Kind(v) != VALUE_UNSET)
      StoreMember(fx->m_pHost, name, v);
  }
  return true;
}

RValue* FXObject::GetParameter(FXObject* fx, const char* name) {
  if (!fx || !fx->m_pHost || !FindDeclared(fx, name)) return nullptr;
  return GetMember(fx, name);
}

// Unlike GetParameter this also reaches undeclared members of the host. The result is the host's
// own cell, not a copy.
RValue* FXObject::GetMember(FXObject* fx, const char* name) {
  if (!fx || !fx->m_pHost || !name) return nullptr;
  RValue* v = fx->m_pHost->FindMember(name);
  return v && RValue_Kind(v) != VALUE_UNSET ? v : nullptr;
}

// Builds a new struct on each call; replacing a member in it does not reach the effect until it is
// passed to SetParameters.
CObjectBase* FXObject::GetParameters(FXObject* fx) {
  if (!fx || !fx->m_pHost || !fx->m_pInfo || fx->m_pInfo->paramCount == 0) return nullptr;
  RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  JS_ConstructStruct(result, nullptr, nullptr, 0, nullptr);
  CObjectBase* o = result.pObj;
  GC_PushRoot(o);
  o->m_pClassName = "EffectParameterObject";
  // Each parameter struct gets a fresh prototype carrying the default struct text routine.
  CObjectBase* proto = CObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
  proto->m_pClassName = "[[EffectParameterObject]]";
  proto->m_pPrototype = JS_StructPrototype();
  GC_PushRoot(proto);
  proto->AddObject("toString", JS_CreateNativeFunction(JS_Struct_ToString, 0, false), 0);
  o->m_pPrototype = proto;
  GC_WriteBarrier(o, proto);
  // The prototype is now reachable through the struct, which stays rooted until it is filled.
  GC_PopRoots(1);
  for (int32_t i = 0; i < fx->m_pInfo->paramCount; ++i) {
    const char* name = fx->m_pInfo->params[i].name;
    if (const RValue* v = name ? GetMember(fx, name) : nullptr) StoreMember(o, name, v);
  }
  GC_PopRoots(1);
  return o;
}

// Names keep the order of declaration, and an unnamed parameter gives an empty text, so indexes
// match the description. With nothing to report, the output is left untouched.
void FXObject::GetParameterNames(FXObject* fx, RValue* out) {
  if (!fx || !fx->m_pHost || !fx->m_pInfo || fx->m_pInfo->paramCount == 0 || !out) return;
  ArrayRef* a = ArrayRef_New();
  ScriptArray_Resize(a, fx->m_pInfo->paramCount);
  for (int32_t i = 0; i < fx->m_pInfo->paramCount; ++i) {
    RValue* cell = ArrayRef_Item(a, i);
    *cell = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    RValue_SetString(cell, fx->m_pInfo->params[i].name ? fx->m_pInfo->params[i].name : "");
  }
  RValue_SetUndefined(out);
  *out = {{.pArray = a}, 0, VALUE_ARRAY};
}

FXObject* FXObject_FromValue(const RValue* value) {
  return IsFXObject(value) ? static_cast<FXObject*>(value->pObj) : nullptr;
}

namespace {

// "@@Dispose@@" of a script effect's struct: its "cleanup" method, when it has one.
void ScriptEffectDispose(RValue&, CInstance* self, CInstance*, int, RValue*) {
  FilterHost_CallMethod(reinterpret_cast<CObjectBase*>(self), "cleanup", 0, nullptr);
}

CObjectBase* ConstructScriptEffect(int32_t scriptId) {
  int32_t builtin = -1;
  if (!Function_Find("@@NewKVLObject@@", &builtin) || builtin >= 100000) return nullptr;
  RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue constructor = {{.val = double(scriptId)}, 0, VALUE_REAL};
  // No game instance is involved when an effect is built, so the manager's hidden instance serves
  // as both self and other. Init therefore creates it before it attaches any layer.
  CInstance* self = g_EffectsManager.HiddenInstance();
  g_pBuiltinFunctions[builtin].routine(result, self, self, 1, &constructor);
  if (RValue_Kind(&result) != VALUE_OBJECT || !result.pObj || result.pObj->m_Kind != OBJECT_KIND_STRUCT) {
    RValue_Free(&result);
    return nullptr;
  }
  return result.pObj;
}

}  // namespace

// Returns null for an unknown kind, a missing shader or script, or a constructor that gave no
// struct. The result is not rooted.
FXObject* FXObject_Create(const char* name) {
  if (!name) return nullptr;
  EffectInfo* info = g_EffectsManager.GetEffectInfo(name);
  CObjectBase* host = nullptr;
  if (info->kind == EFFECT_KIND_FILTER) {
    const int32_t shader = info->targetName ? Shader_Find(info->targetName) : -1;
    if (shader < 0 || !Shader_Get(shader)) return nullptr;
    host = FilterHost::Create(Shader_Get(shader), info);
  } else if (info->kind == EFFECT_KIND_SCRIPT) {
    const int32_t script = info->targetName ? Script_FindId(info->targetName) : -1;
    if (script < 0) return nullptr;
    host = ConstructScriptEffect(script);
    // A constructor that gave no struct leaves nothing to attach.
    if (!host) return nullptr;
    GC_PushRoot(host);
    CMethodObject* dispose = JS_CreateNativeFunction(ScriptEffectDispose, 0, false);
    host->AddObject("@@Dispose@@", dispose, 0);
    GC_WriteBarrier(host, dispose);
    GC_PopRoots(1);
  } else {
    return nullptr;
  }
  GC_PushRoot(host);
  auto* fx = new FXObject(host, info);
  GC_PushRoot(fx);
  // Only parameters with a default block become members of the host at this point.
  for (int32_t i = 0; i < info->paramCount; ++i) {
    const EffectParamInfo& p = info->params[i];
    if (p.defaults) FXObject::SetParameterValue(fx, p.name, p.type, EffectParam_ValueCount(p), p.defaults);
  }
  host->AddInt(kSingleLayerMember, 0, 0);
  GC_PopRoots(2);
  return fx;
}

// ---- The manager's life ----

void EffectsManager::AttachLayerEffect(CRoom* room, CLayer* layer) {
  // Data stored with the layer takes precedence over the layer's name. Its values are written
  // after creation and so replace the defaults FXObject_Create has set.
  const EffectParams* data = layer->m_pEffectParams;
  FXObject* fx = nullptr;
  if (data) {
    fx = FXObject_Create(data->typeName);
    if (!fx) return;
    GC_PushRoot(fx);
    RValue value = {{.pObj = fx}, 0, VALUE_OBJECT};
    CLayer::SetEffect(layer, &value);
    // Step and Shutdown find effects through this id list; a layer left out of it would be neither
    // stepped nor detached.
    EffectLayers_Add(room, layer->m_ID);
    for (int32_t i = 0; i < data->count; ++i) {
      const EffectParam& p = data->params[i];
      FXObject::SetParameterValue(fx, p.name, p.kind, p.count, p.data);
    }
    fx->m_pHost->AddInt(kSingleLayerMember, data->flag, 0);
    GC_PopRoots(1);
    return;
  }
  // The name rule applies only while the layer has no effect, so an existing one is not replaced.
  if (!IsEffectLayerName(layer->m_pName) || RValue_Kind(&layer->m_Effect) != VALUE_UNDEFINED) return;
  fx = FXObject_Create((std::string("_") + layer->m_pName).c_str());
  if (!fx) return;
  GC_PushRoot(fx);
  RValue value = {{.pObj = fx}, 0, VALUE_OBJECT};
  CLayer::SetEffect(layer, &value);
  EffectLayers_Add(room, layer->m_ID);
  fx->m_pHost->AddInt(kSingleLayerMember, 0, 0);
  GC_PopRoots(1);
}

void EffectsManager::Init() {
  if (m_Initialised) return;
  if (m_pHiddenInstance) GC_RemoveRoot(m_pHiddenInstance);
  m_pHiddenInstance = new CInstance(0, g_InternalObjectIndex, false, 0, 0);
  GC_AddRoot(m_pHiddenInstance);
  for (int32_t r = 0, n = Room_GetCount(); r < n; ++r) {
    CRoom* room = Room_Get(r);
    if (!room) continue;
    for (CLayer* layer = room->m_pLayerFirst; layer; layer = layer->m_pNext) {
      // Asked for here as well so that the description is cached even if the layer already has an
      // effect and the call below returns early.
      if (!layer->m_pEffectParams && IsEffectLayerName(layer->m_pName))
        GetEffectInfo((std::string("_") + layer->m_pName).c_str());
      AttachLayerEffect(room, layer);
    }
  }
  m_Initialised = true;
}

void EffectsManager::Shutdown() {
  const RValue undefined = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  for (int32_t r = 0, n = Room_GetCount(); r < n; ++r) {
    CRoom* room = Room_Get(r);
    if (!room) continue;
    for (int32_t i = 0; i < room->m_EffectLayerIds.count; ++i)
      if (CLayer* layer = CLayerManager::GetLayerFromID(room, room->m_EffectLayerIds.ids[i]))
        CLayer::SetEffect(layer, &undefined);
    room->m_EffectLayerIds.count = 0;
  }
  // The running room is handled apart from the indexed ones. If it was among them, its count is
  // already 0 and this loop does nothing.
  if (Run_Room) {
    for (int32_t i = 0; i < Run_Room->m_EffectLayerIds.count; ++i)
      if (CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, Run_Room->m_EffectLayerIds.ids[i]))
        CLayer::SetEffect(layer, &undefined);
    Run_Room->m_EffectLayerIds.count = 0;
  }
  if (m_pHiddenInstance) GC_RemoveRoot(m_pHiddenInstance);
  m_pHiddenInstance = nullptr;
  FreePool();
  m_Initialised = false;
}

void EffectsManager::Step(CRoom* room) {
  if (!room) room = Run_Room;
  if (room) {
    for (int32_t i = 0; i < room->m_EffectLayerIds.count; ++i) {
      CLayer* layer = CLayerManager::GetLayerFromID(room, room->m_EffectLayerIds.ids[i]);
      if (!layer) continue;
      // A requested change takes hold only here, at the step, and for hidden layers too.
      layer->m_EffectEnabled = layer->m_EffectEnabledRequested;
      FXObject* fx = FXObject_FromValue(&layer->m_Effect);
      // An FX object shared by two layers is stepped once per frame: the first layer marks it with
      // the current counter and the second then skips it.
      if (!layer->m_Visible || !layer->m_EffectEnabled || !fx || fx->m_LastSteppedFrame == m_FrameCounter) continue;
      if (fx->m_pHost) FilterHost_CallMethod(fx->m_pHost, "step", 0, nullptr);
      fx->m_LastSteppedFrame = m_FrameCounter;
    }
  }
  TrimTempSurfaces();
  // Advanced after the last layer, and without a room too, so that this frame's marks no longer
  // match at the next step.
  ++m_FrameCounter;
}
