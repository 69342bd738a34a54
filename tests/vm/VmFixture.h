// A loaded game for interpreter tests: the builder writes the data file, the fixture hands its
// VARI, CODE and SCPT chunks to the loaders as the runner's pre-pass does and links the scripts,
// and errors raised meanwhile are thrown as VmRaised.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/values/RValue.h"
#include "kvb/GameBuilder.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/VM_Exception.h"
#include "vm/VM_Exec.h"

// What `run` answers in the plain loop ([0]) and in the debugging one ([1]); the debugging
// loop is switched off again after.
template <class Run>
std::array<std::string, 2> InBothLoops(Run&& run) {
  std::array<std::string, 2> outcome;
  for (const bool debugging : {false, true}) {
    g_VMDebuggerLinkActive = debugging;
    outcome[debugging] = run();
  }
  g_VMDebuggerLinkActive = false;
  return outcome;
}

struct VmRaised {
  std::string message;
};

// Puts a test's own table of built-in functions in place of the registry's, and the registry's
// back when it goes.
class BuiltinTableSwap {
 public:
  template <size_t N>
  explicit BuiltinTableSwap(BuiltinFunction (&table)[N])
      : m_Table(g_pBuiltinFunctions), m_Count(g_BuiltinFunctionCount), m_Capacity(g_BuiltinFunctionCapacity) {
    g_pBuiltinFunctions = table;
    g_BuiltinFunctionCount = g_BuiltinFunctionCapacity = int32_t(N);
    ++g_BuiltinTableVersion;
  }
  ~BuiltinTableSwap() {
    g_pBuiltinFunctions = m_Table;
    g_BuiltinFunctionCount = m_Count;
    g_BuiltinFunctionCapacity = m_Capacity;
    ++g_BuiltinTableVersion;
  }
  BuiltinTableSwap(const BuiltinTableSwap&) = delete;
  BuiltinTableSwap& operator=(const BuiltinTableSwap&) = delete;

 private:
  BuiltinFunction* m_Table;
  int32_t m_Count, m_Capacity;
};

class VmFixture : public testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Builds the file; false when a loader refused it (its message is in LastError()).
  bool Load(kvb::GameBuilder& builder);
  // Loads a file image as it is (for damaged files): the header version, VARI, then CODE.
  bool LoadImage(std::vector<uint8_t> image);
  // Runs a CODE entry with the arguments; the result starts as the number -1.
  RValue Run(int entry, std::vector<RValue> args = {});
  // Builds a game of one code block (and the scripts added to `b` before), loads and runs it.
  RValue RunText(const std::string& text, kvb::CodeInfo info = {}, std::vector<RValue> args = {});
  RValue RunText(kvb::GameBuilder& b, const std::string& text, kvb::CodeInfo info = {}, std::vector<RValue> args = {});
  // The message the run raised, or "" when it raised none.
  std::string ErrorOf(const std::string& text, kvb::CodeInfo info = {});
  static RValue Str(const char* text);
  static std::string TextOf(const RValue& v);
  CCode* Code(int entry);

  static RValue Num(double d) { return RValue{{.val = d}, 0, VALUE_REAL}; }
  static RValue Int(int32_t i) { return RValue{{.v32 = i}, 0, VALUE_INT32}; }
  const std::string& LastError() const { return m_LastError; }
  // The text of the error that f raises: foundation's (the fixture's hook) or a runtime error
  // thrown as a script exception (its "message"); "" when nothing is raised.
  template <class F>
  static std::string Raised(F f) {
    try {
      f();
    } catch (const VmRaised& e) {
      return e.message;
    } catch (const QZKVLException& e) {
      return MessageOf(e);
    }
    return "";
  }
  static std::string MessageOf(const QZKVLException& e);

  std::vector<uint8_t> m_File;
  const kvb::Layout* m_pLayout = nullptr;

 private:
  void Unload();
  std::vector<CCode*> m_Codes;
  std::vector<const char*> m_Strings;
  std::string m_LastError;
};
