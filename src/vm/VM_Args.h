// Argument readers and value conversions. Built-ins read each argument with a typed QZG* reader
// that accepts a fixed set of kinds, converts, and on any other kind raises a runtime error that
// names the built-in, the argument (counted from 1; QZGArray and QZGMethod count from 0) and the
// kind, then returns a fallback. Engine code converts with the RValue_To* family, whose messages
// name the wanted type. Also: the text form of any value, number and boolean text, and the
// nursery that holds the texts QZGS hands out until the next frame starts.
#pragma once
#include <cstdint>

#include "foundation/values/RValue.h"

class CObjectBase;
struct ArrayRef;

// 1 unless the game's options turn strict number parsing off: then trailing text is accepted.
extern uint8_t StrictNumberParsing;

// ---- Readers: (arguments, index, ...) reads arguments[index] ----
bool QZGB(RValue* args, int32_t index);
int32_t QZGI32(RValue* args, int32_t index);
uint32_t QZGU32(RValue* args, int32_t index);
int64_t QZGI64(RValue* args, int32_t index);
// Numbers, the kind nearly every argument of a cheap built-in has, are read in place; every other
// kind goes to the converting reader.
double QZGR_Convert(RValue* args, int32_t index);
float QZGF_Convert(RValue* args, int32_t index);
inline double QZGR(RValue* args, int32_t index) {
  const RValue* v = &args[index];
  if ((v->kind & KIND_MASK) == VALUE_REAL) [[likely]]
    return v->val;
  return QZGR_Convert(args, index);
}
inline float QZGF(RValue* args, int32_t index) {
  const RValue* v = &args[index];
  if ((v->kind & KIND_MASK) == VALUE_REAL) [[likely]]
    return float(v->val);
  return QZGF_Convert(args, index);
}
void* QZGPtr(RValue* args, int32_t index);
int64_t QZGNumberOrPtr(RValue* args, int32_t index);
// Texts of non-string kinds live in the nursery until the next frame starts.
const char* QZGS(RValue* args, int32_t index);
ArrayRef* QZGArray(RValue* args, int32_t index, bool mustBeMutable = false);
CObjectBase* QZGStruct(RValue* args, int32_t index);
// The whole handle of a ref of the wanted type; -1 for undefined, structs and refs of another
// type (silently with allowInvalid); other kinds are read as QZGI32.
int64_t QZGRef(RValue* args, int32_t index, uint32_t typeId, bool allowInvalid = false);
int32_t QZGRefChecked(RValue* args, int32_t index, uint32_t typeId, int32_t max, void* const* table,
                      bool skipCheck = false, bool allowInvalid = false);
int32_t QZGRefValidated(RValue* args, int32_t index, uint32_t typeId, bool (*validator)(int32_t),
                        bool skip = false, bool allowInvalid = false);
// A callable argument as a method value: the argument itself, or a new method in the nursery for
// a function index or script reference.
RValue* QZGMethod(RValue* args, int32_t index, CObjectBase* self, CObjectBase* other);
// "%s() must be called in an instance context" unless self is an instance.
void RequireInstanceSelf(CObjectBase* self);

// ---- Converters ----
int32_t RValue_ToInt32(const RValue* value);
double RValue_ToReal(const RValue* value);
int64_t RValue_ToInt64(const RValue* value);
bool RValue_ToBool(const RValue* value);
int64_t RValue_ToPtr(const RValue* value);
uint64_t RValue_ToHash(const RValue* value);

// ---- Text ----
// A growing NUL-terminated text in a memory-manager block.
struct TextBuffer {
  char* pos;    // the terminator
  char* start;  // null until the first append
  uint32_t capacity;
};
void TextBuffer_Append(TextBuffer* buffer, const char* text);
void TextBuffer_Free(TextBuffer* buffer);
// Appends the text form of the value.
void RValue_ToString(TextBuffer* buffer, const RValue* value);

// Cycle detection for RValue_ToString and the JSON writer: object and array pointers in order.
void RecursionGuard_Add(const void* p);
void RecursionGuard_Remove(const void* p);
bool RecursionGuard_Contains(const void* p);
// While above 0, strings print between double quotes.
extern int32_t g_ToStringQuoteDepth;
extern int32_t g_ToStringNestingDepth;

// ---- Number and boolean text ----
bool String_ParseInt32(const char* text, int32_t* out);
bool String_ParseInt64(const char* text, int64_t* out);
bool ParseNumberString(const char* text, double* out);
bool String_ParseBool(const char* text, bool* out);
// The parses above; *failed is cleared first and set on failure, which also raises "unable to
// convert string \"%s\" to float|int64|bool" when raise is set.
double String_ToReal(const char* text, bool raise, bool* failed);
int64_t String_ToInt64(const char* text, bool raise, bool* failed);
bool String_ToBool(const char* text, bool raise, bool* failed);
char* IntToString(int32_t value, char* buffer, int32_t base);

// ---- Nursery ----
void* Nursery_Alloc(size_t n);
// Gives the block back when it is the last one handed out.
void Nursery_Free(void* block);
// At the start of every frame tick: every block handed out becomes invalid.
void Nursery_Reset();
