// Number and boolean text as the interpreter reads it, and the int32 conversion of any value.
#pragma once
#include <cstdint>

struct RValue;

// While 1, a number text must be consumed whole; set from the game's options at load.
extern uint8_t StrictNumberParsing;

// Each parser stores the value it produced even when it fails (callers whose error report
// returns go on with it).
bool String_ParseInt32(const char* text, int32_t* out);
bool String_ParseInt64(const char* text, int64_t* out);
bool ParseNumberString(const char* text, double* out);
bool String_ParseBool(const char* text, bool* out);

// The parse above; on failure *failed is set and, when raise is set, "unable to convert string
// \"%s\" to float" (int64, bool) is raised with the text.
double String_ToReal(const char* text, bool raise, bool* failed);
int64_t String_ToInt64(const char* text, bool raise, bool* failed);
bool String_ToBool(const char* text, bool raise, bool* failed);

// Any value as an int32 (numbers truncated and saturated, strings parsed, instances their id);
// other kinds raise their "I32 argument ..." text and give 0.
int32_t RValue_ToInt32(const RValue* value);
