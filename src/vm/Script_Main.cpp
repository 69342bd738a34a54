#include "vm/Script_Main.h"

#include "vm/Code_Main.h"

CScript** Script_Main_items = nullptr;
int32_t Script_Main_number = 0;

CScript::~CScript() { delete m_pCode; }

CScript* Script_GetByIndex(int32_t index) {
  return index >= 0 && index < Script_Main_number ? Script_Main_items[index] : nullptr;
}
