// The platform extension bridge: creates one native extension object per class named in the
// configuration ("QZNumExtensionClasses", "QZExtensionClass%d"), hands each the launch options,
// and calls their methods by name for the game's extension functions. Classes come from the
// platform object runtime (extension/PlatformRuntime.h), where the studio's classes register.
// Every message of the bridge goes to the system log, not the engine console.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class PlatformObject;

// The created objects, in configuration order; absent until created (or when the count is
// missing or below 1). Each runner start-up replaces it.
extern std::optional<std::vector<std::unique_ptr<PlatformObject>>> g_ExtensionObjects;

// Creates the objects and sends onLaunch: then Init to each that responds. Also installs the
// life-cycle forwarding to them.
void IOSExtension_CreateClasses();
// Drops the objects (the next start-up makes new ones).
void IOSExtension_DestroyClasses();

// Calls the method of the created object of `className` whose selector begins with
// `externalName` and whose parameters fit the declared kinds (argTypes: 1 string, 2 number).
// Answers go through the two out-pointers; a text answer stays valid until the next call.
void IOSExtension_CallMethod(const char* className, const char* externalName, int32_t id, int32_t argc,
                             const char* const* texts, const double* numbers, const int32_t* argTypes,
                             double* numberAnswer, const char** textAnswer);
