// CMethodObject: a method or function object (object kind 3): what a call of a method value runs
// (script, native or compiled routine, or an extension function), with its scope and bound self.
#pragma once
#include <cstdint>

#include "foundation/values/ObjectBase.h"

class CInstance;
class CScript;

// The built-in routine signature: (result, self, other, argument count, arguments).
using TRoutine = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// A compiled script routine: (self, other, result, argument count, argument pointers).
using TCompiledRoutine = void (*)(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
// Instance test of "@@instanceof@@": 0 not an instance, 1 instance, 2 no prototype object.
using TInstanceTest = int32_t (*)(CObjectBase* function, RValue* value);

class CMethodObject final : public CObjectBase {
 public:
  CMethodObject(uint32_t slotCountHint, int32_t defaultMemberKind);
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  void FreeContents(bool keepSmallMap) override;
  void FreeContentsToList(bool keepSmallMap, GCDeferredList* list) override;

  CScript* m_pScript = nullptr;
  TRoutine m_pNative = nullptr;
  TCompiledRoutine m_pCompiled = nullptr;
  RValue m_Scope = {{0}, 0, VALUE_UNSET};      // a struct (enclosing scope of calls) or unset
  RValue m_BoundSelf = {{0}, 0, VALUE_UNSET};  // a struct (the self of every call) or unset
  CObjectBase* m_pNewObjectPrototype = nullptr;
  TInstanceTest m_pInstanceTest = nullptr;
  TRoutine m_pConstruct = nullptr;
  const char* m_pName = nullptr;
  int32_t m_ExtensionIndex = -1;
};

// The prototype of every function object, made by the script set-up.
extern CObjectBase* g_pFunctionPrototype;
