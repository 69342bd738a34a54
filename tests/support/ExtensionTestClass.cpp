/*
 * Registers a native class whose methods are lambdas keyed by selector, each with its return and
 * argument type codes. Handlers read their arguments from the invocation and write any answer back
 * into it.
 */
#include "support/ExtensionTestClass.h"

#include <string>

#include "extension/PlatformRuntime.h"
#include "foundation/system/DebugConsole.h"

namespace {

// Shared by all objects of the class and not reset by registering again, so compare counts taken
// before and after.
int s_Pauses = 0;

class KvTestExtension : public PlatformObject {};

}  // namespace

int ExtensionTestClass_PauseCount() { return s_Pauses; }

void ExtensionTestClass_Register() {
  PlatformClass* c = PlatformRuntime_RegisterClass("KvTestExtension", nullptr, []() -> PlatformObject* {
    return new KvTestExtension;
  });
  PlatformClass_AddMethod(c, "onLaunch:", "v", {"@"}, [](PlatformObject*, PlatformInvocation&) {
    Platform_Log("KvTestExtension launched");
  });
  PlatformClass_AddMethod(c, "Init", "v", {}, [](PlatformObject*, PlatformInvocation&) {
    Platform_Log("KvTestExtension Init");
  });
  PlatformClass_AddMethod(c, "KvTest_add:to:", "d", {"d", "d"}, [](PlatformObject*, PlatformInvocation& inv) {
    // Arguments 2 and 3.5 answer 5.5.
    inv.answer.d = inv.args[0].d + inv.args[1].d;
  });
  PlatformClass_AddMethod(c, "KvTest_greet:", "@", {"@"}, [](PlatformObject*, PlatformInvocation& inv) {
    inv.answer.object = "Hello, " + inv.args[0].object;
    inv.answer.isNil = false;
  });
  PlatformClass_AddMethod(c, "onPause", "v", {}, [](PlatformObject*, PlatformInvocation&) { ++s_Pauses; });
}
