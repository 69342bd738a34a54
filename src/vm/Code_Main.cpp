#include "vm/Code_Main.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <map>
#include <utility>
#include <vector>

#include "foundation/system/ErrorHook.h"
#include "foundation/memory/MemoryManager.h"
#include "vm/Bytecode.h"
#include "vm/VMBuffer.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"

int32_t g_BytecodeVersion = 15;
bool g_CodeChunkPresent = false;
uint32_t g_CodeEntryCount = 0;
const uint32_t* g_pCodeOffsets = nullptr;

CCode* g_pFirstCode = nullptr;
int32_t g_TotalCodeBlocks = 0;
CCode** g_ppCodes = nullptr;
int32_t g_CodeCount = 0;
int32_t g_CodeCapacity = 0;

const char* (*g_pfnDebugGetSourceText)(int32_t codeIndex) = nullptr;
const uint32_t* (*g_pfnDebugGetCodeEntry)(int32_t codeIndex) = nullptr;

namespace {

const uint8_t* g_pGameFile = nullptr;
uint64_t g_GameFileSize = 0;

uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint16_t ReadU16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// Where an entry's words are: file offset of the words, byte length and start offset.
struct EntryLayout {
  uint64_t words;
  uint32_t length;
  uint32_t start;
};

EntryLayout ReadLayout(const uint8_t* base, uint32_t entry) {
  const uint32_t length = ReadU32(base + entry + 4);
  if (!Code_IsNewFormat()) return {uint64_t(entry) + 8, length, 0};
  int32_t relative;
  memcpy(&relative, base + entry + 12, 4);
  return {uint64_t(int64_t(entry) + 12 + relative), length, ReadU32(base + entry + 16)};
}

// The instruction starts of one word block (one flag per 4-byte position, the end included),
// made once per block while the chunk is checked.
struct CheckedBlock {
  uint32_t length = 0;
  std::vector<uint8_t> starts;
};
// By file offset of the words and length: entries that share a block of words are checked
// against one walk of it, and a view of other length gets its own walk.
using CheckedBlocks = std::map<std::pair<uint64_t, uint32_t>, CheckedBlock>;

// Operand bytes the handlers of an instruction read after its word whatever its operand flag says
// (the run loops hand every handler the word after the instruction): a constant push reads its
// constant, the pushes of locals, globals and built-ins their variable, an older-form Pop of a
// variable its reference and the break that makes a reference its packed id. Checked once here,
// so none of them tests the flag as it runs.
uint32_t OperandBytesRead(uint32_t word) {
  switch (Instr_Opcode(word)) {
    case OP_PUSH: {
      const uint32_t type = Instr_Type1(word);
      return type <= VMT_DEBUGSTRING && type != VMT_VARIABLE ? kOperandSizes[type] : 0;
    }
    case OP_PUSHLOCAL: case OP_PUSHGLOBAL: case OP_PUSHBUILTIN: return 4;
    case OP_POP: return Instr_Type1(word) == VMT_INT32 && Instr_Type2(word) == VMT_VARIABLE ? 4 : 0;
    case OP_BREAK: return word >= 0xFF000000u && Instr_Immediate(word) == -11 ? 4 : 0;
    default: return 0;
  }
}

// Walks a block: every instruction must fit with the operand its handler reads, and every branch
// and with-statement jump must land on an instruction or the end. Null when it is sound, else
// what is wrong.
const char* CheckBlock(const uint32_t* words, CheckedBlock& block) {
  const uint32_t length = block.length;
  block.starts.assign(length / 4 + 1, 0);
  block.starts[length / 4] = 1;
  std::vector<int64_t> targets;
  for (uint32_t pos = 0; pos < length;) {
    const uint32_t word = words[pos / 4];
    const uint32_t next = pos + Instr_Length(word);
    if (next > length) return "instruction runs past the end of its code";
    if (next - pos - 4 < OperandBytesRead(word)) return "instruction without the operand it reads";
    block.starts[pos / 4] = 1;
    switch (Instr_Opcode(word)) {
      case OP_BRANCH: case OP_BRANCHTRUE: case OP_BRANCHFALSE: case OP_WITHBEGIN: case OP_WITHEND:
        // A with end in leave form (type byte 0xF0) does not branch: its offset bits are unused.
        if (Instr_Opcode(word) == OP_WITHEND && Instr_TypePair(word) == 0xF0) break;
        if (word < 0xFF000000u) targets.push_back(int64_t(pos) + 4 * int64_t(Instr_WordOffset(word)));
        break;
      default: break;
    }
    pos = next;
  }
  for (int64_t target : targets)
    if (target < 0 || target > length || !block.starts[target / 4]) return "jump to a place that is no instruction";
  return nullptr;
}

const char* CheckEntry(const uint8_t* base, uint64_t fileSize, uint32_t entry, CheckedBlocks& blocks) {
  const uint64_t header = Code_IsNewFormat() ? 20 : 8;
  if (uint64_t(entry) + header > fileSize) return "entry outside the file";
  const uint32_t name = ReadU32(base + entry);
  if (name && (name >= fileSize || !memchr(base + name, 0, size_t(fileSize - name)))) return "name outside the file";
  const EntryLayout layout = ReadLayout(base, entry);
  if (layout.length % 4 || layout.words % 4) return "code not word-aligned";
  if (layout.words > fileSize || layout.length > fileSize - layout.words) return "code outside the file";
  if (layout.start % 4 || layout.start > layout.length) return "start offset outside the code";

  const uint32_t* words = reinterpret_cast<const uint32_t*>(base + layout.words);
  CheckedBlock& block = blocks[{layout.words, layout.length}];
  if (block.starts.empty()) {
    block.length = layout.length;
    if (const char* fault = CheckBlock(words, block)) return fault;
  }
  if (!block.starts[layout.start / 4]) return "start offset is no instruction";
  return nullptr;
}

}  // namespace

