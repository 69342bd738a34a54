// Script values and game state as the debugger reads them.
#include "debug/DebugState.h"

#include <malloc.h>

#include <climits>
#include <cmath>
#include <mutex>

#include "debug/DebugLink.h"
#include "foundation/ds/DsContainerObject.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"
#include "foundation/ds/DsPriority.h"
#include "foundation/ds/DsQueue.h"
#include "foundation/ds/DsStack.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/memory/RValuePool.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "graphics/Draw.h"
#include "graphics/RenderState.h"
#include "graphics/Surface.h"
#include "graphics/TextureLookup.h"
#include "instance/Instance.h"
#include "room/Room.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/VMBuffer.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Error.h"
#include "vm/VM_Services.h"
#include "vm/Variable_BuiltIn.h"

// Variable ids below this are sent as numbers; from here on the name is sent, as the debugger may
// have no entry for the id.
int32_t g_DebugKnownNamesLimit = 100000;

namespace {

// Most items a list, stack, queue, priority queue or map sends per page; grids page by column
// instead.
constexpr int32_t kPageItems = 50;
// Passed as the array index when a variable is read as a whole.
constexpr int32_t kNoIndex = INT32_MIN;
// Kind word sent when a frame has no self or no other.
constexpr uint32_t kUnsetWord = 0x00FFFFFFu;

// Identifies code by the address of its instruction words; 0 means there is no code. The position
// inside it is sent separately by the callers.
uint64_t CodeAddress(const CCode* code) {
  return code && code->m_pCode ? uint64_t(reinterpret_cast<uintptr_t>(code->m_pCode->m_pWords)) : 0;
}

// Slot ids of instance members: known names by id, newer ones by name.
void WriteInstanceVariableRef(DebugWriter& out, int32_t id) {
  if (id < g_DebugKnownNamesLimit) {
    out.S32(id);
  } else {
    // The -1 announces that a name follows in place of an id.
    out.S32(-1);
    out.String(Code_Variable_GetName(id));
  }
}

void WriteGlobalRef(DebugWriter& out, int32_t id) {
  const char* name = id >= g_DebugKnownNamesLimit ? Code_Variable_GetName(id) : nullptr;
  if (name && std::strcmp(name, "<unknown variable>") != 0) {
    out.S32(-1);
    out.String(name);
  } else {
    // Numbered globals are sent relative to 100000, a constant that does not follow the limit
    // above. With the limit at 100250, id 100007 goes as 7 and id 100300 as -1 and its name; if
    // that name is unknown, it goes as 300.
    out.S32(id - 100000);
  }
}

// Self and other of a frame: an instance by its id, anything else as a struct value.
void WriteObjectRef(DebugWriter& out, CObjectBase* object) {
  if (object && object->m_Kind == OBJECT_KIND_INSTANCE) {
    out.U32(uint32_t(static_cast<CInstance*>(object)->m_ID));
    return;
  }
  // Marks that a full value follows instead of an instance id.
  out.U32(0xFFFFFFFFu);
  RValue v{{.v64 = 0}, 0, kUnsetWord};
  if (object) {
    v.pObj = object;
    v.kind = VALUE_OBJECT;
  }
  Debug_WriteValue(out, &v);
}

// A member as a script read sees it: an accessor gives what its getter answers.
void WriteMemberValue(DebugWriter& out, CObjectBase* object, int32_t id, const RValue* cell) {
  // Plain cells are written as they stand. An accessor, or an object of the property kind, has its
  // getter run through Variable_GetValue first, so script code may execute here.
  const uint32_t kind = cell->kind & KIND_MASK;
  const bool accessor = kind == VALUE_ACCESSOR ||
                        (kind == VALUE_OBJECT && cell->pObj && cell->pObj->m_Kind == OBJECT_KIND_PROPERTY);
  if (!accessor) {
    Debug_WriteValue(out, cell);
    return;
  }
  RValue v{{.v64 = 0}, 0, VALUE_UNDEFINED};
  const uint8_t saved = g_VMErrorCapture;
  // An error raised by the getter is marked instead of thrown, so one bad accessor does not cut
  // the reply short.
  g_VMErrorCapture = 1;
  Variable_GetValue(object, id, kNoIndex, &v, false, false);
  g_VMErrorCapture = saved;
  // Cleared, not restored: the mark would be the getter's. For requests, Debug_HandleRequest puts
  // the game's own mark back at the end.
  g_VMErrorOccurred = 0;
  Debug_WriteValue(out, &v);
  RValue_Free(&v);
}

// Whether the object would be visited by the struct walk (its members are sent).
bool StructVisits(const CObjectBase* object, const CObjectBase* sharedPrototype) {
  // Leaves out objects without members, the prototype an instance was given, and prototype objects
  // as such. The walk in Debug_WriteStruct still goes on past them.
  if (!object->m_pMembers || object == sharedPrototype || object->m_Kind == OBJECT_KIND_PROTOTYPE) return false;
  return !(object->m_pClassName && std::strcmp(object->m_pClassName, "[[Method]]") == 0);
}

// Reads a built-in variable as a number; an unknown name or a kind that is not numeric gives 0.
double BuiltIn(CObjectBase* instance, const char* name) {
  const int32_t id = Variable_BuiltIn_Find(name);
  if (id < 0) return 0;
  RValue v{{.v64 = 0}, 0, VALUE_UNDEFINED};
  Variable_GetValue(instance, id, kNoIndex, &v, false, false);
  double d = 0;
  switch (v.kind & KIND_MASK) {
    case VALUE_REAL: case VALUE_BOOL: d = v.val; break;
    case VALUE_INT32: d = v.v32; break;
    // Keeps the low 32 bits, dropping what a reference carries above them: 0x100000005 gives 5.
    case VALUE_INT64: case VALUE_REF: d = double(int32_t(v.v64)); break;
    default: break;
  }
  RValue_Free(&v);
  // Callers convert the result to integers, and converting infinity or NaN would be undefined
  // behaviour.
  return std::isfinite(d) ? d : 0;
}

// Unlike BuiltIn this sends the value with its kind, so a reference stays one; an unknown name
// goes as undefined.
void WriteBuiltInValue(DebugWriter& out, CObjectBase* instance, const char* name) {
  const int32_t id = Variable_BuiltIn_Find(name);
  RValue v{{.v64 = 0}, 0, VALUE_UNDEFINED};
  if (id >= 0) Variable_GetValue(instance, id, kNoIndex, &v, false, false);
  Debug_WriteValue(out, &v);
  RValue_Free(&v);
}

// `currentPc`: where the level is (a calling level's, from its callee's record).
void WriteFrameRecord(DebugWriter& out, const VMLevel& level, int32_t currentPc) {
  out.U64(CodeAddress(level.pCode));
  out.U32(uint32_t(currentPc));
  WriteObjectRef(out, level.pSelf);
  WriteObjectRef(out, level.pOther);
  // The count is used when there is an argument array, and a negative count is sent as 0, matching
  // a loop that then writes nothing.
  const int32_t argc = level.pArgs ? level.argCount : 0;
  out.U32(uint32_t(argc > 0 ? argc : 0));
  for (int32_t i = 0; i < argc; ++i) Debug_WriteValue(out, &level.pArgs[i]);
  Debug_WriteLocals(out, level.pLocals, true);
}

// The script calls nested inside a run, innermost first: each call record links to its caller's
// record, where the caller's level lives. The walk stops at a record without the sentinel, or at
// the run's first record.
uint32_t WriteNestedCalls(DebugWriter& out, VMFrame* frame) {
  // Writes the callers, not the level the run is currently in, which the caller of this function
  // has to send itself. With A calling B calling C, and C running, it writes B and then A.
  uint32_t written = 0;
  VMCallRecord* record = frame->pLevel->pCallRecord;
  // The limit of 100 ends the walk even if the records link in a circle.
  for (int n = 0; record && n < 100; ++n) {
    if (record->sentinel != VM_CALL_SENTINEL || !record->pCaller) break;
    // The caller's position is taken from the record of the call it made, not from the level's own
    // currentPc.
    WriteFrameRecord(out, record->pCaller->level, VM_CallerPc(record));
    ++written;
    record = record->pCaller;
  }
  return written;
}

void WriteCallStack(DebugWriter& out, VMFrame* frame, bool include) {
  if (!include || !frame) {
    // Takes the place of the argument count, so the reader knows that no stack follows.
    out.U32(0xFFFFFFFFu);
    return;
  }
  // Only the arguments of the current level are sent here; its code, position, self and locals
  // were already written by Debug_WritePausedState.
  const int32_t argc = frame->pLevel->pArgs ? frame->pLevel->argCount : 0;
  out.U32(uint32_t(argc > 0 ? argc : 0));
  for (int32_t i = 0; i < argc; ++i) Debug_WriteValue(out, &frame->pLevel->pArgs[i]);
  const size_t countAt = out.Placeholder();
  uint32_t count = WriteNestedCalls(out, frame);
  for (VMFrame* older = frame->pOlder; older; older = older->pOlder) {
    WriteFrameRecord(out, *older->pLevel, older->pLevel->currentPc);
    // An older run adds its own current level and the callers nested in it. With 2 callers in the
    // current run and one older run with 1 caller, the count is 2 + (1 + 1) = 4.
    count += 1 + WriteNestedCalls(out, older);
  }
  out.PatchU32(countAt, count);
}

// The counts carry no tags, so their order is what tells the reader which container each belongs
// to.
void WriteContainerCounts(DebugWriter& out) {
  out.U32(uint32_t(g_DsLists.m_Count));
  out.U32(uint32_t(g_DsStacks.m_Count));
  out.U32(uint32_t(g_DsMaps.m_Count));
  out.U32(uint32_t(g_DsQueues.m_Count));
  out.U32(uint32_t(g_DsPriorities.m_Count));
  out.U32(uint32_t(g_DsGrids.m_Count));
}

void WriteInstanceList(DebugWriter& out, bool include) {
  const size_t countAt = out.Placeholder();
  if (!include || !Run_Room) return;
  uint32_t count = 0;
  for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext) {
    // Instances marked or deactivated are passed over, which is why the count is patched
    // afterwards.
    if (i->m_InstanceFlags & (IFLAG_MARKED | IFLAG_DEACTIVATED)) continue;
    out.U32(uint32_t(i->m_ID));
    out.U32(uint32_t(i->m_ObjectIndex));
    ++count;
  }
  out.PatchU32(countAt, count);
}

