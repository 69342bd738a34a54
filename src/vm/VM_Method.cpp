/*
 * Turns a method object back into a function index by searching the script table, or the built-in
 * table when the method has neither script nor compiled routine.
 */
#include "vm/VM_Method.h"

#include "foundation/values/MethodObject.h"
#include "vm/Bytecode.h"
#include "vm/Code_Function.h"
#include "vm/Script_Class.h"
#include "vm/Script_Main.h"

int32_t Method_GetFunctionIndex(const CMethodObject* method) {
  if (method->m_pScript || method->m_pCompiled) {
    // From the last index down, as the table may hold the same compiled routine under two names.
    for (int32_t i = Script_Main_number - 1; i >= 0; --i) {
      const CScript* script = Script_Main_items ? Script_Main_items[i] : nullptr;
      if (!script) continue;
      // A script with code is matched by its own address, one without by its compiled routine. A
      // match at i = 12 gives SCRIPT_BASE + 12.
      const bool match = script->GetCode() ? script == method->m_pScript
                                           : script->m_pFunction == reinterpret_cast<const void*>(method->m_pCompiled);
      if (match) return SCRIPT_BASE + i;
    }
    return -1;
  }
  for (int32_t i = g_BuiltinFunctionCount - 1; i >= 0; --i)
    if (g_pBuiltinFunctions[i].routine == method->m_pNative) return i;
  return -1;
}
