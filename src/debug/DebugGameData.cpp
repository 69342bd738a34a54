// The game-data packet: what the debugger needs to map code addresses to names.
#include <cstring>

#include "debug/DebugLink.h"
#include "debug/DebugState.h"
#include "instance/TimeLine.h"
#include "io/Buffer.h"
#include "ui/UILayer_Find.h"
#include "room/Room.h"
#include "room/Room_Main.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Variable.h"
#include "foundation/system/DebugConsole.h"
#include "instance/Event.h"
#include "instance/ObjectType.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/Script_Class.h"
#include "vm/Script_Main.h"
#include "vm/VMBuffer.h"

namespace {

// The first letter lands in the highest byte, so Tag("CODE") is 0x434F4445. The parameter is an
// array of five, so the compiler rejects a literal that is not four characters plus its
// terminator.
constexpr uint32_t Tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

// Gives the address of the first instruction word, the same base ResolveCodeAddress searches from,
// so a breakpoint address built on it can be matched again. Null code, or a record without a code
// block, gives 0.
uint64_t CodeAddress(const CCode* code) {
  return code && code->m_pCode ? uint64_t(reinterpret_cast<uintptr_t>(code->m_pCode->m_pWords)) : 0;
}

void WriteCodeChunk(DebugWriter& out) {
  out.U32(Tag("CODE"));
  // The count says how many records follow: the code table and the list of code records differ
  // (scripts and global code make records of their own), and a reader can only go by the count.
  const size_t countAt = out.Placeholder();
  int records = 0;
  for (CCode* code = g_pFirstCode; code; code = code->m_pNext, ++records) {
    out.U32(uint32_t(code->m_Index));
    out.String(code->m_pName);
  }
  out.PatchU32(countAt, uint32_t(records));
  KV_LOG("%d code buffers added (%d)\n", records, int(out.Size()));
}

// Null objects are skipped, so the count is known only after the walk and is patched into the slot
// reserved before it.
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
    // Events are sent grouped by type, though the map is not walked in that order, so it is
    // scanned once for each type from 0 to 14. A type without events still writes its zero count,
    // because the reader tells the types apart by position alone.
    for (int32_t type = 0; type < 15; ++type) {
      const size_t eventsAt = out.Placeholder();
      uint32_t events = 0;
      for (auto& entry : object->m_Events) {
        // The key holds the event type in its upper 32 bits and the number within that type in the
        // lower 32: 0x0000000300000001 is type 3, number 1.
        if (int32_t(entry.key >> 32) != type || !entry.value) continue;
        const CCode* code = entry.value->m_pCode;
        ++events;
        out.U32(uint32_t(int32_t(entry.key & 0xFFFFFFFF)));
        // An event without code sends 0xFFFFFFFF and still sends an address, which is then 0, so
        // event records keep the same fields.
        out.U32(code ? uint32_t(code->m_Index) : 0xFFFFFFFFu);
        out.U64(CodeAddress(code));
        out.String(code ? code->m_pName : nullptr);
      }
      out.PatchU32(eventsAt, events);
    }
  });
  out.PatchU32(countAt, count);
}

// The table size goes out first, so each slot has to produce a record, even an unused one. Records
// come in two shapes: an index of 0xFFFFFFFF is followed by the name alone, any other index by two
// addresses and then the name.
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
    // The second address is the script's entry point inside its block: a block at 0x1000 with a
    // start offset of 0x40 gives 0x1040.
    out.U64(address + uint64_t(code->m_StartOffset));
    out.String(script->m_pName);
  }
}

// Built-in functions are sent without a number, so their order in the table is their identity.
// Variable names carry their id, because empty names are left out and leave gaps.
void WriteFunctionChunk(DebugWriter& out) {
  out.U32(Tag("FUNC"));
  out.U32(uint32_t(g_BuiltinFunctionCount));
  for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) out.String(g_pBuiltinFunctions[i].name);
  const size_t countAt = out.Placeholder();
  const int32_t names = Code_Variable_NameCount();
  uint32_t count = 0;
  for (int32_t i = 0; i < names; ++i) {
    // Ids begin at 100000, so entry 5 is asked for, and sent, as 100005.
    const char* name = Code_Variable_GetName(100000 + i);
    if (!name || !*name) continue;
    out.S32(100000 + i);
    out.String(name);
    ++count;
  }
  out.PatchU32(countAt, count);
  // Names made after this point are not in the debugger's table: the state encoder sends them in
  // full.
  g_DebugKnownNamesLimit = 100000 + names;
}

