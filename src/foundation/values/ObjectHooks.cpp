/*
 * Holds the pointers through which the value code calls services installed from above, plus the
 * two routines that read and write a cell. Every routine pointer starts as null, so a caller has
 * to test it before the call, as the cell routines do. Only cells holding a property accessor need
 * a hook; plain cells are copied here.
 */
#include "foundation/values/ObjectHooks.h"

#include "foundation/values/ObjectBase.h"

int32_t (*g_pfnCodeVariableFind)(const char*) = nullptr;
int32_t (*g_pfnCodeVariableFindAlloc)(const char*) = nullptr;
int32_t (*g_pfnCodeVariableLookup)(const char*) = nullptr;
int32_t (*g_pfnVariableBuiltInFind)(const char*) = nullptr;

void (*g_pfnPropertyCallGetter)(RValue*, RValue*, CObjectBase*, int32_t) = nullptr;
void (*g_pfnPropertyCallSetter)(RValue*, RValue*, CObjectBase*, int32_t) = nullptr;
CObjectBase* (*g_pfnPropertyCreate)(CObjectBase*, TPropertyRoutine, TPropertyRoutine) = nullptr;

void (*g_pfnRunFunctionScript)(CMethodObject*, CObjectBase*, CObjectBase*, RValue*, int32_t, RValue*, ScriptCallMode) = nullptr;
void (*g_pfnCallExtensionFunction)(CObjectBase*, CObjectBase*, int32_t, int32_t, RValue*, RValue*) = nullptr;
static const bool s_NoResume = false;
// Points at a constant false from the start, so readers can dereference it without a null test.
const bool* g_pResumeFlag = &s_NoResume;
void (*g_pfnStructToString)(RValue&, CInstance*, CInstance*, int, RValue*) = nullptr;
const char* (*g_pfnCodeVariableGetName)(int32_t) = nullptr;
int32_t (*g_pfnArgToInt32)(RValue*, int32_t) = nullptr;


double (*g_pfnInstanceGetDepth)(const CObjectBase*) = nullptr;
double g_DefaultDepth = 0.0;
void (*g_pfnInstanceReleasePhysics)(CObjectBase*) = nullptr;
int32_t (*g_pfnCollectFixedRoots)(CObjectBase**, int32_t) = nullptr;

void Property_Get(RValue* result, RValue* cell, CObjectBase* self, int32_t index) {
  if (!RValue_HoldsPropertyAccessor(cell)) {
    // The copy first releases what result held, so result must already be a valid value.
    COPY_RValue(result, cell);
    return;
  }
  if (g_pfnPropertyCallGetter) g_pfnPropertyCallGetter(result, cell, self, index);
}

void Property_Set(RValue* cell, RValue* value, CObjectBase* self, int32_t index) {
  if (!RValue_HoldsPropertyAccessor(cell)) {
    // The flags word is copied along with the payload, so the cell takes over the attribute bits
    // of value.
    COPY_RValue(cell, value);
    return;
  }
  if (g_pfnPropertyCallSetter) g_pfnPropertyCallSetter(cell, value, self, index);
}
