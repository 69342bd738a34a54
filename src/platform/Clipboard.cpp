/*
 * Wraps SDL's clipboard and URL calls in a table of three hooks, which is registered when a window
 * exists and replaced by null otherwise.
 */
#include "platform/Clipboard.h"

#include <SDL2/SDL.h>

#include <string>

#include "builtins/Torvik_Functions.h"
#include "foundation/system/DebugConsole.h"

namespace {

bool GetText(std::string* out) {
  if (!SDL_HasClipboardText()) return false;
  // SDL allocates this text, so it is copied and then released with SDL_free.
  char* text = SDL_GetClipboardText();
  if (!text) return false;
  *out = text;
  SDL_free(text);
  return true;
}

void SetText(const char* text) { SDL_SetClipboardText(text ? text : ""); }

// The URL goes to SDL as one argument: no shell ever sees it.
void OpenURL(const char* url) {
  if (SDL_OpenURL(url) != 0) KV_LOG("Unable to open URL %s (%s)\n", url, SDL_GetError());
}

const PlatformShellHooks kSDLShell = {GetText, SetText, OpenURL};

}  // namespace

void Clipboard_InstallHost(bool haveWindow) { Platform_SetShellHooks(haveWindow ? &kSDLShell : nullptr); }
