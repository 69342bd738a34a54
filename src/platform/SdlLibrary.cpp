// SDL, loaded when the runner first calls it. Every SDL function the runner and its tests call is
// defined here under its own name and forwards to the library's, so that the rest of the code calls
// SDL as usual. The library, with the display, sound and input libraries it pulls in, is mapped
// with its names kept to itself: the graphics driver that the context opens later resolves its
// own names without searching through all of them.
//
// Hints set before the library is loaded are kept and handed to it first, in their order, as SDL
// keeps hints set before its initialisation. Without the library, the initialisation calls fail
// (SDL_GetError says why) and the rest answer as SDL does on failure.
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/system/DebugConsole.h"
#include "platform/SdlLibrary.h"

// X(return type, name, parameters, arguments, the answer without the library)
#define KV_SDL_FUNCTIONS(X)                                                                                            \
  X(int, SDL_AudioStreamAvailable, (SDL_AudioStream* stream), (stream), -1)                                            \
  X(void, SDL_AudioStreamClear, (SDL_AudioStream* stream), (stream), )                                                 \
  X(int, SDL_AudioStreamGet, (SDL_AudioStream* stream, void* buf, int len), (stream, buf, len), -1)                    \
  X(int, SDL_AudioStreamPut, (SDL_AudioStream* stream, const void* buf, int len), (stream, buf, len), -1)              \
  X(void, SDL_CloseAudioDevice, (SDL_AudioDeviceID dev), (dev), )                                                      \
  X(SDL_Window*, SDL_CreateWindow, (const char* title, int x, int y, int w, int h, Uint32 flags),                      \
    (title, x, y, w, h, flags), nullptr)                                                                               \
  X(void, SDL_Delay, (Uint32 ms), (ms), )                                                                              \
  X(void, SDL_DestroyWindow, (SDL_Window* window), (window), )                                                         \
  X(void, SDL_FlushEvent, (Uint32 type), (type), )                                                                     \
  X(void, SDL_FreeAudioStream, (SDL_AudioStream* stream), (stream), )                                                  \
  X(SDL_GLContext, SDL_GL_CreateContext, (SDL_Window* window), (window), nullptr)                                      \
  X(void, SDL_GL_DeleteContext, (SDL_GLContext context), (context), )                                                  \
  X(void, SDL_GL_GetDrawableSize, (SDL_Window* window, int* w, int* h), (window, w, h), )                              \
  X(int, SDL_GL_MakeCurrent, (SDL_Window* window, SDL_GLContext context), (window, context), -1)                       \
  X(int, SDL_GL_SetAttribute, (SDL_GLattr attr, int value), (attr, value), -1)                                         \
  X(int, SDL_GL_SetSwapInterval, (int interval), (interval), -1)                                                       \
  X(void, SDL_GL_SwapWindow, (SDL_Window* window), (window), )                                                         \
  X(void, SDL_GameControllerClose, (SDL_GameController* gamecontroller), (gamecontroller), )                           \
  X(Sint16, SDL_GameControllerGetAxis, (SDL_GameController* gamecontroller, SDL_GameControllerAxis axis),              \
    (gamecontroller, axis), 0)                                                                                         \
  X(Uint8, SDL_GameControllerGetButton, (SDL_GameController* gamecontroller, SDL_GameControllerButton button),         \
    (gamecontroller, button), 0)                                                                                       \
  X(SDL_Joystick*, SDL_GameControllerGetJoystick, (SDL_GameController* gamecontroller), (gamecontroller), nullptr)     \
  X(int, SDL_GameControllerGetSensorData,                                                                              \
    (SDL_GameController* gamecontroller, SDL_SensorType type, float* data, int num_values),                            \
    (gamecontroller, type, data, num_values), -1)                                                                      \
  X(SDL_bool, SDL_GameControllerHasAxis, (SDL_GameController* gamecontroller, SDL_GameControllerAxis axis),            \
    (gamecontroller, axis), SDL_FALSE)                                                                                 \
  X(SDL_bool, SDL_GameControllerHasSensor, (SDL_GameController* gamecontroller, SDL_SensorType type),                  \
    (gamecontroller, type), SDL_FALSE)                                                                                 \
  X(const char*, SDL_GameControllerName, (SDL_GameController* gamecontroller), (gamecontroller), nullptr)              \
  X(SDL_GameController*, SDL_GameControllerOpen, (int joystick_index), (joystick_index), nullptr)                      \
  X(int, SDL_GameControllerSetSensorEnabled,                                                                           \
    (SDL_GameController* gamecontroller, SDL_SensorType type, SDL_bool enabled),                                       \
    (gamecontroller, type, enabled), -1)                                                                               \
  X(void, SDL_GameControllerUpdate, (), (), )                                                                          \
  X(char*, SDL_GetClipboardText, (), (), nullptr)                                                                      \
  X(int, SDL_GetCurrentDisplayMode, (int displayIndex, SDL_DisplayMode* mode), (displayIndex, mode), -1)               \
  X(const char*, SDL_GetCurrentVideoDriver, (), (), nullptr)                                                           \
  X(SDL_Keycode, SDL_GetKeyFromScancode, (SDL_Scancode scancode), (scancode), SDLK_UNKNOWN)                            \
  X(SDL_Scancode, SDL_GetScancodeFromKey, (SDL_Keycode key), (key), SDL_SCANCODE_UNKNOWN)                              \
  X(Uint32, SDL_GetTicks, (), (), 0)                                                                                   \
  X(int, SDL_GetWindowDisplayIndex, (SDL_Window* window), (window), -1)                                                \
  X(Uint32, SDL_GetWindowID, (SDL_Window* window), (window), 0)                                                        \
  X(void, SDL_GetWindowSize, (SDL_Window* window, int* w, int* h), (window, w, h), )                                   \
  X(SDL_bool, SDL_HasClipboardText, (), (), SDL_FALSE)                                                                 \
  X(SDL_bool, SDL_IsGameController, (int joystick_index), (joystick_index), SDL_FALSE)                                 \
  X(SDL_bool, SDL_IsTextInputActive, (), (), SDL_FALSE)                                                                \
  X(int, SDL_JoystickAttachVirtual, (SDL_JoystickType type, int naxes, int nbuttons, int nhats),                       \
    (type, naxes, nbuttons, nhats), -1)                                                                                \
  X(void, SDL_JoystickClose, (SDL_Joystick* joystick), (joystick), )                                                   \
  X(int, SDL_JoystickDetachVirtual, (int device_index), (device_index), -1)                                            \
  X(SDL_Joystick*, SDL_JoystickFromInstanceID, (SDL_JoystickID instance_id), (instance_id), nullptr)                   \
  X(SDL_bool, SDL_JoystickGetAttached, (SDL_Joystick* joystick), (joystick), SDL_FALSE)                                \
  X(SDL_JoystickID, SDL_JoystickGetDeviceInstanceID, (int device_index), (device_index), -1)                           \
  X(const char*, SDL_JoystickName, (SDL_Joystick* joystick), (joystick), nullptr)                                      \
  X(SDL_Joystick*, SDL_JoystickOpen, (int device_index), (device_index), nullptr)                                      \
  X(int, SDL_JoystickSetVirtualAxis, (SDL_Joystick* joystick, int axis, Sint16 value), (joystick, axis, value), -1)    \
  X(int, SDL_JoystickSetVirtualButton, (SDL_Joystick* joystick, int button, Uint8 value),                              \
    (joystick, button, value), -1)                                                                                     \
  X(SDL_AudioStream*, SDL_NewAudioStream,                                                                              \
    (const SDL_AudioFormat src_format, const Uint8 src_channels, const int src_rate, const SDL_AudioFormat dst_format, \
     const Uint8 dst_channels, const int dst_rate),                                                                    \
    (src_format, src_channels, src_rate, dst_format, dst_channels, dst_rate), nullptr)                                 \
  X(int, SDL_NumJoysticks, (), (), 0)                                                                                  \
  X(int, SDL_NumSensors, (), (), 0)                                                                                    \
  X(SDL_AudioDeviceID, SDL_OpenAudioDevice,                                                                            \
    (const char* device, int iscapture, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained, int allowed_changes),   \
    (device, iscapture, desired, obtained, allowed_changes), 0)                                                        \
  X(int, SDL_OpenURL, (const char* url), (url), -1)                                                                    \
  X(void, SDL_PauseAudioDevice, (SDL_AudioDeviceID dev, int pause_on), (dev, pause_on), )                              \
  X(int, SDL_PeepEvents, (SDL_Event* events, int numevents, SDL_eventaction action, Uint32 minType, Uint32 maxType),   \
    (events, numevents, action, minType, maxType), -1)                                                                 \
  X(int, SDL_PollEvent, (SDL_Event* event), (event), 0)                                                                \
  X(void, SDL_PumpEvents, (), (), )                                                                                    \
  X(int, SDL_PushEvent, (SDL_Event* event), (event), -1)                                                               \
  X(void, SDL_QuitSubSystem, (Uint32 flags), (flags), )                                                                \
  X(void, SDL_SensorClose, (SDL_Sensor* sensor), (sensor), )                                                           \
  X(int, SDL_SensorGetData, (SDL_Sensor* sensor, float* data, int num_values), (sensor, data, num_values), -1)         \
  X(SDL_SensorType, SDL_SensorGetDeviceType, (int device_index), (device_index), SDL_SENSOR_INVALID)                   \
  X(SDL_Sensor*, SDL_SensorOpen, (int device_index), (device_index), nullptr)                                          \
  X(void, SDL_SensorUpdate, (), (), )                                                                                  \
  X(int, SDL_SetClipboardText, (const char* text), (text), -1)                                                         \
  X(void, SDL_SetWindowSize, (SDL_Window* window, int w, int h), (window, w, h), )                                     \
  X(int, SDL_ShowMessageBox, (const SDL_MessageBoxData* messageboxdata, int* buttonid),                                \
    (messageboxdata, buttonid), -1)                                                                                    \
  X(void, SDL_StartTextInput, (), (), )                                                                                \
  X(void, SDL_StopTextInput, (), (), )

