// Debug references: how a debug control reaches a script variable (a variable of an instance or
// struct, optionally one element of the array it holds, a member of the struct a parent
// reference designates, or an element picked by the value of yet another reference). The root is
// held weakly, so a control never keeps a destroyed instance alive; once the root is gone the
// reference, and every reference built on it, cannot be read. References are never destroyed:
// their table indices only grow and are the payload of the script's "dbgref" values.
#pragma once
#include <cstdint>
#include <string>

struct RValue;
class CObjectBase;

constexpr uint32_t kDbgRefType = 0x04000002;
constexpr int32_t kDbgRefNoIndex = int32_t(0x80000000);

int32_t DbgRef_CreateRoot(const char* name, CObjectBase* object, int32_t slot, int32_t arrayIndex);
// A root whose array index is, at every read, the value of another reference.
int32_t DbgRef_CreateRootIndexed(const char* name, CObjectBase* object, int32_t slot, int32_t indexRef);
// An element of the array the parent holds (kDbgRefNoIndex: the parent's whole value).
int32_t DbgRef_CreateElement(int32_t parent, int32_t arrayIndex);
// A member (by variable slot) of the struct the parent holds.
int32_t DbgRef_CreateMember(int32_t parent, int32_t slot, int32_t arrayIndex);
// The element of the parent's array at the index reference's value.
int32_t DbgRef_CreateIndexed(int32_t parent, int32_t indexRef);
bool DbgRef_Get(int32_t ref, RValue* out);
bool DbgRef_Set(int32_t ref, RValue* value);
const char* DbgRef_Name(int32_t ref);
int32_t DbgRef_Count();
// The bound that dbgref arguments are checked against: the table's capacity, which grows to
// max(10, count) and half that again whenever it is full.
int32_t DbgRef_Capacity();
// The name a reference gets: the base, then "@" and the index when it is 0 or more.
std::string DbgRef_BuildName(const char* base, int32_t arrayIndex);

bool DbgRef_IsRefValue(const RValue& v);
int32_t DbgRef_IndexOf(const RValue& v);
void DbgRef_MakeValue(RValue& result, int32_t index);

void RegisterFunctions_DebugRefs();
// The controls bound to references (sliders, drop-downs, watches, inputs, buttons, sprites).
void RegisterFunctions_DebugControls();
