/*
 * Gives structs and function objects their property hooks, runs native methods from C++ and
 * converts values to numbers and texts. JS_SetStandardHooks puts the three struct hooks on an
 * object, and both the struct prototype and native functions get theirs through it. JS_ToString
 * leans on the rest: it looks up a conversion method along the prototype chain, runs it through
 * JS_CallMethodValue2 and converts the primitive that comes back. Output values are written in
 * place, so a caller reads them together with the returned code.
 */
#include "foundation/JSObject.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/ErrorHook.h"
#include "foundation/NumberText.h"

#include "foundation/GC.h"
#include "foundation/MethodObject.h"
#include "foundation/ObjectHooks.h"

CObjectBase* g_pStructPrototype = nullptr;

// The output is set to unset first, so each early way out (no members, no lookup hook, a negative
// id, no cell) reads as "no such property".
void JS_Struct_GetOwnProperty(CObjectBase* object, RValue* out, const char* name) {
  out->kind = VALUE_UNSET;
  if (!object->m_pMembers || !g_pfnCodeVariableFindAlloc) return;
  const int32_t id = g_pfnCodeVariableFindAlloc(name);
  if (const RValue* cell = id < 0 ? nullptr : object->FindSlot(id)) *out = *cell;
}

// Leaves the object untouched and answers false for every name.
void JS_Struct_Delete(CObjectBase*, RValue* out, const char*, bool) {
  out->val = 0.0;
  out->kind = VALUE_BOOL;
}

// Gives 0 when the object is not extensible or no cell could be had, 1 once the member holds the
// descriptor's value.
int32_t JS_Struct_DefineOwnProperty(CObjectBase* object, const char* name, RValue* descriptor, bool) {
  RValue* cell = object->IsExtensible() ? object->FindOrAllocMember(name) : nullptr;
  if (!cell) return 0;
  // The descriptor's flags are kept aside and written after the copy, so the cell ends with
  // exactly these attributes whatever COPY_RValue does to that field.
  const uint32_t attributes = descriptor->flags;
  COPY_RValue(cell, descriptor);
  cell->flags = attributes;
  return 1;
}

void JS_SetStandardHooks(CObjectBase* object) {
  object->m_GetOwnProperty = JS_Struct_GetOwnProperty;
  object->m_DeleteProperty = JS_Struct_Delete;
  object->m_DefineOwnProperty = JS_Struct_DefineOwnProperty;
}

// The new prototype is only returned, not stored in g_pStructPrototype; that is left to the
// caller.
CObjectBase* JS_CreateStructPrototype() {
  RValue holder = {{0}, 0, VALUE_UNDEFINED};
  RValue_NewStruct(&holder);
  CObjectBase* proto = holder.pObj;
  GC_WriteBarrier(g_GlobalObject, proto);
  proto->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
  proto->m_Kind = OBJECT_KIND_PROTOTYPE;
  proto->m_pClassName = "struct";
  JS_SetStandardHooks(proto);
  return proto;
}

bool JS_IsFunctionObject(const CObjectBase* object) { return object && object->m_Kind == OBJECT_KIND_METHOD; }

// A callee that is no method object, or has no native routine, leaves result as it was, so callers
// set a default beforehand, as JS_ToString does with undefined.
void JS_CallMethodValue2(CObjectBase* self, RValue* result, RValue* callee, int argc, RValue* args) {
  if (callee->kind != VALUE_OBJECT || !JS_IsFunctionObject(callee->pObj)) return;
  auto* method = static_cast<CMethodObject*>(callee->pObj);
  // Must be taken before a bound self replaces self, or the routine would get the bound object as
  // other too.
  CObjectBase* other = self;
  if (method->m_BoundSelf.kind == VALUE_OBJECT && method->m_BoundSelf.pObj) self = method->m_BoundSelf.pObj;
  if (!method->m_pNative) return;
  // Keeps self rooted while the routine runs, since that may allocate and collect; the pop below
  // has to match this one push.
  GC_PushRoot(self);
  method->m_pNative(*result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), argc, args);
  GC_PopRoots(1);
}

