// The saved state of a rollback session: one byte stream per frame holding the managed instances
// of the current room (their fields and members, with shared structs and arrays written once),
// the writer that makes it, the reader that restores it into the room and the reader that only
// rebuilds detached copies (for the state summary and the state diff).
//
// Every item is little-endian and unaligned. The reader trusts nothing: counts are checked
// against the bytes left, a read past the end fails the record, and writer and reader share one
// nesting limit so that every state that was written can be read back.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/values/RValue.h"

class CInstance;
class CObjectBase;
struct ArrayRef;

// Nested arrays and structs deeper than this are refused by the writer and the reader alike.
constexpr int32_t kRollbackMaxDepth = 64;

// Value kinds of the stream's reference blocks.
enum ReferenceKind : uint8_t { REF_NEW = 0, REF_SEEN = 1, REF_SELF = 2, REF_NONE = 3 };

// A growing byte block with typed little-endian writes.
class RollbackWriter {
 public:
  explicit RollbackWriter(size_t initialCapacity = 128);
  ~RollbackWriter();
  RollbackWriter(const RollbackWriter&) = delete;
  RollbackWriter& operator=(const RollbackWriter&) = delete;

  template <class T>
  void Put(T v) {
    Reserve(sizeof v);
    memcpy(m_Data + m_Size, &v, sizeof v);
    m_Size += sizeof v;
  }
  void PutU8(uint8_t v) { Put(v); }
  void PutS16(int16_t v) { Put(v); }
  void PutU32(uint32_t v) { Put(v); }
  void PutS32(int32_t v) { Put(v); }
  void PutF32(float v) { Put(v); }
  void PutF64(double v) { Put(v); }
  void PutU64(uint64_t v) { Put(v); }
  void PutBytes(const void* bytes, size_t n);
  void PutString(const char* text);  // the text and its NUL
  void PatchS32(size_t at, int32_t v) { memcpy(m_Data + at, &v, sizeof v); }

  const uint8_t* Data() const { return m_Data; }
  size_t Size() const { return m_Size; }
  // Hands the block to the caller (free with free()); the writer is empty afterwards.
  uint8_t* Release();
  void Clear() { m_Size = 0; }

 private:
  void Reserve(size_t n) {
    if (m_Size + n > m_Capacity) Grow(n);
  }
  void Grow(size_t n);
  uint8_t* m_Data = nullptr;
  size_t m_Size = 0;
  size_t m_Capacity = 0;
};

// Bounded reads over bytes the reader does not own. A read past the end fails and leaves the
// reader failed: every later read fails too.
class RollbackReader {
 public:
  RollbackReader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
  template <class T>
  bool Get(T* v) {
    if (m_Failed || m_Size - m_Pos < sizeof(T)) return Fail();
    memcpy(v, m_Data + m_Pos, sizeof(T));
    m_Pos += sizeof(T);
    return true;
  }
  bool GetBytes(void* out, size_t n);
  // The text up to its NUL (which must lie within the bytes), or null.
  const char* GetString();
  size_t Left() const { return m_Failed ? 0 : m_Size - m_Pos; }
  size_t Position() const { return m_Pos; }
  bool Failed() const { return m_Failed; }
  bool Fail() {
    m_Failed = true;
    return false;
  }

 private:
  const uint8_t* m_Data;
  size_t m_Size;
  size_t m_Pos = 0;
  bool m_Failed = false;
};

struct RollbackSerializer {
  int32_t nextRefId = 0;
  std::unordered_map<const void*, int32_t> refs;    // object address -> RefID
  std::unordered_map<int32_t, int32_t> instanceMap;  // instance id -> position in the section
  int32_t depth = 0;
};

struct RollbackPendingRef {
  RValue* target;
  int32_t id;
  int32_t objectIndex;
};

struct RollbackDeserializer {
  std::vector<int32_t> instanceMapping;  // position -> instance id; empty without an id list
  std::unordered_map<int32_t, CObjectBase*> refs;  // RefID -> object (arrays: their ScriptArray)
  std::vector<RollbackPendingRef> pending;
  int32_t depth = 0;
  std::vector<std::pair<std::string, int32_t>> names;  // member name -> id, by position in a list
};

// ---- Writing ----
bool Rollback_WriteValue(RollbackSerializer& s, RollbackWriter& w, CInstance* current, const RValue* value);
bool Rollback_WriteMembers(RollbackSerializer& s, RollbackWriter& w, CInstance* current, CObjectBase* object);
bool Rollback_WriteInstance(RollbackSerializer& s, RollbackWriter& w, CInstance* instance);
// The managed instances of the current room that a state holds, in room order.
void Rollback_CollectManagedInstances(std::vector<CInstance*>& out);
// Writes the instance section; idList receives [count, ids...] (size 4 * (count + 1) bytes).
bool Rollback_SerializeInstances(RollbackWriter& w, std::vector<int32_t>& idList);

// ---- Reading ----
bool Rollback_ReadValue(RollbackDeserializer& d, RollbackReader& r, CInstance* current, CObjectBase* owner,
                        RValue* out);
bool Rollback_ReadMembers(RollbackDeserializer& d, RollbackReader& r, CInstance* current, CObjectBase* object);
bool Rollback_ReadInstance(RollbackDeserializer& d, RollbackReader& r, CInstance* instance, bool isNew,
                           bool addToObjectLists = true);
void Rollback_ResolveInstanceReferences(RollbackDeserializer& d);
// Restores the instance section into the current room; idList as saved with the state, or null.
bool Rollback_DeserializeInstances(RollbackReader& r, const int32_t* idList, int32_t idListBytes);
// Reads the instance section into new instances outside the room; the caller frees them with
// Rollback_FreeDetachedInstances (also after a failure: what was read is kept).
bool Rollback_ReadDetachedInstances(RollbackReader& r, std::vector<CInstance*>& out);
void Rollback_FreeDetachedInstances(std::vector<CInstance*>& instances);

// Warns about references to instances outside the given set (the stream turns them into undefined).
void Rollback_CheckReferences(const std::vector<CInstance*>& instances);
// A new empty plain struct.
CObjectBase* Rollback_NewEmptyStruct();