bool Code_IsInDataFile(const void* address) {
  const uint8_t* p = static_cast<const uint8_t*>(address);
  // The end counts too: an empty block may sit at the very end of the file.
  return g_pGameFile && p >= g_pGameFile && p <= g_pGameFile + g_GameFileSize;
}

void Code_LoadError(const char* fmt, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  Foundation_RaiseError("%s", message);
}

bool Code_Load(const uint8_t* payload, uint32_t length, uint8_t* base, uint64_t fileSize) {
  Code_Unload();
  if (length < 4 || (uint64_t(ReadU32(payload)) + 1) * 4 > length) {
    Code_LoadError("Error on load\nCODE chunk: entry table outside the chunk\n");
    return false;
  }
  const uint32_t count = ReadU32(payload);
  const uint32_t* offsets = reinterpret_cast<const uint32_t*>(payload + 4);

  // Translate first (older code is checked in the numbering it runs in), then check everything
  // before anything is kept.
  if (!Code_IsNewFormat()) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t entry = ReadU32(payload + 4 + 4 * uint64_t(i));
      if (uint64_t(entry) + 8 > fileSize) continue;  // reported below
      const EntryLayout layout = ReadLayout(base, entry);
      if (layout.words % 4 == 0 && layout.words <= fileSize && layout.length <= fileSize - layout.words)
        Bytecode_TranslateOldCode(reinterpret_cast<uint32_t*>(base + layout.words), layout.length);
    }
  }
  CheckedBlocks blocks;
  for (uint32_t i = 0; i < count; ++i) {
    if (const char* fault = CheckEntry(base, fileSize, ReadU32(payload + 4 + 4 * uint64_t(i)), blocks)) {
      Code_LoadError("Error on load\nCODE entry %u: %s\n", i, fault);
      return false;
    }
  }
  g_pGameFile = base;
  g_GameFileSize = fileSize;
  g_CodeChunkPresent = true;
  g_CodeEntryCount = count;
  g_pCodeOffsets = offsets;
  return true;
}

void Code_Unload() {
  g_pGameFile = nullptr;
  g_GameFileSize = 0;
  g_CodeChunkPresent = false;
  g_CodeEntryCount = 0;
  g_pCodeOffsets = nullptr;
}

// ---- CCode ----