void WriteRenderState(DebugWriter& out, bool include) {
  if (!include) {
    out.U32(0);
    return;
  }
  // Number of words that follow: 37 render states, the colour, the alpha and a closing 0.
  out.U32(40);
  for (int i = 0; i < 37; ++i) out.U32(uint32_t(g_RenderStateManager.GetRenderState(i)));
  // The draw colour holds alpha in its top byte and the colour in the lower 24 bits. A top byte of
  // 0x80 is sent as 128 / 255, about 0.502.
  out.U32(g_DrawColour.current & 0xFFFFFFu);
  out.F32(float(g_DrawColour.current >> 24) / 255.0f);
  out.U32(0);
}

// Loaded texture entries by id, then every surface with its texture.
void WriteTextureSurfaceLists(DebugWriter& out, bool include) {
  // Both counts stand before both lists, and both words are present even when the lists were not
  // asked for.
  const size_t textureCountAt = out.Placeholder();
  const size_t surfaceCountAt = out.Placeholder();
  if (!include) return;
  uint32_t textures = 0;
  // A missing table ends the loop at once, and gaps or entries without a GPU texture are skipped,
  // so the id is sent with the entry.
  for (int32_t i = 0; g_Textures && i < g_TextureCount; ++i) {
    if (!g_Textures[i] || !g_Textures[i]->hasGPUTexture) continue;
    out.S32(i);
    ++textures;
  }
  const std::vector<int32_t> surfaces = GR_Surface_Ids();
  for (int32_t id : surfaces) {
    out.S32(id);
    out.S32(GR_Surface_GetTexture(id));
  }
  out.PatchU32(textureCountAt, textures);
  out.PatchU32(surfaceCountAt, uint32_t(surfaces.size()));
}

