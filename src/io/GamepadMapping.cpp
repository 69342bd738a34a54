/*
 * Turns controller mapping lines into records of 40 bindings and back into text. Files and text
 * blocks are cut into lines, each line is parsed into a new record, and the record is pushed onto
 * the global list, which owns it from then on. A pad can also hold a record of its own outside
 * that list, and the database flag tells the two apart when one is to be freed.
 */
#include "io/GamepadMapping.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/Torvik_Functions.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "io/LoadSave.h"

// The position here is the index into GamepadMapping::elements and sets the order of the fields
// GamepadMapping_ToString writes.
const char* const kMappingElementNames[kMappingElements] = {
    "a",      "b",      "x",       "y",       "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "guide",  "start",  "leftstick", "rightstick", "dpup",   "dpdown",  "dpleft",  "dpright",
    "leftx",  "+leftx", "-leftx",  "lefty",   "+lefty",  "-lefty",  "rightx",  "+rightx",
    "-rightx", "righty", "+righty", "-righty", "back",    "misc1",   "misc2",   "misc3",
    "misc4",  "paddle1", "paddle2", "paddle3", "paddle4", "touchpad", "misc5",  "misc6"};

GamepadMapping* g_GamepadMappings = nullptr;

namespace {

char* Copy(const char* begin, size_t n) {
  char* out = static_cast<char*>(KV_ALLOC(n + 1));
  memcpy(out, begin, n);
  out[n] = 0;
  return out;
}

// The decimal number at the start of [p, end); *p moves past its digits. No digits read as 0.
int32_t Number(const char** p, const char* end) {
  int64_t n = 0;
  while (*p < end && **p >= '0' && **p <= '9') {
    // Accumulation stops after nine significant digits, so the result fits an int32_t; further
    // digits are passed over without being counted.
    if (n < 100000000) n = n * 10 + (**p - '0');
    ++*p;
  }
  return int32_t(n);
}

void ParseBinding(GamepadMappingElement* e, const char* value, const char* end) {
  // Work is done on a copy so that an unreadable value leaves the earlier binding untouched. For
  // example "-a1" gives kind 1, index 1, flags 2, and "h0.4" gives kind 3, index 0, hat mask 4.
  GamepadMappingElement b = *e;
  int32_t flags = 0;
  const char* p = value;
  if (p < end && *p == '+') flags |= 1, ++p;
  else if (p < end && *p == '-') flags |= 2, ++p;
  const char letter = p < end ? *p++ : 0;
  // The inverted mark and the hat mask follow the whole index, never a fixed number of places.
  switch (letter) {
    case 'b':
      b.kind = 2;
      b.index = Number(&p, end);
      b.flags = flags;
      break;
    case 'a':
      b.kind = 1;
      b.index = Number(&p, end);
      if (p < end && *p == '~') flags |= 4;
      b.flags = flags;
      break;
    case 'h':
      b.kind = 3;
      b.index = Number(&p, end);
      if (p < end && *p == '.') {
        ++p;
        const bool negative = p < end && *p == '-';  // an unset mask is written as -1
        if (negative) ++p;
        b.hatMask = negative ? -Number(&p, end) : Number(&p, end);
      }
      b.flags = flags;
      break;
    default: {
      const std::string text(value, end);
      g_pConsole->Output("Unable to parse gamepad mapping value - %s", text.c_str());
      return;
    }
  }
  *e = b;
}

}  // namespace

