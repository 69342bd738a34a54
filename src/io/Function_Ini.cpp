// The ini built-ins: one current ini file at a time, written back to the save area when it is
// closed after a change.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "foundation/formats/IniFile.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/ErrorHook.h"
#include "io/FileHandles.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"

namespace {

std::unique_ptr<IniFile> g_Ini;

void Real(RValue& result, double d) { result = {{.val = d}, 0, VALUE_REAL}; }

// Renders the current ini, which also writes it to its file when it was changed and has a file
// name, and destroys it. The text, or null with no ini open.
char* CloseCurrent() {
  if (!g_Ini) return nullptr;
  char* text = g_Ini->WriteToString();
  g_Ini.reset();
  return text;
}

bool Open(const char* message) {
  if (g_Ini) return true;
  Foundation_RaiseError("%s", message);
  return false;
}

constexpr const char* kRead = "Trying to read from undefined INI file";
constexpr const char* kWrite = "Trying to write to undefined INI file";
constexpr const char* kChange = "Trying to change undefined INI file";

void F_IniOpen(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const char* name = QZGS(args, 0);
  if (!name || !*name) return;
  KV_FREE(CloseCurrent());
  g_Ini = std::make_unique<IniFile>(name, false, false);
}

void F_IniOpenFromString(RValue&, CInstance*, CInstance*, int, RValue* args) {
  KV_FREE(CloseCurrent());
  g_Ini = std::make_unique<IniFile>();
  g_Ini->SetText(QZGS(args, 0));
}

void F_IniClose(RValue& result, CInstance*, CInstance*, int, RValue*) {
  char* text = CloseCurrent();
  RValue_SetString(&result, text ? text : "");
  KV_FREE(text);
}

void F_IniReadString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const IniKey* key = Open(kRead) ? g_Ini->GetKey(QZGS(args, 0), QZGS(args, 1)) : nullptr;
  if (key) return RValue_SetString(&result, key->value);
  RValue_SetString(&result, QZGS(args, 2));
}

void F_IniReadReal(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const IniKey* key = Open(kRead) ? g_Ini->GetKey(QZGS(args, 0), QZGS(args, 1)) : nullptr;
  Real(result, key ? atof(key->value) : QZGR(args, 2));
}

void F_IniWriteString(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (Open(kWrite)) g_Ini->WriteKey(QZGS(args, 0), QZGS(args, 1), QZGS(args, 2));
}

void F_IniWriteReal(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (!Open(kWrite)) return;
  char text[256];
  snprintf(text, sizeof text, "%f", QZGR(args, 2));
  g_Ini->WriteKey(QZGS(args, 0), QZGS(args, 1), text);
}

void F_IniKeyExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, Open(kRead) && g_Ini->GetKey(QZGS(args, 0), QZGS(args, 1)) ? 1 : 0);
}

void F_IniSectionExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, Open(kRead) && g_Ini->FindSection(QZGS(args, 0)) ? 1 : 0);
}

void F_IniKeyDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (Open(kChange)) g_Ini->DeleteKey(QZGS(args, 0), QZGS(args, 1));
}

void F_IniSectionDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (Open(kChange)) g_Ini->DeleteSection(QZGS(args, 0));
}

}  // namespace

void RegisterFunctions_Ini() {
  Function_Add("ini_open_from_string", F_IniOpenFromString, 1);
  Function_Add("ini_open", F_IniOpen, 1);
  Function_Add("ini_close", F_IniClose, 0);
  Function_Add("ini_read_string", F_IniReadString, 3);
  Function_Add("ini_read_real", F_IniReadReal, 3);
  Function_Add("ini_write_string", F_IniWriteString, 3);
  Function_Add("ini_write_real", F_IniWriteReal, 3);
  Function_Add("ini_key_exists", F_IniKeyExists, 2);
  Function_Add("ini_section_exists", F_IniSectionExists, 1);
  Function_Add("ini_key_delete", F_IniKeyDelete, 2);
  Function_Add("ini_section_delete", F_IniSectionDelete, 1);
}

// An ini still open when the game ends keeps its changes: it is closed as ini_close closes it.
void Ini_CloseAtEnd() { KV_FREE(CloseCurrent()); }
