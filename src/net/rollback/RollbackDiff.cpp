// The state diff: when a re-simulated frame does not reproduce its checksum, the two saved states
// are decoded and compared field by field, member by member, and every difference is printed.
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "net/rollback/RollbackState.h"
#include "net/rollback/RollbackStream.h"
#include "vm/Code_Variable.h"
#include "vm/VM_Error.h"

namespace {

// Explains a desync by printing where two saved states differ; it changes neither state and
// returns no verdict. Rollback_DiffStates reads the frame and room from both buffers, rebuilds
// their instances as detached copies and pairs them by position. DiffInstance compares the
// built-in fields of a pair, then DiffMembers and DiffValue descend together through variables,
// arrays, structs and methods. One DiffContext goes along the whole way, labelling the output and
// stopping the descent on cycles or excessive depth. The read order must match the order in which
// a state is written.
struct DiffContext {
  // Holds addresses from both states in one set. It lasts for the whole comparison, so an array
  // shared by two instances is descended into once.
  std::unordered_set<const void*> visited;
  int32_t position = 0;
  // Borrowed from Object_GetName for the pair being compared; the context does not own it.
  const char* name = "";
  // Counts nested DiffValue calls. Each path that raises it must lower it again, or later values
  // would hit the limit too early.
  int32_t depth = 0;
};

// Declared early because members, objects and arrays call back into it.
void DiffValue(DiffContext& c, const std::string& path, const RValue* a, const RValue* b);

void DiffMembers(DiffContext& c, const std::string& prefix, MemberMap* a, MemberMap* b) {
  // Walks both maps in step and relies on them iterating in the same order. One extra key shifts
  // the pairs after it: with keys 5, 7, 9 against 5, 9 the walk compares 5 with 5, reports 7
  // against 9, then reports that the first map has entries left.
  auto ia = a->begin(), ib = b->begin();
  for (; ia != a->end() && ib != b->end(); ++ia, ++ib) {
    const char* name = Code_Variable_GetName(ia->key);
    const std::string path = prefix + "." + (name ? name : "");
    if (ia->key == ib->key) DiffValue(c, path, ia->value, ib->value);
    else
      KV_LOG("Instance %d (%s) diff in variable ids %s: %d %d\n", c.position, c.name, path.c_str(), ia->key, ib->key);
  }
  // The loop stops when either map runs out, so at most one of the two numbers is 1. They tell
  // which side has entries left, not how many.
  if (ia != a->end() || ib != b->end())
    KV_LOG("Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n", c.position,
           ia != a->end() ? 1u : 0u, ib != b->end() ? 1u : 0u);
}

void DiffObjects(DiffContext& c, const std::string& path, const RValue* a, const RValue* b) {
  CObjectBase* oa = a->pObj;
  CObjectBase* ob = RValue_Kind(b) == VALUE_OBJECT ? b->pObj : nullptr;
  if (!oa && !ob) return;
  if (!oa || !ob) {
    KV_LOG("Instance %d (%s) diff in %s ojbs: %d %d\n", c.position, c.name, path.c_str(), oa ? 1 : 0, ob ? 1 : 0);
    return;
  }
  // Must precede the casts below, which are valid only when both objects are of the same kind.
  if (oa->m_Kind != ob->m_Kind) {
    KV_LOG("Instance %d (%s) diff in %s kind: %u %u\n", c.position, c.name, path.c_str(), uint32_t(oa->m_Kind),
           uint32_t(ob->m_Kind));
    return;
  }
  // Instances are compared by the instance records; here only which instance is named.
  if (oa->m_Kind == OBJECT_KIND_INSTANCE) return;
  // A method's bound self is compared as an ordinary value, and its members, if it has any, are
  // then compared like those of a struct.
  if (oa->m_Kind == OBJECT_KIND_METHOD)
    DiffValue(c, path, &static_cast<CMethodObject*>(oa)->m_BoundSelf, &static_cast<CMethodObject*>(ob)->m_BoundSelf);
  if (oa->m_pMembers && ob->m_pMembers) DiffMembers(c, path + ".varMap", oa->m_pMembers, ob->m_pMembers);
  else if (oa->m_pMembers || ob->m_pMembers)
    KV_LOG("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", c.position, c.name, path.c_str(),
           oa->m_pMembers ? 1u : 0u, ob->m_pMembers ? 1u : 0u);
}

void DiffArrays(DiffContext& c, const std::string& path, ArrayRef* a, ArrayRef* b) {
  if (a && b) {
    // Arrays of different length are reported once and their elements skipped. Past this point a
    // single index is valid for both.
    if (a->m_Length != b->m_Length) {
      KV_LOG("Instance %d (%s) diff in %s array lengths: %d %d\n", c.position, c.name, path.c_str(), a->m_Length,
             b->m_Length);
      return;
    }
    for (int32_t k = 0; k < a->m_Length; ++k)
      DiffValue(c, path + "[" + std::to_string(k) + "]", &a->m_Items[k], &b->m_Items[k]);
  } else if (a || b) {
    // A missing array prints as length 0, so a missing array against an empty one is reported as
    // "0 0".
    KV_LOG("Instance %d (%s) diff in %s arrays: %d %d\n", c.position, c.name, path.c_str(), a ? a->m_Length : 0,
           b ? b->m_Length : 0);
  }
}

// The address a value's graph check keys on: its object or array, none for plain values.
const void* GraphAddress(const RValue* v) {
  // Only arrays and objects can contain other values, and so form cycles or be shared parts of the
  // graph. A null array or object also yields nullptr and is left out of the visited check.
  switch (RValue_Kind(v)) {
    case VALUE_ARRAY: return v->pArray;
    case VALUE_OBJECT: return v->pObj;
    default: return nullptr;
  }
}

void DiffValue(DiffContext& c, const std::string& path, const RValue* a, const RValue* b) {
  // Compares the raw kind field, whereas the next test compares what RValue_Kind extracts from it.
  // If only the raw fields differ, the line is logged and the payloads are still compared.
  if (a->kind != b->kind)
    KV_LOG("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", c.position, c.name, path.c_str(),
           int32_t(a->kind), int32_t(b->kind));
  // A payload is only ever read as the kind it holds: values of two kinds are not compared further.
  if (RValue_Kind(a) != RValue_Kind(b)) return;
  const void* addressA = GraphAddress(a);
  const void* addressB = GraphAddress(b);
  if (addressA || addressB) {
    const bool seenA = addressA && c.visited.count(addressA);
    const bool seenB = addressB && c.visited.count(addressB);
    // Both sides were met before, so this pair needs no second walk. This also ends the recursion
    // when a struct contains itself.
    if (seenA && seenB) return;
    // One side reuses a value where the other has a separate one. If the original stores one array
    // in two variables and the rollback state has two equal arrays, the first variable matches,
    // and at the second the original's address is known but the other is new, which logs "1" and
    // "0".
    if (seenA != seenB) {
      KV_LOG("Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n",
             c.position, c.name, seenA ? 1u : 0u, seenB ? 1u : 0u);
      return;
    }
    // Both addresses are recorded before descending, so a cycle finds them on its way back.
    if (addressA) c.visited.insert(addressA);
    if (addressB) c.visited.insert(addressB);
  }
  // Limits the recursion for deep nesting that has no cycle. The value is dropped without a
  // message, and the counter is restored before returning.
  if (++c.depth > kRollbackMaxDepth) {
    --c.depth;
    return;
  }
  const uint32_t kind = RValue_Kind(a);
  const bool sameKind = RValue_Kind(b) == kind;
  switch (kind) {
    case VALUE_REAL: {
      const double vb = RValue_Kind(b) == VALUE_REAL ? b->val : 0.0;
      // Compared in float precision, so tiny rounding differences are not reported. The doubles
      // 0.1 and 0.10000000001 become the same float and count as equal.
      if (float(a->val) != float(vb))
        KV_LOG("Instance %d (%s) diff in %s: %f %f\n", c.position, c.name, path.c_str(), a->val, vb);
      break;
    }
    case VALUE_STRING: {
      // A missing string object or missing text is treated as empty text, so neither differs from
      // an empty string.
      const char* ta = a->pRefString && a->pRefString->m_Text ? a->pRefString->m_Text : "";
      const char* tb =
          RValue_Kind(b) == VALUE_STRING && b->pRefString && b->pRefString->m_Text ? b->pRefString->m_Text : "";
      if (strcmp(ta, tb) != 0) KV_LOG("Instance %d (%s) diff in %s: %s %s\n", c.position, c.name, path.c_str(), ta, tb);
      break;
    }
    case VALUE_ARRAY: DiffArrays(c, path, a->pArray, sameKind ? b->pArray : nullptr); break;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: {
      const uint64_t vb = sameKind ? uint64_t(b->v64) : 0;
      // These payloads are compared as raw 64-bit values; what a pointer or reference leads to is
      // not followed.
      if (uint64_t(a->v64) != vb)
        KV_LOG("Instance %d (%s) diff in %s: %lu %lu\n", c.position, c.name, path.c_str(), (unsigned long)a->v64,
               (unsigned long)vb);
      break;
    }
    case VALUE_UNDEFINED:
    case VALUE_NULL: break;
    case VALUE_OBJECT: DiffObjects(c, path, a, b); break;
    case VALUE_INT32:
    case VALUE_BOOL: {
      // Integers are read from v32, but a boolean keeps its payload as a double, so it is
      // converted from val instead. Reading v32 for both would compare unrelated bits.
      const int32_t va = kind == VALUE_INT32 ? a->v32 : int32_t(a->val);
      const int32_t vb = !sameKind ? 0 : kind == VALUE_INT32 ? b->v32 : int32_t(b->val);
      if (va != vb) KV_LOG("Instance %d (%s) diff in %s: %d %d\n", c.position, c.name, path.c_str(), va, vb);
      break;
    }
    default: RaiseError("Type unknown\n"); break;
  }
  --c.depth;
}

void DiffInstance(DiffContext& c, CInstance* a, CInstance* b) {
  auto u = [&](const char* label, uint32_t x, uint32_t y) {
    if (x != y) KV_LOG("Instance %d (%s) diff in %s: %u %u\n", c.position, c.name, label, x, y);
  };
  auto d = [&](const char* label, int32_t x, int32_t y) {
    if (x != y) KV_LOG("Instance %d (%s) diff in %s: %d %d\n", c.position, c.name, label, x, y);
  };
  // NaN is unequal even to itself, so two NaN values are accepted as a match here; otherwise an
  // unchanged NaN field would be reported.
  auto f = [&](const char* label, float x, float y) {
    if (x != y && !(std::isnan(x) && std::isnan(y)))
      KV_LOG("Instance %d (%s) diff in %s: %f %f\n", c.position, c.name, label, double(x), double(y));
  };
  // The labels are output text and need not match the member names. The whole flag word is
  // compared here, so a difference in the persistent bit shows up twice, here and under
  // "persistent".
  u("m_Instflags", a->m_InstanceFlags, b->m_InstanceFlags);
  d("i_objectindex", a->m_ObjectIndex, b->m_ObjectIndex);
  d("i_spriteindex", a->m_SpriteIndex, b->m_SpriteIndex);
  f("i_sequencePos", a->m_SequenceHead, b->m_SequenceHead);
  f("i_lastSequencePos", a->m_SequenceHeadPrevious, b->m_SequenceHeadPrevious);
  f("i_sequenceDir", a->m_SequenceSpeedFactor, b->m_SequenceSpeedFactor);
  f("i_imageindex", a->m_ImageIndex, b->m_ImageIndex);
  f("i_imagespeed", a->m_ImageSpeed, b->m_ImageSpeed);
  f("i_imagescalex", a->m_ImageXScale, b->m_ImageXScale);
  f("i_imagescaley", a->m_ImageYScale, b->m_ImageYScale);
  f("i_imageangle", a->m_ImageAngle, b->m_ImageAngle);
  f("i_imagealpha", a->m_ImageAlpha, b->m_ImageAlpha);
  u("i_imageblend", a->m_ImageBlend, b->m_ImageBlend);
  d("i_maskindex", a->m_MaskIndex, b->m_MaskIndex);
  f("i_depth", a->m_Depth, b->m_Depth);
  f("i_x", a->m_X, b->m_X);
  f("i_y", a->m_Y, b->m_Y);
  f("i_xstart", a->m_XStart, b->m_XStart);
  f("i_ystart", a->m_YStart, b->m_YStart);
  f("i_xprevious", a->m_XPrevious, b->m_XPrevious);
  f("i_yprevious", a->m_YPrevious, b->m_YPrevious);
  f("i_direction", a->m_Direction, b->m_Direction);
  f("i_speed", a->m_Speed, b->m_Speed);
  f("i_friction", a->m_Friction, b->m_Friction);
  f("i_gravitydir", a->m_GravityDirection, b->m_GravityDirection);
  f("i_gravity", a->m_Gravity, b->m_Gravity);
  f("i_hspeed", a->m_HSpeed, b->m_HSpeed);
  f("i_vspeed", a->m_VSpeed, b->m_VSpeed);
  f("i_bbox.left", a->m_BBoxLeft, b->m_BBoxLeft);
  f("i_bbox.right", a->m_BBoxRight, b->m_BBoxRight);
  f("i_bbox.top", a->m_BBoxTop, b->m_BBoxTop);
  f("i_bbox.bottom", a->m_BBoxBottom, b->m_BBoxBottom);
  d("persistent", (a->m_InstanceFlags & IFLAG_PERSISTENT) ? 1 : 0, (b->m_InstanceFlags & IFLAG_PERSISTENT) ? 1 : 0);
  // The alarms share one label, so the output shows that an alarm differs but not which one.
  for (int32_t k = 0; k < INSTANCE_ALARM_COUNT; ++k) d("timer[]", a->m_Alarm[k], b->m_Alarm[k]);
  // Path and timeline state is optional per instance. Its fields are compared if both sides have
  // it, and if just one does, that fact is reported instead.
  const PathTimelineState* pa = a->m_pPathTimeline;
  const PathTimelineState* pb = b->m_pPathTimeline;
  if (pa && pb) {
    d("pPath->i_pathindex", pa->pathIndex, pb->pathIndex);
    f("pPath->i_pathposition", pa->pathPosition, pb->pathPosition);
    f("pPath->i_pathpositionprevious", pa->pathPositionPrevious, pb->pathPositionPrevious);
    f("pPath->i_pathspeed", pa->pathSpeed, pb->pathSpeed);
    f("pPath->i_pathscale", pa->pathScale, pb->pathScale);
    f("pPath->i_pathorientation", pa->pathOrientation, pb->pathOrientation);
    d("pPath->i_pathend", pa->pathEndAction, pb->pathEndAction);
    f("pPath->i_pathxstart", a->GetPathOriginX(), b->GetPathOriginX());
    f("pPath->i_pathystart", a->GetPathOriginY(), b->GetPathOriginY());
    d("pPath->i_timelineindex", pa->timelineIndex, pb->timelineIndex);
    d("pPath->i_timelineprevposition", pa->timelineReserved, pb->timelineReserved);
    f("pPath->i_timelineposition", pa->timelinePosition, pb->timelinePosition);
    f("pPath->i_timelinespeed", pa->timelineSpeed, pb->timelineSpeed);
  } else if (pa || pb) {
    KV_LOG("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", c.position, pa ? 1 : 0, pb ? 1 : 0);
  }
  d("m_nMouseOver", a->m_MouseOverState, b->m_MouseOverState);
  f("i_lastImageNumber", a->m_FrameCountSeen, b->m_FrameCountSeen);
  // The prefix grows with the nesting: a variable hp prints as "varMap.hp", the same name inside a
  // struct stats as "varMap.stats.varMap.hp", and an element as "varMap.list[2]".
  if (a->m_pMembers && b->m_pMembers) DiffMembers(c, "varMap", a->m_pMembers, b->m_pMembers);
  else if (a->m_pMembers || b->m_pMembers)
    KV_LOG("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n", c.position,
           a->m_pMembers ? 1u : 0u, b->m_pMembers ? 1u : 0u);
}

}  // namespace

