/*
 * Creates the configured extension objects, forwards life-cycle messages to them and turns script
 * calls into native method calls. The object list is the shared state: creation fills it, and
 * forwarding and calls do nothing useful while it is absent. A call finds an object by class, then
 * a method by selector prefix and parameter kinds, converts the arguments by the method's type
 * codes, invokes it and converts the answer back. Text answers that come as objects pass through
 * one shared buffer.
 */
#include "extension/Extension_Bridge.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extension/PlatformRuntime.h"
#include "foundation/system/DebugConsole.h"
#include "runner/HostState.h"

std::optional<std::vector<std::unique_ptr<PlatformObject>>> g_ExtensionObjects;

namespace {

// The bridge's lines go to the system log directly, never through the engine console.
void SysLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void SysLog(const char* fmt, ...) {
  // Longer lines are cut to 1023 characters and the terminator.
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  Platform_Log(line);
}

// Keeps a returned string object's text alive until the caller has copied it.
std::string g_TextAnswer;

bool IsText(const std::string& code) { return code == "*" || code == "@"; }

// Number to integer as the runtime's conversions truncate: toward zero, wrapping to the width.
int64_t Truncate(double n) {
  if (std::isnan(n)) return 0;
  // The limit is 2^63, one above the largest int64_t. Casting a double outside the range is
  // undefined in C++, so both ends are tested before the cast; -2^63 itself fits and passes.
  if (n >= 9.2233720368547758e18) return INT64_MIN;
  if (n < -9.2233720368547758e18) return INT64_MIN;
  return int64_t(n);
}

// Stores one script value in the form the type code asks for; text codes use `t`, the others `n`.
// Narrow integer codes keep the low bits: 300 for "c" stores 44, and 4294967301 for "i" stores 5.
// "L" casts values from 2^63 up directly, because Truncate would turn them into INT64_MIN, while
// -1 still wraps to the largest uint64_t.
void SetArgument(PlatformValue& slot, const std::string& code, double n, const char* t) {
  const char* text = t ? t : "";
  if (code == "d") slot.d = n;
  else if (code == "*") slot.text = text;
  else if (code == "@") slot.object = text, slot.isNil = false;
  else if (code == "i") slot.i = int32_t(uint32_t(Truncate(n)));
  else if (code == "I") slot.u = uint32_t(Truncate(n));
  else if (code == "f") slot.f = float(n);
  else if (code == "l") slot.i = Truncate(n);
  else if (code == "L") slot.u = n >= 9.2233720368547758e18 ? uint64_t(n) : uint64_t(Truncate(n));
  else if (code == "s" || code == "S") slot.u = uint16_t(Truncate(n));
  else if (code == "c" || code == "C") slot.u = uint8_t(Truncate(n));
  else SysLog("Unknown argument type %s", code.c_str());
}

// Converts the invocation's answer by the method's return code. The signed narrow casts restore
// the sign, so a low byte of 255 reads as -1 for "c" but 255 for "C". Only the output that suits
// the code is written; "v" and unknown codes write neither.
void ReadAnswer(const PlatformInvocation& inv, double* number, const char** text) {
  const std::string& code = inv.method->returnCode;
  const PlatformValue& a = inv.answer;
  if (code == "d") *number = a.d;
  else if (code == "*") *text = a.text;
  else if (code == "@") {
    if (a.isNil) {
      *text = nullptr;
    } else {
      // The object's text belongs to the invocation, which is a local of CallMethod, so a pointer
      // into it would dangle after the return. The next object answer overwrites this copy.
      g_TextAnswer = a.object;
      *text = g_TextAnswer.c_str();
    }
  } else if (code == "i") *number = double(int32_t(a.i));
  else if (code == "s") *number = double(int16_t(a.i));
  else if (code == "c") *number = double(int8_t(a.i));
  else if (code == "l") *number = double(a.i);
  else if (code == "I") *number = double(uint32_t(a.u));
  else if (code == "S") *number = double(uint16_t(a.u));
  else if (code == "C") *number = double(uint8_t(a.u));
  else if (code == "L") *number = double(a.u);
  else if (code == "f") *number = double(a.f);
  else if (code == "v") {
  } else SysLog("Extension function returning unknown type %s", code.c_str());
}

// Whether a method fits the call: argument count + 2, selector prefix, text parameters exactly
// where the declared kinds are strings.
bool Fits(const PlatformMethod& m, const char* externalName, size_t nameLength, int32_t argc, const int32_t* argTypes) {
  // A script call with three arguments needs a method whose ArgumentCount() is 5.
  if (m.ArgumentCount() != argc + 2) return false;
  // Since only the prefix counts, "show" fits both "show:" and "showAll:"; argument count and
  // kinds then have to tell them apart.
  if (m.selector.compare(0, nameLength, externalName, nameLength) != 0 || m.selector.size() < nameLength) return false;
  for (int32_t k = 0; k < argc; ++k) {
    // The type array holds 16 entries, so later arguments count as numbers (2) instead of being
    // read past its end.
    const int32_t kind = k < 16 ? argTypes[k] : 2;
    if ((kind == 1) != IsText(m.argCodes[size_t(k)])) return false;
  }
  return true;
}

// Life-cycle forwarding: every object that responds gets the message; pattern B leaves out
// objects of the application delegate's class. Arguments are texts (a null-terminated list).
void Forward(const char* selector, ExtensionForward pattern, const void* args) {
  if (!g_ExtensionObjects || !selector) return;
  const PlatformClass* delegateClass = PlatformRuntime_FindClass("iPad_RunnerAppDelegate");
  const auto* texts = static_cast<const char* const*>(args);
  for (const auto& object : *g_ExtensionObjects) {
    if (pattern == ExtensionForward::kSkipDelegateClass && PlatformObject_IsKindOf(object.get(), delegateClass))
      continue;
    const PlatformMethod* m = PlatformClass_FindMethod(object->GetClass(), selector);
    if (!m) continue;
    PlatformInvocation inv;
    inv.target = object.get();
    inv.method = m;
    inv.args.resize(m->argCodes.size());
    bool more = texts != nullptr;
    for (size_t k = 0; k < inv.args.size(); ++k) {
      const char* t = more ? texts[k] : nullptr;
      // Once the terminating null is met, `more` stays false and the list is not read further.
      // With {"a", null} and three parameters, the first gets "a" and the other two keep their
      // default values.
      more = more && t;
      if (t) SetArgument(inv.args[k], m->argCodes[k], 0, t);
    }
    PlatformInvocation_Invoke(inv);
  }
}

// The method lookup is used without a null check, so callers must first ask
// PlatformObject_RespondsTo for the same selector.
void Send(PlatformObject* object, const char* selector, const std::vector<std::string>* launchOptions) {
  const PlatformMethod* m = PlatformClass_FindMethod(object->GetClass(), selector);
  PlatformInvocation inv;
  inv.target = object;
  inv.method = m;
  inv.args.resize(m->argCodes.size());
  // onLaunch: takes the launch options as one object: their texts, one a line.
  if (launchOptions && !inv.args.empty()) {
    std::string joined;
    // Options "a" and "b" become "a\nb\n", with a line end after the last one too.
    for (const std::string& option : *launchOptions) joined += option + "\n";
    inv.args[0].object = joined;
    inv.args[0].isNil = false;
  }
  PlatformInvocation_Invoke(inv);
}

}  // namespace