// Page bounds: [start, start + c) of n elements.
int32_t PageCount(int32_t n, int32_t start) {
  // A negative start asks for the whole container, granted up to 50 items; beyond that the caller
  // sends just the total. For n = 120, start -1 gives 0, start 0 gives 50, start 100 gives 20 and
  // start 120 gives 0.
  if (start < 0) return n <= kPageItems ? n : 0;
  if (start >= n) return 0;
  return n - start < kPageItems ? n - start : kPageItems;
}

}  // namespace

// ---- Identities ----

uint64_t Debug_ObjectIdentity(const CObjectBase* object) { return uint64_t(reinterpret_cast<uintptr_t>(object)); }

CObjectBase* Debug_FindObject(uint64_t identity) {
  if (!identity) return nullptr;
  // The number is used for the lookup alone; callers work with the pointer that comes back.
  return GC_FindRegistered(reinterpret_cast<const CObjectBase*>(uintptr_t(identity)));
}

// ---- Values ----

void Debug_WriteValue(DebugWriter& out, const RValue* value) {
  // The full kind word is sent, while the payload is chosen by its low 28 bits, so flags in the
  // top four do not change the form. Arrays and objects go as identities, not contents: the
  // debugger asks for those separately, and values that refer to each other in a circle cannot
  // make this recurse.
  out.U32(value->kind);
  switch (value->kind & 0x0FFFFFFFu) {
    case VALUE_REAL: case VALUE_BOOL: out.F64(value->val); break;
    case VALUE_STRING: out.String(value->pRefString ? value->pRefString->m_Text : nullptr); break;
    case VALUE_ARRAY:
      // The identity of the object that owns the array, which is what the array request looks up.
      out.U64(value->pArray ? Debug_ObjectIdentity(value->pArray->m_pObject) : 0);
      break;
    case VALUE_PTR: case VALUE_INT64: case VALUE_REF: out.U64(uint64_t(value->v64)); break;
    case VALUE_OBJECT:
      out.U64(Debug_ObjectIdentity(value->pObj));
      out.S32(value->pObj ? value->pObj->m_Kind : 0);
      break;
    case VALUE_INT32: out.S32(value->v32); break;
    // Kinds without a case, undefined among them, consist of the kind word alone.
    default: break;
  }
}

