// The file built-ins (handles, folders, searches, file names, ini; see FileHandles.h), and JSON text (json_stringify, json_parse, json_encode,
// json_decode), zip archives (zip_create, zip_add_file, zip_save, zip_unzip, zip_unzip_async) and
// CSV files (load_csv).
#pragma once
#include "foundation/values/MethodObject.h"

void RegisterFunctions_File();
// Puts RegisterFunctions_File in the file group of the registration driver. Start-up calls it
// before the data file is read.
void Function_File_Install();
// The end of a run: open binary and text files are closed and written back as their close
// built-ins would, a current ini is closed as ini_close would, the dialog queue is emptied and
// the pending asynchronous requests are abandoned (freed without their callbacks).
void File_CloseAll();

void F_JsonStringify(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JsonParse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JsonEncode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JsonDecode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_LoadCsv(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
