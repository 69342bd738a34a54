// Sequence elements on room layers: layer_sequence_create and layer_sequence_destroy, the
// element's placement (position, scale, angle), the playback of the sequence instance the element
// owns (head position and direction, speed scale, pause and play) and sequence_instance_exists.
//
// Placement setters also record what they changed in the element's override mask: the sequence
// update reads it to push the script's values through to what the sequence drives, then clears it.
// Every built-in acts on the layer target room; an element waiting for removal carries the
// pending bit in its kind word, so no kind test here passes for it.
#include <vector>

#include "foundation/values/RValue.h"
#include "room/LayerArgs.h"
#include "room/LayerBuiltins.h"
#include "room/LayerHolder.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "runner/Runner_Form.h"
#include "sequence/Function_Sequence.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceManager.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

using namespace layer_builtins;

namespace {

using Args = RValue*;
using Routine = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);

// The sequence element args[0] names in the target room, or null.
CLayerSequenceElement* SequenceElementArg(Args args) {
  CLayerElementBase* e = LayerArgs_FindElement(LayerArgs_TargetRoom(), args, 0);
  return e && e->m_Kind == eLayerElementType_Sequence ? static_cast<CLayerSequenceElement*>(e) : nullptr;
}

// The running instance of the element args[0] names, or null (no element, or an element of a
// room that is not current and so has no instance yet).
SequenceInstance* InstanceArg(Args args) {
  const CLayerSequenceElement* e = SequenceElementArg(args);
  return e ? SequenceManager::GetSequenceInstance(e->m_InstanceIndex) : nullptr;
}

void StructValue(RValue& r, CObjectBase* o) {
  RValue_SetUndefined(&r);
  r = {{.pObj = o}, 0, VALUE_OBJECT};
}

// ---- Placement of the element ----

struct Placement {
  const char* name;
  float CLayerSequenceElement::* field;
  uint64_t overrideBit;
};

constexpr Placement kPlacement[] = {
    {"layer_sequence_x", &CLayerSequenceElement::m_X, SEQ_OVERRIDE_POSITION},
    {"layer_sequence_y", &CLayerSequenceElement::m_Y, SEQ_OVERRIDE_POSITION},
    {"layer_sequence_angle", &CLayerSequenceElement::m_Angle, SEQ_OVERRIDE_ANGLE},
    {"layer_sequence_xscale", &CLayerSequenceElement::m_XScale, SEQ_OVERRIDE_SCALE},
    {"layer_sequence_yscale", &CLayerSequenceElement::m_YScale, SEQ_OVERRIDE_SCALE},
};

template <int I>
void F_SetPlacement(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const Placement& p = kPlacement[I];
  Real(r, -1);
  if (!LayerArgs_CheckCount(p.name, argc, 2)) return;
  CLayerSequenceElement* e = SequenceElementArg(args);
  if (!e) {
    RaiseWarning("%s() - invalid sequence element specified", p.name);
    return;
  }
  e->*p.field = QZGF(args, 1);
  e->m_OverrideMask |= p.overrideBit;
}

constexpr Placement kPlacementGetters[] = {
    {"layer_sequence_get_x", &CLayerSequenceElement::m_X, 0},
    {"layer_sequence_get_y", &CLayerSequenceElement::m_Y, 0},
    {"layer_sequence_get_angle", &CLayerSequenceElement::m_Angle, 0},
    {"layer_sequence_get_xscale", &CLayerSequenceElement::m_XScale, 0},
    {"layer_sequence_get_yscale", &CLayerSequenceElement::m_YScale, 0},
};

template <int I>
void F_GetPlacement(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const Placement& p = kPlacementGetters[I];
  Real(r, -1);
  if (!LayerArgs_CheckCount(p.name, argc, 1)) return;
  if (const CLayerSequenceElement* e = SequenceElementArg(args)) Real(r, double(e->*p.field));
}

// ---- Playback of the element's instance ----

void F_Headpos(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_sequence_headpos", argc, 2)) return;
  CLayerSequenceElement* e = SequenceElementArg(args);
  SequenceInstance* s = e ? SequenceManager::GetSequenceInstance(e->m_InstanceIndex) : nullptr;
  if (!s) return;
  float p = QZGF(args, 1);
  if (!(p >= 0)) p = 0;  // a NaN compares with nothing and also lands at the start
  // Clamped, never wrapped: a script that jumps past the end lands on it.
  if (const Sequence* seq = SequenceManager::GetSequence(s->sequenceIndex); seq && p >= seq->length) p = seq->length;
  if (s->headPosition == p && s->lastHeadPosition == p) return;
  s->headPosition = p;
  s->lastHeadPosition = p;
  e->m_OverrideMask |= SEQ_OVERRIDE_HEADPOS;
}

