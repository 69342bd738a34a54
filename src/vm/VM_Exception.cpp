/*
 * Carries a script throw from its origin to the code that handles it, or to a report when nothing
 * does. Try blocks push records onto the running call level's list. A throw stores its value in
 * the pending globals, and the dispatcher then searches those lists from the newest frame outward.
 * On a hit it pops the levels in between and fills g_VMResume, which the run loop reads once the
 * throwing built-in has returned. The end of a catch clears the pending flag, while the end of a
 * finally dispatches again if the flag is still set. The rest builds error structs and writes
 * their reports.
 */
#include "vm/VM_Exception.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/memory/MemoryManager.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/VMCall.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_ExecInternal.h"
#include "vm/VM_Services.h"

RValue g_VMPendingException = {{.v64 = 0}, 0, VALUE_UNDEFINED};
uint8_t g_VMExceptionPending = 0;
RValue g_VMUnhandledHandler = {{.v64 = 0}, 0, VALUE_UNDEFINED};
CObjectBase* g_pReferenceErrorPrototype = nullptr;

namespace {

// For a destination that holds nothing yet, such as a fresh local or a member under construction.
// It gets a known empty value before COPY_RValue sees it, and whatever bits it held before are
// overwritten without a release.
void CopyCounted(RValue* dest, const RValue* src) {
  *dest = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  COPY_RValue(dest, src);
}

// Compares the class name as text. Structs from JS_CreateError carry the class "Error", so they
// fail the test for "QZKVLException" and are handled through their text form.
bool IsClass(const RValue* v, const char* name) {
  return v->kind == VALUE_OBJECT && v->pObj && v->pObj->m_pClassName && strcmp(v->pObj->m_pClassName, name) == 0;
}

}  // namespace

QZKVLException::QZKVLException(const RValue& value) { CopyCounted(&m_Value, &value); }
// Throwing may copy the object. Each copy takes a count of its own, which its destructor gives
// back.
QZKVLException::QZKVLException(const QZKVLException& other) { CopyCounted(&m_Value, &other.m_Value); }
QZKVLException::~QZKVLException() { RValue_SetUndefined(&m_Value); }

void VM_FreeTryRecords(VMTryRecord* record) {
  while (record) {
    // The link lives in the record, so it is read before the record is freed. A null list does
    // nothing.
    VMTryRecord* previous = record->pPrevious;
    KV_FREE(record);
    record = previous;
  }
}

// ---- Try records ----

void F_TryHook(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
  VMFrame* frame = g_pCurrentFrame;
  if (!frame || !VM_CheckedRecord(frame, frame->pLevel->pCallRecord)) return;
  auto* record = static_cast<VMTryRecord*>(KV_ALLOC(sizeof(VMTryRecord)));
  record->pPrevious = frame->pLevel->pCallRecord->pTryRecords;
  record->pSelf = reinterpret_cast<CObjectBase*>(self);
  record->pOther = reinterpret_cast<CObjectBase*>(other);
  // Distances from the block's top: the block may move when it grows.
  record->stackOffset = int32_t(VM_BlockTop(frame) - (reinterpret_cast<uint8_t*>(args) + 32));
  record->catchAddress = QZGI32(args, 0);
  record->finallyAddress = QZGI32(args, 1);
  record->argCount = frame->pLevel->argCount;
  record->argOffset = int32_t(VM_BlockTop(frame) - reinterpret_cast<uint8_t*>(frame->pLevel->pArgs));
  // One below the present depth, so the root on top during this call is not kept when
  // VM_CatchThrown cuts the root stack back.
  record->rootDepth = GC_RootDepth() - 1;
  // Linked in at the head, so the innermost try of a level is the one found first and unhooked
  // first.
  frame->pLevel->pCallRecord->pTryRecords = record;
}

// Takes the newest record off the running level. VM_DispatchException leaves the record it resumed
// at in the list, so code that goes on at a handler still finds it here.
void F_TryUnhook(RValue&, CInstance*, CInstance*, int, RValue*) {
  VMFrame* frame = g_pCurrentFrame;
  if (!frame || !VM_CheckedRecord(frame, frame->pLevel->pCallRecord)) return;
  VMTryRecord* record = frame->pLevel->pCallRecord->pTryRecords;
  if (!record) return;
  // The block may have changed the level's self and other, as a with statement does, so the pair
  // saved on entry goes back. The global self has to follow the level's.
  frame->pLevel->pSelf = record->pSelf;
  frame->pLevel->pOther = record->pOther;
  g_pCurrentSelf = frame->pLevel->pSelf;
  frame->pLevel->pCallRecord->pTryRecords = record->pPrevious;
  KV_FREE(record);
}

