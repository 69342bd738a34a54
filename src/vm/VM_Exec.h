// The interpreter core: VM_Execute runs one code block on a VM stack block taken from a pool of
// pages. Script-to-script calls stay inside one run: each pushes a 120-byte call record on the
// same stack and switches the frame to the callee's level, which lives in that record.
//
// VM stack block, from the top down: 16 free bytes, the argument area (one RValue per argument,
// argument 0 lowest), the call record of the run, then the value stack of typed items growing
// toward lower addresses. When the block grows, the pointers into it that the frame and its call
// records hold move with it; try records keep distances.
#pragma once
#include <cstdint>

#include "foundation/memory/MemoryPool.h"
#include "foundation/values/RValue.h"
#include "vm/VMBuffer.h"

class CCode;
class CObjectBase;
class CScript;
struct VMCallRecord;
struct VMOpEntry;

constexpr uint32_t VM_CALL_SENTINEL = 0xAABBCCDDu;
constexpr int32_t VM_PAGE_SIZE = 32768;
constexpr int32_t VM_PAGE_USED = 16384;   // bytes of a page a run uses
constexpr int32_t VM_STACK_LOW = 1024;    // grow when the top comes this close to the start
constexpr int32_t VM_STACK_GROWTH = 16384;

// One entered try block (its list hangs off the call record of its call level).
struct VMTryRecord {
  VMTryRecord* pPrevious;
  CObjectBase* pSelf;
  CObjectBase* pOther;
  int32_t stackOffset;
  int32_t catchAddress;    // -1 when none
  int32_t finallyAddress;  // -1 when none
  int32_t argCount;
  int32_t argOffset;
  int32_t rootDepth;
};

// What a call level runs with. It lives in the level's own call record and stays there: the
// frame points at the running level's, so that entering a level writes the callee's fields into
// its new record and the return switches the pointer back, with no copy of the caller's state
// either way. The pointers into the stack block (arguments, call record) are moved with the block
// when it grows (VM_GrowStack).
struct VMLevel {
  CObjectBase* pSelf;
  CObjectBase* pOther;
  // From pCode to exitWork: what follows from the code alone when the run loop enters it inline,
  // written there in one copy from the code record (CCode::m_InlineLevel).
  CCode* pCode;
  VMBuffer* pBuffer;
  const VMOpEntry* pOps;      // the dispatch entries of pBuffer
  CObjectBase* pLocals;
  int32_t localsOwnedByCaller;
  // Locals slots of the level, directly below its call record (VM_ExecInternal.h); they hold the
  // locals while the level has no locals object.
  int32_t slotCount;
  int32_t codeLength;
  // Zero while leaving the level needs no more than its caller's state back: its slots hold no
  // counted value, it has no locals object of its own and no try records. A direct call's inline
  // entry clears it; an inline store of a counted value into a slot and every call into native
  // code at the level (a handler, a built-in) set it, as does every other way in. The return
  // reads it instead of walking the slots; the other ways out release everything as ever.
  int32_t exitWork;
  RValue* pArgs;
  VMCallRecord* pCallRecord;  // the level's call record, the one it lives in
  int32_t argCount;
  // Where the level is: written before anything outside the run loop's own cases runs at the
  // level. While a level that the loop entered inline runs, its caller's three are left as they
  // were: the callee's record (pReturnOp) says where the caller goes on, and the ways out other
  // than the loop's inline return write them from it (VM_PlaceCaller); readers of a calling
  // level's position take it from the callee's record (VM_CallerPc).
  int32_t pc;         // byte offset of the next instruction
  int32_t nextIndex;  // handler index of the instruction after the one executing
  int32_t currentPc;  // byte offset of the instruction executing
};
static_assert(sizeof(VMLevel) == 96);

// The record of one call level on the VM stack, directly below that call's arguments: the
// level's own state, the record of the level that called it (where the return goes back to) and
// the try blocks entered at this level. What follows from a level's code (its words, line table,
// source text and name) is read from that code. The run's first record has no caller.
struct VMCallRecord {
  uint32_t sentinel;         // VM_CALL_SENTINEL
  int32_t unused;
  VMTryRecord* pTryRecords;  // the try blocks entered at this call level
  VMCallRecord* pCaller;     // the calling level's record; null at the run's first
  // Where the caller goes on, for a level the plain run loop entered inline (the entry after the
  // caller's call entry): the return's next dispatch then waits for one load instead of two in
  // turn, and the caller's position is known from it (the caller's level does not hold it). Null
  // on the other ways in, whose callers' levels hold their positions. It also makes the record a
  // multiple of 16 bytes: a callee's values keep the alignment of its caller's, instead of every
  // other level's lying 8 bytes off, where one 16-byte value in four straddles a cache line.
  const VMOpEntry* pReturnOp;
  VMLevel level;
};
static_assert(sizeof(VMCallRecord) == 128);