// Sends the members of the object and of its prototype chain by name. A name held at several
// levels is sent for each of them, the nearest first.
void Debug_WriteStruct(DebugWriter& out, CObjectBase* object, bool include) {
  const size_t countAt = out.Placeholder();
  if (!include || !object) return;
  // An instance's direct prototype is left out of its members; for other kinds nothing is excluded
  // this way.
  const CObjectBase* shared = object->m_Kind == OBJECT_KIND_INSTANCE ? object->m_pPrototype : nullptr;
  uint32_t count = 0;
  int guard = 0;
  // At most 64 levels are walked, so a chain that loops back on itself still ends.
  for (CObjectBase* o = object; o && guard < 64; o = o->m_pPrototype, ++guard) {
    if (!StructVisits(o, shared)) continue;
    for (auto& e : *o->m_pMembers) {
      const RValue* cell = e.value;
      // Unset cells hold no value a script could read, and are left out of the count as well.
      if (!cell || (cell->kind & KIND_MASK) == VALUE_UNSET) continue;
      out.String(Code_Variable_GetName(e.key));
      WriteMemberValue(out, o, e.key, cell);
      ++count;
    }
  }
  out.PatchU32(countAt, count);
}

// Covers the instance's own members without its prototypes, and sends ids where Debug_WriteStruct
// sends names.
void Debug_WriteInstanceVariables(DebugWriter& out, CObjectBase* instance, bool include) {
  const size_t countAt = out.Placeholder();
  if (!include || !instance || !instance->m_pMembers) return;
  uint32_t count = 0;
  for (auto& e : *instance->m_pMembers) {
    if (!e.value || (e.value->kind & KIND_MASK) == VALUE_UNSET) continue;
    WriteInstanceVariableRef(out, e.key);
    WriteMemberValue(out, instance, e.key, e.value);
    ++count;
  }
  out.PatchU32(countAt, count);
}

void Debug_WriteLocals(DebugWriter& out, CObjectBase* locals, bool include) {
  const size_t countAt = out.Placeholder();
  if (!include || !locals || !locals->m_pMembers) return;
  uint32_t count = 0;
  for (auto& e : *locals->m_pMembers) {
    if (!e.value || (e.value->kind & KIND_MASK) == VALUE_UNSET) continue;
    // Locals go by bare id whatever its size, and their cells are written directly, without
    // running accessors.
    out.S32(e.key);
    Debug_WriteValue(out, e.value);
    ++count;
  }
  out.PatchU32(countAt, count);
}

