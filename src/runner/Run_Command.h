// The runner's command line: one string kept for the whole process, tokenised again at every
// start into the parameter table that the parameter built-ins read. "-game" names the data file.
#pragma once
#include <cstdint>
#include <span>
#include <string>

// Runner version shown in the banner.
constexpr int kRunnerVersion[4] = {0, 1, 0, 0};

// Initially 1; the host clears it after every Runner_Shutdown, and later starts keep the
// command line built by the first.
extern uint8_t g_FirstRun;

// Switch flags, reset by every parse.
extern bool g_DebugMode;
extern bool g_ErrorDialogs;
extern bool g_InputRecording;
extern bool g_InputPlayback;
extern bool g_Windowed;
extern uint32_t g_ConsoleDebugWords;

// The kept command line (null until one is set). Setting copies the text.
const char* Runner_GetCommandLine();
void Runner_SetCommandLine(const char* text);
// The command line of the first run: -game and the quoted path bundle + "games/game.ios".
void Runner_BuildDefaultCommandLine(const char* bundlePath);

// The process's own arguments (the host's options among them). When one of them is -game, the
// first run's command line is made of them, each in quotes, instead of the default.
void Runner_SetProcessArguments(int argc, char** argv);
bool Runner_UseProcessArguments();

// One option of the runner's command line: what the parse acts on and what --help prints. A
// name ending in "=" is a key=value word, read where it is used (its `take` is null).
struct RunnerOption {
  const char* name;         // "-game", or "api_env=" for a key=value word
  const char* argument;     // the words after it as --help shows them ("FILE"), or ""
  const char* description;  // one line for --help
  int values;               // how many words after the name are its values
  // Applies the option; `value` holds `values` words, null where the line ends first.
  void (*take)(const char* const* value);
};
// Every option the runner takes; the parse matches tokens against this table only.
std::span<const RunnerOption> Runner_Options();

// The banner, the switch reset and the tokens of the kept command line.
void Runner_ParseCommandLine();

// The parameter table: every token in order, the -game value included.
int32_t Runner_GetParameterCount();
const char* Runner_GetParameter(int32_t index);  // null outside the table

// The game path from -game (null when none); RunnerLoadGame replaces it by the resolved name.
const char* Runner_GetGamePath();
void Runner_SetGamePath(const char* path);
// -profiledump PATH SECONDS: the profiler's report file and the seconds between reports (0: only
// at the end of the run).
extern std::string g_ProfileDumpPath;
extern double g_ProfileDumpInterval;
