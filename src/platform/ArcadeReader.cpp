#include "platform/ArcadeReader.h"

#include <string.h>
#include <strings.h>

#include "runner/HostState.h"

namespace {

// Per state bit, from bit 0 up: the letter that presses it and the one that releases it.
constexpr char kLetters[12][2] = {{'w', 'e'}, {'d', 'c'}, {'x', 'z'}, {'a', 'q'}, {'y', 't'}, {'h', 'r'},
                                  {'u', 'f'}, {'j', 'n'}, {'i', 'm'}, {'k', 'p'}, {'o', 'g'}, {'l', 'v'}};

}  // namespace

int ArcadeReader::BitOf(int usage, bool* down) {
  // HID usages 4..29 are the keys of the letters a..z.
  if (usage < 4 || usage > 29) return 0;
  const char letter = char('a' + usage - 4);
  for (int i = 0; i < 12; ++i) {
    for (int half = 0; half < 2; ++half) {
      if (letter != kLetters[i][half]) continue;
      *down = half == 0;
      return 1 << i;
    }
  }
  return 0;
}

bool ArcadeReader::KeyDown(int usage) {
  if (!m_active) return false;
  bool down = false;
  const int bit = BitOf(usage, &down);
  if (!bit) return false;
  // Only changes are reported: a repeated letter leaves the state as it is.
  if (down != bool(m_state & uint32_t(bit))) {
    m_state ^= uint32_t(bit);
    m_delegate(bit, down);
  }
  return true;
}

bool ArcadeReader::KeyUp(int usage) const {
  bool down = false;
  return m_active && BitOf(usage, &down) != 0;
}

bool ArcadeReader_Requested() {
  const std::optional<std::string> value = Platform_GetConfigValue("QZArcadeReader");
  if (!value) return false;
  const char* v = value->c_str();
  return !strcmp(v, "1") || !strcasecmp(v, "true") || !strcasecmp(v, "yes");
}
