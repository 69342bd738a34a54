/*
 * Keeps the entered console lines in a doubly linked list with a browse cursor, and builds the
 * ranked name list for completion. Adding a line leaves the cursor where it is, so StopBrowsing is
 * what makes the next Browse start from the newest line again. Candidates are pointers borrowed
 * from the engine's tables, not copies, and they are sorted once after all sources are gathered.
 */
#include "debug/overlay/LogConsole.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "debug/overlay/DebugViews.h"
#include "vm/Code_Function.h"
#include "vm/Script_Class.h"
#include "vm/Script_Main.h"
#include "vm/VMPush.h"
#include "vm/Variable_BuiltIn.h"

LogHistory::~LogHistory() {
  for (Entry* e = m_First; e;) {
    Entry* n = e->next;
    delete e;
    e = n;
  }
}

void LogHistory::Add(const char* text) {
  Entry* e = new Entry{nullptr, m_Last, Dbg_NextId(), text};
  (m_Last ? m_Last->next : m_First) = e;
  m_Last = e;
}

const char* LogHistory::Browse(bool up) {
  if (!m_Last) return nullptr;
  // With lines A, B, C, going up from no position gives C, B, A, then C again; going down from
  // none gives C, then A.
  if (!m_Position)
    m_Position = m_Last;
  else if (up)
    m_Position = m_Position->previous ? m_Position->previous : m_Last;
  else
    m_Position = m_Position->next ? m_Position->next : m_First;
  return m_Position->text.c_str();
}

void KVLogWindow_SortCandidates(const char* pattern, std::vector<const char*>& names) {
  const size_t n = std::strlen(pattern);
  // For the pattern "draw" the order is "draw", "draw_line", "draw_text", then "xdraw": a name
  // that starts with the pattern beats a shorter one that only contains it.
  std::stable_sort(names.begin(), names.end(), [&](const char* a, const char* b) {
    const bool sa = std::strncmp(a, pattern, n) == 0, sb = std::strncmp(b, pattern, n) == 0;
    if (sa != sb) return sa;
    const size_t la = std::strlen(a), lb = std::strlen(b);
    if (la != lb) return la < lb;
    return std::strcmp(a, b) < 0;
  });
}

std::vector<const char*> KVLogWindow_BuildCandidates(const char* pattern) {
  std::vector<const char*> names;
  for (int32_t i = 0;; ++i) {
    const char* name = nullptr;
    TRoutine routine = nullptr;
    int32_t argCount = 0;
    Function_GetByIndex(i, &name, &routine, &argCount);
    // A null name is the only end of this loop, hence the reset to null on each round.
    if (!name) break;
    if (name[0] == '@' || (name[0] && name[1] == '@')) continue;
    if (std::strstr(name, pattern)) names.push_back(name);
  }
  for (int32_t i = 0; i < g_BuiltinVariableCount; ++i) {
    const char* name = g_BuiltinVariables[i].name;
    if (name && std::strstr(name, pattern)) names.push_back(name);
  }
  for (int32_t i = 0; i < Script_Count(); ++i) {
    const CScript* script = Script_GetByIndex(i);
    if (script && script->m_pName && std::strstr(script->m_pName, pattern)) names.push_back(script->m_pName);
  }
  // The data file's strings that could be a word of a command, once each.
  std::unordered_set<std::string_view> seen(names.begin(), names.end());
  for (int32_t i = 0; g_pStringTable && i < g_StringCount; ++i) {
    const char* text = g_pStringTable[i];
    if (!text || !*text || std::strpbrk(text, " \r\n@") || !std::strstr(text, pattern)) continue;
    // The set compares characters, not pointers, so a data string that spells a listed function
    // name is dropped.
    if (seen.insert(text).second) names.push_back(text);
  }
  KVLogWindow_SortCandidates(pattern, names);
  return names;
}