void F_Headdir(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_sequence_headdir", argc, 2)) return;
  SequenceInstance* s = InstanceArg(args);
  if (!s) return;
  const float d = QZGF(args, 1);
  if (d > 0)
    s->headDirection = 1;
  else if (d < 0)
    s->headDirection = -1;
}

void F_Pause(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_sequence_pause", argc, 1)) return;
  if (SequenceInstance* s = InstanceArg(args)) s->Pause();
}

void F_Play(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_sequence_play", argc, 1)) return;
  SequenceInstance* s = InstanceArg(args);
  if (!s) return;
  s->Resume();
  if (!s->finished) return;
  // A finished instance starts over from the end it plays away from.
  if (s->headDirection < 0) {
    if (const Sequence* seq = SequenceManager::GetSequence(s->sequenceIndex)) {
      s->headPosition = seq->length - 1;
      s->lastHeadPosition = s->headPosition;
    }
  } else {
    s->headPosition = 0;
    s->lastHeadPosition = 0;
  }
  s->finished = 0;
}

void F_Speedscale(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_sequence_speedscale", argc, 2)) return;
  if (SequenceInstance* s = InstanceArg(args)) s->speedScale = QZGF(args, 1);
}

// The instance getters: the name, the preset result and what they read of a found instance.
struct InstanceRead {
  const char* name;
  double preset;
  double (*read)(const SequenceInstance*);
};

constexpr InstanceRead kInstanceGetters[] = {
    {"layer_sequence_get_headpos", -1, [](const SequenceInstance* s) { return double(s->headPosition); }},
    {"layer_sequence_get_headdir", 1, [](const SequenceInstance* s) { return double(s->headDirection); }},
    {"layer_sequence_is_paused", -1, [](const SequenceInstance* s) { return s->paused ? 1.0 : 0.0; }},
    {"layer_sequence_is_finished", -1, [](const SequenceInstance* s) { return s->finished ? 1.0 : 0.0; }},
    {"layer_sequence_get_speedscale", -1, [](const SequenceInstance* s) { return double(s->speedScale); }},
};

template <int I>
void F_GetInstanceValue(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const InstanceRead& g = kInstanceGetters[I];
  Real(r, g.preset);
  if (!LayerArgs_CheckCount(g.name, argc, 1)) return;
  if (const SequenceInstance* s = InstanceArg(args)) Real(r, g.read(s));
}

void F_GetLength(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_sequence_get_length", argc, 1)) return;
  const SequenceInstance* s = InstanceArg(args);
  if (!s) return;
  if (const Sequence* seq = SequenceManager::GetSequence(s->sequenceIndex)) Real(r, double(seq->length));
}

// The live objects themselves, not copies: a script that changes them changes the playback.
void F_GetSequence(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_sequence_get_sequence", argc, 1)) return;
  const SequenceInstance* s = InstanceArg(args);
  if (!s) return;
  if (Sequence* seq = SequenceManager::GetSequence(s->sequenceIndex)) StructValue(r, seq);
}

void F_GetInstance(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_sequence_get_instance", argc, 1)) return;
  if (SequenceInstance* s = InstanceArg(args)) StructValue(r, s);
}

// ---- Creation, destruction and queries ----

void F_Create(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_sequence_create", argc, 4)) return;
  CRoom* room = LayerArgs_TargetRoom();
  CLayer* layer = LayerArgs_FindLayer(room, args, 0);
  if (!layer) {
    RaiseError("layer_sequence_create() - could not find specified layer in current room");
    return;
  }
  const Sequence* seq = Sequence_FromValue(args, 3);
  if (!seq) {
    RaiseError("layer_sequence_create() - couldn't find specified sequence\n");
    return;
  }
  // Both reads come before the record leaves its pool, so an argument error cannot strand it.
  const float x = float(QZGR(args, 1));
  const float y = float(QZGR(args, 2));
  CLayerSequenceElement* e = CLayerManager::AllocSequenceElement();
  e->m_X = x;
  e->m_Y = y;
  e->m_SequenceIndex = seq->index;
  // Only the current room's elements get their instance now; another room's get theirs when it
  // becomes current.
  Real(r, CLayerManager::AddNewElement(room, layer, e, room == Run_Room));
}

// Elements whose destroy method is running: a method that destroys its own element again must
// not run itself again (it would never end).
std::vector<const CLayerSequenceElement*> s_Destroying;