void Debug_WriteGlobals(DebugWriter& out, bool include) {
  const size_t countAt = out.Placeholder();
  // Leaving here keeps the count word already reserved, so the reader finds the section even when
  // it was not asked for.
  if (!include || !g_GlobalObject || !g_GlobalObject->m_pMembers) return;
  uint32_t count = 0;
  for (auto& e : *g_GlobalObject->m_pMembers) {
    if (!e.value || (e.value->kind & KIND_MASK) == VALUE_UNSET) continue;
    WriteGlobalRef(out, e.key);
    WriteMemberValue(out, g_GlobalObject, e.key, e.value);
    ++count;
  }
  out.PatchU32(countAt, count);
}

// The fields carry no tags: the reader knows them by place. Both branches of the path, physics and
// timeline parts must therefore write the same number of words, and a field added to one needs its
// counterpart in the other.
void Debug_WriteInstance(DebugWriter& out, CInstance* i) {
  out.U32(uint32_t(i->m_ID));
  out.U32(uint32_t(i->m_ObjectIndex));
  for (float f : {i->m_X, i->m_Y, i->m_Direction, i->m_Friction, i->m_Gravity, i->m_GravityDirection, i->m_HSpeed,
                  i->m_VSpeed, i->m_Speed, i->m_XPrevious, i->m_YPrevious})
    out.F32(f);
  out.U32(uint32_t(i->m_SpriteIndex));
  out.F32(i->m_ImageAlpha);
  out.F32(i->m_ImageAngle);
  out.U32(i->m_ImageBlend);
  out.F32(i->m_ImageIndex);
  out.U32(uint32_t(BuiltIn(i, "image_number")));
  out.F32(i->m_ImageSpeed);
  out.F32(i->m_ImageXScale);
  out.F32(i->m_ImageYScale);
  for (int a = 0; a < INSTANCE_ALARM_COUNT; ++a) out.U32(uint32_t(i->m_Alarm[a]));
  // State made for one of the two (or by a read) says nothing of the other: a path or timeline
  // counts as present when its index is set.
  const PathTimelineState* pt = i->m_pPathTimeline;
  // Either branch writes seven words; without a path the index is all ones and the scale 1.
  if (pt && pt->pathIndex >= 0) {
    out.U32(uint32_t(pt->pathIndex));
    out.F32(pt->pathPosition);
    out.F32(pt->pathPositionPrevious);
    out.U32(uint32_t(pt->pathEndAction));
    out.F32(pt->pathScale);
    out.F32(pt->pathSpeed);
    out.F32(pt->pathOrientation);
  } else {
    out.U32(0xFFFFFFFFu);
    out.F32(0);
    out.F32(0);
    out.U32(0);
    out.F32(1);
    out.F32(0);
    out.F32(0);
  }
  out.F32(i->m_XStart);
  out.F32(i->m_YStart);
  out.U32((i->m_InstanceFlags & IFLAG_PERSISTENT) ? 1 : 0);
  out.F32(i->m_Depth);
  out.U32((i->m_InstanceFlags & IFLAG_VISIBLE) ? 1 : 0);
  out.S32(i->m_MaskIndex);
  out.U32((i->m_InstanceFlags & IFLAG_SOLID) ? 1 : 0);
  // The built-in reads recompute an out-of-date bounding box and scale the sprite's figures.
  for (const char* name : {"bbox_top", "bbox_bottom", "bbox_left", "bbox_right", "sprite_width", "sprite_height",
                           "sprite_xoffset", "sprite_yoffset"})
    out.F32(float(BuiltIn(i, name)));
  // Without a physics object the values are not asked for at all, and zeros hold their places.
  if (i->m_pPhysicsObject) {
    out.U32(BuiltIn(i, "phy_active") != 0);
    out.U32(BuiltIn(i, "phy_fixed_rotation") != 0);
    for (const char* name : {"phy_angular_velocity", "phy_linear_velocity_x", "phy_linear_velocity_y", "phy_speed_x",
                             "phy_speed_y", "phy_position_x", "phy_position_y", "phy_rotation"})
      out.F32(float(BuiltIn(i, name)));
    out.U32(BuiltIn(i, "phy_bullet") != 0);
    out.F32(float(BuiltIn(i, "phy_com_x")));
    out.F32(float(BuiltIn(i, "phy_com_y")));
    out.U32(BuiltIn(i, "phy_dynamic") != 0);
    out.U32(BuiltIn(i, "phy_kinematic") != 0);
    out.F32(float(BuiltIn(i, "phy_inertia")));
    out.F32(float(BuiltIn(i, "phy_mass")));
    out.U32(BuiltIn(i, "phy_sleeping") != 0);
  } else {
    // Writes 18 zeros, one per value of the branch above. The bounds are the places in the record:
    // with 12 alarms, the physics values are words 57 to 74.
    for (int f = 57; f <= 74; ++f) out.U32(0);
  }
  if (pt && pt->timelineIndex >= 0) {
    out.U32(uint32_t(pt->timelineIndex));
    out.U32((i->m_InstanceFlags & IFLAG_TIMELINE_RUNNING) ? 1 : 0);
    out.F32(pt->timelineSpeed);
    out.F32(pt->timelinePosition);
  } else {
    out.U32(0xFFFFFFFFu);
    // The running flag lives on the instance, so it is sent even when no timeline is set.
    out.U32((i->m_InstanceFlags & IFLAG_TIMELINE_RUNNING) ? 1 : 0);
    out.F32(-1);
    out.F32(-1);
  }
  out.U32((i->m_InstanceFlags & IFLAG_TIMELINE_LOOP) ? 1 : 0);
  WriteBuiltInValue(out, i, "layer");
  WriteBuiltInValue(out, i, "sequence_instance");
  const uint32_t spaceBit = (i->m_InstanceFlags & IFLAG_COLLISION_SPACE_1) ? 1 : 0;
  out.U32(spaceBit);
  // Gives 2 when the second flag is set and otherwise repeats the word before: both flags send 1
  // and 2, the first alone 1 and 1, the second alone 0 and 2, neither 0 and 0.
  out.U32((i->m_InstanceFlags & IFLAG_COLLISION_SPACE_2) ? 2 : spaceBit);
  // Comes last because its length varies; everything before it has a fixed order.
  Debug_WriteInstanceVariables(out, i, true);
}