// ---- Throwing ----

namespace {

void SetPending(const RValue* value) {
  RValue copy;
  CopyCounted(&copy, value);  // before the release: the value may be the pending one itself
  RValue_SetUndefined(&g_VMPendingException);
  // A plain assignment hands over the count that copy took, so copy must not be released as well.
  g_VMPendingException = copy;
  g_VMExceptionPending = 1;
}

// Where a search ended: levelsToPop is the number of call levels in frame that lie above the one
// owning the record, and address is the code offset to resume at.
struct HandlerSite {
  VMFrame* frame;
  int32_t levelsToPop;
  VMTryRecord* record;
  int32_t address;
};

// The innermost handler, without changing anything.
bool FindHandler(HandlerSite* site) {
  for (VMFrame* frame = g_pCurrentFrame; frame; frame = frame->pOlder) {
    // The innermost level with a try record, going out no further than the run's first level.
    int32_t depth = frame->callDepth;
    VMTryRecord* t = nullptr;
    // Each level without a record lowers depth by one. With callDepth 3 and the record one level
    // out, depth ends at 2 and levelsToPop is 3 - 2 = 1. With no record at all, depth reaches -1
    // after four levels.
    VM_ForEachCallRecord(frame, [&](const VMCallRecord* record) {
      t = record->pTryRecords;
      return !t && --depth >= 0;
    });
    if (!t) continue;
    // An address of -1 means the block is absent. The catch is preferred. With only a finally, the
    // code resumes there with the exception still pending, and F_FinishFinally sends it on.
    const int32_t address = t->catchAddress != -1 ? t->catchAddress : t->finallyAddress;
    if (address == -1) continue;
    *site = {frame, frame->callDepth - depth, t, address};
    return true;
  }
  return false;
}

// A level that goes on at or before its code's first stores (a catch address no compiler gives)
// would run them again over the values they wrote, which they never release: the values go now.
// Its try block was entered after them, so they hold values, never what the stack held before.
void ResumingBeforeFirstStores(VMFrame* frame) {
  const VMBuffer* buffer = frame->pLevel->pBuffer;
  // Nothing to do when the locals live in an object, when there are no slots, or when the code
  // resumes after the first stores.
  if (frame->pLevel->pLocals || !frame->pLevel->slotCount || frame->pLevel->nextIndex >= buffer->m_FirstStoreEnd) return;
  RValue* slots = VM_Slots(frame);
  // First stores write the highest slots: with 5 slots of which 2 are first stored, slots 3 and 4
  // are dropped and 0 to 2 keep their values.
  for (int32_t i = std::max(frame->pLevel->slotCount - buffer->m_FirstStoreSlots, 0); i < frame->pLevel->slotCount; ++i) {
    if (KindIsRefCounted(slots[i].kind)) RValue_Free(&slots[i]);
    // Marked unset so that leaving the level does not release the value a second time.
    slots[i].kind = VALUE_UNSET;
  }
}

void PopLevels(VMFrame* frame, int32_t levels) {
  // The run's first level, at callDepth 0, is not popped here. It goes when the run itself ends.
  for (; levels > 0 && frame->callDepth > 0; --levels) VM_PopCallLevel(frame);
}

[[gnu::cold]] void NoHandler() {
  // The thrown object takes its own copy, so the value outlives a later change of the pending
  // global.
  if (IsClass(&g_VMPendingException, "QZKVLException")) throw QZKVLException(g_VMPendingException);
  RValue text = {{.v64 = 0}, 0, VALUE_UNSET};
  if (JS_ToString(&text, &g_VMPendingException) != 0 || (text.kind & KIND_MASK) != VALUE_STRING) return;
  const char* message = RValue_GetString(&text);
  const RValue* stack = nullptr;
  // JS_CreateError gives its structs this member. Values without it get the shorter message.
  if (g_VMPendingException.kind == VALUE_OBJECT && g_VMPendingException.pObj)
    stack = g_VMPendingException.pObj->FindMember("callstack");
  // Longer texts are cut to fit: snprintf writes at most 1023 characters and a terminator.
  char buffer[1024];
  if (stack && (stack->kind & KIND_MASK) == VALUE_STRING)
    snprintf(buffer, sizeof buffer, "Unable to find a handler for exception %s\n%s\n", message ? message : "",
             RValue_GetString(stack) ? RValue_GetString(stack) : "");
  else
    snprintf(buffer, sizeof buffer, "Unable to find a handler for exception %s\n", message ? message : "");
  // The message pointer belongs to this string and is dead from here on. The buffer already holds
  // its own copy.
  RValue_SetUndefined(&text);
  RaiseError_Message(buffer);
}

}  // namespace

