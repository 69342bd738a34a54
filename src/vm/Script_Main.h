// The script table: scripts are numbered by slot (id = index + 100,000) and each runs through its
// code record. The SCPT chunk fills the table.
#pragma once
#include <cstdint>

class CCode;
class CObjectBase;

class CScript {
 public:
  CScript() = default;
  virtual ~CScript();
  CScript(const CScript&) = delete;
  CScript& operator=(const CScript&) = delete;

  CCode* m_pCode = nullptr;  // owned
  const void* m_pFunction = nullptr;
  CObjectBase* m_pStatics = nullptr;
  int32_t m_CodeIndex = -1;
  const char* m_pName = nullptr;
};

extern CScript** Script_Main_items;  // null for empty slots
extern int32_t Script_Main_number;

// The script in a slot, or null (index below 0 or not below the count).
CScript* Script_GetByIndex(int32_t index);
