#include "vm/VMBuffer.h"

#include <cstring>
#include <vector>

#include "foundation/ds/HashMap.h"
#include "foundation/memory/MemoryManager.h"
#include "vm/Code_Main.h"
#include "vm/VMBreakpoint.h"
#include "vm/VMDispatch.h"
#include "vm/VMHandlers.h"

namespace {

// Word array -> the buffer whose preparation made the arrays for it.
PtrHashMap<const uint32_t*, VMBuffer*>& Cache() {
  static PtrHashMap<const uint32_t*, VMBuffer*> cache(8);
  return cache;
}

// The three patterns the pre-decoder specialises, else the table entry for the opcode. The
// operand is null when the word has none.
VMHandler ChooseHandler(uint32_t word, const uint32_t* operand) {
  switch (Instr_Opcode(word)) {
    case OP_POP:  // operand, both types variable, scope -7
      if ((word & 0x40FFFFFFu) == 0x4055FFF9u) return Pop_Local;
      break;
    case OP_CONV:  // int32 to variable, bits 8-11 clear
      if ((word & 0x00FF0F00u) == 0x00520000u) return DoConv_Int32ToVariable;
      break;
    case OP_CALL:
      if (Instr_Type1(word) == VMT_INT32 && operand) {
        const int32_t index = int32_t(*operand);
        // A negative index names no built-in: the general handler checks it.
        if (index >= 0 && index < SCRIPT_BASE) return DoCallBuiltin;
        if (index >= SCRIPT_BASE && index < EXTENSION_BASE && index != SCRIPT_FROM_STACK) return DoCallScript;
        return DoCall;
      }
      break;
    default: break;
  }
  return g_VMHandlerTable[Instr_Opcode(word)];
}

// While it lives, the instructions under the break words the debugger wrote into [begin, end)
// stand in their place. Code is prepared from its own instructions: an instruction with an
// operand under a 4-byte break word would put the walk out of step, and the fast loop runs the
// prepared form once the link and its break words are gone.
class BreakWordsLifted {
 public:
  BreakWordsLifted(uint32_t* begin, uint32_t* end) {
    for (VMBreakpoint& slot : g_VMBreakpoints)
      if (slot.address != VMBreakpoint::kEmpty && slot.address >= begin && slot.address < end &&
          *slot.address == BREAKPOINT_WORD) {
        *slot.address = slot.savedWord;
        m_Lifted[m_Count++] = slot.address;
      }
  }
  ~BreakWordsLifted() {
    for (int i = 0; i < m_Count; ++i) *m_Lifted[i] = BREAKPOINT_WORD;
  }
  BreakWordsLifted(const BreakWordsLifted&) = delete;
  BreakWordsLifted& operator=(const BreakWordsLifted&) = delete;

 private:
  uint32_t* m_Lifted[VM_BREAKPOINT_SLOTS];
  int m_Count = 0;
};

}  // namespace

VMBuffer::~VMBuffer() {
  VMBuffer_Free(this);
  if (m_pWords && !m_WordsBorrowed && !Code_IsInDataFile(m_pWords)) KV_FREE(m_pWords);
}

void VMBuffer::PrepareSlow() {
  auto& cache = Cache();
  if (VMBuffer** found = cache.Find(m_pWords); found && (*found)->m_Length == m_Length) {
    m_pHandlers = (*found)->m_pHandlers;
    m_pIndexMap = (*found)->m_pIndexMap;
    m_pOps = (*found)->m_pOps;
    m_pSlotIds = (*found)->m_pSlotIds;
    m_SlotCount = (*found)->m_SlotCount;
    m_FirstStoreSlots = (*found)->m_FirstStoreSlots;
    m_FirstStoreEnd = (*found)->m_FirstStoreEnd;
    return;
  }
  if (!cache.Find(m_pWords)) cache.Insert(m_pWords, this);
  m_OwnsArrays = true;

  const uint32_t length = uint32_t(m_Length);
  const BreakWordsLifted lifted(m_pWords, m_pWords + length / 4);
  std::vector<uint32_t> at;
  uint32_t end = 0;
  for (; end < length; end += Instr_Length(m_pWords[end / 4])) at.push_back(end);
  const uint32_t count = uint32_t(at.size());

  // The handlers, then the dispatch entries with the end mark, in one block.
  m_pHandlers = static_cast<VMHandler*>(KV_ALLOC((size_t(count) + 1) * (sizeof(VMHandler) + sizeof(VMOpEntry))));
  m_pOps = reinterpret_cast<VMOpEntry*>(m_pHandlers + count + 1);
  m_pIndexMap = static_cast<int32_t*>(KV_ALLOC((size_t(length / 4) + 1) * sizeof(int32_t)));
  memset(m_pIndexMap, 0xFF, size_t(length / 4) * sizeof(int32_t));

  for (uint32_t index = 0; index < count; ++index) {
    const uint32_t pos = at[index];
    const uint32_t word = m_pWords[pos / 4];
    m_pIndexMap[pos / 4] = int32_t(index);
    // An operand that would run past the end is never read: the code loader rejects such code.
    const bool hasOperand = Instr_HasOperand(word) && pos + Instr_Length(word) <= length;
    m_pHandlers[index] = ChooseHandler(word, hasOperand ? m_pWords + pos / 4 + 1 : nullptr);
  }
  VM_PrepareOps(m_pWords, length, m_pIndexMap, at.data(), count, end, m_pOps);
  int32_t ids[VM_MAX_SLOTS];
  const int32_t slots = VM_AssignLocalSlots(m_pOps, count, ids);
  if (slots > 0 && (m_pSlotIds = static_cast<int32_t*>(KV_ALLOC(size_t(slots) * sizeof(int32_t))))) {
    const VMFirstStores first = VM_MarkFirstStores(m_pWords, length, m_pIndexMap, at.data(), count, m_pOps, ids, slots);
    memcpy(m_pSlotIds, ids, size_t(slots) * sizeof(int32_t));
    m_SlotCount = slots;
    m_FirstStoreSlots = first.slots;
    m_FirstStoreEnd = first.end;
  } else {
    VM_ForgetLocalSlots(m_pOps, count);
  }
}

void VMBuffer_Free(VMBuffer* buffer) {
  if (buffer->m_OwnsArrays) {
    auto& cache = Cache();
    if (VMBuffer** found = cache.Find(buffer->m_pWords); found && *found == buffer) cache.Remove(buffer->m_pWords);
    KV_FREE(buffer->m_pHandlers);
    KV_FREE(buffer->m_pIndexMap);
    KV_FREE(buffer->m_pSlotIds);
    buffer->m_OwnsArrays = false;
  }
  buffer->m_pHandlers = nullptr;
  buffer->m_pIndexMap = nullptr;
  buffer->m_pOps = nullptr;
  buffer->m_pSlotIds = nullptr;
  buffer->m_SlotCount = 0;
  buffer->m_FirstStoreSlots = 0;
  buffer->m_FirstStoreEnd = 0;
}