void VM_DispatchException() {
  HandlerSite site;
  if (!FindHandler(&site)) {
    // Callers and run loops take a set flag as "handler found", so a stale one must not survive a
    // failed search.
    g_VMResume.flag = false;
    NoHandler();
    return;
  }
  // Newer frames are cut down to their first level. Their run loops then leave by themselves,
  // because ResumeHere sees that the resume state names another frame.
  for (VMFrame* frame = g_pCurrentFrame; frame != site.frame; frame = frame->pOlder) PopLevels(frame, frame->callDepth);
  PopLevels(site.frame, site.levelsToPop);

  VMFrame* f = site.frame;
  f->pLevel->pc = site.address;
  // The plain loop goes on from nextIndex and the catching loop from pc, so both must name the
  // same instruction. The map has one entry for each 4-byte word: address 40 reads entry 10. The
  // call below depends on the new index.
  f->pLevel->nextIndex = f->pLevel->pBuffer->m_pIndexMap[site.address / 4];
  ResumingBeforeFirstStores(f);
  g_VMResume.frame = f;
  // Turns the distance from the block's top into an offset from its start. A stackOffset of 1064
  // gives 3032 in a block of 4096 bytes and 7128 once the block has grown to 8192.
  g_VMResume.stackOffset = f->stackSize - site.record->stackOffset;
  // With records below the catch's stack go with the stack they lie on.
  VM_FreeDroppedWithArrays(f, site.record->stackOffset);
  // ResumeHere moves these bits onto the handler's stack without a release, so the count taken
  // here passes to that stack slot. The pending global keeps its own for a rethrow.
  CopyCounted(&g_VMResume.value, &g_VMPendingException);
  g_VMResume.argCount = site.record->argCount;
  // Rebuilt from the present block, since a pointer saved at the hook would be stale if the stack
  // had moved.
  g_VMResume.args = reinterpret_cast<RValue*>(VM_BlockTop(f) - site.record->argOffset);
  g_VMResume.rootDepth = site.record->rootDepth;
  g_VMResume.flag = true;
}

void JS_ThrowValue(const RValue* value) {
  SetPending(value);
  g_IndexError.flag = 0;
  g_InstanceNotFound = 0;
  VM_DispatchException();
}

void F_Throw(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  // A throw without an argument throws undefined, which is why the flag, and not the value, tells
  // whether an exception is pending.
  SetPending(argc > 0 ? &args[0] : &g_undefinedRV);
  VM_DispatchException();
}

void F_FinishCatch(RValue&, CInstance*, CInstance*, int, RValue*) {
  // Only the flag is cleared and the value stays. A F_FinishFinally that follows then returns
  // without throwing.
  g_VMExceptionPending = 0;
  g_VMResume.frame = nullptr;
}

void F_FinishFinally(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // The try ended normally or its catch finished, so the code after the finally simply goes on.
  if (!g_VMExceptionPending) return;
  VM_DispatchException();
  COPY_RValue(&result, &g_VMPendingException);
}

bool VM_CatchThrown(VMFrame* frame, const QZKVLException& thrown) {
  // The handler search starts from this global, so it has to name the catching run before the
  // throw is repeated.
  g_pCurrentFrame = frame;
  JS_ThrowValue(&thrown.m_Value);
  if (!g_VMResume.flag) return true;
  if (g_VMResume.frame != frame) return false;
  // Native code left by the C++ exception may have skipped its GC_PopRoots calls. This drops the
  // roots it left behind.
  GC_SetRootDepth(g_VMResume.rootDepth);
  return true;
}

// ---- Error structs ----

