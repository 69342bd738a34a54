/*
 * Reads line-based directive text and feeds it into a GameBuilder in two passes. The first pass
 * walks the lines in order, fills the builder's header, options, textures, rooms and similar
 * parts, and hands each code body to AddCode. Directives that refer to code by name are only
 * collected there, and the second pass resolves them once every code entry exists. Small helpers
 * turn tokens into text, ranged numbers and records, and throw plain Errors; ReadGameSource puts
 * the file name and line in front of those raised in the first pass.
 */
#include "kvb/GameSource.h"

#include <cstdlib>
#include <vector>

namespace kvb {

namespace {

// A token that starts with a quote is unescaped by Unquote, and any other token is taken
// literally, so quotes are needed only for text with separators or escapes.
std::string TextOf(const std::string& token) {
  return !token.empty() && token[0] == '"' ? Unquote(token) : token;
}

// The comparison is unsigned, so "-1" becomes 2^64-1 and fails for a max of 255 or UINT32_MAX.
// With UINT64_MAX it passes as all one bits.
uint64_t Number(const std::string& token, uint64_t max) {
  auto v = ParseInteger(token);
  if (!v || static_cast<uint64_t>(*v) > max) throw Error("bad number '" + token + "'");
  return static_cast<uint64_t>(*v);
}

// Names are tried first, and whatever ScopeFromName does not know must parse as a signed 32-bit
// number.
int32_t ScopeOrNumber(const std::string& token) {
  if (auto s = ScopeFromName(token)) return *s;
  return static_cast<int32_t>(ParseIntegerIn(token, INT32_MIN, INT32_MAX, "instance type"));
}

// An error whose message already names the file and line.
struct LocatedError : Error {
  using Error::Error;
};

// strtof reports where it stopped, so "60x" leaves end at 'x' and is refused. Empty text would
// leave end at the terminator and look like a success, hence the separate check.
float ParseFps(const std::string& text) {
  char* end = nullptr;
  float v = std::strtof(text.c_str(), &end);
  if (text.empty() || *end) throw Error("bad number '" + text + "'");
  return v;
}

// Most fields take exactly one value and fall through to the size check at the bottom. The two
// list fields, room_order and identity, return early because they have their own counts.
void SetHeaderField(Header& h, const std::vector<std::string>& t) {
  if (t.size() < 3) throw Error(".header needs a field and a value");
  const std::string& field = t[1];
  const std::string& v = t[2];
  auto u32 = [&] { return static_cast<uint32_t>(Number(v, UINT32_MAX)); };
  auto u64 = [&] { return Number(v, UINT64_MAX); };
  if (field == "tag") h.tag = TextOf(v);
  else if (field == "debug_disabled") h.debugDisabled = static_cast<uint8_t>(Number(v, 255));
  else if (field == "version") h.version = static_cast<uint8_t>(Number(v, 255));
  else if (field == "config_name") h.configName = TextOf(v);
  else if (field == "last_instance_id") h.lastInstanceId = u32();
  else if (field == "second_id_counter") h.secondIdCounter = u32();
  else if (field == "game_id") h.gameId = u32();
  else if (field == "project_name") h.projectName = TextOf(v);
  else if (field == "window_width") h.windowWidth = u32();
  else if (field == "window_height") h.windowHeight = u32();
  else if (field == "flags") h.flags = u32();
  else if (field == "build_time") h.buildTime = u64();
  else if (field == "display_name") h.displayName = TextOf(v);
  else if (field == "option_mask") h.optionMask = u64();
  else if (field == "debugger_port") h.debuggerPort = u32();
  else if (field == "fps") h.fps = ParseFps(v);
  else if (field == "room_order") {
    // A later room_order line replaces the earlier list instead of extending it.
    h.roomOrder.clear();
    for (size_t i = 2; i < t.size(); ++i) h.roomOrder.push_back(static_cast<uint32_t>(Number(t[i], UINT32_MAX)));
    return;
  } else if (field == "identity") {
    // The directive, the field name and five values make seven tokens, and Header::identity has
    // room for exactly five.
    if (t.size() != 7) throw Error(".header identity takes 5 values");
    for (size_t i = 0; i < 5; ++i) h.identity[i] = Number(t[2 + i], UINT64_MAX);
    return;
  } else {
    throw Error("unknown header field '" + field + "'");
  }
  if (t.size() != 3) throw Error("unexpected '" + t[3] + "'");
}

// A setting without '=' gets an empty value, which the number parsers then refuse. Settings not
// mentioned keep what earlier lines or the defaults gave them.
void SetOptions(Options& o, const std::vector<std::string>& t) {
  for (size_t i = 1; i < t.size(); ++i) {
    size_t eq = t[i].find('=');
    std::string key = t[i].substr(0, eq), value = eq == std::string::npos ? "" : t[i].substr(eq + 1);
    if (key == "marker") o.marker = static_cast<int32_t>(ParseIntegerIn(value, INT32_MIN, INT32_MAX, "marker"));
    else if (key == "version") o.version = static_cast<uint32_t>(Number(value, UINT32_MAX));
    else if (key == "flags") o.flags = Number(value, UINT64_MAX);
    else if (key == "colour") o.windowColour = static_cast<uint32_t>(Number(value, UINT32_MAX));
    else throw Error("unknown option setting '" + t[i] + "'");
  }
}

// key=value settings of .texture and .texturepage.
template <class Set>
void ReadSettings(const std::vector<std::string>& t, Set set) {
  for (size_t i = 1; i < t.size(); ++i) {
    // The split is at the first '=', so a value may itself contain more of them.
    size_t eq = t[i].find('=');
    if (eq == std::string::npos) throw Error("expected key=value, got '" + t[i] + "'");
    set(t[i].substr(0, eq), t[i].substr(eq + 1));
  }
}

// Two digits make one byte, in the order written: "0AFF" gives 10 and then 255. Empty text gives
// no bytes.
std::vector<uint8_t> HexBytes(const std::string& hex) {
  if (hex.size() % 2) throw Error("hexadecimal bytes come in pairs: '" + hex + "'");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    std::string pair = hex.substr(i, 2);
    long v = std::strtol(pair.c_str(), &end, 16);
    if (*end) throw Error("bad hexadecimal byte '" + pair + "'");
    bytes.push_back(static_cast<uint8_t>(v));
  }
  return bytes;
}

// Starts from the defaults of Texture, so omitted keys keep them, and a repeated key takes its
// last value.
Texture ReadTexture(const std::vector<std::string>& t) {
  Texture tex;
  ReadSettings(t, [&](const std::string& k, const std::string& v) {
    auto u32 = [&] { return static_cast<uint32_t>(Number(v, UINT32_MAX)); };
    if (k == "flags") tex.flags = u32();
    else if (k == "scale") tex.scale = u32();
    else if (k == "width") tex.width = u32();
    else if (k == "height") tex.height = u32();
    else if (k == "group") tex.group = u32();
    else if (k == "data") tex.data = HexBytes(v);
    else throw Error("unknown texture setting '" + k + "'");
  });
  return tex;
}

TexturePage ReadTexturePage(const std::vector<std::string>& t) {
  TexturePage page;
  ReadSettings(t, [&](const std::string& k, const std::string& v) {
    // Pairs each key with a member pointer, so all eleven fields share one 16-bit range check. A
    // new field needs only a new row here.
    static const std::pair<const char*, uint16_t TexturePage::*> kFields[] = {
        {"x", &TexturePage::x}, {"y", &TexturePage::y}, {"width", &TexturePage::width},
        {"height", &TexturePage::height}, {"xoffset", &TexturePage::xOffset}, {"yoffset", &TexturePage::yOffset},
        {"cropwidth", &TexturePage::cropWidth}, {"cropheight", &TexturePage::cropHeight},
        {"fullwidth", &TexturePage::fullWidth}, {"fullheight", &TexturePage::fullHeight},
        {"texture", &TexturePage::texture}};
    for (const auto& [name, field] : kFields) {
      if (k != name) continue;
      page.*field = static_cast<uint16_t>(Number(v, 0xFFFF));
      return;
    }
    throw Error("unknown texture page setting '" + k + "'");
  });
  return page;
}

// A directive kept for the second pass, with its 1-based line so that a late error still points at
// the right place.
struct Pending {
  int line;
  std::vector<std::string> tokens;
};

}  // namespace

