// Script exceptions: the pending exception, the try records that compiled code registers through
// "@@try_hook@@" / "@@try_unhook@@", throwing, the handler search that tells the run loops where
// to resume, the exception struct of runtime errors, reference errors, and the report of an
// exception that nothing handles.
//
// A throw inside the interpreter does not unwind native frames: it stores the pending value and
// sets the resume state, and the run loops move to the handler. Only when no running frame has a
// handler does the value leave through native code as a QZKVLException.
#pragma once
#include <cstdint>

#include "foundation/values/MethodObject.h"

struct VMFrame;

// The platform exception that carries a script exception value (a counted copy) through native
// code.
class QZKVLException {
 public:
  explicit QZKVLException(const RValue& value);
  QZKVLException(const QZKVLException& other);
  QZKVLException& operator=(const QZKVLException&) = delete;
  ~QZKVLException();

  RValue m_Value;
};

// The value being thrown (a counted copy, kept until the next throw) and the pending flag.
extern RValue g_VMPendingException;
extern uint8_t g_VMExceptionPending;
// The handler of exceptions that nothing catches: undefined, or a method value (then also a
// permanent collector root).
extern RValue g_VMUnhandledHandler;
// The prototype of reference errors; nothing sets it, so reference errors have no text form.
extern CObjectBase* g_pReferenceErrorPrototype;

// Throws a value: it becomes the pending exception and the handler search runs.
void JS_ThrowValue(const RValue* value);
// The handler search. Found: the handler frame's pc moves to the handler, the call levels above
// it are popped and the resume flag is set. Not found: nothing changes; a "QZKVLException" struct
// is thrown on as a QZKVLException, any other value with a text form is raised as "Unable to find
// a handler for exception %s\n".
void VM_DispatchException();
// Throws an error struct named "ReferenceError" with the message. When a handler was found the
// caller must return at once (the resume flag is set).
void JS_ThrowReferenceError(const char* message);
// Makes an error struct: "message" (argument 0 as text, else ""), "name", "callstack".
void JS_CreateError(const char* name, CObjectBase* prototype, RValue* output, int32_t argc, RValue* args);
// Makes the "QZKVLException" struct of a runtime error. The stack lines (memory-manager texts)
// are taken over and freed; their pointers in the array are cleared.
void VM_CreateExceptionStruct(CObjectBase* self, CObjectBase* other, RValue* result, const char* message,
                              const char* longMessage, const char* script, int32_t line, char** stackLines,
                              int32_t count);
// Writes an exception that the engine caught and lets the game go on past to the console:
// "ERROR : " with its long message (or its text form) and its stack lines.
void VM_LogCaughtException(const RValue* value);
// Reports an exception that no try handled and ends the process: through the user's handler
// (its result is the exit status) or with the report of the exception and status 1.
[[noreturn]] void VM_ReportUnhandledException(const RValue* value);

// A run loop caught a QZKVLException while a try is active: hands it to the handler search.
// True when the loop goes on (resume here, or nothing found); false when it must leave because
// the handler lies in an older frame.
bool VM_CatchThrown(VMFrame* frame, const QZKVLException& thrown);

// Frees a list of try records.
void VM_FreeTryRecords(struct VMTryRecord* record);

// Built-ins.
void F_TryHook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TryUnhook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Throw(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FinishCatch(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FinishFinally(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
