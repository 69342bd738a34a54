// Runtime errors and warnings: capture, the fatal display before the code is loaded, the report
// thrown as a script exception, line maps, call-stack texts and the unhandled-exception report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VmFixture.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "support/LogCapture.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/VMBuffer.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exception.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Instance.h"
#include "vm/VM_Services.h"

namespace {

// A running frame as the report sees it: one call record, no callers, optionally a line table.
struct FakeFrame {
  // Links itself in as the current frame and the destructor puts the older one back, so nested
  // fakes must go in reverse order of creation. The frame, level and record hold pointers into
  // this object, so it must stay where it was built.
  explicit FakeFrame(const char* name, const char* source = nullptr, std::vector<VMLineEntry> lines = {})
      : lineEntries(std::move(lines)) {
    frame.pStack = stack;
    frame.stackSize = sizeof stack;
    // The record lies near the high end of the block, with 16 bytes left beyond it. The rest of
    // the stack stays uninitialised; the record itself is cleared before its fields are set.
    auto* record = reinterpret_cast<VMCallRecord*>(stack + sizeof stack - 16 - sizeof(VMCallRecord));
    *record = {};
    record->sentinel = VM_CALL_SENTINEL;
    frame.pLevel = &record->level;
    frame.pLevel->pCallRecord = record;
    code.m_pName = name;
    code.m_pFrameSource = source;
    if (!lineEntries.empty()) {
      table.m_pWords = reinterpret_cast<uint32_t*>(lineEntries.data());
      // The length is in bytes, not entries. The table borrows the vector's storage, so the vector
      // must not grow after this.
      table.m_Length = int32_t(lineEntries.size() * sizeof(VMLineEntry));
      code.m_pLineTable = &table;
    }
    frame.pLevel->pCode = &code;
    frame.pOlder = g_pCurrentFrame;
    g_pCurrentFrame = &frame;
  }
  ~FakeFrame() {
    g_pCurrentFrame = frame.pOlder;
    table.m_pWords = nullptr;  // not the buffer's to free
    code.m_pLineTable = nullptr;  // nor the code's
  }
  CCode code{-1, 0};
  VMFrame frame{};
  alignas(16) uint8_t stack[512];
  std::vector<VMLineEntry> lineEntries;
  VMBuffer table;
};

// At namespace scope because the message hook is a plain function pointer, and a lambda that
// becomes one cannot capture a local or a member.
std::vector<std::string> s_Shown;

class Errors : public VmFixture {
 protected:
  void SetUp() override {
    VmFixture::SetUp();
    s_Shown.clear();
    g_pfnShowMessage = [](const char* text) { s_Shown.emplace_back(text); };
  }
  // These hooks and flags are globals that outlive a test, so one left set would change how errors
  // in the next test are routed. The last error's reference is dropped before its pointer is
  // cleared.
  void TearDown() override {
    g_pfnShowMessage = nullptr;
    g_pfnGetCurrentEvent = nullptr;
    g_pfnEventGetName = nullptr;
    g_pfnTimeLineGetName = g_pfnRoomGetName = nullptr;
    VM_SetInstanceServices(nullptr);
    g_VMErrorCapture = g_VMErrorOccurred = g_VMGameEnded = g_VMErrorReported = g_VMWarningsAreErrors = 0;
    if (g_pVMLastError) g_pVMLastError->Dec();
    g_pVMLastError = nullptr;
    VM_SetPendingRoom(0);
    VmFixture::TearDown();
  }
  // Gives "" both for a missing member and for one without a string, so a comparison with
  // non-empty text checks presence and kind too.
  static std::string Member(const QZKVLException& e, const char* name) {
    const RValue* v = e.m_Value.pObj->FindMember(name);
    return v && RValue_GetString(v) ? RValue_GetString(v) : "";
  }
  // Returns a copy, so the exception can be examined after the catch block ends. Exceptions of
  // other types pass through to the test.
  template <class F>
  static QZKVLException Thrown(F f) {
    try {
      f();
    } catch (const QZKVLException& e) {
      return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return QZKVLException(g_undefinedRV);
  }
};

// While capture is on, both calls set the flag instead of showing or throwing. VM_Error also moves
// pc to codeLength, here 40, which leaves the frame no more code to run.
TEST_F(Errors, CapturedErrorsAreOnlyMarked) {
  FakeFrame running("t");
  running.frame.pLevel->codeLength = 40;
  running.frame.callDepth = 2;
  g_VMErrorCapture = 1;
  RaiseError("x %d", 5);
  EXPECT_EQ(g_VMErrorOccurred, 1);
  // Cleared so that the next check proves VM_Error set the flag itself.
  g_VMErrorOccurred = 0;
  running.frame.callDepth = 0;  // the record has no callers to pop
  VM_Error(&running.frame, "stop");
  EXPECT_EQ(g_VMErrorOccurred, 1);
  EXPECT_EQ(running.frame.pLevel->pc, 40);
  EXPECT_EQ(running.frame.callDepth, 0);
  EXPECT_TRUE(s_Shown.empty());
}

TEST_F(Errors, BeforeTheCodeIsLoadedAnErrorIsShownOnceAndEndsTheGame) {
  // Freeing the tables selects the fatal display; with them in place, the later tests get a thrown
  // exception from the same RaiseError. They are set up again at the end, before the fixture's own
  // teardown.
  Code_Variable_Free();  // no name map: the game's code is not loaded
  LogCapture log;
  RaiseError("first %s", "problem");
  ASSERT_EQ(s_Shown.size(), 1u);
  EXPECT_NE(s_Shown[0].find("first problem"), std::string::npos);
  // rfind with position 0 can match just at the start, so this is a prefix test: the frame line
  // comes before everything else.
  EXPECT_EQ(s_Shown[0].rfind("\r\n___________________________________________\r\n", 0), 0u);
  EXPECT_TRUE(log.Contains("ERROR!!! :: ERROR in action number 1\nof <undefined> for object <undefined>:\nfirst problem\n"))
      << LogCapture::Text();
  EXPECT_EQ(VM_GetPendingRoom(), -400);
  EXPECT_EQ(g_VMErrorReported, 1);
  ASSERT_NE(g_pVMLastError, nullptr);
  const std::string last = g_pVMLastError->m_Text;

  // The first error left g_VMErrorReported at 1, so this one is neither shown nor logged and the
  // stored last error keeps its text.
  RaiseError("second");
  EXPECT_EQ(s_Shown.size(), 1u);
  EXPECT_EQ(g_pVMLastError->m_Text, last);
  EXPECT_FALSE(log.Contains("second"));
  Code_Variable_InitTables(0, 0, 0);
}

TEST_F(Errors, AHandlerErrorThatIsDisplayedEndsTheProcess) {
  Code_Variable_Free();
  FakeFrame running("t");
  // The statement runs in a child process and the pattern is matched against its stderr. What the
  // child changes, s_Shown included, does not reach this process. Unlike RaiseError above, which
  // returns, VM_Error exits here, with status 255.
  EXPECT_EXIT(VM_Error(&running.frame, "bad %d", 1), testing::ExitedWithCode(255), "ERROR!!! :: .*bad 1");
  Code_Variable_InitTables(0, 0, 0);
}

TEST_F(Errors, SuppressedOrHiddenErrorsAreNotShownButStillEndTheGame) {
  Code_Variable_Free();
  LogCapture log;
  // Put back to 1 right after the call, since TearDown does not reset this flag.
  g_VMShowErrors = 0;
  RaiseError("hidden");
  g_VMShowErrors = 1;
  EXPECT_TRUE(s_Shown.empty());
  EXPECT_EQ(g_VMGameEnded, 1);
  Code_Variable_InitTables(0, 0, 0);
}

TEST_F(Errors, FramingSwallowsPairedLineEndsAndWidensTabs) {
  // The tab after one character becomes seven spaces, which puts b at column 8 counted from 0. The
  // pair of newlines comes out as a single CR LF, as does the CR LF pair below. The returned text
  // is the caller's to free.
  char* framed = Error_FrameText("a\tb\n\nc");
  EXPECT_STREQ(framed, "\r\n___________________________________________\r\na       b\r\nc");
  KV_FREE(framed);
  framed = Error_FrameText("x\r\ny\n");
  EXPECT_STREQ(framed, "\r\n___________________________________________\r\nx\r\ny\r\n");
  KV_FREE(framed);
}

TEST_F(Errors, WarningsAreLoggedOrRaisedWithTheirTextUnchanged) {
  LogCapture log;
  RaiseWarning("odd %d", 3);
  EXPECT_TRUE(log.Contains("Warning! - <unknown>(0) : odd 3\n"));
  g_VMWarningsAreErrors = 1;
  // Formatting once gives "100%% done". Using that result as a format again would shrink the "%%"
  // to "%", which is what this comparison would catch.
  EXPECT_EQ(Raised([] { RaiseWarning("100%s", "%% done"); }), "100%% done");
}

TEST_F(Errors, LineMapsCountNewlinesAsTheLineTheyOpen) {
  VMLineMap map;
  VM_BuildLineMap(&map, "ab\ncd");
  ASSERT_EQ(map.count, 2);
  EXPECT_EQ(map.entries[0].index, 0);
  EXPECT_EQ(map.entries[0].line, 1);
  EXPECT_EQ(map.entries[1].index, 2);
  EXPECT_EQ(map.entries[1].line, 2);
  EXPECT_EQ(map.entries[2].index, 5);
  EXPECT_EQ(map.entries[2].line, 2);
  static const char kText[] = "ab\ncd";
  // Position 5 is one past the last character, so it has no line and gives -1.
  for (const auto& [position, line] : std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 1}, {2, 2}, {4, 2}, {5, -1}}) {
    const VMLineEntry entry = {0, position};
    EXPECT_EQ(VM_GetSourceLine(&entry, kText), line) << position;
  }
}