void IOSExtension_DestroyClasses() { g_ExtensionObjects.reset(); }

void IOSExtension_CreateClasses() {
  // Installed before the configuration is read, so it is set even when there are no extensions;
  // Forward then returns at once because the list is absent. The same check covers the time after
  // IOSExtension_DestroyClasses, which leaves this pointer in place.
  g_pExtensionForward = Forward;
  g_ExtensionObjects.reset();
  const std::optional<std::string> count = Platform_GetConfigValue("QZNumExtensionClasses");
  const int n = count ? atoi(count->c_str()) : 0;
  SysLog("Expecting %d extensions", n);
  if (count && n >= 1) {
    // From here the list exists even if no class can be created, so a later call reports a missing
    // class and not missing extensions.
    g_ExtensionObjects.emplace();
    g_ExtensionObjects->reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
      char key[512];
      snprintf(key, sizeof key, "QZExtensionClass%d", i);
      const std::optional<std::string> name = Platform_GetConfigValue(key);
      // A gap in the numbering or a failed class is skipped, so an object's list index can be
      // lower than the number in its configuration key.
      if (!name || name->empty()) continue;
      const PlatformClass* cls = PlatformRuntime_FindClass(name->c_str());
      PlatformObject* object = cls ? PlatformClass_CreateObject(cls) : nullptr;
      if (!object) {
        SysLog("Unable to create extension class %s", name->c_str());
        continue;
      }
      SysLog("Attempting to create extension class %s", name->c_str());
      g_ExtensionObjects->emplace_back(object);
    }
  }
  if (g_ExtensionObjects) {
    SysLog("Created %d classes ", int(g_ExtensionObjects->size()));
    // A separate pass, so all objects are in the list before the first one receives a message.
    for (size_t i = 0; i < g_ExtensionObjects->size(); ++i) {
      PlatformObject* object = (*g_ExtensionObjects)[i].get();
      if (PlatformObject_RespondsTo(object, "onLaunch:")) {
        SysLog("Calling onLaunch for extension %d", int(i));
        Send(object, "onLaunch:", &g_LaunchOptions);
      }
      if (PlatformObject_RespondsTo(object, "Init")) {
        SysLog("Calling Init for extension %d ", int(i));
        Send(object, "Init", nullptr);
      }
    }
  }
  SysLog("End SetupExtensions ");
}

