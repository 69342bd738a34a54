/*
 * Turns a raw script record into a named script and ties it to its code; Load must run first,
 * since Link makes the code record from the index Load stored.
 */
#include "vm/Script_Class.h"

#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "vm/Code_Main.h"
#include "vm/Script_Main.h"

CScript::~CScript() {
  delete m_pCode;
  KV_FREE(m_pText);
}

bool CScript::Load(const uint8_t* record, const uint8_t* base, uint64_t fileSize) {
  uint32_t nameOffset, second;
  memcpy(&nameOffset, record, 4);
  memcpy(&second, record + 4, 4);
  // A text counts only when its NUL lies inside the file image, so the strlen below cannot run
  // past the end.
  auto textAt = [&](uint32_t offset) {
    return offset < fileSize && memchr(base + offset, 0, size_t(fileSize - offset)) ? reinterpret_cast<const char*>(base + offset)
                                                                                   : nullptr;
  };
  m_pName = nullptr;
  if (nameOffset && !(m_pName = textAt(nameOffset))) return false;
  delete m_pCode;
  KV_FREE(m_pText);
  m_pCode = nullptr;
  // Direct calls may still remember the code just deleted; the moved stamp makes them look again.
  Script_TableChanged();
  m_pFunction = nullptr;
  m_pStatics = nullptr;
  m_pText = nullptr;
  m_CodeIndex = -1;
  if (g_CodeChunkPresent) {
    m_CodeIndex = int32_t(second);
    return true;
  }
  const char* text = textAt(second);
  if (!text) return false;
  const size_t size = strlen(text) + 1;
  m_pText = static_cast<char*>(memcpy(MemoryManager::Alloc(size, "Files/Script/Script_Class", __LINE__, false), text, size));
  return true;
}

bool CScript::Link() {
  if (!g_CodeChunkPresent) return false;
  delete m_pCode;
  m_pCode = new CCode(m_CodeIndex, 0);
  Script_TableChanged();
  return true;
}
