/*
 * Tracks folder depth one component at a time: "a/../../x" goes 1, 0, -1 and is refused at the
 * second "..".
 */
#include "foundation/system/SafePath.h"

bool Path_ClimbsOut(const char* name) {
  int depth = 0;
  const char* p = name;
  while (*p) {
    const char* start = p;
    while (*p && *p != '/' && *p != '\\') ++p;
    const long len = p - start;
    if (len == 2 && start[0] == '.' && start[1] == '.') {
      if (--depth < 0) return true;
    } else if (len > 0 && !(len == 1 && start[0] == '.')) {
      ++depth;
    }
    if (*p) ++p;
  }
  return false;
}
