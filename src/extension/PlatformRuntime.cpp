/*
 * Keeps a process-wide list of classes, looks them up by exact name and runs their methods by
 * selector text. Registration appends a class and links it to its superclass, and methods are then
 * added to the returned pointer. A lookup walks from a class up its superclass chain and takes the
 * first match, so a subclass method hides one of the same selector above it. Objects and
 * subclasses hold plain pointers to classes, so a class must outlive them. The list has no lock.
 */
#include "extension/PlatformRuntime.h"

#include <cstring>
#include <memory>
#include <string>

#include "foundation/system/DebugConsole.h"

namespace {

// Made on first use: registrations run during static initialisation, in any order.
std::vector<std::unique_ptr<PlatformClass>>& Classes() {
  // Classes are held through unique_ptr so that their addresses survive when the vector grows.
  static std::vector<std::unique_ptr<PlatformClass>> classes;
  return classes;
}

}  // namespace

PlatformClass* PlatformRuntime_RegisterClass(const char* name, const char* superclass, PlatformObject* (*create)()) {
  if (!name) return nullptr;
  for (auto& c : Classes())
    if (c->name == name) return c.get();
  auto cls = std::make_unique<PlatformClass>();
  cls->name = name;
  // The superclass is looked up before the new class joins the list, so a class cannot become its
  // own superclass.
  cls->superclass = superclass ? PlatformRuntime_FindClass(superclass) : nullptr;
  cls->create = create;
  Classes().push_back(std::move(cls));
  return Classes().back().get();
}

void PlatformClass_AddMethod(PlatformClass* cls, const char* selector, const char* returnCode,
                             std::vector<std::string> argCodes, PlatformIMP imp) {
  if (!cls || !selector) return;
  cls->methods.push_back({selector, returnCode ? returnCode : "v", std::move(argCodes), imp});
}

void PlatformClass_AddClassMethod(PlatformClass* cls, const char* selector, const char* returnCode,
                                  std::vector<std::string> argCodes, PlatformIMP imp) {
  if (!cls || !selector) return;
  cls->classMethods.push_back({selector, returnCode ? returnCode : "v", std::move(argCodes), imp});
}

bool PlatformRuntime_SendToClass(const char* className, const char* selector) {
  if (!selector) return false;
  const PlatformClass* cls = PlatformRuntime_FindClass(className);
  const PlatformMethod* method = nullptr;
  // The break leaves only the inner loop; the !method test stops the walk up the chain.
  for (const PlatformClass* c = cls; c && !method; c = c->superclass)
    for (const PlatformMethod& m : c->classMethods)
      if (m.selector == selector) {
        method = &m;
        break;
      }
  // A method registered without an implementation counts as unanswered. The line reads "Class A
  // does not answer go" for a known class and "No class A for go" for an unknown one.
  if (!method || !method->imp) {
    const std::string line = std::string(cls ? "Class " : "No class ") + (className ? className : "(null)") +
                             (cls ? " does not answer " : " for ") + selector;
    Platform_Log(line.c_str());
    return false;
  }
  PlatformInvocation inv;
  inv.method = method;
  inv.args.resize(method->argCodes.size());
  method->imp(nullptr, inv);
  return true;
}

const PlatformClass* PlatformRuntime_FindClass(const char* name) {
  if (!name) return nullptr;
  for (auto& c : Classes())
    if (c->name == name) return c.get();
  return nullptr;
}

void PlatformRuntime_UnregisterClass(const char* name) {
  auto& classes = Classes();
  for (auto it = classes.begin(); it != classes.end(); ++it)
    if ((*it)->name == name) {
      classes.erase(it);
      return;
    }
}

PlatformObject* PlatformClass_CreateObject(const PlatformClass* cls) {
  if (!cls || !cls->create) return nullptr;
  PlatformObject* object = cls->create();
  // The class is set after create returns, so GetClass is still null inside the object's
  // constructor.
  if (object) object->m_pClass = cls;
  return object;
}

bool PlatformObject_IsKindOf(const PlatformObject* object, const PlatformClass* cls) {
  if (!object || !cls) return false;
  for (const PlatformClass* c = object->GetClass(); c; c = c->superclass)
    if (c == cls) return true;
  return false;
}

const PlatformMethod* PlatformClass_FindMethod(const PlatformClass* cls, const char* selector) {
  if (!selector) return nullptr;
  // The result points into the class's method vector, so adding a method to that class later may
  // invalidate it.
  for (const PlatformClass* c = cls; c; c = c->superclass)
    for (const PlatformMethod& m : c->methods)
      if (m.selector == selector) return &m;
  return nullptr;
}

bool PlatformObject_RespondsTo(const PlatformObject* object, const char* selector) {
  return object && PlatformClass_FindMethod(object->GetClass(), selector) != nullptr;
}

void PlatformInvocation_Invoke(PlatformInvocation& invocation) {
  if (invocation.target && invocation.method && invocation.method->imp) {
    // Pads missing arguments with zero values and drops surplus ones, so an implementation can
    // index as many arguments as it has type codes.
    invocation.args.resize(invocation.method->argCodes.size());
    invocation.method->imp(invocation.target, invocation);
  }
}
