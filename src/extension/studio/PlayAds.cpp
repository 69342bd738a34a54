// kv_playAds: which of the studio's games the game advertises next in its own playable ads, with
// per-run and per-game limits; the counts persist in the user defaults under "game_map", a
// dictionary from bundle id to {"run", "run_to", "install"}.
#include <json-c/json.h>

#include <map>
#include <optional>

#include "extension/PlatformRuntime.h"
#include "extension/studio/StudioCore.h"
#include "extension/studio/StudioHost.h"
#include "extension/studio/StudioPeriphery.h"
#include "extension/studio/UserDefaults.h"

// Chooses the next game to advertise and keeps show, link and install counts per game. Init fills
// the map from the stored one or from the game's list, and sets the limits, which are 0 before it,
// so GetBundle gives nothing until then. Each step loads the whole map, changes it and saves it
// again; only the budget, the limits and the last shown game live in the object. GetBundle takes
// the least shown game within the limits, OpenLink counts page visits, and CheckInstalled, run by
// a timer, on resume and by GetBundle, marks installed games.
void Studio_RegisterPlayAds();

namespace {

const char* const kTag = "kv_playAds";

// The defaults describe a game taken from the list given to Init: all counts at 0, with "run" and
// "install" both written out.
struct GameCounts {
  double run = 0, runTo = 0, install = 0;
  bool hasRun = true, hasInstall = true;  // a game added by opening its page has only "run_to"
};
// Bundle ids in the map's key order (sorted).
using GameMap = std::map<std::string, GameCounts>;

// Used for the log lines. Members whose flag is off are left out, as in ToDictionary.
std::string ToJson(const GameMap& map, int flags) {
  json_object* root = json_object_new_object();
  for (const auto& [bundle, c] : map) {
    json_object* entry = json_object_new_object();
    if (c.hasRun) json_object_object_add(entry, "run", json_object_new_int64(int64_t(c.run)));
    json_object_object_add(entry, "run_to", json_object_new_int64(int64_t(c.runTo)));
    if (c.hasInstall) json_object_object_add(entry, "install", json_object_new_int64(int64_t(c.install)));
    json_object_object_add(root, bundle.c_str(), entry);
  }
  // The text belongs to root, so it is copied into a string before root is released.
  std::string text = json_object_to_json_string_ext(root, flags | JSON_C_TO_STRING_NOZERO);
  json_object_put(root);
  return text;
}

// The fraction is cut off: 2.9 is stored as "2".
PlistValue Integer(double n) {
  PlistValue v;
  v.kind = PlistValue::kInteger;
  v.text = std::to_string(int64_t(n));
  return v;
}

// Keys and members are parallel lists, so each key pushed needs its member pushed at the same
// position.
PlistValue ToDictionary(const GameMap& map) {
  PlistValue root = PlistValue::Dict();
  for (const auto& [bundle, c] : map) {
    PlistValue entry = PlistValue::Dict();
    auto add = [&entry](const char* key, double n) {
      entry.keys.push_back(key);
      entry.members.push_back(Integer(n));
    };
    if (c.hasRun) add("run", c.run);
    add("run_to", c.runTo);
    if (c.hasInstall) add("install", c.install);
    root.keys.push_back(bundle);
    root.members.push_back(std::move(entry));
  }
  return root;
}

// Tries the dictionary form first, then a JSON text under the same key. nullopt means neither is
// there, which tells Init to build the map from its list and makes the other methods stop.
std::optional<GameMap> LoadMap() {
  if (const std::optional<PlistValue> saved = UserDefaults::Standard().GetDictionary("game_map")) {
    GameMap map;
    // Bounded by both lists, in case their lengths differ.
    for (size_t i = 0; i < saved->keys.size() && i < saved->members.size(); ++i) {
      const PlistValue& entry = saved->members[i];
      // An entry that is not a dictionary is dropped and is gone after the next save.
      if (entry.kind != PlistValue::kDict) continue;
      GameCounts c;
      const PlistValue* run = entry.Find("run");
      const PlistValue* runTo = entry.Find("run_to");
      const PlistValue* install = entry.Find("install");
      // The flags record which members were present, so that a later save does not invent the
      // missing ones.
      c.hasRun = run != nullptr;
      c.run = run ? run->AsNumber(0) : 0;
      c.runTo = runTo ? runTo->AsNumber(0) : 0;
      c.hasInstall = install != nullptr;
      c.install = install ? install->AsNumber(0) : 0;
      map[saved->keys[i]] = c;
    }
    return map;
  }
  // A map saved by an earlier version, as JSON text.
  const std::optional<std::string> text = UserDefaults::Standard().GetString("game_map");
  if (!text) return std::nullopt;
  json_object* root = json_tokener_parse(text->c_str());
  if (!root || !json_object_is_type(root, json_type_object)) {
    if (root) json_object_put(root);
    return std::nullopt;
  }
  GameMap map;
  json_object_object_foreach(root, bundle, entry) {
    GameCounts c;
    json_object* v = nullptr;
    c.hasRun = json_object_object_get_ex(entry, "run", &v);
    c.run = c.hasRun ? json_object_get_double(v) : 0;
    // A missing "run_to" leaves the default 0. It has no flag because it is written for each game.
    if (json_object_object_get_ex(entry, "run_to", &v)) c.runTo = json_object_get_double(v);
    c.hasInstall = json_object_object_get_ex(entry, "install", &v);
    c.install = c.hasInstall ? json_object_get_double(v) : 0;
    map[bundle] = c;
  }
  json_object_put(root);
  return map;
}

// Saves in the dictionary form, so a map read from JSON text is converted by the first save.
void SaveMap(const GameMap& map) {
  UserDefaults::Standard().SetDictionary("game_map", ToDictionary(map));
  UserDefaults::Standard().Synchronize();
}

void Post(const char* status, const std::string& bundle) {
  Studio_PostEvent({{"id", 0, "PlayAds"}, {"status", 0, status}, {"game_bundle", 0, bundle.c_str()}});
}

// Uses the bundle id as a URL scheme and asks the host whether something can open it. The studio's
// app list is not consulted here.
bool CheckPack(const std::string& bundle) {
  const std::string url = bundle + "://";
  Studio_Log(kTag, "CHECK FOR:");
  Studio_Log(kTag, "%s", url.c_str());
  return StudioHost().canOpenURL(url.c_str());
}

class PlayAds : public PlatformObject {
 public:
  ~PlayAds() override {
    if (m_timer) Dispatch_CancelTimer(m_timer);
  }

