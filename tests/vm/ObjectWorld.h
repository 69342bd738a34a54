// The interpreter fixture with a loaded game's object world around it: the global object and
// root container made as the data-file loader makes them, the operator built-ins registered, and
// everything collected at the end as the end of a run does.
#pragma once
#include <string>

#include "VmFixture.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/ObjectBase.h"

class ObjectWorld : public VmFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  static void RegisterOperatorsOnce();
  // Calls a registered built-in by name with self and other.
  RValue CallBuiltin(const char* name, std::vector<RValue> args, CObjectBase* self = nullptr,
                     CObjectBase* other = nullptr);
  // A struct made by the struct set-up, kept alive as a member of the global object.
  static CObjectBase* Struct(const char* holder);
  static RValue Obj(CObjectBase* o) { return RValue{{.pObj = o}, 0, VALUE_OBJECT}; }
  static RValue Str(const char* text);
  // A native function object kept alive as a member of the global object.
  static CMethodObject* Native(TRoutine routine, int32_t length = 0);
  static std::string Text(const RValue& v);
};