TEST_F(Errors, LineDirectivesRenumberAndNameTheFile) {
  static const char kText[] = "a\n#line kvl_Object_o_Step_3 10\nb\nc";
  const VMLineEntry onB = {0, 31}, onC = {0, 33};
  char* file = nullptr;
  EXPECT_EQ(VM_GetSourceLine(&onB, kText, &file), 11);
  EXPECT_STREQ(file, "kvl_Object_o_Step_3");
  KV_FREE(file);
  EXPECT_EQ(VM_GetSourceLine(&onC, kText), 12);
  EXPECT_STREQ(VM_GetSourceLineText(&onB, kText), "b");
  EXPECT_STREQ(VM_GetSourceLineText(nullptr, kText), "<unknown source line>");
}

// The entry found is the last one whose offset is not above the one asked for: 19 falls to the
// entry at 12, and 400 to the last. Offsets before the first entry, here 0, have none.
TEST_F(Errors, LineTableLookupsFindTheEntryCoveringAnOffset) {
  const VMLineEntry entries[] = {{4, 0}, {12, 3}, {20, 6}};
  VMBuffer table;
  table.m_pWords = reinterpret_cast<uint32_t*>(const_cast<VMLineEntry*>(entries));
  table.m_Length = sizeof entries;
  EXPECT_EQ(VM_FindLineEntry(&table, 0), nullptr);
  EXPECT_EQ(VM_FindLineEntry(&table, 4), &entries[0]);
  EXPECT_EQ(VM_FindLineEntry(&table, 19), &entries[1]);
  EXPECT_EQ(VM_FindLineEntry(&table, 400), &entries[2]);
  EXPECT_EQ(VM_FindLineEntry(nullptr, 4), nullptr);
  // The entries are a local array, so the buffer must let go of them before it is destroyed.
  table.m_pWords = nullptr;
}

