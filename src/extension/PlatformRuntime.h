// The platform object runtime the extension bridge stands on: classes found by name, each with
// its superclass and its own instance methods in list order (selector text, return and
// parameter type codes), responds-to queries and invocation by selector. This is engine code of
// our own; it stands in for no host API.
//
// Registering a class. The studio's native classes (and test classes) register here, before the
// runner creates the extension objects named by "QZExtensionClass%d":
//
//   class MyExt : public PlatformObject { ... };
//   static PlatformClassRegistrar s_MyExt([] {
//     PlatformClass* c = PlatformRuntime_RegisterClass("MyExt", nullptr, [] { return new MyExt; });
//     PlatformClass_AddMethod(c, "MyExt_add:to:", "d", {"d", "d"}, [](PlatformObject*, PlatformInvocation& inv) {
//       inv.answer.d = inv.args[0].d + inv.args[1].d;
//     });
//   });
//
// Type codes are the runtime's encodings as whole strings: "d" double, "f" float, "i"/"I" 32-bit,
// "s"/"S" 16-bit, "c"/"C" 8-bit, "l"/"L" and "q"/"Q" 64-bit (signed/unsigned), "B" bool, "*" a C
// string, "r*" a constant C string, "@" an object (here: a string object or nil), "v" nothing.
// A method's argument count, as the runtime counts it, includes the receiver and the selector.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PlatformClass;

// Every object the runtime creates. An object knows its class; the runtime never copies it.
class PlatformObject {
 public:
  virtual ~PlatformObject() = default;
  const PlatformClass* GetClass() const { return m_pClass; }

 private:
  friend PlatformObject* PlatformClass_CreateObject(const PlatformClass* cls);
  const PlatformClass* m_pClass = nullptr;
};

// One argument or answer of an invocation. Which member holds the value follows the type code:
// numbers in the union (d, f, i for signed, u for unsigned), "*" in text, "@" in object (nil when
// isNil).
struct PlatformValue {
  union {
    double d;
    float f;
    int64_t i;
    uint64_t u;
    bool b;
  };
  const char* text = nullptr;
  std::string object;
  bool isNil = true;
  PlatformValue() : u(0) {}
};

struct PlatformMethod;

struct PlatformInvocation {
  PlatformObject* target = nullptr;
  const PlatformMethod* method = nullptr;
  std::vector<PlatformValue> args;  // one per parameter, zero until set
  PlatformValue answer;
};

using PlatformIMP = void (*)(PlatformObject* self, PlatformInvocation& invocation);

struct PlatformMethod {
  std::string selector;
  std::string returnCode;
  std::vector<std::string> argCodes;
  PlatformIMP imp = nullptr;
  // As the runtime counts it: the parameters plus the receiver and the selector.
  int32_t ArgumentCount() const { return int32_t(argCodes.size()) + 2; }
};

struct PlatformClass {
  std::string name;
  const PlatformClass* superclass = nullptr;
  std::vector<PlatformMethod> methods;  // own instance methods, in list order
  // Class methods, sent to the class object itself (a root class's activation hook, a class-wide
  // resume): their implementations get a null self.
  std::vector<PlatformMethod> classMethods;
  PlatformObject* (*create)() = nullptr;  // allocation and plain initialisation
};

// Adds a class (the superclass, when named, must be registered already; an unknown superclass
// name leaves it a root class). A name registered twice keeps the first class and returns it.
PlatformClass* PlatformRuntime_RegisterClass(const char* name, const char* superclass, PlatformObject* (*create)());
void PlatformClass_AddMethod(PlatformClass* cls, const char* selector, const char* returnCode,
                             std::vector<std::string> argCodes, PlatformIMP imp);
void PlatformClass_AddClassMethod(PlatformClass* cls, const char* selector, const char* returnCode,
                                  std::vector<std::string> argCodes, PlatformIMP imp);
const PlatformClass* PlatformRuntime_FindClass(const char* name);
// Sends a message without arguments to the class object of the named class (its own class
// methods, then its superclasses'). A class that is not registered, or that does not answer the
// selector, makes the message a no-op with a system-log line: a game may name classes this build
// does not have. True when a method ran.
bool PlatformRuntime_SendToClass(const char* className, const char* selector);
// Removes a class registered by a test (objects of it must be gone).
void PlatformRuntime_UnregisterClass(const char* name);

// A new object of the class (null when the class cannot create objects).
PlatformObject* PlatformClass_CreateObject(const PlatformClass* cls);
// The class itself or one of its subclasses.
bool PlatformObject_IsKindOf(const PlatformObject* object, const PlatformClass* cls);
// The method the object answers to for the selector: its class's own, else the nearest
// superclass's; null when none.
const PlatformMethod* PlatformClass_FindMethod(const PlatformClass* cls, const char* selector);
bool PlatformObject_RespondsTo(const PlatformObject* object, const char* selector);
// Invokes the method on the target with the invocation's arguments.
void PlatformInvocation_Invoke(PlatformInvocation& invocation);

// Runs a registration routine during static initialisation, so a class is known before the
// runner starts; the routine may register any number of classes.
struct PlatformClassRegistrar {
  explicit PlatformClassRegistrar(void (*registration)()) { registration(); }
};
