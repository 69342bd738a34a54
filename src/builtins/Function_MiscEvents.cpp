// The event built-ins (event_inherited, event_perform, event_perform_object, event_user,
// event_perform_async) and the external-library built-ins.
#include <vector>

#include "builtins/BuiltinResult.h"
#include "builtins/Function_Misc.h"
#include "extension/Extension_External.h"
#include "instance/Event.h"
#include "instance/ObjectType.h"
#include "io/AsyncRequest.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// Script-side user events count from 0, so event_user(3) performs event number 13 of EVENT_OTHER.
constexpr int32_t kUserEventBase = 10;

CObjectBase* AsObject(CInstance* p) { return reinterpret_cast<CObjectBase*>(p); }

// Runs the running event as the parent of its object defines it.
void EventInherited(RValue&, CInstance* self, CInstance* other, int, RValue*) {
  // The lookup starts from the object whose event is running, not from self's own object. With a
  // chain of three objects, starting from self's would find the same parent again at the second
  // level.
  const int32_t object = g_CurrentEventObject;
  // Guards the Object_Get below, whose answer is dereferenced at once.
  if (!Object_Exists(object)) {
    RaiseError("Attempt to dispatch event on non-instance object");
    return;
  }
  PerformEventObject(AsObject(self), AsObject(other), Object_Get(object)->m_ParentIndex, g_CurrentEventType,
                     g_CurrentEventNumber, false);
}

void EventPerform(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
  const int32_t type = QZGI32(args, 0);
  const int32_t number = QZGI32(args, 1);
  builtins::Bool(result, PerformEventInstance(AsObject(self), AsObject(other), type, number));
}

void EventPerformObject(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
  // The object only selects whose event is performed; self and other stay those of the caller.
  const int32_t object = QZGI32(args, 0);
  const int32_t type = QZGI32(args, 1);
  const int32_t number = QZGI32(args, 2);
  builtins::Bool(result, PerformEventObject(AsObject(self), AsObject(other), object, type, number, false));
}

void EventUser(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
  PerformEventInstance(AsObject(self), AsObject(other), EVENT_OTHER, QZGI32(args, 0) + kUserEventBase);
}

// The map passes to the queue: it is async_load during the event and destroyed after it.
void EventPerformAsync(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // The script gives the event number first, while the queue takes the map first.
  const int32_t number = QZGI32(args, 0);
  const int32_t map = QZGI32(args, 1);
  AsyncEvent_PostDsMap(map, number);
}

// ---- External libraries ----

void ExternalDefine(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  // Set before any check, so every error exit leaves -1 as the answer.
  builtins::Real(result, -1);
  if (argc < 5) {
    RaiseError("Wrong number of arguments to external_define()");
    return;
  }
  const char* library = QZGS(args, 0);
  const char* routine = QZGS(args, 1);
  const int32_t callType = QZGI32(args, 2);
  const int32_t resultType = QZGI32(args, 3);
  const int32_t n = QZGI32(args, 4);
  // Two declared arguments need argc 7. A negative n also fails here, since argc is at least 5,
  // and the loop below can rely on args[5 + i] being present.
  if (argc != n + 5) {
    RaiseError("Wrong number of arguments to external_define()");
    return;
  }
  if (n >= 17) {
    RaiseError("DLL functions can have at most 16 arguments");
    return;
  }
  std::vector<uint8_t> isString(size_t(n > 0 ? n : 0));
  // Type 1 marks a string. With up to four arguments any other type counts as a number; from five
  // on, every type but 0 is refused.
  for (int32_t i = 0; i < n; ++i) {
    const int32_t type = QZGI32(args, 5 + i);
    if (n >= 5 && type != 0) {
      RaiseError("DLL functions with more than 4 arguments cannot have string arguments");
      return;
    }
    isString[size_t(i)] = type == 1;
  }
  const int32_t id =
      ExternalLibrary_Define(library, routine, callType, n, isString.data(), resultType == 1);
  // The id is stored before the error is raised, so a failed definition also answers -1.
  builtins::Real(result, id);
  if (id == -1) RaiseError("Error defining an external function.");
}

void ExternalCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  // A missing or negative id answers -1 without an error.
  const int32_t id = argc > 0 ? QZGI32(args, 0) : -1;
  if (id < 0) {
    builtins::Real(result, -1);
    return;
  }
  // The id is dropped from what is forwarded: external_call(id, a, b) has argc 3 and passes 2
  // arguments, starting at a.
  Extension_CallExternal(self, other, id, argc - 1, args + 1, &result);
}

// Takes the library name, not the id that external_define returned.
void ExternalFree(RValue&, CInstance*, CInstance*, int, RValue* args) { ExternalLibrary_Free(QZGS(args, 0)); }

}  // namespace

void RegisterFunctions_MiscEvents() {
  Function_Add("event_inherited", EventInherited, 0);
  Function_Add("event_perform", EventPerform, 2);
  Function_Add("event_perform_async", EventPerformAsync, 2);
  Function_Add("event_user", EventUser, 1);
  Function_Add("event_perform_object", EventPerformObject, 3);
  Function_Add("external_define", ExternalDefine, -1);
  Function_Add("external_call", ExternalCall, -1);
  Function_Add("external_free", ExternalFree, 1);
}