TEST_F(Errors, CallStackTexts) {
  char* text = VM_GetCallStackText();
  EXPECT_STREQ(text, "allocated_outside_vm:-1");
  KV_FREE(text);
  RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  F_DebugGetCallstack(result, nullptr, nullptr, 0, nullptr);
  ASSERT_EQ(result.kind, uint32_t(VALUE_ARRAY));
  EXPECT_EQ(result.pArray->m_Length, 1);
  RValue_SetUndefined(&result);
  {
    FakeFrame running("kvl_Script_s", "x\ny", {{0, 0}, {8, 2}});
    running.frame.pLevel->currentPc = 8;
    text = VM_GetCallStackText();
    EXPECT_STREQ(text, "kvl_Script_s:2\n");
    KV_FREE(text);
    RValue one = Num(1);
    F_DebugGetCallstack(result, nullptr, nullptr, 1, &one);
    // One item for the frame, without the newline the text form has, then a closing number.
    ASSERT_EQ(result.pArray->m_Length, 2);
    EXPECT_STREQ(RValue_GetString(&result.pArray->m_Items[0]), "kvl_Script_s:2");
    EXPECT_EQ(result.pArray->m_Items[1].kind, uint32_t(VALUE_REAL));
    RValue_SetUndefined(&result);
  }
  FakeFrame bare("bare");
  text = VM_GetCallStackText();
  EXPECT_STREQ(text, "bare:-1\n");
  KV_FREE(text);
  F_DebugGetCallstack(result, nullptr, nullptr, 0, nullptr);
  // Without a line table the text form prints line -1, while the array form gives the name alone.
  EXPECT_STREQ(RValue_GetString(&result.pArray->m_Items[0]), "bare");
  RValue_SetUndefined(&result);
}