CCode::CCode(int32_t entryIndex, int32_t second) {
  m_Index = entryIndex & 0x7FFFFFFF;
  m_Flags = entryIndex & CODE_FLAG_CONSTRUCTOR;
  if (uint32_t(m_Index) < g_CodeEntryCount) {
    uint32_t entry;
    memcpy(&entry, &g_pCodeOffsets[m_Index], 4);
    const EntryLayout layout = ReadLayout(g_pGameFile, entry);
    const uint32_t nameOffset = ReadU32(g_pGameFile + entry);
    m_pName = nameOffset ? reinterpret_cast<const char*>(g_pGameFile + nameOffset) : nullptr;
    m_pSource = g_pfnDebugGetSourceText ? g_pfnDebugGetSourceText(m_Index) : nullptr;

    m_pCode = new VMBuffer();
    m_pCode->m_pWords = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(g_pGameFile) + layout.words);
    m_pCode->m_Length = int32_t(layout.length);
    // Older entries have no such fields: these are the first bytes of their code.
    if (uint64_t(entry) + 12 <= g_GameFileSize) {
      m_pCode->m_LocalsCount = ReadU16(g_pGameFile + entry + 8);
      m_pCode->m_ArgumentWord = ReadU16(g_pGameFile + entry + 10);
    }
    if (Code_IsNewFormat()) {
      m_StartOffset = int32_t(layout.start);
      m_LocalsCount = m_pCode->m_LocalsCount;
      m_ArgumentCount = m_pCode->m_ArgumentWord & 0x1FFF;
    }
    m_Flags |= m_pCode->m_ArgumentWord >> 13;

    if (const uint32_t* record = g_pfnDebugGetCodeEntry ? g_pfnDebugGetCodeEntry(m_Index) : nullptr) {
      m_pLineTable = new VMBuffer();
      m_pLineTable->m_pWords = const_cast<uint32_t*>(record + 1);
      m_pLineTable->m_WordsBorrowed = true;
      m_pLineTable->m_Length = int32_t(record[0] * 4);
    }
  } else {
    m_pSource = "";
  }
  m_pFrameSource = m_pSource;
  m_Valid = 1;
  m_Kind = second ? 2 : 1;
  m_Constant = {};
  m_Constant.kind = VALUE_UNSET;
  m_pNext = g_pFirstCode;
  g_pFirstCode = this;
  ++g_TotalCodeBlocks;
}

CCode::~CCode() {
  if (!m_KeepLinked) {
    for (CCode** link = &g_pFirstCode; *link; link = &(*link)->m_pNext) {
      if (*link == this) {
        *link = m_pNext;
        --g_TotalCodeBlocks;
        break;
      }
    }
  }
  delete m_pCode;
  delete m_pLineTable;
}

void CCode_Construct(CCode* record, int32_t entryIndex, int32_t second) { new (record) CCode(entryIndex, second); }

int32_t Code_Add(int32_t entryIndex, int32_t second) {
  if (g_CodeCount == g_CodeCapacity) {
    int64_t capacity = g_CodeCapacity ? (3 * int64_t(g_CodeCapacity) + 1) / 2 : int64_t(g_CodeEntryCount);
    if (capacity <= g_CodeCount) capacity = int64_t(g_CodeCount) + 1;
    void* grown = KV_REALLOC(g_ppCodes, size_t(capacity) * sizeof(CCode*));
    if (!grown) return 0;
    g_ppCodes = static_cast<CCode**>(grown);
    memset(g_ppCodes + g_CodeCapacity, 0, size_t(capacity - g_CodeCapacity) * sizeof(CCode*));
    g_CodeCapacity = int32_t(capacity);
  }
  const bool hasCode = entryIndex != -1 && g_CodeChunkPresent;
  g_ppCodes[g_CodeCount] = hasCode ? new CCode(entryIndex, second) : nullptr;
  return g_CodeCount++;
}

CCode* Code_Get(int32_t index) { return index >= 0 && index < g_CodeCount ? g_ppCodes[index] : nullptr; }

bool Code_Execute(CObjectBase* self, CObjectBase* other, CCode* code, RValue* result) {
  g_VMErrorOccurred = 0;
  if (code->m_Kind == 3) {
    COPY_RValue(result, &code->m_Constant);
  } else if ((code->m_Kind == 1 || code->m_Kind == 2) && code->m_pCode && code->m_pCode->m_Length >= 1) {
    if (g_VMProfilerOn && g_pfnProfilerPush) g_pfnProfilerPush(1, code->m_Index);
    VM_Execute(code, self, other, result, nullptr, g_ArgCount, g_pArgs);
    if (g_VMProfilerOn && g_pfnProfilerPop) g_pfnProfilerPop();
  }
  return true;
}

bool Code_ExecuteEvent(CObjectBase* self, CObjectBase* other, CCode* code, RValue* result) {
  return Code_Execute(self, other, code, result);
}

bool Code_ExecuteScript(CObjectBase* self, CObjectBase* other, CCode* code, RValue* result) {
  return Code_Execute(self, other, code, result);
}

const char* Code_CheckWords(const uint32_t* words, uint32_t length) {
  if (length % 4) return "code not word-aligned";
  CheckedBlock block;
  block.length = length;
  return CheckBlock(words, block);
}