// Runs one script call on the first created object of the class. Each failure logs a line and
// returns with both answers untouched, so the caller must give them defaults beforehand.
void IOSExtension_CallMethod(const char* className, const char* externalName, int32_t, int32_t argc,
                             const char* const* texts, const double* numbers, const int32_t* argTypes,
                             double* numberAnswer, const char** textAnswer) {
  if (!g_ExtensionObjects) {
    SysLog("Attempting to call extension function without any extensions");
    return;
  }
  const PlatformClass* cls = PlatformRuntime_FindClass(className);
  PlatformObject* target = nullptr;
  for (const auto& object : *g_ExtensionObjects)
    if (cls && PlatformObject_IsKindOf(object.get(), cls)) {
      target = object.get();
      break;
    }
  if (!target) {
    SysLog("Unable to find extension class for %s", className ? className : "(null)");
    return;
  }
  const char* name = externalName ? externalName : "";
  const size_t nameLength = strlen(name);
  const PlatformMethod* method = nullptr;
  // The search covers the methods listed by the named class, even if the object found is of a
  // derived class. The first fit in list order wins.
  for (const PlatformMethod& m : cls->methods)
    if (Fits(m, name, nameLength, argc, argTypes)) {
      method = &m;
      break;
    }
  if (!method) {
    SysLog("Unable to find extension method %s on class %s", name, className);
    return;
  }
  PlatformInvocation inv;
  inv.target = target;
  inv.method = method;
  inv.args.resize(method->argCodes.size());
  // Both arrays are read for every argument, whatever its kind, so `texts` and `numbers` each need
  // argc entries; a text may be null.
  for (int32_t k = 0; k < argc; ++k) SetArgument(inv.args[size_t(k)], method->argCodes[size_t(k)], numbers[k], texts[k]);
  PlatformInvocation_Invoke(inv);
  ReadAnswer(inv, numberAnswer, textAnswer);
}
