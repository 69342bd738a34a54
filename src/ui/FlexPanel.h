// Flex panels: trees of Yoga nodes that scripts know by handle, with the context every node
// carries, the table that turns nodes into handles, the script measure functions, and the two
// conversions between a node tree and its struct form (the one exchange format for node trees).
#pragma once
#include <yoga/Yoga.h>

#include <cmath>
#include <cstdint>

#include "foundation/values/RValue.h"

class CObjectBase;
class CUILayoutNode;
struct StringBuilder;

struct FlexNodeContext {
  char* name = nullptr;          // private copy, or null
  CObjectBase* data = nullptr;   // the node's "data" struct; a collector root while set
  int32_t nameId = 0;            // slot id of the name, 0 until a name is set
  uint32_t index = 0;            // in the node table
  CUILayoutNode* owner = nullptr;  // the UI layer node object bound to this node, or null
};

// One per process. Indices are never reused: a deleted node leaves a null entry.
struct FlexNodeTable {
  YGNodeRef* nodes = nullptr;
  uint32_t nextIndex = 0;
  int32_t capacity = 0;
};
extern FlexNodeTable g_FlexNodeTable;
// Bumped whenever the interned key ids are forgotten; cached slot ids compare against it.
extern int32_t g_FlexKeyGeneration;

// Slot ids of the struct form's member names, interned when the first node is made.
namespace FlexStyleKey {
extern int32_t nodes, name, data, hadOverflow, value, unit, layerElements, clipContent, width, height;
}

// Every number handed to Yoga's style setters goes through here. Yoga turns each value into an
// int32 to see whether it packs small, which is undefined for values beyond the int32 range: they
// are clamped to the largest float below 2^31 (a length no layout reaches). NaN stays NaN (unset).
inline float FlexValue(double d) {
  constexpr double kMax = 2147483520.0;
  if (std::isnan(d)) return NAN;
  return float(d > kMax ? kMax : d < -kMax ? -kMax : d);
}

YGNodeRef FlexPanel_CreateNode(CUILayoutNode* owner);
void FlexPanel_DeleteNode(YGNodeRef node, bool recursive);
void FlexPanel_SetNodeName(YGNodeRef node, const char* text);
void FlexPanel_SetNodeData(FlexNodeContext* context, CObjectBase* data);
inline FlexNodeContext* FlexPanel_Context(YGNodeConstRef node) {
  return static_cast<FlexNodeContext*>(YGNodeGetContext(node));
}
CUILayoutNode* FlexPanel_GetLayoutNode(YGNodeConstRef node);
uint32_t FlexPanel_GetNodeIndex(YGNodeConstRef node);
// The live node of an index, or null (out of range or deleted).
YGNodeRef FlexPanel_NodeAt(int64_t index);

bool FlexPanel_StructToNode(YGNodeRef node, const RValue* value);
void FlexPanel_ApplyData(YGNodeRef node, const RValue* value);
void FlexPanel_NodeToStruct(YGNodeRef node, RValue* out);
void FlexPanel_GetNodeStruct(int64_t index, RValue* out);
YGNodeRef FlexPanel_FindNode(YGNodeRef node, const char* name, int32_t nameId);

bool FlexPanel_HasMeasureFunction(YGNodeConstRef node);
void FlexPanel_SetMeasureValue(FlexNodeContext* context, const RValue* value);
// A copy of the node's measure slot (undefined when none).
void FlexPanel_GetMeasureValue(YGNodeConstRef node, RValue* out);
YGSize FlexPanel_MeasureCallback(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                                 YGMeasureMode heightMode);
// Calls the node's script measure function, when it has one, and lets its answer replace the
// given size; false when there is none.
bool FlexPanel_CallScriptMeasure(YGNodeConstRef node, float* width, YGMeasureMode widthMode, float* height,
                                 YGMeasureMode heightMode);

void FlexPanel_AddLengthMember(CObjectBase* object, int32_t key, YGValue length);
// A new plain struct in the value.
void FlexPanel_NewStruct(RValue* out);
// {"value", "unit"} of a length.
void FlexPanel_LengthStruct(RValue* out, YGValue length);

// The message of the last conversion that met an unknown key.
const char* FlexPanel_LastMessage();
// Interns the member names (once).
void FlexPanel_InitKeys();
// Deletes every node and forgets the table, the measure slots and the interned keys: the end of
// a run, before the variable names and the collector's roots go.
void FlexPanel_FreeAll();
