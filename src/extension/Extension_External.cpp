#include "extension/Extension_External.h"

#include "builtins/BuiltinResult.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "vm/Code_Function.h"

int32_t ExternalLibrary_Define(const char*, const char*, int32_t, int32_t, const uint8_t*, bool) { return -1; }

void Extension_CallExternal(CInstance*, CInstance*, int32_t, int32_t, RValue*, RValue* result) {
  builtins::Real(*result, -1);
}

void ExternalLibrary_Free(const char*) {}

namespace {

void NoExtension(RValue& result, CInstance*, CInstance*, int, RValue*) { builtins::Bool(result, false); }
void NoVersion(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetString(&result, ""); }
void NoOptions(RValue& result, CInstance*, CInstance*, int, RValue*) {
  RValue_NewStruct(&result);
  InitStructObject(&result, nullptr, nullptr, 0, nullptr);
}
void NoOptionCount(RValue& result, CInstance*, CInstance*, int, RValue*) { builtins::Real(result, 0); }
void NoOptionNames(RValue& result, CInstance*, CInstance*, int, RValue*) {
  result = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
}
void NoOptionValue(RValue&, CInstance*, CInstance*, int, RValue*) {}

}  // namespace

void RegisterFunctions_ExtensionQueries() {
  Function_Add("extension_exists", NoExtension, 1);
  Function_Add("extension_get_version", NoVersion, 1);
  Function_Add("extension_get_options", NoOptions, 1);
  Function_Add("extension_get_option_count", NoOptionCount, 1);
  Function_Add("extension_get_option_names", NoOptionNames, 1);
  Function_Add("extension_get_option_value", NoOptionValue, 2);
}
