/*
 * Keeps keyed settings in memory and stores them as an XML property list. Open replaces the whole
 * set from a file, the setters and getters work on the map alone, and changes reach the disk only
 * when Synchronize is called. One mutex guards the map and the path, and getters hand out copies,
 * so no caller holds a reference into the map. Numbers, strings, string lists and dictionaries are
 * kept as separate kinds, and a getter asked for a kind it cannot convert answers as if the key
 * were absent.
 */
#include "extension/studio/UserDefaults.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>


namespace {

// Escapes the characters that would otherwise be read as markup in element text. Quotes can stay
// as they are because no text is written into an attribute.
void Escape(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

// Seventeen significant digits bring any finite double back unchanged: 0.1 is written as
// 0.10000000000000001 and reads as the same value.
std::string NumberText(double n) {
  char text[40];
  snprintf(text, sizeof text, "%.17g", n);
  return text;
}

// One value of a dictionary, at the given depth of tabs.
void WriteValue(std::string& text, const PlistValue& v, int depth) {
  const std::string tabs(size_t(depth), '\t');
  switch (v.kind) {
    case PlistValue::kDict:
      text += tabs + "<dict>\n";
      // Stops at the shorter of the two lists, so a key without a member is left out.
      for (size_t i = 0; i < v.keys.size() && i < v.members.size(); ++i) {
        text += tabs + "\t<key>";
        Escape(text, v.keys[i]);
        text += "</key>\n";
        WriteValue(text, v.members[i], depth + 1);
      }
      text += tabs + "</dict>\n";
      break;
    case PlistValue::kArray:
      text += tabs + "<array>\n";
      for (const PlistValue& item : v.items) WriteValue(text, item, depth + 1);
      text += tabs + "</array>\n";
      break;
    // Numbers inside a dictionary are written from their text, so they keep their spelling and
    // their integer or real kind.
    case PlistValue::kInteger: text += tabs + "<integer>" + v.text + "</integer>\n"; break;
    case PlistValue::kReal: text += tabs + "<real>" + v.text + "</real>\n"; break;
    case PlistValue::kBool: text += tabs + (v.text == "true" ? "<true/>\n" : "<false/>\n"); break;
    default:
      text += tabs + "<string>";
      Escape(text, v.text);
      text += "</string>\n";
  }
}

}  // namespace

UserDefaults& UserDefaults::Standard() {
  static UserDefaults store;
  return store;
}

// The file is parsed before the lock is taken. If it cannot be loaded the store ends up empty but
// still takes the path, so a later Synchronize can create the file.
void UserDefaults::Open(const std::string& path) {
  std::unordered_map<std::string, Value> values;
  PropertyList plist;
  if (!path.empty() && plist.Load(path.c_str())) {
    const PlistValue& root = plist.Root();
    for (size_t i = 0; i < root.keys.size(); ++i) {
      const PlistValue& v = root.members[i];
      if (v.kind == PlistValue::kDict) {
        values[root.keys[i]] = v;
      } else if (v.kind == PlistValue::kArray) {
        std::vector<std::string> list;
        // Only the text of each element is kept, so numbers in a list come back as strings.
        for (const PlistValue& item : v.items) list.push_back(item.text);
        values[root.keys[i]] = std::move(list);
      } else if (v.kind == PlistValue::kReal || v.kind == PlistValue::kInteger) {
        // Integers become doubles here, and Synchronize writes them back as real.
        values[root.keys[i]] = v.AsNumber(0);
      } else {
        values[root.keys[i]] = v.text;
      }
    }
  }
  std::lock_guard<std::mutex> hold(m_lock);
  m_values = std::move(values);
  m_path = path;
}

void UserDefaults::SetDouble(const std::string& key, double value) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_values[key] = value;
}

void UserDefaults::SetString(const std::string& key, std::string value) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_values[key] = std::move(value);
}