TEST_F(Errors, ARuntimeErrorBecomesAnExceptionStructWithItsContext) {
  g_pfnGetCurrentEvent = [](int32_t* type, int32_t* number, int32_t* object) { *type = 3, *number = 0, *object = 7; };
  g_pfnEventGetName = [](int32_t, int32_t) { return "Step Event"; };
  VMInstanceServices services = {};
  services.objectName = [](int32_t) { return "obj_player"; };
  VM_SetInstanceServices(&services);
  FakeFrame running("kvl_Object_obj_player_Step_0", "a = 1;\nb = c;", {{0, 0}, {12, 7}});
  running.frame.pLevel->currentPc = 16;
  const QZKVLException e = Thrown([] { RaiseError("bad %s", "thing"); });
  EXPECT_STREQ(e.m_Value.pObj->m_pClassName, "QZKVLException");
  EXPECT_EQ(Member(e, "message"), "bad thing");
  EXPECT_EQ(Member(e, "longMessage"),
            "ERROR in action number 1\nof Step Event for object obj_player:\nbad thing\n"
            " at kvl_Object_obj_player_Step_0 (line 2) - b = c;\n");
  EXPECT_EQ(Member(e, "script"), "kvl_Object_obj_player_Step_0");
  const RValue* line = e.m_Value.pObj->FindMember("line");
  ASSERT_NE(line, nullptr);
  EXPECT_DOUBLE_EQ(line->val, 2);
  const RValue* stack = e.m_Value.pObj->FindMember("stacktrace");
  ASSERT_EQ(stack->kind, uint32_t(VALUE_ARRAY));
  ASSERT_EQ(stack->pArray->m_Length, 1);
  EXPECT_STREQ(RValue_GetString(&stack->pArray->m_Items[0]), "kvl_Object_obj_player_Step_0 (line 2)");
  EXPECT_TRUE(s_Shown.empty());
}