// ---- Conversions and function objects (least forms until the object semantics land) ----

namespace {

// Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return; unlike isspace,
// the test does not depend on the locale.
bool IsAsciiSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Writes the payload only. Exponent and mantissa bits are all ones, which is a NaN when the kind
// is VALUE_REAL.
void SetNaNBits(RValue* out) { out->v64 = 0x7FFFFFFFFFFFFFFFll; }

// Skips leading space, reads one number form, skips trailing space and gives NaN if text is left
// over: " 12 " is 12, "12px" is NaN. Null, empty and blank texts give 0.
void ParseNumberText(RValue* out, const char* text, bool int64) {
  out->kind = VALUE_REAL;
  out->flags = 0;
  out->val = 0.0;
  if (!text) return;
  const char* p = text;
  while (IsAsciiSpace(*p)) ++p;
  if (!*p) return;
  // Starting at p means that a text matching no form below, such as "abc", counts as left over and
  // becomes NaN.
  const char* end = p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    if (!isxdigit(static_cast<unsigned char>(p[2]))) return SetNaNBits(out);
    uint64_t value = 0;
    // Or-ing 0x20 folds A-F to a-f. "0x1F" goes 1, then 1 * 16 + 15 = 31.
    for (end = p + 2; isxdigit(static_cast<unsigned char>(*end)); ++end)
      value = value * 16 + uint64_t(isdigit(static_cast<unsigned char>(*end)) ? *end - '0' : (*end | 0x20) - 'a' + 10);
    // 0x7FFFFFFF still gives a real, 0x80000000 an int64; from 2^63 up the cast turns negative, so
    // sixteen F digits give -1.
    if (value <= uint64_t(INT32_MAX) && !int64) {
      out->val = double(value);
    } else {
      out->kind = VALUE_INT64;
      out->v64 = int64_t(value);
    }
  } else if (strncmp(p, "+Infinity", 9) == 0 || strncmp(p, "-Infinity", 9) == 0) {
    out->val = p[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    end = p + 9;
  } else if (strncmp(p, "Infinity", 8) == 0) {
    out->val = HUGE_VAL;
    end = p + 8;
  } else if (*p == '+' || *p == '-' || *p == '.' || isdigit(static_cast<unsigned char>(*p))) {
    char* stop;
    out->val = strtod(p, &stop);
    end = stop;
  }
  while (IsAsciiSpace(*end)) ++end;
  if (*end) SetNaNBits(out);
}

// The member of that name along the prototype chain, or null.
const RValue* FindInChain(const CObjectBase* object, const char* name) {
  // The depth bound ends the walk even if the prototype links form a loop; a member further than
  // 64 objects along is not found.
  for (int depth = 0; object && depth < 64; object = object->m_pPrototype, ++depth)
    if (const RValue* cell = object->FindMember(name)) return cell;
  return nullptr;
}

bool IsPrimitiveKind(uint32_t kind) {
  return kind == VALUE_REAL || kind == VALUE_STRING || kind == VALUE_UNDEFINED || kind == VALUE_INT32 ||
         kind == VALUE_INT64 || kind == VALUE_NULL || kind == VALUE_BOOL || kind == VALUE_REF;
}

}  // namespace

// The int64 flag matters for hexadecimal text alone; the other kinds handled here give a real, and
// an object gives NaN without its methods being called.
int JS_ToNumber(RValue* output, const RValue* value, bool int64) {
  switch (value->kind & KIND_MASK) {
    case VALUE_REAL: case VALUE_BOOL: *output = {{.val = value->val}, 0, VALUE_REAL}; return 0;
    case VALUE_INT32: case VALUE_REF: *output = {{.val = double(int32_t(value->v64))}, 0, VALUE_REAL}; return 0;
    // A double holds 53 bits of precision, so integers beyond 2^53 may be rounded.
    case VALUE_INT64: *output = {{.val = double(value->v64)}, 0, VALUE_REAL}; return 0;
    case VALUE_NULL: case VALUE_UNDEFINED: *output = {{.val = 0.0}, 0, VALUE_REAL}; return 0;
    case VALUE_STRING: ParseNumberText(output, RValue_GetString(value), int64); return 0;
    case VALUE_OBJECT: *output = {{.v64 = 0x7FF8000000000000ll}, 0, VALUE_REAL}; return 0;
    default: return 0;
  }
}