  // A stored map wins over the games argument, so a name newly added to the list has no effect
  // once a map exists. Calling Init again renews the budget and the limits but keeps the counts.
  void Init(const std::string& games, int budget, int linkLimit, int showLimit) {
    m_budget = budget, m_linkLimit = linkLimit, m_showLimit = showLimit;
    m_lastShown.reset();
    GameMap map;
    if (std::optional<GameMap> saved = LoadMap()) {
      map = *saved;
    } else {
      size_t start = 0;
      for (;;) {
        const size_t at = games.find(';', start);
        // Splits at semicolons and drops empty names: "a;b;" gives a and b. Without a further
        // semicolon the rest of the text is the last name.
        const std::string bundle = games.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (!bundle.empty()) map[bundle] = GameCounts();
        if (at == std::string::npos) break;
        start = at + 1;
      }
    }
    SaveMap(map);
    Studio_Log(kTag, "%s", ToJson(map, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE).c_str());
    // Init can be called again. Without this the earlier timer would go on beside the new one.
    if (m_timer) Dispatch_CancelTimer(m_timer);
    m_timer = Dispatch_Repeat(30, [this] { CheckInstalled(); });
  }

  // Returns the bundle to show and counts the show, or an empty string when the budget is used up,
  // there is no map or no game is within the limits.
  std::string GetBundle() {
    if (m_budget < 1) {
      Studio_Log(kTag, "show limit false");
      return std::string();
    }
    std::optional<GameMap> map = LoadMap();
    if (!map) return std::string();
    CheckInstalled();
    const std::string* chosen = nullptr;
    // The starting value is also a bound: a game with 99 or more shows is not chosen, whatever the
    // limit.
    double best = 99;
    for (const auto& [bundle, c] : *map) {
      // Reaching a limit is enough to drop out. With a show limit of 3 and a link limit of 2, A at
      // 3 shows is skipped, and of B and C, both at 1 show and no visits, B is chosen because it
      // sorts first.
      if (c.run >= m_showLimit || c.runTo >= m_linkLimit || c.install == 1) continue;
      // Strictly smaller: an earlier game keeps its place on a tie.
      if (c.run < best) best = c.run, chosen = &bundle;
    }
    if (!chosen) {
      Studio_Log(kTag, "dont have game to show");
      return std::string();
    }
    const std::string bundle = *chosen;
    Post("show_game", bundle);
    (*map)[bundle].run += 1;
    SaveMap(*map);
    // Reached only when a game was found, so a call without a result costs no budget.
    --m_budget;
    m_lastShown = bundle;
    Studio_Log(kTag, "game map after show : %s", ToJson(*map, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE).c_str());
    Studio_Log(kTag, " game show : %s", bundle.c_str());
    return bundle;
  }

