// The test build of the runner knows the test-only extension class from its start.
#include "extension/PlatformRuntime.h"
#include "support/ExtensionTestClass.h"

namespace {
PlatformClassRegistrar s_TestClass(ExtensionTestClass_Register);
}  // namespace
