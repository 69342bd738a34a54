// The log console's line history and name completion, kept apart from the window so that their
// rules can be checked without ImGui.
#pragma once
#include <string>
#include <vector>

// Entered lines, oldest first; browsing starts at the newest and wraps at both ends.
class LogHistory {
 public:
  ~LogHistory();
  void Add(const char* text);
  // Up: one older (from none: the newest); Down: one newer (from none: the newest), wrapping
  // to the oldest. Null when the history is empty.
  const char* Browse(bool up);
  void StopBrowsing() { m_Position = nullptr; }

 private:
  struct Entry {
    Entry *next, *previous;
    int id;
    std::string text;
  };
  Entry *m_First = nullptr, *m_Last = nullptr, *m_Position = nullptr;
};

// Names that contain the pattern: built-in functions in registry order (not those with "@" as
// first or second character), built-in variables, scripts by index, and the data file's strings
// without blanks, line ends or "@" not listed already; then sorted: names starting with the pattern
// first, shorter first, equal lengths in byte order.
std::vector<const char*> KVLogWindow_BuildCandidates(const char* pattern);
void KVLogWindow_SortCandidates(const char* pattern, std::vector<const char*>& names);
