// The game-data packet: what the debugger needs to map code addresses to names.
#include <cstring>

#include "debug/DebugLink.h"
#include "foundation/system/DebugConsole.h"
#include "instance/Event.h"
#include "instance/ObjectType.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/Script_Class.h"
#include "vm/Script_Main.h"
#include "vm/VMBuffer.h"

namespace {

constexpr uint32_t Tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

uint64_t CodeAddress(const CCode* code) {
  return code && code->m_pCode ? uint64_t(reinterpret_cast<uintptr_t>(code->m_pCode->m_pWords)) : 0;
}

void WriteCodeChunk(DebugWriter& out) {
  out.U32(Tag("CODE"));
  out.U32(uint32_t(g_CodeCount));
  int records = 0;
  for (CCode* code = g_pFirstCode; code; code = code->m_pNext, ++records) {
    out.U32(uint32_t(code->m_Index));
    out.String(code->m_pName);
  }
  KV_LOG("%d code buffers added (%d)\n", records, int(out.Size()));
}

void WriteObjectChunk(DebugWriter& out) {
  out.U32(Tag("OBJ_"));
  const size_t countAt = out.Placeholder();
  uint32_t count = 0;
  Object_ForEach([&](CObjectType* object) {
    if (!object) return;
    ++count;
    out.U32(uint32_t(object->m_Index));
    out.U32(object->m_Flags);
    out.U32(uint32_t(object->m_SpriteIndex));
    out.U32(uint32_t(object->m_MaskIndex));
    out.U32(uint32_t(object->m_Depth));
    out.U32(uint32_t(object->m_ParentIndex));
    out.String(object->m_pName);
    for (int32_t type = 0; type < 15; ++type) {
      const size_t eventsAt = out.Placeholder();
      uint32_t events = 0;
      for (auto& entry : object->m_Events) {
        if (int32_t(entry.key >> 32) != type || !entry.value) continue;
        const CCode* code = entry.value->m_pCode;
        ++events;
        out.U32(uint32_t(int32_t(entry.key & 0xFFFFFFFF)));
        out.U32(code ? uint32_t(code->m_Index) : 0xFFFFFFFFu);
        out.U64(CodeAddress(code));
        out.String(code ? code->m_pName : nullptr);
      }
      out.PatchU32(eventsAt, events);
    }
  });
  out.PatchU32(countAt, count);
}

void WriteScriptChunk(DebugWriter& out) {
  out.U32(Tag("SCRT"));
  out.U32(uint32_t(Script_Main_number));
  for (int32_t i = 0; i < Script_Main_number; ++i) {
    const CScript* script = Script_Main_items ? Script_Main_items[i] : nullptr;
    if (!script) {
      out.U32(0xFFFFFFFFu);
      out.String("<unused>");
      continue;
    }
    const CCode* code = script->m_pCode;
    if (script->m_CodeIndex < 0 || !code) {
      out.U32(0xFFFFFFFFu);
      out.String(script->m_pName);
      continue;
    }
    out.U32(uint32_t(script->m_CodeIndex) & 0x7FFFFFFFu);
    const uint64_t address = CodeAddress(code);
    out.U64(address);
    out.U64(address + uint64_t(code->m_StartOffset));
    out.String(script->m_pName);
  }
}

void WriteFunctionChunk(DebugWriter& out) {
  out.U32(Tag("FUNC"));
  out.U32(uint32_t(g_BuiltinFunctionCount));
  for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) out.String(g_pBuiltinFunctions[i].name);
  // Variable names are not listed: the state encoder then sends every name in full.
  out.S32(0);
}

}  // namespace

void Debug_WriteGameData(DebugWriter& out) {
  out.U32(kDebugMagic);
  const size_t sizeAt = out.Placeholder();
  out.U32(2);
  out.U32(Tag("VER_"));
  out.U32(22);
  out.U32(3);
  WriteCodeChunk(out);
  WriteObjectChunk(out);
  WriteScriptChunk(out);
  WriteFunctionChunk(out);
  out.U32(Tag("CCOD"));
  out.U32(0);
  out.U32(Tag("UICC"));
  out.U32(0);
  out.U32(Tag("TMLN"));
  out.U32(0);
  out.PatchU32(sizeAt, uint32_t(out.Size()));
}