TEST_F(Errors, TimeLinesAndRoomCreationCodeHaveTheirOwnHeaders) {
  g_pfnTimeLineGetName = [](int32_t) { return "tl_intro"; };
  g_pfnRoomGetName = [](int32_t) { return "rm_start"; };
  // Type 100000 selects the time line header, and the event number 30 is printed as the step.
  g_pfnGetCurrentEvent = [](int32_t* type, int32_t* number, int32_t* object) { *type = 100000, *number = 30, *object = 2; };
  EXPECT_EQ(Member(Thrown([] { RaiseError("oops"); }), "longMessage"),
            "ERROR in action number 1\nat time step30 of time line tl_intro:\noops");
  // Type -2 selects the room header, so the hook can leave number and object unset. No frame is
  // running, hence the script "unknown" below.
  g_pfnGetCurrentEvent = [](int32_t* type, int32_t*, int32_t*) { *type = -2; };
  const QZKVLException room = Thrown([] { RaiseError("oops"); });
  EXPECT_EQ(Member(room, "longMessage"), "FATAL ERROR in Room Creation Code for room rm_start\n\n\noops\n");
  EXPECT_EQ(Member(room, "script"), "unknown");
}

// Gives 3 when called with exactly one object and 9 otherwise, so exit status 3 proves that the
// handler ran and received the exception struct.
void Returns3(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  result = {{.val = argc == 1 && args[0].kind == VALUE_OBJECT ? 3.0 : 9.0}, 0, VALUE_REAL};
}

TEST_F(Errors, TheUnhandledHandlerIsCheckedAndItsResultIsTheExitStatus) {
  RValue previous = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue text = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&text, "nope");
  EXPECT_EQ(Raised([&] { F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &text); }),
            "argument needs to be callable");
  RValue_SetUndefined(&text);
  RValue bad = Num(99999);
  EXPECT_EQ(Raised([&] { F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &bad); }),
            "attempting to call invalid function with script index 99999");

  RValue handler = {{.pObj = JS_CreateNativeFunction(Returns3, 1, false)}, 0, VALUE_OBJECT};
  F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &handler);
  EXPECT_EQ(previous.kind, uint32_t(VALUE_UNDEFINED));
  RValue again = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  // Setting a handler hands back the one it replaces: undefined the first time, this same function
  // now.
  F_ExceptionUnhandledHandler(again, nullptr, nullptr, 1, &handler);
  EXPECT_EQ(again.pObj, handler.pObj);

  const QZKVLException e = Thrown([] { RaiseError("boom"); });
  EXPECT_EXIT(VM_ReportUnhandledException(&e.m_Value), testing::ExitedWithCode(3), "");
  // Undefined is accepted and removes the handler, which would otherwise decide the exit status in
  // the next test too.
  RValue none = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  F_ExceptionUnhandledHandler(again, nullptr, nullptr, 1, &none);
}

TEST_F(Errors, WithoutAHandlerTheReportFramesTheLongMessageAndExitsWith1) {
  const std::string rule(92, '#');
  FakeFrame running("kvl_Script_s");
  const QZKVLException e = Thrown([] { RaiseError("boom"); });
  // The expected text is a regular expression, so the parentheses of the stack line are escaped.
  // The frame has no line table, hence line -1 and no quoted source.
  EXPECT_EXIT(VM_ReportUnhandledException(&e.m_Value), testing::ExitedWithCode(1),
              "ERROR!!! :: " + rule + "\nERROR in action number 1\nof <undefined> for object <undefined>:\nboom\nat "
                  "kvl_Script_s\n" + rule + "\nkvl_Script_s \\(line -1\\)\n");
  // A thrown value that is not an exception struct is reported as its bare text, without the rules
  // around it.
  RValue number = Num(5);
  EXPECT_EXIT(VM_ReportUnhandledException(&number), testing::ExitedWithCode(1), "ERROR!!! :: 5\n");
}

}  // namespace
