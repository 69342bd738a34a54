/*
 * Brings the interpreter's global state up for each test, loads a built image into it and runs
 * single code entries. A text test goes from RunText through Load and LoadImage to Run.
 * Foundation's errors arrive in ThrowRaised, which keeps the text in m_LastError and throws
 * VmRaised; Run turns script exceptions into the same type, so its callers handle one kind. The
 * string table points into m_File, so the image has to stay in place until Unload.
 */
#include "VmFixture.h"

#include <cstring>

#include "foundation/system/ErrorHook.h"
#include "foundation/values/ObjectBase.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Exception.h"
#include "foundation/values/GC.h"
#include "foundation/values/RefString.h"
#include "vm/VMPush.h"
#include "vm/VM_Exec.h"
#include "vm/Variable_BuiltIn.h"

namespace {
// The hook receives only a message, so the running fixture's buffer is reached through this
// pointer; TearDown sets it back to null.
std::string* s_pLastError = nullptr;
bool ArgumentGetter(CObjectBase*, int32_t, RValue* result) {
  result->kind = VALUE_UNDEFINED;
  return true;
}
void ThrowRaised(const char* message) {
  // Stored before the throw, so LastError() still has the text after LoadImage has caught the
  // exception and returned false.
  if (s_pLastError) *s_pLastError = message;
  throw VmRaised{message};
}
}  // namespace

void VmFixture::SetUp() {
  s_pLastError = &m_LastError;
  g_pCurrentBuiltin = nullptr;  // a test that names a running built-in leaves it set
  VM_Init();  // installs the runtime error routine; these tests see foundation's errors directly
  SetRaiseErrorHook(ThrowRaised);
  Variable_InitEmpty();
  // The argument group opens the global built-ins, as the runner registers it.
  Variable_BuiltIn_Add("argument_relative", ArgumentGetter, nullptr);
  Variable_BuiltIn_Add("argument", ArgumentGetter, nullptr);
  for (int i = 0; i < 16; ++i) Variable_BuiltIn_Add(("argument" + std::to_string(i)).c_str(), ArgumentGetter, nullptr);
  g_GlobalObject = CObjectBase::Alloc(64, VALUE_UNSET, OBJECT_KIND_STRUCT);
  Code_Variable_InitTables(0, 0, 0);
  // Serves tests that load no image; LoadImage replaces it with the byte from GEN8.
  g_BytecodeVersion = 17;
}

void VmFixture::TearDown() {
  Unload();
  Code_Variable_Free();
  Variable_Shutdown();
  g_GlobalObject = nullptr;
  SetRaiseErrorHook(nullptr);
  s_pLastError = nullptr;
  // A run that ended in an exception must have unwound its frames too, or the next test would
  // start with a stale one.
  EXPECT_EQ(g_pCurrentFrame, nullptr);
}

void VmFixture::Unload() {
  if (Script_Main_number) Script_Free();  // each script deletes its code record
  // The global pointer is dropped before m_Strings, which owns the array it points to.
  g_pStringTable = nullptr;
  g_StringCount = 0;
  m_Strings.clear();
  for (CCode* c : m_Codes) delete c;
  m_Codes.clear();
  Code_Unload();
}

bool VmFixture::Load(kvb::GameBuilder& builder) {
  std::vector<uint8_t> image = builder.Build();
  m_pLayout = &builder.LastLayout();
  if (!LoadImage(std::move(image))) return false;
  if (const kvb::ChunkPlace* scpt = m_pLayout->Find("SCPT")) {
    Script_Init();
    if (!Script_Load(&m_File[scpt->payload], scpt->length, m_File.data(), m_File.size())) return false;
    for (int32_t i = 0; i < Script_Main_number; ++i)
      if (CScript* script = Script_Main_items[i]) script->Link();
  }
  // The layout gives file offsets; the pointers made from them hold until LoadImage replaces
  // m_File.
  for (uint32_t at : m_pLayout->strings) m_Strings.push_back(reinterpret_cast<const char*>(&m_File[at]));
  g_pStringTable = m_Strings.data();
  g_StringCount = int32_t(m_Strings.size());
  return true;
}