void Rollback_DiffStates(const uint8_t* orig, int32_t origSize, const uint8_t* rollback, int32_t rollbackSize) {
  KV_LOG("============= Diff =============\n");
  const int32_t shorter = origSize < rollbackSize ? origSize : rollbackSize;
  // Finds the first differing byte within the shared length. If 100 bytes are a pure prefix of
  // 120, the result is 100, the end of the shorter state.
  int32_t at = 0;
  while (at < shorter && orig[at] == rollback[at]) ++at;
  KV_LOG("Diff at byte position %d\n", at);
  // A negative size is clamped to 0, because converting it to size_t would give a huge length.
  RollbackReader ra(orig, size_t(origSize > 0 ? origSize : 0));
  RollbackReader rb(rollback, size_t(rollbackSize > 0 ? rollbackSize : 0));
  uint64_t frameA = 0, frameB = 0;
  int32_t roomA = 0, roomB = 0;
  // Frame and room precede the instances, so both must be read to bring the reader to the right
  // place, although just the frames are compared.
  ra.Get(&frameA);
  ra.Get(&roomA);
  rb.Get(&frameB);
  rb.Get(&roomB);
  if (frameA != frameB)
    KV_LOG("Diff in current frame: base: %llu rollback: %llu\n", (unsigned long long)frameA, (unsigned long long)frameB);
  if (origSize != rollbackSize) KV_LOG("Diff in state len: base: %d rollback: %d\n", origSize, rollbackSize);
  std::vector<CInstance*> a, b;
  // A failed read is logged without stopping; the comparison goes on with what the vectors hold.
  if (!Rollback_ReadDetachedInstances(ra, a)) KV_LOG("Couldn't deserialize orig instances\n");
  if (!Rollback_ReadDetachedInstances(rb, b)) KV_LOG("Couldn't deserialize rollback instances\n");
  // Instances are matched by index, so with unequal counts the pairs would no longer belong
  // together and the field comparison is skipped.
  if (a.size() != b.size()) {
    KV_LOG("Diff in number of instances: %d != %d\n", int32_t(a.size()), int32_t(b.size()));
  } else {
    // One context serves the whole list, so sharing between instances is checked too, not just
    // sharing within one.
    DiffContext c;
    for (size_t k = 0; k < a.size(); ++k) {
      c.position = int32_t(k);
      c.name = Object_GetName(a[k]->m_ObjectIndex);
      DiffInstance(c, a[k], b[k]);
    }
  }
  // Reached on each path, after failed reads and unequal counts as well, so the detached copies
  // are released.
  Rollback_FreeDetachedInstances(a);
  Rollback_FreeDetachedInstances(b);
  KV_LOG("=========== End Diff ===========\n");
}