  void OpenLink(const std::string& bundle) {
    if (bundle.empty()) {
      Studio_Log(kTag, "INVALID NAME BUNDLE SHOW");
      return;
    }
    std::optional<GameMap> map = LoadMap();
    // Without a map, that is before the first Init, no page is opened and no event is sent.
    if (!map) return;
    // A game without its own entry in the store link table gets the default link.
    const std::string link = Studio_TableLookup(kStoreLinksKey, bundle).value_or(Studio_Setting(kDefaultStoreLinkKey));
    Studio_Log(kTag, "open link = %s", link.c_str());
    auto it = map->find(bundle);
    if (it == map->end()) {
      GameCounts added;
      added.hasRun = added.hasInstall = false;
      it = map->emplace(bundle, added).first;
    }
    // This is the count that GetBundle compares with m_linkLimit, so enough page visits take a
    // game out of the choice.
    it->second.runTo += 1;
    SaveMap(*map);
    Studio_Log(kTag, "game map after open link : %s", ToJson(*map, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE).c_str());
    Post("open_url", bundle);
    StudioHost().openURL(link.c_str());
  }

  // Asks about each game in the map, including those already marked. The mark is only ever set, so
  // a game removed later stays excluded from the choice.
  void CheckInstalled() {
    std::optional<GameMap> map = LoadMap();
    if (!map) return;
    for (auto& [bundle, c] : *map) {
      if (!CheckPack(bundle)) continue;
      // Only the game GetBundle returned last can raise this event. Resetting it keeps the next
      // check from sending the event again.
      if (m_lastShown && *m_lastShown == bundle) {
        Post("install_after_url", bundle);
        m_lastShown.reset();
      }
      c.install = 1;
      // Without the flag a game added by OpenLink would be saved without its "install" member and
      // the mark would be lost.
      c.hasInstall = true;
    }
    Studio_Log(kTag, "game map after check : %s", ToJson(*map, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE).c_str());
    SaveMap(*map);
  }

 private:
  // m_budget is the number of shows left and is counted down in memory only. The two limits are
  // compared with the stored counts.
  int m_budget = 0, m_linkLimit = 0, m_showLimit = 0;
  int64_t m_timer = 0;
  // Empty until a game is shown, and again once that game is found installed.
  std::optional<std::string> m_lastShown;
};

PlayAds* Self(PlatformObject* o) { return static_cast<PlayAds*>(o); }

}  // namespace

void Studio_RegisterPlayAds() {
  PlatformClass* c = PlatformRuntime_RegisterClass("kv_playAds", nullptr, []() -> PlatformObject* { return new PlayAds; });
  PlatformClass_AddMethod(c, "playADS_init:Arg2:Arg3:Arg4:", "v", {"@", "i", "i", "i"}, [](PlatformObject* o, PlatformInvocation& inv) {
    Self(o)->Init(inv.args[0].object, int(inv.args[1].i), int(inv.args[2].i), int(inv.args[3].i));
  });
  PlatformClass_AddMethod(c, "playADS_getBundle", "@", {}, [](PlatformObject* o, PlatformInvocation& inv) {
    // Nothing to show is answered with an empty text, not with nil.
    inv.answer.isNil = false;
    inv.answer.object = Self(o)->GetBundle();
  });
  // The second argument is accepted but not used.
  PlatformClass_AddMethod(c, "playADS_openLink:Arg2:", "v", {"@", "@"},
                          [](PlatformObject* o, PlatformInvocation& inv) { Self(o)->OpenLink(inv.args[0].object); });
  PlatformClass_AddMethod(c, "check_installed", "v", {}, [](PlatformObject* o, PlatformInvocation&) { Self(o)->CheckInstalled(); });
  PlatformClass_AddMethod(c, "onResume", "v", {}, [](PlatformObject* o, PlatformInvocation&) {
    Studio_Log(kTag, "Resume");
    Self(o)->CheckInstalled();
  });
  PlatformClass_AddMethod(c, "check_pack:", "i", {"@"},
                          [](PlatformObject*, PlatformInvocation& inv) { inv.answer.i = CheckPack(inv.args[0].object) ? 1 : 0; });
  PlatformClass_AddMethod(c, "to_json:", "@", {"@"}, [](PlatformObject*, PlatformInvocation& inv) {
    // A text object is written as a JSON string.
    json_object* s = json_object_new_string(inv.args[0].object.c_str());
    // A nil argument is answered with an empty text, and any other text comes back in quotes with
    // its special characters escaped.
    inv.answer.isNil = false;
    inv.answer.object = inv.args[0].isNil ? std::string() : json_object_to_json_string_ext(s, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
    json_object_put(s);
  });
  // The class keeps no current instance, so its resume does nothing; objects get onResume
  // through the engine's forwarding.
  PlatformClass_AddClassMethod(c, "onResume_ext", "v", {}, [](PlatformObject*, PlatformInvocation&) {});
}
