// Debug references: how a debug control reaches a script variable (a variable of an instance or
// struct, optionally one element of the array it holds, or an element of a parent reference's
// array). The root is held weakly, so a control never keeps a destroyed instance alive; once the
// root is gone the reference cannot be read. References are never destroyed: their table
// indices only grow and are the payload of the script's "dbgref" values.
#pragma once
#include <cstdint>
#include <string>

struct RValue;
class CObjectBase;

constexpr uint32_t kDbgRefType = 0x04000002;
constexpr int32_t kDbgRefNoIndex = int32_t(0x80000000);

int32_t DbgRef_CreateRoot(const char* name, CObjectBase* object, int32_t slot, int32_t arrayIndex);
int32_t DbgRef_CreateElement(int32_t parent, int32_t arrayIndex);
bool DbgRef_Get(int32_t ref, RValue* out);
bool DbgRef_Set(int32_t ref, RValue* value);
const char* DbgRef_Name(int32_t ref);
int32_t DbgRef_Count();
// The name a reference gets: the base, then "@" and the index when it is 0 or more.
std::string DbgRef_BuildName(const char* base, int32_t arrayIndex);

void RegisterFunctions_DebugRefs();