// Output starts as unset and stays so when 1 is returned. Numbers are written to the local buffer
// and become a string value at the end, while the other kinds return from their case.
int JS_ToString(RValue* output, const RValue* value) {
  *output = {{.v64 = 0}, 0, VALUE_UNSET};
  char text[256];
  switch (value->kind & KIND_MASK) {
    case VALUE_STRING: COPY_RValue(output, value); return 0;
    case VALUE_UNDEFINED: RValue_SetString(output, "undefined"); return 0;
    case VALUE_NULL: RValue_SetString(output, "null"); return 0;
    case VALUE_BOOL: RValue_SetString(output, value->val == 0.0 ? "false" : "true"); return 0;
    case VALUE_INT32: case VALUE_REF: snprintf(text, sizeof text, "%d", int32_t(value->v64)); break;
    case VALUE_INT64: snprintf(text, sizeof text, "%lld", static_cast<long long>(value->v64)); break;
    case VALUE_REAL: {
      const double d = value->val;
      // Only NaN differs from itself. The zero test also catches negative zero, so it prints as
      // "0" without a sign.
      if (d != d) snprintf(text, sizeof text, "NaN");
      else if (d == HUGE_VAL || d == -HUGE_VAL) snprintf(text, sizeof text, d < 0 ? "-Infinity" : "Infinity");
      else if (d == 0.0) snprintf(text, sizeof text, "0");
      else if (!DoubleToText(text, d, sizeof text)) text[0] = 0;
      break;
    }
    case VALUE_OBJECT: {
      if (!value->pObj) return 1;
      // toString is tried before valueOf. A missing or non-function member is passed over, and a
      // result that is not primitive is released before the next name is tried.
      for (const char* name : {"toString", "valueOf"}) {
        const RValue* member = FindInChain(value->pObj, name);
        if (!member || member->kind != VALUE_OBJECT || !JS_IsFunctionObject(member->pObj)) continue;
        RValue callee = *member;
        RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
        JS_CallMethodValue2(value->pObj, &result, &callee, 0, nullptr);
        if (IsPrimitiveKind(result.kind & KIND_MASK)) {
          // The result is primitive here, so this recursion goes one level deep and cannot reach
          // the object case again.
          const int answer = JS_ToString(output, &result);
          RValue_SetUndefined(&result);
          return answer;
        }
        RValue_SetUndefined(&result);
      }
      return 1;
    }
    default: snprintf(text, sizeof text, "[[unknown]]"); break;
  }
  RValue_SetString(output, text);
  return 0;
}

bool JS_IsCallable(const RValue* value) {
  const uint32_t kind = value->kind & KIND_MASK;
  if (kind == VALUE_OBJECT) return value->pObj && JS_IsFunctionObject(value->pObj);
  // Kinds that are neither objects, primitive nor unset, such as arrays, fall through to the
  // raise; the false after it serves a raise that returns.
  if (IsPrimitiveKind(kind) || kind == VALUE_UNSET) return false;
  Foundation_RaiseError("unhandled type for JS_IsCallable %d", int(kind));
  return false;
}

// Builds on an ordinary method object and gives it the function prototype and the same property
// hooks as a struct. The last parameter is not used.
CObjectBase* JS_CreateNativeFunction(TRoutine routine, int32_t length, bool) {
  RValue holder = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_NewMethodObject(&holder);
  auto* function = static_cast<CMethodObject*>(holder.pObj);
  function->m_pClassName = "Function";
  function->m_pPrototype = g_pFunctionPrototype;
  function->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
  JS_SetStandardHooks(function);
  function->m_pNative = routine;
  function->AddInt("length", length, 0);
  return function;
}

void JS_Struct_ToString(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetString(&result, "{ }"); }
