/*
 * Keeps one command line for the process and turns it into a table of parameters and a set of
 * switches. The line comes either from the process's own arguments, when they name a game, or from
 * a default built on the bundle path. Runner_ParseCommandLine then resets switches, splits the
 * line into tokens and runs the handler of each token found in kOptions, so the line has to be set
 * before the parse. The strings are owned here, and the getters hand out pointers that last until
 * the string is next replaced or the table rebuilt.
 */
#include "runner/Run_Command.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "extension/Extension_External.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/memory/MemoryManager.h"
#include "graphics/Draw.h"
#include "io/IO_Main.h"
#include "audio/Audio_Interface.h"
#include "net/Network.h"
#include "net/qzSocket.h"
#include "runner/RunnerSeam.h"
#include "runner/Run_StageServices.h"

uint8_t g_FirstRun = 1;
bool g_DebugMode = false;
bool g_ErrorDialogs = true;
bool g_InputRecording = false;
bool g_InputPlayback = false;
bool g_Windowed = false;
uint32_t g_ConsoleDebugWords = 0;

namespace {

char* g_pCommandLine = nullptr;
char* g_pGamePath = nullptr;
// Kept apart from g_pCommandLine, so recording the arguments changes nothing until
// Runner_UseProcessArguments copies them over.
std::string g_ProcessArguments;
bool g_ProcessNamesGame = false;
char** g_ppParameters = nullptr;
int32_t g_ParameterCount = 0;
int32_t g_ParameterCapacity = 0;

// The text must not be null. The caller owns the copy and releases it with KV_FREE; a failed
// allocation gives null.
char* Duplicate(const char* text) {
  const size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(KV_ALLOC_NOCLEAR(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

// Frees the strings but keeps the pointer array and its capacity for the next parse.
void ClearParameters() {
  for (int32_t i = 0; i < g_ParameterCount; ++i) KV_FREE(g_ppParameters[i]);
  g_ParameterCount = 0;
}

void AddParameter(const char* token) {
  if (g_ParameterCount == g_ParameterCapacity) {
    // Capacity goes 8, 16, 32 and so on.
    const int32_t capacity = g_ParameterCapacity ? 2 * g_ParameterCapacity : 8;
    void* grown = KV_REALLOC(g_ppParameters, size_t(capacity) * sizeof(char*));
    // The old table stays valid when it cannot grow; only this token is dropped.
    if (!grown) return;
    g_ppParameters = static_cast<char**>(grown);
    g_ParameterCapacity = capacity;
  }
  // A failed copy still takes its slot as null, which the option loop has to skip.
  g_ppParameters[g_ParameterCount++] = Duplicate(token);
}

// The cast keeps bytes of 0x80 and above, as in UTF-8 paths, from comparing as negative and
// splitting a name. The terminator counts as a separator too, so callers test for it first.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Copies the token at *p into `token` (quotes toggle the inside state and are dropped) and moves
// *p past it. The buffer is as long as the whole line, so no token can overflow it.
void NextToken(const char** p, char* token) {
  const char* s = *p;
  size_t n = 0;
  bool quoted = false;
  // Quotes may open and close inside a word: -game "a b"c gives the tokens -game and a bc. An
  // unclosed quote runs to the end of the line.
  for (; *s && (quoted || !IsSeparator(*s)); ++s) {
    if (*s == '"') quoted = !quoted;
    else token[n++] = *s;
  }
  token[n] = '\0';
  *p = s;
}

constexpr int kMaxOptionValues = 2;

constexpr RunnerOption kOptions[] = {
    {"-game", "FILE", "the game's data file; its options.ini and debug information sit beside it", 1,
     [](const char* const* v) { if (v[0]) Runner_SetGamePath(v[0]); }},
    {"-noaudio", "", "audio never starts; audio calls answer their defaults, silently", 0,
     [](const char* const*) { Audio_SetDisabled(true); }},
    {"-ext", "", "external routines are never called", 0,
     [](const char* const*) { g_ExternalCallsDisabled = true; }},
    {"-networkdebug", "", "hex dumps of the network messages sent and delivered, on the console", 0,
     [](const char* const*) { g_NetworkDebug = true; }},
    {"-wallpaper", "", "live-wallpaper mode: talks to a companion on localhost port 38183", 0,
     [](const char* const*) { g_LiveWallpaperMode = true; }},
    {"-profiledump", "PATH SECONDS", "the profiler's report to PATH at the end, and every SECONDS above 0", 2,
     [](const char* const* v) {
       if (v[0]) g_ProfileDumpPath = v[0];
       // A word that is not a number gives 0, which leaves only the report at the end; a missing
       // word keeps the 0 set by the reset.
       if (v[1]) g_ProfileDumpInterval = atof(v[1]);
     }},
    {"-record", "FILE", "record every frame's raw input to FILE", 1,
     [](const char* const* v) {
       // The mode turns on even when the line ends before FILE; the path then stays as the parse's
       // reset left it.
       g_InputRecording = true;
       if (v[0]) IO_SetRawRecordPath(v[0]);
     }},
    {"-playback", "FILE", "play back the raw input recorded in FILE instead of reading the devices", 1,
     [](const char* const* v) {
       g_InputPlayback = true;
       if (v[0]) IO_SetRawPlaybackPath(v[0]);
     }},
    {"-intel", "", "every clear draws a full-screen quad instead", 0,
     [](const char* const*) { g_ClearWithQuad = true; }},
    // Read by the rollback module when a session asks for its API host.
    {"api_env=", "HOST", "the API host of rollback sessions (default api.kelvane.io)", 0, nullptr},
};
// The parse collects values in an array of kMaxOptionValues, so an option asking for more must
// fail to compile rather than write past it.
static_assert([] {
  for (const RunnerOption& o : kOptions)
    if (o.values > kMaxOptionValues) return false;
  return true;
}());

}  // namespace

std::span<const RunnerOption> Runner_Options() { return kOptions; }

const char* Runner_GetCommandLine() { return g_pCommandLine; }

void Runner_SetCommandLine(const char* text) {
  KV_FREE(g_pCommandLine);
  g_pCommandLine = text ? Duplicate(text) : nullptr;
}

void Runner_BuildDefaultCommandLine(const char* bundlePath) {
  // The quotes keep a bundle path with spaces in one token. Nothing is put between the two parts,
  // so bundlePath has to end with its own slash.
  const std::string line = std::string("-game \"") + (bundlePath ? bundlePath : "") + "games/game.ios\"";
  Runner_SetCommandLine(line.c_str());
}

void Runner_SetProcessArguments(int argc, char** argv) {
  g_ProcessArguments.clear();
  g_ProcessNamesGame = false;
  // Starts at 1 because argv[0] is the program itself.
  for (int i = 1; i < argc; ++i) {
    if (i > 1) g_ProcessArguments += ' ';
    g_ProcessArguments.append("\"").append(argv[i]).append("\"");
    g_ProcessNamesGame = g_ProcessNamesGame || !strcmp(argv[i], "-game");
  }
}

// False means the kept line was not touched and the caller still has to provide one.
bool Runner_UseProcessArguments() {
  if (g_ProcessNamesGame) Runner_SetCommandLine(g_ProcessArguments.c_str());
  return g_ProcessNamesGame;
}

void Runner_ParseCommandLine() {
  g_pConsole->Output("\n***************************************\n *     Kelvane v%d.%d.%d.%d    *\n"
                     "***************************************\n",
                     kRunnerVersion[0], kRunnerVersion[1], kRunnerVersion[2], kRunnerVersion[3]);
  // Reset ahead of the early return below, so an empty command line also clears what an earlier
  // parse had switched on.
  g_DebugMode = false;
  g_ErrorDialogs = true;
  g_InputRecording = g_InputPlayback = false;
  g_ClearWithQuad = false;
  IO_SetRawRecordPath(nullptr);
  IO_SetRawPlaybackPath(nullptr);
  g_Windowed = false;
  g_ConsoleDebugWords = 0;
  g_NetworkDebug = false;
  g_LiveWallpaperMode = false;
  g_ProfileDumpPath.clear();
  g_ProfileDumpInterval = 0;
  ClearParameters();
  if (!g_pCommandLine || !g_pCommandLine[0]) return;

  char* token = static_cast<char*>(KV_ALLOC_NOCLEAR(strlen(g_pCommandLine) + 1));
  if (!token) return;
  for (const char* p = g_pCommandLine;;) {
    while (*p && IsSeparator(*p)) ++p;
    if (!*p) break;
    NextToken(&p, token);
    AddParameter(token);
  }
  KV_FREE(token);
  // An option's values are the words after it; they are not options themselves.
  const std::span<const RunnerOption> options = Runner_Options();
  for (int32_t i = 0; i < g_ParameterCount; ++i) {
    for (const RunnerOption& option : options) {
      // Only a whole, case-sensitive match counts. Other tokens, key=value words among them, just
      // stay in the table.
      if (!option.take || !g_ppParameters[i] || strcmp(g_ppParameters[i], option.name) != 0) continue;
      const char* value[kMaxOptionValues] = {};
      // Moves i past the values it takes: for -profiledump out.txt 5 at index 0, value becomes
      // out.txt and 5, and the search resumes at index 3. A value is taken even if it looks like
      // an option, and slots past the end of the line stay null.
      for (int v = 0; v < option.values && i + 1 < g_ParameterCount; ++v) value[v] = g_ppParameters[++i];
      option.take(value);
      break;
    }
  }
}

int32_t Runner_GetParameterCount() { return g_ParameterCount; }

const char* Runner_GetParameter(int32_t index) {
  // The table keeps ownership; the next parse frees the string.
  return index >= 0 && index < g_ParameterCount ? g_ppParameters[index] : nullptr;
}

const char* Runner_GetGamePath() { return g_pGamePath; }

std::string g_ProfileDumpPath;
double g_ProfileDumpInterval = 0;

void Runner_SetDebugListenAddress(const char* address) { g_DebuggerListenAddress = address ? address : ""; }

void Runner_SetGamePath(const char* path) {
  // Copied before the old string is freed, so the current game path may itself be passed in.
  char* copy = path ? Duplicate(path) : nullptr;
  KV_FREE(g_pGamePath);
  g_pGamePath = copy;
}
