/*
 * Connects script built-ins for JSON text, zip archives and CSV grids to the routines that do the
 * work, and ends a run's file activity. Each built-in reads its arguments, calls a converter or
 * archive routine and leaves the answer in the result value; maps and grids come back as typed
 * references. Registration happens in two stages: the install function stores group callbacks in a
 * table, and calling the file callback adds these built-ins together with the file handle, ini and
 * HTTP ones.
 */
#include "net/HTTP.h"
#include "io/Function_File.h"

#include <json-c/json.h>

#include "foundation/formats/CSV.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/formats/JSON.h"
#include "io/AsyncDialog.h"
#include "io/AsyncRequest.h"
#include "io/BufferVertex.h"
#include "io/FileHandles.h"
#include "io/Function_Interaction.h"
#include "io/Zip.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "foundation/system/ErrorHook.h"

namespace {

// The index is not checked, so a load that fails with -1 still gives a reference of the right
// type.
RValue Ref(uint32_t type, int32_t index) { return {{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF}; }

// The text of a tree with the pretty flag, as a new string value; the tree is released.
void TreeToResult(RValue& result, json_object* tree, bool pretty) {
  // The tree has to be rendered before the put, which gives up this function's hold on it.
  JSON_ToStringValue(&result, tree, pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN);
  json_object_put(tree);
}

void F_ZipCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Zip_Create(result, argc, args); }
void F_ZipAddFile(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Zip_AddFile(result, argc, args); }
void F_ZipSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Zip_Save(result, argc, args); }
void F_ZipUnzip(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Zip_Unzip(result, argc, args, false); }
void F_ZipUnzipAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Zip_Unzip(result, argc, args, true); }

}  // namespace

void F_JsonStringify(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return Foundation_RaiseError("json_stringify expects a parameter");
  const bool pretty = argc > 1 && QZGB(args, 1);
  // RValueToJSON is not handed the third argument, so the settings object must be alive while the
  // conversion runs.
  JSONCallSettings settings(argc > 2 ? &args[2] : nullptr, nullptr, false);
  TreeToResult(result, RValueToJSON(nullptr, &args[0]), pretty);
}

void F_JsonParse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (RValue_Kind(&args[0]) != VALUE_STRING) return Foundation_RaiseError("json_parse : expects a string argument");
  // An explicit undefined counts as no reviver, which lets a script skip it and still pass the
  // third argument.
  RValue* reviver = argc > 1 && args[1].kind != VALUE_UNDEFINED ? &args[1] : nullptr;
  const bool plainStrings = argc > 2 && QZGB(args, 2);
  JSONCallSettings settings(nullptr, reviver, plainStrings);
  const char* text = RValue_GetString(&args[0]);
  if (!ParseJSONToRValue(&result, text ? text : "")) Foundation_RaiseError("JSON parse error : %s", JSON_LastError());
}

void F_JsonEncode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const int32_t index = QZGI32(args, 0);
  const bool pretty = argc > 1 && QZGB(args, 1);
  RValue_SetUndefined(&result);
  // String kind is set before the lookup, so an index with no map still returns a string-kind
  // value, not undefined.
  result.kind = VALUE_STRING;
  JSONCallSettings settings(nullptr, nullptr, false);  // an outer call's replacer does not apply
  // Taken before the lookup and held until the text is made, so the map pointer is used only under
  // the lock.
  DsMutexLock lock;
  if (DsMap* map = g_DsMaps.Get(index)) TreeToResult(result, DsMapToJSON(map), pretty);
}

void F_JsonDecode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* text = RValue_Kind(&args[0]) == VALUE_STRING ? RValue_GetString(&args[0]) : nullptr;
  // Text goes to the text decoder and a non-string argument is read as a number; both paths yield
  // a map index.
  const int32_t index = text ? JSON_DecodeToDsMap(text) : JSON_DecodeNumberToDsMap(QZGR(args, 0));
  result = Ref(REFID_DS_MAP, index);
}

void F_LoadCsv(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (RValue_Kind(&args[0]) != VALUE_STRING) {
    // The result is set before raising, so it already holds a grid reference of -1 when the error
    // is reported.
    result = Ref(REFID_DS_GRID, -1);
    return Foundation_RaiseError("load_csv - parameter should be a filename");
  }
  result = Ref(REFID_DS_GRID, CSV_Load(QZGS(args, 0)));
}

void RegisterFunctions_File() {
  RegisterFunctions_FileHandles();
  RegisterFunctions_Ini();
  Function_Add("json_encode", F_JsonEncode, -1);
  Function_Add("json_decode", F_JsonDecode, 1);
  Function_Add("json_stringify", F_JsonStringify, -1);
  Function_Add("json_parse", F_JsonParse, 1);
  Function_Add("zip_unzip", F_ZipUnzip, 2);
  Function_Add("zip_unzip_async", F_ZipUnzipAsync, 2);
  Function_Add("zip_create", F_ZipCreate, -1);
  Function_Add("zip_add_file", F_ZipAddFile, -1);
  Function_Add("zip_save", F_ZipSave, -1);
  Function_Add("load_csv", F_LoadCsv, 1);
  RegisterFunctions_Http();
}

void Function_File_Install() {
  // Only the pointers are stored here; nothing is registered until the driver calls them, so this
  // must run before it does.
  g_RegisterFunctions[REG_FILE] = RegisterFunctions_File;
  g_RegisterFunctions[REG_INTERACTION] = RegisterFunctions_Interaction;
  g_RegisterFunctions[REG_BUFFER_VERTEX] = RegisterFunctions_BufferVertex;
}

void File_CloseAll() {
  FileHandles_CloseAll();
  Ini_CloseAtEnd();
  // The dialog requests are on the pending list: the queue forgets them before they are freed.
  AsyncDialog_ForgetAll();
  AsyncRequest_AbandonAll();
}
