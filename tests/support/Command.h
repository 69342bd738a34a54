// Runs a shell command for a test and collects what it writes to its standard output.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CommandRun {
  std::string output;
  int status = -1;  // the exit status; -1 when it could not start or did not exit
};

inline CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