// The byte offset of the instruction at which the level that called `record`'s level made the
// call (the record has a caller).
int32_t VM_CallerPc(const VMCallRecord* record);

// One running VM_Execute, kept in its native frame: the running level (in its call record) and
// the stack block. The current code's words, line table, source text and name are read through
// its code record and VMBuffer (VM_ExecInternal.h).
struct VMFrame {
  VMLevel* pLevel;  // the running level's state, in the level's call record
  VMFrame* pNewer;
  VMFrame* pOlder;
  uint8_t* pStack;  // start of the stack block
  int32_t stackSize;
  int32_t callDepth;  // call levels above the first
};

// ---- Interpreter state (main thread) ----
extern VMFrame* g_pCurrentFrame;
// The arguments of the running call level as native code sees them: the plain run loop sets them
// before it calls a handler or a built-in, not at each call and return of its own.
extern RValue* g_pArgs;
extern int32_t g_ArgCount;
extern CObjectBase* g_pCurrentSelf;
extern bool g_VMTrace;       // logs every script run and call
// Raised around calls made by `new` and the script-running built-ins: a constructor may run.
extern int32_t g_VMPendingNew;

// Set by the exception handler search: where the run loop of `frame` goes on.
struct VMResumeState {
  bool flag;
  VMFrame* frame;
  int32_t stackOffset;  // from the block's start; the value is stored 16 bytes below it
  RValue value;         // counted copy of the thrown value
  int32_t argCount;
  RValue* args;
  int32_t rootDepth;
};
extern VMResumeState g_VMResume;

// A step the debugger asked for (mode -1: none) and its break-now flag.
struct VMStepRequest {
  int32_t mode;
  int32_t line;
  const char* source;
  int32_t totalDepth;
  CObjectBase* self;
  bool breakNow;
};
extern VMStepRequest g_VMStepRequest;

// ---- Seams the debugger and profiler fill when they start ----
extern bool g_VMDebuggerLinkActive;  // the debugger server has been started
extern bool g_VMProfilerOn;
extern void (*g_pfnProfilerPush)(int32_t kind, int32_t id);
extern void (*g_pfnProfilerPop)();
// The source line of a code position (null hook: no line information).
extern int32_t (*g_pfnVMGetSourceLine)(VMBuffer* lineTable, const char* source, int32_t pc);

// ---- Stack pages ----

// 32 KiB pages, 31 to a block of 1,081,360 bytes, each page aligned to its size.
class VMStackPool final : public MemoryPool {
 public:
  constexpr VMStackPool() = default;
  uint32_t GetCellSize() const override { return VM_PAGE_SIZE; }
  // Takes the page when it lies in one of the pool's blocks; false otherwise.
  bool Free(void* page) override { return ReturnPage(page); }
  bool ReturnPage(void* page);
  void* GetPage(bool zero);

 protected:
  bool AddBlock() override;
  bool BlockHolds(const char* block, const void* page) const override;
};
extern VMStackPool g_VMStackPool;

// ---- Running code ----

// Runs the code record; the result (16 bytes) is copied over *result when the run leaves a
// value. The arguments are copied as they are; the caller keeps them.
void VM_Execute(CCode* code, CObjectBase* self, CObjectBase* other, RValue* result, CObjectBase* locals,
                int32_t argCount, RValue* args);
void VM_RunLoop(VMFrame* frame, RValue* result);
void VM_RunLoopCatching(VMFrame* frame, RValue* result);

// Returns sp unchanged while it is at least 1,024 bytes above the block's start; otherwise grows
// the block by at least `amount` (doubling it when that is more) and returns the moved top.
uint8_t* VM_EnsureStack(uint8_t* sp, VMFrame* frame, int32_t amount);
// Makes sure `bytes` more can be pushed with the usual 1,024 bytes to spare; the (moved) top, or
// null when the block could not grow (the frame is then stopped).
uint8_t* VM_EnsureStackRoom(uint8_t* sp, VMFrame* frame, int64_t bytes);
// Whether some running call level has a try block with a catch or finally address.
bool VM_IsTryActive();

// Enters a script as a new call level of the frame (its arguments lie at sp); returns the
// callee's stack top. A script without bytecode just pushes undefined.
uint8_t* VM_CallScript(CScript* script, int32_t argCount, uint8_t* sp, VMFrame* frame, CObjectBase* locals);
// Leaves the current call level without a value; returns the caller's top as it was before it
// pushed the arguments (the first record: the address just above it).
uint8_t* VM_PopCallLevel(VMFrame* frame);

// A plain object of class "Locals" with room for `count` members.
CObjectBase* Locals_Create(int32_t count);