// ---- Memory ----

void Debug_GetMemoryStats(int64_t* used, uint64_t* pool) {
  static int64_t s_Peak = 0;
  *pool = MemoryManager::GetPooledBytes() + RValuePool_GetBytes();
  const struct mallinfo2 heap = mallinfo2();
  // The pools are reported as a figure of their own, so they are taken out of the heap's bytes in
  // use: 10,000,000 in use with 4,000,000 pooled gives 6,000,000.
  int64_t inUse = int64_t(heap.uordblks) - int64_t(*pool);
  if (inUse < 0) inUse = 0;
  if (inUse > s_Peak) s_Peak = inUse;
  *used = inUse;
}

// ---- States ----

void Debug_WriteOutputText(DebugWriter& out) {
  // Held from the copy to the clear, so a line added by another thread in between is not lost.
  // WriteFrameStatus empties the same text: whichever runs first sends it.
  std::lock_guard<std::mutex> hold(g_DebugLink.lock);
  out.String(g_DebugLink.output.c_str());
  g_DebugLink.output.clear();
}

// The flags choose the parts: 1 instances, 2 render states, 4 textures and surfaces, 8 globals, 16
// locals, 32 the self instance, 64 the call stack. The order written is not the order of the bits,
// and a part not chosen still leaves its marker or count word.
void Debug_WritePausedState(DebugWriter& out, int32_t flags) {
  const uint8_t savedMarked = g_VMErrorCapture;
  g_VMErrorCapture = 1;
  VMFrame* frame = g_pCurrentFrame;
  if (frame) {
    out.U64(CodeAddress(frame->pLevel->pCode));
    out.U32(uint32_t(frame->pLevel->currentPc));
    WriteObjectRef(out, frame->pLevel->pSelf);
    WriteObjectRef(out, frame->pLevel->pOther);
    Debug_WriteLocals(out, frame->pLevel->pLocals, flags & 16);
    CInstance* self = AsInstance(frame->pLevel->pSelf);
    // Needs both the flag and a self that is an instance; otherwise a single 0 is sent.
    if ((flags & 32) && self) {
      out.U32(1);
      Debug_WriteInstance(out, self);
    } else {
      out.U32(0);
    }
    WriteCallStack(out, frame, flags & 64);
  } else {
    // With no code running, this value takes the place of the whole frame part, and the globals
    // follow directly.
    out.U64(0xFFFFFFFFFFFFFFFFull);
  }
  Debug_WriteGlobals(out, flags & 8);
  Debug_WriteOutputText(out);
  WriteContainerCounts(out);
  WriteInstanceList(out, flags & 1);
  WriteRenderState(out, flags & 2);
  WriteTextureSurfaceLists(out, flags & 4);
  // The error is sent once; the interpreter still owns its text and frees it after the pause.
  out.String(g_pDebugErrorText ? g_pDebugErrorText : "");
  g_pDebugErrorText = nullptr;
  // Drops marks left by the reads above; the capture setting goes back to what the caller had.
  g_VMErrorOccurred = 0;
  g_VMErrorCapture = savedMarked;
}