// The instance-name table of the debug information names creation code by a running index over
// the rooms' records.
const char* InstanceName(uint32_t index) {
  return index < WAD_GetInstanceNameCount() ? WAD_GetInstanceName(index) : nullptr;
}

// Returns how many instance names were used up, which is where the UI layer names must start.
uint32_t WriteCreationCodeChunk(DebugWriter& out) {
  out.U32(Tag("CCOD"));
  const int32_t rooms = Room_GetCount();
  out.U32(uint32_t(rooms > 0 ? rooms : 0));
  uint32_t named = 0;
  for (int32_t r = 0; r < rooms; ++r) {
    // A missing room still fills its place with an empty name, no code and zero instances, which
    // keeps later rooms at their right index and the count above true.
    CRoom* room = Room_Exists(r) ? Room_Get(r) : nullptr;
    if (!room) {
      out.String("");
      out.U32(0xFFFFFFFFu);
      out.U32(0);
      continue;
    }
    out.String(room->m_pName);
    // The address follows only when there is creation code. After 0xFFFFFFFF the next word is
    // already the instance count.
    if (room->m_pCreationCode) {
      out.U32(uint32_t(room->m_pCreationCode->m_Index));
      out.U64(CodeAddress(room->m_pCreationCode));
    } else {
      out.U32(0xFFFFFFFFu);
    }
    const size_t countAt = out.Placeholder();
    uint32_t k = 0;
    for (int64_t i = 0; i < room->RecordCount(); ++i) {
      const RoomInstanceRecord* record = room->RecordAt(i);
      if (!record || record->id < 0) continue;
      const CCode* code = Code_Get(record->creationCode);
      // A negative index is rejected whatever Code_Get returned for it. Skipped records must not
      // advance the name index.
      if (record->creationCode < 0 || !code) continue;
      out.U32(uint32_t(code->m_Index));
      out.U64(CodeAddress(code));
      // The index runs on across rooms and moves only for records that are written: if room 0
      // writes two, the first one in room 1 takes name 2. Changing which records are skipped
      // shifts the names of those that follow.
      out.String(InstanceName(named++));
      out.U32(uint32_t(record->id));
      ++k;
    }
    out.PatchU32(countAt, k);
  }
  return named;
}

// The UI layers write their instance elements into an engine buffer; their names continue the
// creation-code names of the rooms.
void WriteUILayerChunk(DebugWriter& out, uint32_t nameBase) {
  IBuffer buffer(1024, eBufferKind_Grow, 1);
  UILayer_WriteDebugData(&buffer, int32_t(nameBase));
  // Fewer than four bytes cannot hold even a count, so a zero count is sent instead.
  if (buffer.m_Position < 4 || !buffer.m_pData) {
    out.U32(0);
    return;
  }
  out.Raw(buffer.m_pData, size_t(buffer.m_Position));
}

void WriteTimelineChunk(DebugWriter& out) {
  out.U32(Tag("TMLN"));
  const int32_t timelines = TimeLine_GetCount();
  out.U32(uint32_t(timelines > 0 ? timelines : 0));
  for (int32_t t = 0; t < timelines; ++t) {
    out.String(TimeLine_GetName(t));
    CTimeLine* timeline = TimeLine_Get(t);
    // A missing timeline counts as having no moments, so the loop below never touches the null
    // pointer.
    const int32_t moments = timeline ? timeline->GetMomentCount() : 0;
    out.U32(uint32_t(moments));
    for (int32_t m = 0; m < moments; ++m) {
      out.U32(uint32_t(timeline->GetMomentTime(m)));
      // The low bit tells the two kinds of value apart: an even, non-zero value is a CEvent
      // pointer, while zero or an odd value yields no code.
      const uintptr_t action = timeline->GetMomentEvent(m);
      // A moment may run a script given at run time instead of compiled code: no code block.
      const CCode* code = action && (action & 1) == 0 ? reinterpret_cast<CEvent*>(action)->m_pCode : nullptr;
      out.U32(code ? uint32_t(code->m_Index) : 0xFFFFFFFFu);
      out.U64(CodeAddress(code));
    }
  }
}

}  // namespace

// Chunks have no length of their own, so a reader must take them in exactly this order and field
// by field. WriteFunctionChunk also moves g_DebugKnownNamesLimit, so building this packet changes
// what the state encoder sends later.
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
  // Must run before the UI layer chunk, which continues from the count it returns.
  const uint32_t named = WriteCreationCodeChunk(out);
  out.U32(Tag("UICC"));
  WriteUILayerChunk(out, named);
  WriteTimelineChunk(out);
  // The size covers the whole packet, including the magic and the size word itself.
  out.PatchU32(sizeAt, uint32_t(out.Size()));
}
