// The language operators that compiled code calls as built-ins named between double at-signs:
// struct and array literals, new, typeof, instanceof, delete, the self/other/global targets,
// accessor properties and the statics of constructors; also the exception statements (whose
// routines live with the exceptions) and the test-harness texts.
#pragma once
#include <cstdint>

class CObjectBase;

// The global-scope object: the game-data loader points it at the global object.
extern CObjectBase* g_GlobalScopeObject;

// Registers the 28 operator built-ins in their fixed order (the registration driver's operator
// group).
void RegisterFunctions_Operators();

// The first instance a target denotes (-1 self, -2 other, -3 all, -4 noone, an object index, an
// instance id), or null.
CObjectBase* FindFirstInstanceOfTarget(CObjectBase* self, CObjectBase* other, int32_t target);

// The statics object of a script function (index 100000 and up; below: null), made on first
// use and remembered, null answers too.
CObjectBase* Function_GetStatics(int32_t index);
// Forgets the remembered statics (end of a run: the objects go with the code records).
void Function_ResetStatics();