namespace {

// Guards g_Loaded and g_Hints, which any thread may reach through SDL_SetHint, SDL_WasInit or
// SdlLibrary_Loaded while another one is loading the library. The mutex is not recursive and the
// initialiser in Library() takes it, so the call that starts the load must not be made with it
// held.
std::mutex g_HintLock;
// Becomes true when the load has been tried, whether or not it worked, and does not go back to
// false. After a failed load SDL_SetHint therefore stops recording hints and answers SDL_FALSE.
bool g_Loaded = false;  // under g_HintLock: hints go to the library once it is loaded
// Name and value of each hint set before the load. The strings are copies, since the caller's
// pointers need not last until then. An empty optional stands for a null value, which keeps it
// apart from an empty string. A hint set twice has two entries, and both are replayed in the order
// they were set.
std::vector<std::pair<std::string, std::optional<std::string>>> g_Hints;
// Written at most once, inside the initialiser in Library(), and left empty when the library
// opens. SDL_GetError goes through that initialiser before it reads the text, so it needs no lock
// for it.
std::string g_LoadError;

// Opens the library on the first call and returns the same handle from then on. The language runs
// the initialiser of a function's static once, and other threads that arrive meanwhile wait for it
// to end. A failed load is remembered as a null handle and not tried again. The handle is not
// closed, so the function pointers kept by the forwarding functions stay valid for as long as the
// program runs.
void* Library() {
  static void* const s_handle = [] {
    void* handle = dlopen(KV_SDL_SONAME, RTLD_LAZY | RTLD_LOCAL);
    // Taken only after dlopen returns, so a thread that sets a hint during the slow part of the
    // load is not held up; its hint is stored and still replayed below. Replaying, clearing and
    // setting g_Loaded then happen under one hold. Another thread's hint thus either joins the
    // list before the replay or goes straight to the library after it, and none is lost or
    // overtaken by an older one.
    std::lock_guard<std::mutex> hold(g_HintLock);
    if (!handle) {
      // dlerror clears its message as it returns it, so a second call would give null; the pointer
      // is fetched once and tested before it is added to the string.
      const char* error = dlerror();
      g_LoadError = std::string("cannot load " KV_SDL_SONAME ": ") + (error ? error : "");
      KV_LOG("%s\n", g_LoadError.c_str());
    } else if (auto set = reinterpret_cast<decltype(&::SDL_SetHint)>(dlsym(handle, "SDL_SetHint"))) {
      // Calls the library's own function directly. The SDL_SetHint defined below would lock
      // g_HintLock a second time on this thread. With "A" set to "1" and then "B" set to null, the
      // library receives ("A", "1") followed by ("B", nullptr).
      for (const auto& [name, value] : g_Hints) set(name.c_str(), value ? value->c_str() : nullptr);
    }
    // Done after a failed load as well: from here on SDL_SetHint no longer adds to the list, so
    // nothing would read the entries again.
    g_Hints.clear();
    g_Loaded = true;
    return handle;
  }();
  return s_handle;
}

// Looks a name up in the library's handle, not in the whole program. That matters because the
// forwarding functions here carry the same names: a lookup that found one of them would make it
// call itself. Null means either that the library could not be opened or that it has no function
// of that name, and the callers treat both alike.
void* Symbol(const char* name) {
  void* handle = Library();
  return handle ? dlsym(handle, name) : nullptr;
}

}  // namespace