void JS_CreateError(const char* name, CObjectBase* prototype, RValue* output, int32_t argc, RValue* args) {
  const char* message = argc >= 1 ? QZGS(args, 0) : "";
  RValue_SetUndefined(output);
  RValue_NewStruct(output);
  InitStructObject(output, nullptr, nullptr, 0, nullptr);
  CObjectBase* error = output->pObj;
  error->m_pPrototype = prototype;
  if (prototype) GC_WriteBarrier(error, prototype);
  error->m_pClassName = "Error";
  error->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
  error->AddString("message", message, 0);
  error->AddString("name", name, 0);
  char* stack = VM_GetCallStackText();
  error->AddString("callstack", stack, 0);
  KV_FREE(stack);
  // The error and this second struct refer to each other: its "constructor" is the error, and the
  // error holds it under member id 0.
  CObjectBase* holder = CObjectBase::Alloc(uint32_t(g_DefaultStructSlotCount), VALUE_UNSET, OBJECT_KIND_STRUCT);
  holder->AddObject("constructor", error, 6);
  holder->m_pPrototype = g_pStructPrototype;
  if (g_pStructPrototype) GC_WriteBarrier(holder, g_pStructPrototype);
  RValue slot = {{.pObj = holder}, 6, VALUE_OBJECT};
  error->AddRValueById(0, &slot, 6);
}

void JS_ThrowReferenceError(const char* message) {
  RValue text = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&text, message);
  RValue error = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  JS_CreateError("ReferenceError", g_pReferenceErrorPrototype, &error, 1, &text);
  SetPending(&error);
  // Both temporaries go before the dispatch, which may leave by a native exception and skip
  // whatever follows. The pending value has its own count by now.
  RValue_SetUndefined(&text);
  RValue_SetUndefined(&error);
  VM_DispatchException();
}

void VM_CreateExceptionStruct(CObjectBase* self, CObjectBase* other, RValue* result, const char* message,
                              const char* longMessage, const char* script, int32_t line, char** stackLines,
                              int32_t count) {
  RValue value = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_NewStruct(&value);
  InitStructObject(&value, self, other, 0, nullptr);
  CObjectBase* exception = value.pObj;
  // Nothing else refers to the struct yet, and the allocations below could start a collection. The
  // root stays until result holds the value.
  GC_PushRoot(exception);

  CObjectBase* prototype =
      CObjectBase::Alloc(uint32_t(g_DefaultStructSlotCount), VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
  prototype->m_pPrototype = nullptr;
  prototype->m_pClassName = "[[QZKVLException]]";
  prototype->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
  prototype->m_GetOwnProperty = JS_Struct_GetOwnProperty;
  prototype->AddObject("toString", JS_CreateNativeFunction(JS_Struct_ToString, 0, false), 6);
  exception->m_pPrototype = prototype;
  GC_WriteBarrier(exception, prototype);
  exception->m_pClassName = "QZKVLException";

  RValue item = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  const struct {
    const char* name;
    const char* text;
  } texts[] = {{"message", message}, {"longMessage", longMessage}, {"script", script}};
  for (const auto& member : texts) {
    RValue_SetString(&item, member.text);
    exception->AddRValue(member.name, &item, 0);
  }
  RValue_SetUndefined(&item);
  const RValue lineValue = {{.val = double(line)}, 0, VALUE_REAL};
  exception->AddRValue("line", &lineValue, 0);

  RValue stack = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
  // Runs from the last line down, so the highest index is stored first: a count of 3 stores 2, 1,
  // then 0.
  for (int32_t i = count - 1; i >= 0; --i) {
    RValue_SetString(&item, stackLines[i]);
    RValue_SetIndexed(&stack, &item, nullptr, i);
    RValue_SetUndefined(&item);
    KV_FREE(stackLines[i]);
    stackLines[i] = nullptr;
  }
  exception->AddRValue("stacktrace", &stack, 0);
  RValue_SetUndefined(&stack);

  COPY_RValue(result, &value);
  GC_PopRoots(1);
}

// ---- Unhandled exceptions ----

void F_ExceptionUnhandledHandler(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue handler = argc > 0 ? args[0] : g_undefinedRV;
  RValue made = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  const uint32_t kind = handler.kind & KIND_MASK;
  bool accepted = false;
  // Undefined is accepted as a way to remove the handler.
  if (kind == VALUE_UNDEFINED) {
    accepted = true;
  } else if (kind == VALUE_OBJECT && handler.pObj && JS_IsFunctionObject(handler.pObj)) {
    accepted = true;
  } else if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL || kind == VALUE_REF) {
    // A number names a script function. It is wrapped into a method value, so that what gets
    // stored is undefined or an object.
    const int32_t index = RValue_ToInt32(&handler);
    if (VM_IsValidFunctionIndex(index)) {
      RValue scope = {{.v64 = 0}, 0, VALUE_OBJECT};  // an empty struct reference
      RValue methodArgs[2] = {scope, {{.val = double(index)}, 0, VALUE_REAL}};
      g_pfnMethodBuiltin(made, nullptr, nullptr, 2, methodArgs);
      handler = made;
      accepted = true;
    } else {
      RaiseError("attempting to call invalid function with script index %d", index);
      return;
    }
  } else {
    if (kind != VALUE_STRING && kind != VALUE_NULL && kind != VALUE_UNSET && kind != VALUE_OBJECT)
      RaiseError("unhandled type for JS_IsCallable %d", int(kind));
    RaiseError("argument needs to be callable");
    return;
  }
  if (!accepted) return;
  // The old root goes before the new one is added, so setting the same handler again leaves it
  // rooted once. The previous handler is returned before it is overwritten, which lets a script
  // restore it later.
  if (g_VMUnhandledHandler.kind == VALUE_OBJECT && g_VMUnhandledHandler.pObj) GC_RemoveRoot(g_VMUnhandledHandler.pObj);
  if (handler.kind == VALUE_OBJECT && handler.pObj) GC_AddRoot(handler.pObj);
  COPY_RValue(&result, &g_VMUnhandledHandler);
  COPY_RValue(&g_VMUnhandledHandler, &handler);
  RValue_SetUndefined(&made);
}

