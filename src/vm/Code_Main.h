// Code records: each piece of compiled code of the data file (an event, a script, a room's
// creation code, a function inside another) is an entry of the CODE chunk, and each entry that
// something refers to becomes a CCode with its words wrapped in a VMBuffer.
#pragma once
#include <cstdint>

#include "foundation/values/RValue.h"

class CObjectBase;
class VMBuffer;
struct VMOpEntry;

// The data file's bytecode format version (the second byte of the header chunk), set by the
// data-file loader before the pre-pass. 15 and above select the newer CODE, VARI and FUNC
// layouts; 14 and below have their instruction words translated at load.
extern int32_t g_BytecodeVersion;
inline bool Code_IsNewFormat() { return g_BytecodeVersion >= 15; }

// The CODE chunk as Code_Load found it: the data file image, the entry count and the table of
// entry offsets (absolute file offsets).
extern bool g_CodeChunkPresent;
extern uint32_t g_CodeEntryCount;
extern const uint32_t* g_pCodeOffsets;

// True when the address lies inside the loaded data file.
bool Code_IsInDataFile(const void* address);

// Reports a corrupt chunk: the text goes to the runtime error routine.
void Code_LoadError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Reads the CODE chunk (payload after the chunk header) of a data file image of fileSize bytes.
// Checks every entry against the file: names, word ranges, lengths, start offsets, and that the
// instructions tile the block, each carrying the operand its handler reads, with every branch
// landing on an instruction; a corrupt chunk is
// a load error (false). Older-format code is translated to the current numbering in place.
bool Code_Load(const uint8_t* payload, uint32_t length, uint8_t* base, uint64_t fileSize);
// Checks words from outside the data file as the loader checks its code: every instruction fits
// with the operand it reads and every jump lands on an instruction or the end. Null when sound, else what is wrong.
const char* Code_CheckWords(const uint32_t* words, uint32_t length);
// Forgets the CODE chunk and the data file image (end of a run, and between tests).
void Code_Unload();

// Code flags (the argument field's bits 13-15, and bit 31 of the constructor's index).
constexpr int32_t CODE_FLAG_ARGUMENTS = 0x1;   // the code uses an argument object
constexpr int32_t CODE_FLAG_KEEP_LOCALS = 0x2; // the code keeps its locals object
constexpr int32_t CODE_FLAG_NO_LOCALS = 0x4;   // calls give the code no locals object
constexpr int32_t CODE_FLAG_CONSTRUCTOR = int32_t(0x80000000u);

class CCode {
 public:
  // entryIndex: the CODE entry, with bit 31 marking a constructor; second != 0 makes kind 2.
  CCode(int32_t entryIndex, int32_t second);
  virtual ~CCode();
  CCode(const CCode&) = delete;
  CCode& operator=(const CCode&) = delete;

  CCode* m_pNext = nullptr;  // the list of all code records
  int32_t m_Kind = 1;        // 1 or 2: executable; 3: a constant
  uint8_t m_Valid = 0;
  const char* m_pSource = nullptr;  // from the debug-information file, or null
  RValue m_Constant;                // what a kind-3 record yields
  VMBuffer* m_pCode = nullptr;      // null when the index is not an entry of the CODE chunk
  VMBuffer* m_pLineTable = nullptr;
  const char* m_pFrameSource = nullptr;  // what the interpreter's frame reads
  const char* m_pName = nullptr;         // inside the data file
  int32_t m_Index = 0;
  uint8_t m_KeepLinked = 0;  // the destructor leaves the all-code list alone
  int32_t m_StartOffset = 0; // byte offset inside the words where this code begins
  int32_t m_LocalsCount = 0;
  int32_t m_ArgumentCount = 0;
  int32_t m_Flags = 0;
  CObjectBase* m_pStaticStruct = nullptr;  // made on first use by the static instructions
  // How the run loop's direct call enters this code without the general entry, worked out at
  // the first such call: -1 not yet, -2 never (a locals object is made or kept, or the code is
  // empty from its start), else the locals slots its level gets; then the locals-owned flag of
  // the level, the stack bytes the entry needs above the stack's low mark (its call record and
  // slots; INT32_MAX when it never enters inline) and the dispatch entry of its first
  // instruction (the entry itself, not its index: the callee's first dispatch waits for one load
  // from this record).
  int32_t m_InlineSlots = -1;
  int32_t m_InlineOwned = 0;
  int32_t m_InlineBytes = INT32_MAX;
  const VMOpEntry* m_pFirstOp = nullptr;
  // The callee level's fields from pCode to exitWork as the inline entry writes them (VMLevel):
  // one copy instead of a load and a store each.
  unsigned char m_InlineLevel[48] = {};
  // The slots the inline entry clears (from the lowest): the ones above are stored before
  // anything can see them.
  int32_t m_InlineClear = 0;
};

// In-place construction for the event, room and script loaders.
void CCode_Construct(CCode* record, int32_t entryIndex, int32_t second);

// Head and count of the list of every constructed record.
extern CCode* g_pFirstCode;
extern int32_t g_TotalCodeBlocks;

// The code table: records made from the CODE chunk in entry order.
extern CCode** g_ppCodes;
extern int32_t g_CodeCount;
extern int32_t g_CodeCapacity;

// Appends a new record (a null one for entry -1 or a game without code) and returns its table
// index, or 0 when the table cannot be grown.
int32_t Code_Add(int32_t entryIndex, int32_t second);
// The record at a table index, or null.
CCode* Code_Get(int32_t index);

// Runs a record and writes its result into the result value; always true.
bool Code_Execute(CObjectBase* self, CObjectBase* other, CCode* code, RValue* result);
bool Code_ExecuteEvent(CObjectBase* self, CObjectBase* other, CCode* code, RValue* result);
bool Code_ExecuteScript(CObjectBase* self, CObjectBase* other, CCode* code, RValue* result);

// The debug-information file's view of a code index (set by the data-file loader when that file
// is loaded): the offset of the code's source text in it, and its line-table record
// {uint32 count, count words}. Null hooks: no debug information.
extern const char* (*g_pfnDebugGetSourceText)(int32_t codeIndex);
extern const uint32_t* (*g_pfnDebugGetCodeEntry)(int32_t codeIndex);
