#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What the library itself holds for a hint, asked of it directly.
const char* LibraryHint(const char* name) {
  void* handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  auto get = handle ? reinterpret_cast<decltype(&SDL_GetHint)>(dlsym(handle, "SDL_GetHint")) : nullptr;
  return get ? get(name) : nullptr;
}

// Runs in a process of its own (the death-test child re-runs this test alone), so that SDL is not
// loaded yet when it starts: the hints set before reach the library once it is, in their order,
// a hint cleared again included.
void HintsBeforeTheLibrary() {
  if (dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD)) _exit(2);
  SDL_SetHint("KV_TEST_KEPT", "first");
  SDL_SetHint("KV_TEST_KEPT", "second");
  SDL_SetHint("KV_TEST_CLEARED", "set");
  SDL_SetHint("KV_TEST_CLEARED", nullptr);
  if (SDL_WasInit(SDL_INIT_EVENTS) != 0 || dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD)) _exit(3);
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) _exit(4);
  const char* kept = LibraryHint("KV_TEST_KEPT");
  if (!kept || strcmp(kept, "second") != 0) _exit(5);
  if (LibraryHint("KV_TEST_CLEARED")) _exit(6);
  SDL_SetHint("KV_TEST_KEPT", "third");  // once loaded, straight to the library
  kept = LibraryHint("KV_TEST_KEPT");
  if (!kept || strcmp(kept, "third") != 0) _exit(7);
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0) _exit(8);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  _exit(0);
}

}  // namespace

TEST(SdlLibrary, HintsSetBeforeItIsLoadedReachItInTheirOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(HintsBeforeTheLibrary(), testing::ExitedWithCode(0), "");
}