namespace {

// The body of an exception's report: a "QZKVLException" struct's long message between the rules
// (when ruled) and its stack lines, or any other value's text form.
void AppendExceptionText(TextBuffer* text, const RValue* value, bool ruled) {
  static const char kRule[] =
      "############################################################################################\n";
  // 92 marks, the newline and the terminator.
  static_assert(sizeof kRule == 94);
  if (IsClass(value, "QZKVLException")) {
    CObjectBase* exception = value->pObj;
    const RValue* longMessage = exception->FindMember("longMessage");
    if (ruled) TextBuffer_Append(text, kRule);
    if (longMessage && (longMessage->kind & KIND_MASK) == VALUE_STRING && RValue_GetString(longMessage))
      TextBuffer_Append(text, RValue_GetString(longMessage));
    if (ruled) TextBuffer_Append(text, kRule);
    if (const RValue* stack = exception->FindMember("stacktrace"); stack && (stack->kind & KIND_MASK) == VALUE_ARRAY && stack->pArray) {
      for (int32_t i = 0; i < stack->pArray->m_Length; ++i) {
        const RValue* line = &stack->pArray->m_Items[i];
        if ((line->kind & KIND_MASK) == VALUE_STRING && RValue_GetString(line)) TextBuffer_Append(text, RValue_GetString(line));
        TextBuffer_Append(text, "\n");
      }
    }
  } else {
    RValue converted = {{.v64 = 0}, 0, VALUE_UNSET};
    if (JS_ToString(&converted, value) == 0 && RValue_GetString(&converted))
      TextBuffer_Append(text, RValue_GetString(&converted));
    TextBuffer_Append(text, "\n");
    RValue_SetUndefined(&converted);
  }
}

// Starts empty, with start and pos at the same place. The caller releases it with TextBuffer_Free.
TextBuffer NewReportText() {
  TextBuffer text = {nullptr, nullptr, 0};
  text.start = text.pos = static_cast<char*>(MemoryManager::Alloc(102400, "Files/Code/VM_Exec", __LINE__, true));
  text.capacity = 102400;
  return text;
}

}  // namespace

void VM_LogCaughtException(const RValue* value) {
  TextBuffer text = NewReportText();
  TextBuffer_Append(&text, "ERROR : ");
  AppendExceptionText(&text, value, false);
  KV_LOG("%s", text.start);
  TextBuffer_Free(&text);
}

void VM_ReportUnhandledException(const RValue* value) {
  if (JS_IsCallable(&g_VMUnhandledHandler)) {
    // Preset to 1, so a handler that leaves the result untouched ends the process with status 1.
    RValue result = {{.val = 1.0}, 0, VALUE_REAL};
    RValue argument;
    CopyCounted(&argument, value);
    RValue callee = g_VMUnhandledHandler;
    JS_CallMethodValue2(g_GlobalObject, &result, &callee, 1, &argument);
    g_VMErrorCapture = 1;
    const int32_t status = RValue_ToInt32(&result);
    // Does not return, so the report below is written only when no callable handler is set.
    VM_Exit(status);
  }
  TextBuffer text = NewReportText();
  AppendExceptionText(&text, value, true);
  Error_Show(text.start);
  TextBuffer_Free(&text);
  VM_Exit(1);
}

// The exception operators register with the other operators, in their order; this group adds
// what the interpreter offers besides.
void RegisterFunctions_VM() { Function_Add("debug_get_callstack", F_DebugGetCallstack, 0); }