// Sends no frame and no console text; the text stays in the capture for the next frame status or
// pause.
void Debug_WriteRunningState(DebugWriter& out, int32_t flags) {
  Debug_WriteGlobals(out, flags & 8);
  WriteContainerCounts(out);
  WriteInstanceList(out, flags & 1);
}

// ---- Containers ----

bool Debug_WriteContainerPage(DebugWriter& out, uint32_t type, int32_t index, int32_t start) {
  // A known type with a missing container leaves its case by break and gets one all-ones word in
  // place of the total. An unknown type writes nothing and returns false.
  switch (type) {
    case kDebugList: {
      DsList* list = g_DsLists.Get(index);
      if (!list) break;
      // The total is sent even when the page is empty, so the debugger can tell a large container
      // from an empty one and ask again with a start.
      const int32_t n = list->GetCount(), c = PageCount(n, start), from = start < 0 ? 0 : start;
      out.U32(uint32_t(n));
      out.U32(uint32_t(c));
      for (int32_t k = 0; k < c; ++k) Debug_WriteValue(out, list->GetItem(from + k));
      return true;
    }
    case kDebugStack: {
      DsStack* stack = g_DsStacks.Get(index);
      if (!stack) break;
      const int32_t n = stack->GetCount(), c = PageCount(n, start), from = start < 0 ? 0 : start;
      out.U32(uint32_t(n));
      out.U32(uint32_t(c));
      // Item 0 is the top of the stack, which is the last cell: with 5 cells, item 0 is cell 4.
      for (int32_t k = 0; k < c; ++k) Debug_WriteValue(out, &stack->m_pCells[n - 1 - (from + k)]);
      return true;
    }
    case kDebugQueue: {
      DsQueue* queue = g_DsQueues.Get(index);
      if (!queue) break;
      const int32_t n = queue->GetSize(), c = PageCount(n, start), from = start < 0 ? 0 : start;
      out.U32(uint32_t(n));
      out.U32(uint32_t(c));
      // Items count from the head, not from the first cell: with the head at 3, item 0 is cell 3.
      for (int32_t k = 0; k < c; ++k) Debug_WriteValue(out, &queue->m_pCells[queue->m_Head + from + k]);
      return true;
    }
    case kDebugPriority: {
      DsPriority* priority = g_DsPriorities.Get(index);
      if (!priority) break;
      const int32_t n = priority->GetCount(), c = PageCount(n, start), from = start < 0 ? 0 : start;
      out.U32(uint32_t(n));
      out.U32(uint32_t(c));
      for (int32_t k = 0; k < c; ++k) {
        Debug_WriteValue(out, &priority->m_pValues[from + k]);
        const RValue* p = &priority->m_pPriorities[from + k];
        const uint32_t kind = p->kind & KIND_MASK;
        // The priority follows its value as a plain double without a kind word; kinds that are not
        // numeric go as 0.
        out.F64(kind == VALUE_REAL || kind == VALUE_BOOL ? p->val : kind == VALUE_INT32 ? p->v32
                : kind == VALUE_INT64 ? double(p->v64) : 0.0);
      }
      return true;
    }
    case kDebugMap: {
      // Held for the whole walk, so the buckets do not change under it.
      DsMutexLock hold;
      DsMap* map = g_DsMaps.Get(index);
      if (!map) break;
      const int32_t n = map->GetCount(), c = PageCount(n, start), from = start < 0 ? 0 : start;
      out.U32(uint32_t(n));
      out.U32(uint32_t(c));
      int32_t seen = 0, written = 0;
      for (int32_t b = 0; map->m_pBuckets && b <= map->m_Mask && written < c; ++b) {
        const DsMapBucket& bucket = map->m_pBuckets[b];
        for (int32_t e = 0; e < bucket.m_Count && written < c; ++e, ++seen) {
          // A map has no positions of its own, so pairs are counted in bucket order. With buckets
          // of 2, 0 and 3 pairs and a start of 3, the page begins at the second pair of the third
          // bucket.
          if (seen < from) continue;
          Debug_WriteValue(out, &bucket.m_pPairs[e]->key);
          Debug_WriteValue(out, &bucket.m_pPairs[e]->value);
          ++written;
        }
      }
      for (; written < c; ++written) KV_LOG("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", n, int(start), c);
      return true;
    }
    case kDebugGrid: {
      DsGrid* grid = g_DsGrids.Get(index);
      if (!grid) break;
      out.U32(uint32_t(grid->m_Width));
      out.U32(uint32_t(grid->m_Height));
      int32_t first = 0, k = 0;
      // A grid is paged by whole columns: start names the column, and one outside the width gives
      // a column count of 0.
      if (start >= 0) {
        first = start;
        k = start < grid->m_Width ? 1 : 0;
      } else {
        // A negative start sends the whole grid up to 400 cells: 20 by 20 fits, 21 by 20 does not.
        // The product is taken in 64 bits because two large sides would overflow 32.
        k = int64_t(grid->m_Width) * grid->m_Height <= 400 ? grid->m_Width : 0;
      }
      out.U32(uint32_t(k));
      for (int32_t x = first; x < first + k; ++x)
        for (int32_t y = 0; y < grid->m_Height; ++y) Debug_WriteValue(out, grid->Cell(x, y));
      return true;
    }
    default: return false;
  }
  out.U32(0xFFFFFFFFu);
  return true;
}