void F_Destroy(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_sequence_destroy", argc, 1)) return;
  const int32_t id = QZGI32(args, 0);
  CRoom* room = LayerArgs_TargetRoom();
  if (!room) return;
  CLayerElementBase* found = CLayerManager::GetElementFromID(room, id);
  if (found && found->m_Kind == eLayerElementType_Sequence) {
    auto* e = static_cast<CLayerSequenceElement*>(found);
    for (const CLayerSequenceElement* d : s_Destroying)
      if (d == e) return;
    if (SequenceInstance* s = SequenceManager::GetSequenceInstance(e->m_InstanceIndex)) {
      s_Destroying.push_back(e);
      struct Done {
        ~Done() { s_Destroying.pop_back(); }
      } done;
      SequenceManager::PerformInstanceEvent(s, 1);
    }
    // The current room keeps the element until the flush after this stage; until then it passes
    // no kind test. The method may have taken the element away (with its layer) meanwhile: only
    // the element still listed under its id is marked.
    if (room == Run_Room && CLayerManager::GetElementFromID(room, id) == e && e->m_Kind == eLayerElementType_Sequence) {
      e->m_Kind |= LAYER_ELEMENT_PENDING_REMOVAL;
      g_PendingElementRemovals.insert(e);
    }
  }
  if (room != Run_Room) CLayerManager::RemoveElement(room, id, true, false, true);
}

void F_Exists(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, 0);
  if (!LayerArgs_CheckCount("layer_sequence_exists", argc, 2)) return;
  CLayer* layer = LayerArgs_FindLayer(LayerArgs_TargetRoom(), args, 0);
  if (!layer || RValue_Kind(&args[1]) == VALUE_UNDEFINED) return;
  const int32_t id = QZGI32(args, 1);
  for (const CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext)
    if (e->m_ID == id) {
      Real(r, e->m_Kind == eLayerElementType_Sequence ? 1 : 0);
      return;
    }
}

// Elements queued for removal still count: they play until the flush takes them.
void F_SequenceInstanceExists(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Bool(r, false);
  if (!LayerArgs_CheckCount("sequence_instance_exists", argc, 1)) return;
  const int32_t sequence = QZGI32(args, 0);
  CRoom* room = LayerArgs_TargetRoom();
  if (!room) return;
  const IdList& ids = room->m_SequenceElementIds;
  for (int32_t k = 0; k < ids.count; ++k) {
    const CLayerElementBase* e = CLayerManager::GetElementFromID(room, ids.ids[k]);
    if (!e || (e->m_Kind & ~LAYER_ELEMENT_PENDING_REMOVAL) != eLayerElementType_Sequence) continue;
    if (static_cast<const CLayerSequenceElement*>(e)->m_SequenceIndex == sequence) {
      Bool(r, true);
      return;
    }
  }
}

struct Entry {
  const char* name;
  Routine routine;
  int32_t args;
};

const Entry kSequenceBuiltins[] = {
    {"layer_sequence_create", F_Create, 4},
    {"layer_sequence_destroy", F_Destroy, 1},
    {"layer_sequence_exists", F_Exists, 2},
    {"layer_sequence_x", F_SetPlacement<0>, 2},
    {"layer_sequence_y", F_SetPlacement<1>, 2},
    {"layer_sequence_angle", F_SetPlacement<2>, 2},
    {"layer_sequence_xscale", F_SetPlacement<3>, 2},
    {"layer_sequence_yscale", F_SetPlacement<4>, 2},
    {"layer_sequence_headpos", F_Headpos, 2},
    {"layer_sequence_headdir", F_Headdir, 2},
    {"layer_sequence_pause", F_Pause, 1},
    {"layer_sequence_play", F_Play, 1},
    {"layer_sequence_speedscale", F_Speedscale, 2},
    {"layer_sequence_get_x", F_GetPlacement<0>, 1},
    {"layer_sequence_get_y", F_GetPlacement<1>, 1},
    {"layer_sequence_get_angle", F_GetPlacement<2>, 1},
    {"layer_sequence_get_xscale", F_GetPlacement<3>, 1},
    {"layer_sequence_get_yscale", F_GetPlacement<4>, 1},
    {"layer_sequence_get_headpos", F_GetInstanceValue<0>, 1},
    {"layer_sequence_get_headdir", F_GetInstanceValue<1>, 1},
    {"layer_sequence_get_sequence", F_GetSequence, 1},
    {"layer_sequence_get_instance", F_GetInstance, 1},
    {"layer_sequence_is_paused", F_GetInstanceValue<2>, 1},
    {"layer_sequence_is_finished", F_GetInstanceValue<3>, 1},
    {"layer_sequence_get_speedscale", F_GetInstanceValue<4>, 1},
    {"layer_sequence_get_length", F_GetLength, 1},
    {"sequence_instance_exists", F_SequenceInstanceExists, 1},
};
static_assert(sizeof kSequenceBuiltins / sizeof kSequenceBuiltins[0] == 27);

}  // namespace

void RegisterLayers_Sequences() {
  for (const Entry& e : kSequenceBuiltins) Function_Add(e.name, e.routine, e.args, true);
}