GamepadMapping* GamepadMapping_Parse(const char* text) {
  if (!text) return nullptr;
  const char* first = strchr(text, ',');
  const char* second = first ? strchr(first + 1, ',') : nullptr;
  if (!second) return nullptr;
  auto* m = static_cast<GamepadMapping*>(KV_ALLOC(sizeof(GamepadMapping)));
  m->guid = Copy(text, size_t(first - text));
  m->name = Copy(first + 1, size_t(second - first - 1));
  m->platform = Platform_GetOSType();
  for (GamepadMappingElement& e : m->elements) e = {0, -1, -1, 0};
  const char* field = second + 1;
  const char* textEnd = text + strlen(text);
  while (field <= textEnd) {
    const char* comma = strchr(field, ',');
    const char* end = comma ? comma : textEnd;
    // The search stops at the end of this field, so a field without a colon is noticed; it ends
    // the parse, and the bindings read so far are kept. That is also how a trailing comma
    // finishes.
    const char* colon = static_cast<const char*>(memchr(field, ':', size_t(end - field)));
    if (!colon) break;
    const std::string key(field, colon);
    const char* value = colon + 1;
    if (!strcasecmp(key.c_str(), "platform")) {
      const std::string v(value, end);
      m->platform = !strcasecmp(v.c_str(), "mac os x") ? 1
                    : !strcasecmp(v.c_str(), "linux")  ? 6
                    : !strcasecmp(v.c_str(), "android") ? 4
                                                        : 0;
    } else if (value < end) {
      for (int i = 0; i < kMappingElements; ++i) {
        if (!strcasecmp(key.c_str(), kMappingElementNames[i])) {
          ParseBinding(&m->elements[i], value, end);
          break;
        }
      }
    }
    if (!comma) break;
    field = comma + 1;
  }
  return m;
}

// Must not be given a record that is still in the database, since the list would keep pointing at
// it.
void GamepadMapping_Free(GamepadMapping* mapping) {
  if (!mapping) return;
  KV_FREE(mapping->guid);
  KV_FREE(mapping->name);
  KV_FREE(mapping);
}

char* GamepadMapping_ToString(const GamepadMapping* m) {
  std::string out;
  out.append(m->guid ? m->guid : "").append(",").append(m->name ? m->name : "").append(",platform:");
  // Every other number, 3 included, is written as Windows.
  out.append(m->platform == 1 ? "Mac OS X" : m->platform == 4 ? "android" : m->platform == 6 ? "linux" : "Windows");
  out.append(",");
  for (int i = 0; i < kMappingElements; ++i) {
    const GamepadMappingElement& e = m->elements[i];
    if (!e.kind) continue;
    out.append(kMappingElementNames[i]).append(":");
    if (e.kind == 1) {
      const bool sign = e.flags & 3;
      if (e.flags & 1) out += '+';
      else if (e.flags & 2) out += '-';
      out.append("a").append(std::to_string(e.index));
      // A signed half axis is written without its inverted mark, so "+a2~" comes back as "+a2".
      if ((e.flags & 4) && !sign) out += '~';
    } else if (e.kind == 2) {
      out.append("b").append(std::to_string(e.index));
    } else {
      out.append("h").append(std::to_string(e.index)).append(".").append(std::to_string(e.hatMask));
    }
    out += ',';
  }
  return Copy(out.data(), out.size());
}

// Takes ownership. A record may be added once: adding the head again would make next point to
// itself and the list endless.
void GamepadMapping_AddToDatabase(GamepadMapping* mapping) {
  mapping->database = 1;
  mapping->next = g_GamepadMappings;
  g_GamepadMappings = mapping;
}

int32_t GamepadMapping_AddLines(const char* text, int64_t length) {
  int32_t added = 0;
  int64_t i = 0;
  while (i < length) {
    int64_t j = i;
    while (j < length && text[j] != '\n' && text[j] != '\r') ++j;
    // A CR LF pair ends two lines, the second one empty and skipped here.
    if (j > i && text[i] != '#') {
      // The copy supplies the terminator that the parser needs; the text itself may lack one.
      const std::string line(text + i, size_t(j - i));
      if (GamepadMapping* m = GamepadMapping_Parse(line.c_str())) {
        GamepadMapping_AddToDatabase(m);
        ++added;
      } else {
        g_pConsole->Output("Unable to parse mapping string - %s\n", line.c_str());
      }
    }
    i = j + 1;
  }
  return added;
}

int32_t GamepadMapping_AddFile(const char* fileName) {
  int64_t length = 0;
  uint8_t* bytes = nullptr;
  // A file in the save area hides one of the same name in the bundle, even if reading it fails.
  if (LoadSave_SaveFileExists(fileName)) bytes = LoadSave_ReadSaveFile(fileName, &length);
  else if (LoadSave_BundleFileExists(fileName)) bytes = LoadSave_ReadBundleFile(fileName, &length);
  if (!bytes) return 0;
  const int32_t added = GamepadMapping_AddLines(reinterpret_cast<const char*>(bytes), length);
  KV_FREE(bytes);
  return added;
}
