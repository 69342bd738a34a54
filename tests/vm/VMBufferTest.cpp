// The pre-decoder: instruction lengths, the index map, the specialised handlers and the sharing
// of prepared arrays between buffers over the same words; the breakpoint table; the older
// bytecode translation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"
#include "kvb/Assembler.h"
#include "kvb/Bytecode.h"
#include "vm/Bytecode.h"
#include "vm/VMBreakpoint.h"
#include "vm/VMBuffer.h"
#include "vm/VMHandlers.h"

namespace {

// A buffer owning a copy of the assembled words, as code the debugger sends.
std::unique_ptr<VMBuffer> BufferFor(const std::vector<uint32_t>& words) {
  auto buffer = std::make_unique<VMBuffer>();
  buffer->m_Length = int32_t(words.size() * 4);
  buffer->m_pWords = static_cast<uint32_t*>(KV_ALLOC(words.size() * 4 + 4));
  if (!words.empty()) memcpy(buffer->m_pWords, words.data(), words.size() * 4);
  return buffer;
}

std::vector<uint32_t> Words(const char* text) {
  return kvb::Assemble(text, [](std::string_view) { return 0u; }).words;
}

TEST(VMBuffer, EmptyCodeGetsOneNullHandlerAndAMapOfOneZero) {
  auto buffer = BufferFor({});
  buffer->Prepare();
  ASSERT_NE(buffer->m_pHandlers, nullptr);
  EXPECT_EQ(buffer->m_pHandlers[0], nullptr);
  EXPECT_EQ(buffer->m_pIndexMap[0], 0);
}

TEST(VMBuffer, IndexMapMarksOperandWordsAndEndsWithZero) {
  // push.d: 3 words, push.i: 2, add: 1, push.e: 1, ret: 1.
  auto buffer = BufferFor(Words("push.d 1\npush.i 2\nadd.i.d\npush.e 3\nret.v"));
  buffer->Prepare();
  const int32_t expected[] = {0, -1, -1, 1, -1, 2, 3, 4, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(buffer->m_pIndexMap[i], expected[i]) << i;
  const VMHandler handlers[] = {Push, Push, DoAdd, Push, DoRet, nullptr};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(buffer->m_pHandlers[i], handlers[i]) << i;
}

TEST(VMBuffer, PreDecoderPicksTheFastForms) {
  struct Case {
    const char* text;
    VMHandler handler;
  } const kCases[] = {
      {"pop.v.v local.x", Pop_Local},
      {"pop.v.v global.x", Pop},
      {"pop.v.v local.x[]", Pop_Local},  // the access kind does not matter
      {"pop.i.v local.x", Pop},
      {"conv.i.v", DoConv_Int32ToVariable},
      {"conv.l.v", DoConv},
      {"cmp.i.v lt", DoSet},
      {"call.i $99999 0", DoCallBuiltin},
      {"call.i $0 0", DoCallBuiltin},
      {"call.i $100000 0", DoCallScript},
      {"call.i $499998 0", DoCallScript},
      {"call.i $500000 0", DoCall},  // extension function 0
      {"call.i $499999 0", DoCall},
      {"call.i $500001 0", DoCall},
      {"call.v 2", DoCall},
      {"popz.i", DoPopNull},
      {"breakpoint", DoPopNull},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto buffer = BufferFor(Words(c.text));
    buffer->Prepare();
    EXPECT_EQ(buffer->m_pHandlers[0], c.handler);
  }
}

TEST(VMBuffer, ANegativeFunctionIndexIsLeftToTheGeneralCall) {
  std::vector<uint32_t> words = Words("call.i $1 0");
  words[1] = uint32_t(-5);
  auto buffer = BufferFor(words);
  buffer->Prepare();
  EXPECT_EQ(buffer->m_pHandlers[0], DoCall);
}

TEST(VMBuffer, BuffersOverTheSameWordsShareThePreparedArrays) {
  auto owner = BufferFor(Words("push.i 1\nret.i"));
  VMBuffer* borrower = new VMBuffer();
  borrower->m_pWords = owner->m_pWords;
  borrower->m_Length = owner->m_Length;
  owner->Prepare();
  borrower->Prepare();
  EXPECT_EQ(borrower->m_pHandlers, owner->m_pHandlers);
  EXPECT_EQ(borrower->m_pIndexMap, owner->m_pIndexMap);

  VMHandler* handlers = owner->m_pHandlers;
  VMBuffer_Free(borrower);  // lets go only
  borrower->m_pWords = nullptr;
  delete borrower;
  EXPECT_EQ(owner->m_pHandlers, handlers);
  EXPECT_EQ(owner->m_pHandlers[0], Push);

  // Once the owner is freed the words can be prepared afresh.
  VMBuffer_Free(owner.get());
  EXPECT_EQ(owner->m_pHandlers, nullptr);
  owner->Prepare();
  EXPECT_EQ(owner->m_pHandlers[1], DoRet);
}

TEST(VMBuffer, ALongerViewOfSharedWordsGetsArraysOfItsOwn) {
  auto whole = BufferFor(Words("push.i 1\npopz.i\npush.i 2\nret.i"));
  VMBuffer* prefix = new VMBuffer();
  prefix->m_pWords = whole->m_pWords;
  prefix->m_Length = 12;  // push.i 1, popz.i
  prefix->Prepare();
  whole->Prepare();
  EXPECT_NE(whole->m_pHandlers, prefix->m_pHandlers);
  EXPECT_EQ(whole->m_pIndexMap[5], 3);
  prefix->m_pWords = nullptr;
  delete prefix;
}

// ---- Breakpoints ----

class Breakpoints : public testing::Test {
 protected:
  void SetUp() override { VM_Init(); }
  void TearDown() override {
    VM_Init();
    g_VMBreakpointsDisabled = 0;
  }
  uint32_t code[300] = {};
};

TEST_F(Breakpoints, SetTwiceUsesOneSlotAndApplyingWritesTheBreakWord) {
  code[3] = 0x0C220000;
  VM_SetBreakpoint(&code[3], 0, nullptr);
  VM_SetBreakpoint(&code[3], 0, nullptr);
  EXPECT_EQ(g_VMBreakpoints[0].address, &code[3]);
  EXPECT_EQ(g_VMBreakpoints[0].savedWord, 0x0C220000u);
  EXPECT_EQ(g_VMBreakpoints[1].address, VMBreakpoint::kEmpty);
  EXPECT_EQ(code[3], 0x0C220000u);  // setting alone does not touch the code

  VM_ApplyBreakpoints();
  EXPECT_EQ(code[3], BREAKPOINT_WORD);
  VM_RemoveBreakpoints();
  EXPECT_EQ(code[3], 0x0C220000u);

  g_VMBreakpointsDisabled = 1;
  VM_ApplyBreakpoints();
  EXPECT_EQ(code[3], 0x0C220000u);
}

TEST_F(Breakpoints, Only255SlotsCanBeSet) {
  for (int i = 0; i < 256; ++i) VM_SetBreakpoint(&code[i], 0, nullptr);
  EXPECT_EQ(g_VMBreakpoints[254].address, &code[254]);
  EXPECT_EQ(VM_FindBreakpoint(&code[255]), nullptr);
  VM_ClearBreakpoint(&code[10]);
  EXPECT_EQ(g_VMBreakpoints[10].address, VMBreakpoint::kEmpty);
  VM_SetBreakpoint(&code[255], 4, reinterpret_cast<const uint8_t*>("cond"));
  EXPECT_EQ(g_VMBreakpoints[10].address, &code[255]);
  EXPECT_EQ(g_VMBreakpoints[10].conditionLength, 4u);
}

// ---- Older bytecode ----

TEST(OldBytecode, OperandSizesOfTheLoader) {
  const int expected[16] = {8, 4, 4, 8, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t t = 0; t < 16; ++t) EXPECT_EQ(Bytecode_OperandSize(t), expected[t]) << t;
  EXPECT_EQ(Bytecode_OperandSize(0x13), 8);  // only the low 4 bits count
}

TEST(OldBytecode, WordsTranslateToTheCurrentNumbering) {
  struct Case {
    uint32_t oldWord, word;
  } const kCases[] = {
      {0x11000000, 0x15000100},  // first old comparison: DoSet, compare kind 1
      {0x16220000, 0x15220600},  // last one: kind 6
      {0xC0020000, 0xC0020000},  // push with an operand keeps its byte
      {0x01550000, 0x05550000},  // Pop
      {0x1F000000, 0x1F000000},  // old 31 stays 31
      {0x1E000000, 0x1D000000},  // DoExit
      {0x17000003, 0x16000003},  // DoBranch keeps its offset
  };
  for (const Case& c : kCases) EXPECT_EQ(Bytecode_TranslateOldWord(c.oldWord), c.word) << std::hex << c.oldWord;
}

TEST(OldBytecode, TranslationStepsOverOperandsAsTheBuilderWritesThem) {
  const std::vector<uint32_t> current = Words("push.d 1\npush.i 17\ncmp.i.d le\npush.l 3\npop.v.v self.x\nret.v");
  std::vector<uint32_t> old = current;
  for (size_t i = 0; i < old.size();) {
    const int words = kvb::LengthInWords(current[i]);
    old[i] = *kvb::ToOldWord(current[i]);
    i += size_t(words);
  }
  Bytecode_TranslateOldCode(old.data(), uint32_t(old.size() * 4));
  EXPECT_EQ(old, current);
}

}  // namespace

// The fast int32 conversion widens the top item in place: the bytes that become the flags were
// stack garbage and must not reach the variable (they would read as property attributes).
TEST(VMBuffer, Int32ToVariableClearsTheFlags) {
  alignas(16) uint8_t stack[32];
  memset(stack, 0xAB, sizeof stack);
  uint8_t* sp = stack + 16;
  const int32_t five = 5;
  memcpy(sp, &five, sizeof five);
  const RValue* v = reinterpret_cast<const RValue*>(DoConv_Int32ToVariable(0, sp, nullptr, nullptr));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(v), sp - 12);
  EXPECT_EQ(v->val, 5.0);
  EXPECT_EQ(v->flags, 0u);
  EXPECT_EQ(v->kind, uint32_t(VALUE_REAL));
}
