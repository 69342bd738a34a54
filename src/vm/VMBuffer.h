// VMBuffer: the executable form of one code block. Preparing it pre-decodes the words once into
// one handler routine per instruction (with fast forms for local stores, int32-to-variable
// conversions and direct calls) and a map from byte offset to instruction index. Blocks that use
// the same word array share the prepared arrays through VMBufferCache.
#pragma once
#include <cstdint>

struct VMFrame;
struct VMOpEntry;

// An instruction handler: gets the instruction word, the VM stack top, the operand words (valid
// only when bit 30 of the word is set) and the running frame; returns the new stack top.
using VMHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint32_t* operand, VMFrame* frame);

class VMBuffer {
 public:
  VMBuffer() = default;
  // Frees the prepared arrays (VMBuffer_Free) and the words unless they lie in the data file.
  virtual ~VMBuffer();
  VMBuffer(const VMBuffer&) = delete;
  VMBuffer& operator=(const VMBuffer&) = delete;

  // Makes sure the handler array and the index map exist; at once when they do.
  void Prepare() {
    if (!m_pHandlers) PrepareSlow();
  }

  int32_t m_Length = 0;        // bytes of code
  int32_t m_LocalsCount = 0;   // the code entry's 16-bit locals count
  int32_t m_ArgumentWord = 0;  // the code entry's 16-bit argument field
  uint32_t* m_pWords = nullptr;
  // The words belong to another file (a line table over the debug information): never freed here.
  bool m_WordsBorrowed = false;
  // One handler per instruction, then a null entry.
  VMHandler* m_pHandlers = nullptr;
  // One entry per 4-byte position plus one: the index of the instruction starting there, -1 for
  // operand words; the last entry is 0.
  int32_t* m_pIndexMap = nullptr;
  // The dispatch loop's entry for each instruction (VMDispatch.h), then VMOP_END; lives in the
  // handler array's block.
  VMOpEntry* m_pOps = nullptr;
  // The variable ids of the locals that calls of this block keep in stack slots (slot i holds
  // m_pSlotIds[i]); none when m_SlotCount is 0.
  int32_t* m_pSlotIds = nullptr;
  int32_t m_SlotCount = 0;
  // The last m_FirstStoreSlots slots are stored before anything can see them by a level that
  // starts at the first instruction, within its first m_FirstStoreEnd entries
  // (VM_MarkFirstStores); such a level leaves them as the stack had them.
  int32_t m_FirstStoreSlots = 0;
  int32_t m_FirstStoreEnd = 0;

 private:
  friend void VMBuffer_Free(VMBuffer* buffer);
  void PrepareSlow();
  // Set when this buffer made its arrays (the cache's entry, or a private pair when the cached
  // arrays of the same words are too short for this block).
  bool m_OwnsArrays = false;
};

// Frees the prepared arrays and forgets the cache entry, but only when this buffer made them;
// a buffer that borrowed another's arrays just lets go of them.
void VMBuffer_Free(VMBuffer* buffer);