// Positions mean the same as in Debug_WriteContainerPage, so the debugger can send back the place
// it was shown. The second coordinate matters for grids alone.
bool Debug_SetContainerItem(uint32_t type, int32_t index, int32_t position, int32_t second, const RValue* value) {
  RValue* cell = nullptr;
  switch (type) {
    case kDebugList: {
      DsMutexLock hold;
      DsList* list = g_DsLists.Get(index);
      if (list) cell = list->GetItem(position);
      // Stored inside the case, while the lock is still held; the cases that break are stored at
      // the end of the function.
      if (cell) DsCell_Set(cell, value);
      return cell != nullptr;
    }
    case kDebugStack: {
      DsStack* stack = g_DsStacks.Get(index);
      // The same reversal as when reading: position 0 is the top.
      if (stack && position >= 0 && position < stack->GetCount()) cell = &stack->m_pCells[stack->GetCount() - 1 - position];
      break;
    }
    case kDebugQueue: {
      DsQueue* queue = g_DsQueues.Get(index);
      if (queue && position >= 0 && position < queue->GetSize()) cell = &queue->m_pCells[queue->m_Head + position];
      break;
    }
    case kDebugPriority: {
      DsPriority* priority = g_DsPriorities.Get(index);
      // Replaces the value and leaves its priority as it is.
      if (priority && position >= 0 && position < priority->GetCount()) cell = &priority->m_pValues[position];
      break;
    }
    case kDebugMap: {
      DsMutexLock hold;
      DsMap* map = g_DsMaps.Get(index);
      if (!map || position < 0 || position >= map->GetCount()) return false;
      // Counts pairs in the same bucket order as the page writer, so a position matches as long as
      // the map has not changed in between.
      int32_t seen = 0;
      for (int32_t b = 0; map->m_pBuckets && b <= map->m_Mask; ++b) {
        const DsMapBucket& bucket = map->m_pBuckets[b];
        for (int32_t e = 0; e < bucket.m_Count; ++e, ++seen)
          if (seen == position) {
            DsCell_Set(&bucket.m_pPairs[e]->value, value);
            return true;
          }
      }
      return false;
    }
    case kDebugGrid: {
      DsGrid* grid = g_DsGrids.Get(index);
      // Position is the column and second the row, checked together before the cell is taken.
      if (grid && grid->InBounds(position, second)) cell = grid->Cell(position, second);
      break;
    }
    default: return false;
  }
  // Reached with no cell when the container is missing or the position lies outside it; nothing is
  // changed then.
  if (!cell) return false;
  DsCell_Set(cell, value);
  return true;
}