namespace {
struct Chunk {
  uint32_t payload = 0, length = 0;
};
// The chunk with the tag in a FORM image, or an empty one.
Chunk FindChunk(const std::vector<uint8_t>& file, const char* tag) {
  // Chunks start after the 8-byte FORM header, each with a 4-byte tag and a 4-byte length. A chunk
  // at 8 with length 100 has its payload at 16 and its successor at 116. A real payload is thus
  // never at 0, which lets 0 mean "not found".
  for (size_t at = 8; at + 8 <= file.size();) {
    uint32_t length;
    memcpy(&length, &file[at + 4], 4);
    if (memcmp(&file[at], tag, 4) == 0) return {uint32_t(at + 8), length};
    at += 8 + size_t(length);
  }
  return {};
}
}  // namespace

bool VmFixture::LoadImage(std::vector<uint8_t> image) {
  Unload();
  m_LastError.clear();
  m_File = std::move(image);
  const Chunk header = FindChunk(m_File, "GEN8");
  g_BytecodeVersion = m_File[header.payload + 1];
  try {
    // A refused VARI chunk fails the load only when it is longer than 31 bytes; a shorter one is
    // passed over and CODE is still loaded.
    if (const Chunk vari = FindChunk(m_File, "VARI"); vari.payload &&
        !VARI_Load(&m_File[vari.payload], vari.length, m_File.data(), m_File.size()) && vari.length > 31)
      return false;
    if (const Chunk code = FindChunk(m_File, "CODE"); code.payload &&
        !Code_Load(&m_File[code.payload], code.length, m_File.data(), m_File.size()))
      return false;
  } catch (const VmRaised&) {
    return false;
  }
  return true;
}

// The fixture keeps ownership: the record lives until the next load or TearDown.
CCode* VmFixture::Code(int entry) {
  CCode* code = new CCode(entry, 0);
  m_Codes.push_back(code);
  return code;
}

RValue VmFixture::Run(int entry, std::vector<RValue> args) {
  CCode* code = Code(entry);
  RValue result = Num(-1);
  try {
    VM_Execute(code, nullptr, nullptr, &result, nullptr, int32_t(args.size()), args.data());
  } catch (const QZKVLException& e) {
    // A handler's error (VM_Error) arrives as a script exception: its message is the error text.
    ThrowRaised(MessageOf(e).c_str());
  }
  return result;
}

std::string VmFixture::MessageOf(const QZKVLException& e) {
  const RValue* message = e.m_Value.kind == VALUE_OBJECT && e.m_Value.pObj ? e.m_Value.pObj->FindMember("message") : nullptr;
  const char* text = message ? RValue_GetString(message) : nullptr;
  return text ? text : "";
}

RValue VmFixture::RunText(kvb::GameBuilder& b, const std::string& text, kvb::CodeInfo info, std::vector<RValue> args) {
  const int entry = b.AddCode("test", text, info);
  if (!Load(b)) {
    // The -1 returned here is also what a run without a result gives, so the failure is recorded
    // separately.
    ADD_FAILURE() << "load failed: " << LastError();
    return Num(-1);
  }
  return Run(entry, std::move(args));
}

RValue VmFixture::RunText(const std::string& text, kvb::CodeInfo info, std::vector<RValue> args) {
  kvb::GameBuilder b;
  return RunText(b, text, info, std::move(args));
}

// Catching VmRaised is enough because Run has already converted script exceptions. A failed load
// is reported as a test failure and gives "".
std::string VmFixture::ErrorOf(const std::string& text, kvb::CodeInfo info) {
  m_LastError.clear();
  try {
    RunText(text, info);
  } catch (const VmRaised& e) {
    return e.message;
  }
  return "";
}

RValue VmFixture::Str(const char* text) {
  RValue v{{.v64 = 0}, 0, VALUE_UNDEFINED};
  String_New(&v, text);
  return v;
}

std::string VmFixture::TextOf(const RValue& v) {
  const char* t = RValue_GetString(&v);
  return t ? t : "";
}