void ReadGameSource(GameBuilder& b, std::string_view text, std::string_view fileName) {
  std::vector<Pending> pending;  // scripts and globals name code that may come later
  std::vector<std::string_view> lines;
  // The test is <= so that text ending in a newline yields one last empty line, and empty text
  // yields one line. The views point into text and copy nothing.
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  auto where = [&](int line) { return std::string(fileName) + ":" + std::to_string(line) + ": "; };
  // Declared outside the try block because the handler below needs it to name the failing line.
  size_t i = 0;
  try {
    for (; i < lines.size(); ++i) {
      std::vector<std::string> t = Tokenize(lines[i]);
      if (t.empty()) continue;
      const std::string& d = t[0];
      if (d == ".code") {
        if (t.size() < 2) throw Error(".code needs a name");
        CodeInfo info;
        ParseCodeInfo(t, 2, info);
        // Index of the first body line. The scan stops at the first line whose first token is
        // .end, so a body cannot contain that token at the start of a line.
        size_t first = i + 1, end = first;
        while (end < lines.size() && (Tokenize(lines[end]).empty() || Tokenize(lines[end])[0] != ".end")) ++end;
        if (end == lines.size()) throw Error(".code " + t[1] + " has no .end");
        std::string body;
        // Blank and comment lines are kept, so that line numbers counted inside the body still
        // match the file.
        for (size_t k = first; k < end; ++k) body.append(lines[k]).append("\n");
        std::string name = TextOf(t[1]);
        try {
          b.AddCode(name, body, info, fileName, static_cast<int>(first) + 1);
        } catch (const Error& e) {
          throw LocatedError(e.what());  // already "file:line: ..."
        }
        // Leaves i on the .end line, and the loop's own increment then steps past it.
        i = end;
      } else if (d == ".header") {
        SetHeaderField(b.header, t);
      } else if (d == ".options") {
        // Created on first use by either .options or .constant, so the two may come in any order
        // and add to the same object.
        if (!b.options) b.options.emplace();
        SetOptions(*b.options, t);
      } else if (d == ".constant") {
        if (t.size() != 3) throw Error(".constant takes a name and a value");
        if (!b.options) b.options.emplace();
        b.options->constants.emplace_back(TextOf(t[1]), TextOf(t[2]));
      } else if (d == ".langkeys") {
        if (!b.languages) b.languages.emplace();
        for (size_t k = 1; k < t.size(); ++k) b.languages->keys.push_back(TextOf(t[k]));
      } else if (d == ".language") {
        if (t.size() < 3) throw Error(".language takes two texts, then one text per key");
        if (!b.languages) b.languages.emplace();
        Languages::Language lang{TextOf(t[1]), TextOf(t[2]), {}};
        // Texts are matched to the .langkeys keys by position, so their order matters.
        for (size_t k = 3; k < t.size(); ++k) lang.texts.push_back(TextOf(t[k]));
        b.languages->languages.push_back(std::move(lang));
      } else if (d == ".string") {
        if (t.size() != 2) throw Error(".string takes one text");
        b.AddString(TextOf(t[1]));
      } else if (d == ".variable") {
        if (t.size() < 2 || t.size() > 4) throw Error(".variable takes a name, a type and an id");
        // Without a type the variable belongs to self, and without an id the optional stays empty
        // and is passed on that way.
        int32_t type = t.size() > 2 ? ScopeOrNumber(t[2]) : scope::kSelf;
        std::optional<int32_t> id;
        if (t.size() > 3) id = static_cast<int32_t>(ParseIntegerIn(t[3], INT32_MIN, INT32_MAX, "id"));
        b.AddVariable(TextOf(t[1]), type, id);
      } else if (d == ".function") {
        if (t.size() != 2) throw Error(".function takes one name");
        b.AddFunction(TextOf(t[1]));
      } else if (d == ".texture") {
        b.textures.push_back(ReadTexture(t));
      } else if (d == ".texturepage") {
        b.texturePages.push_back(ReadTexturePage(t));
      } else if (d == ".feature") {
        if (t.size() != 2) throw Error(".feature takes one text");
        b.features.push_back(TextOf(t[1]));
      } else if (d == ".ini") {
        if (t.size() != 4) throw Error(".ini takes a section, a key and a value");
        b.optionsIni.Set(TextOf(t[1]), TextOf(t[2]), TextOf(t[3]));
      } else if (d == ".room") {
        // Size and speed come all together or not at all; with a name alone the RoomRecord keeps
        // its own defaults. Each given value must be at least 1.
        if (t.size() != 2 && t.size() != 5) throw Error(".room takes a name, then optionally width, height and speed");
        RoomRecord room;
        room.name = TextOf(t[1]);
        if (t.size() == 5) {
          room.width = static_cast<int32_t>(ParseIntegerIn(t[2], 1, INT32_MAX, "width"));
          room.height = static_cast<int32_t>(ParseIntegerIn(t[3], 1, INT32_MAX, "height"));
          room.speed = static_cast<int32_t>(ParseIntegerIn(t[4], 1, INT32_MAX, "speed"));
        }
        b.rooms.push_back(room);
      } else if (d == ".debuginfo") {
        if (!b.debugInfo) b.debugInfo.emplace();
        for (size_t k = 1; k < t.size(); ++k) b.debugInfo->instanceNames.push_back(TextOf(t[k]));
      } else if (d == ".script" || d == ".textscript" || d == ".global" || d == ".gameend") {
        // The tokens are copied because t lasts only for this iteration.
        pending.push_back({static_cast<int>(i) + 1, t});
      } else {
        throw Error("unknown directive '" + d + "'");
      }
    }
  } catch (const LocatedError&) {
    // This handler has to come before the one for Error, its base class, or the location would be
    // put in front of the message twice.
    throw;
  } catch (const Error& e) {
    throw Error(where(static_cast<int>(i) + 1) + e.what());
  }
  // Runs in file order, so script slots are added in the order of their lines, wherever the code
  // blocks stand. This loop is outside the try block, so its own errors add the location
  // themselves.
  for (const Pending& p : pending) {
    const auto& t = p.tokens;
    auto code = [&](const std::string& name) {
      int c = b.FindCode(TextOf(name));
      if (c < 0) throw Error(where(p.line) + "no code named '" + TextOf(name) + "'");
      return c;
    };
    if (t[0] == ".global" || t[0] == ".gameend") {
      if (t.size() != 2) throw Error(where(p.line) + t[0] + " takes a code name");
      if (t[0] == ".global") b.AddGlobalScript(code(t[1]));
      else b.AddGameEndScript(code(t[1]));
    } else if (t[0] == ".textscript") {
      if (t.size() != 3) throw Error(where(p.line) + ".textscript takes a name and a text");
      b.AddTextScript(TextOf(t[1]), TextOf(t[2]));
    } else if (t.size() == 1) {
      // A bare .script still takes a slot, which keeps the indexes of the scripts after it where
      // the author of the text expects them.
      b.AddEmptyScript();
    } else if (t.size() == 3) {
      b.AddScript(TextOf(t[1]), code(t[2]));
    } else {
      throw Error(where(p.line) + ".script takes a name and a code name, or nothing for an empty slot");
    }
  }
}

}  // namespace kvb