// Makes one forwarding function from a table row. For SDL_PollEvent the body looks up
// "SDL_PollEvent", returns 0 if there is none, and otherwise returns s_function(event). In a void
// row the last argument is empty, which leaves a bare return. The pointer's type comes from SDL's
// header. Each function looks its name up on its first call and keeps the result, null included.
// On failure output parameters are not written: SDL_GetWindowSize leaves w and h as the caller had
// them.
#define KV_SDL_FORWARD(type, name, params, args, failure)                                                              \
  extern "C" type name params {                                                                                        \
    static const auto s_function = reinterpret_cast<decltype(&::name)>(Symbol(#name));                                 \
    if (!s_function) return failure;                                                                                   \
    return s_function args;                                                                                            \
  }
// Defines the whole table at once, so one more plain SDL function takes just one more row.
// Whichever of these is called first loads the library, even a simple query such as SDL_GetTicks.
// The functions that must answer without loading it, or with more than a fixed value, are written
// out below.
KV_SDL_FUNCTIONS(KV_SDL_FORWARD)
#undef KV_SDL_FORWARD

extern "C" int SDL_Init(Uint32 flags) {
  // Finding the function loads the library and replays the stored hints, all before the call on
  // the next line, so SDL sees the hints before it initialises anything. Without the library the
  // answer is -1, SDL's own sign of failure, and SDL_GetError then gives the reason.
  static const auto s_function = reinterpret_cast<decltype(&::SDL_Init)>(Symbol("SDL_Init"));
  return s_function ? s_function(flags) : -1;
}

// Can be the first SDL call just as well as SDL_Init: the lookup then does the same loading and
// replaying before the subsystem starts.
extern "C" int SDL_InitSubSystem(Uint32 flags) {
  static const auto s_function = reinterpret_cast<decltype(&::SDL_InitSubSystem)>(Symbol("SDL_InitSubSystem"));
  return s_function ? s_function(flags) : -1;
}

// With the library present this is SDL's own message. Without it the result points into
// g_LoadError, which no longer changes once the load has been tried, so the pointer stays good.
// Called before anything else, it starts the load itself.
extern "C" const char* SDL_GetError() {
  static const auto s_function = reinterpret_cast<decltype(&::SDL_GetError)>(Symbol("SDL_GetError"));
  return s_function ? s_function() : g_LoadError.c_str();
}

// Setting a hint does not load the library. Until the load has been tried the hint is only
// recorded; afterwards it goes to the library at once.
extern "C" SDL_bool SDL_SetHint(const char* name, const char* value) {
  {
    // The block ends the hold before the library is called, so SDL does its work without this
    // lock. Acting on g_Loaded after letting go is sound because it does not turn false again.
    std::lock_guard<std::mutex> hold(g_HintLock);
    if (!g_Loaded) {
      g_Hints.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      // Says only that the hint was stored. Whether SDL accepts it shows at the replay, and that
      // result is not kept.
      return SDL_TRUE;
    }
  }
  // Reached only once the load has been tried, so the lookup finds the handle, or the null of a
  // failed load, without starting another.
  static const auto s_function = reinterpret_cast<decltype(&::SDL_SetHint)>(Symbol("SDL_SetHint"));
  return s_function ? s_function(name, value) : SDL_FALSE;
}

// Asks without causing a load. It follows g_Loaded, so it is true after a failed attempt too and
// does not show that SDL can be used; the result of an initialisation call shows that.
bool SdlLibrary_Loaded() {
  std::lock_guard<std::mutex> hold(g_HintLock);
  return g_Loaded;
}

// Asking what is initialised, or freeing, does not load the library: before it is loaded nothing
// is initialised and nothing it made exists.
extern "C" Uint32 SDL_WasInit(Uint32 flags) {
  {
    std::lock_guard<std::mutex> hold(g_HintLock);
    if (!g_Loaded) return 0;
  }
  // After a failed load there is no function to ask and the answer is 0 again, so callers see the
  // same as before the load.
  static const auto s_function = reinterpret_cast<decltype(&::SDL_WasInit)>(Symbol("SDL_WasInit"));
  return s_function ? s_function(flags) : 0;
}

extern "C" void SDL_free(void* memory) {
  // Tested before the lookup, so that freeing null does not load the library. Memory that SDL
  // handed out, such as the text from SDL_GetClipboardText, means that the library is loaded
  // already.
  if (!memory) return;
  static const auto s_function = reinterpret_cast<decltype(&::SDL_free)>(Symbol("SDL_free"));
  // The memory has to go back to SDL's own function, because SDL may use another allocator than
  // the program's free. If the function is not found, the call does nothing.
  if (s_function) s_function(memory);
}