void UserDefaults::SetStringArray(const std::string& key, std::vector<std::string> value) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_values[key] = std::move(value);
}

void UserDefaults::SetDictionary(const std::string& key, PlistValue dictionary) {
  // Forces the kind, so that WriteValue emits a dict element and Open recognises the entry as a
  // dictionary next time.
  dictionary.kind = PlistValue::kDict;
  std::lock_guard<std::mutex> hold(m_lock);
  m_values[key] = std::move(dictionary);
}

void UserDefaults::Remove(const std::string& key) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_values.erase(key);
}

double UserDefaults::GetDouble(const std::string& key) const {
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = m_values.find(key);
  if (it == m_values.end()) return 0;
  if (const double* n = std::get_if<double>(&it->second)) return *n;
  // Reads a leading number: "12abc" gives 12 and "abc" gives 0. A missing key gives 0 as well, and
  // Has tells the two apart.
  if (const std::string* t = std::get_if<std::string>(&it->second)) return strtod(t->c_str(), nullptr);
  return 0;
}

std::optional<std::string> UserDefaults::GetString(const std::string& key) const {
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = m_values.find(key);
  if (it == m_values.end()) return std::nullopt;
  if (const std::string* t = std::get_if<std::string>(&it->second)) return *t;
  if (const double* n = std::get_if<double>(&it->second)) {
    char text[40];
    // Six significant digits, fewer than the file gets: 0.1 reads as "0.1" here.
    snprintf(text, sizeof text, "%g", *n);
    return std::string(text);
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::GetStringArray(const std::string& key) const {
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = m_values.find(key);
  if (it == m_values.end()) return std::nullopt;
  if (const auto* list = std::get_if<std::vector<std::string>>(&it->second)) return *list;
  return std::nullopt;
}

std::optional<PlistValue> UserDefaults::GetDictionary(const std::string& key) const {
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = m_values.find(key);
  if (it == m_values.end()) return std::nullopt;
  if (const auto* dictionary = std::get_if<PlistValue>(&it->second)) return *dictionary;
  return std::nullopt;
}

bool UserDefaults::Has(const std::string& key) const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_values.count(key) != 0;
}

// The text is built under the lock and written after its release, so other threads do not wait for
// the disk. The order of entries follows the hash map and can differ between writes.
bool UserDefaults::Synchronize() const {
  std::string text, path;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Without a path the store lives in memory only, and that counts as success.
    if (m_path.empty()) return true;
    path = m_path;
    text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : m_values) {
      text += "\t<key>";
      Escape(text, key);
      text += "</key>\n";
      if (const double* n = std::get_if<double>(&value)) {
        text += "\t<real>" + NumberText(*n) + "</real>\n";
      } else if (const std::string* t = std::get_if<std::string>(&value)) {
        text += "\t<string>";
        Escape(text, *t);
        text += "</string>\n";
      } else if (const PlistValue* dictionary = std::get_if<PlistValue>(&value)) {
        WriteValue(text, *dictionary, 1);
      } else {
        text += "\t<array>\n";
        // The list is the one kind left at this point; std::get would throw on another, so a new
        // kind needs its own branch above.
        for (const std::string& item : std::get<std::vector<std::string>>(value)) {
          text += "\t\t<string>";
          Escape(text, item);
          text += "</string>\n";
        }
        text += "\t</array>\n";
      }
    }
    text += "</dict>\n</plist>\n";
  }
  namespace fs = std::filesystem;
  std::error_code error;
  // The error is not looked at, because a missing folder makes the open below fail.
  fs::create_directories(fs::path(path).parent_path(), error);
  // Written beside the target so that the rename stays in one folder and replaces the old file in
  // one step. A failed write returns before that and leaves the old file as it was.
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    // Buffered output can fail as late as this flush. The block then closes the stream before the
    // rename.
    if (!out.flush()) return false;
  }
  fs::rename(temporary, path, error);
  return !error;
}
