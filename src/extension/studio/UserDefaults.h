// The standard user defaults: one store of named values (numbers, texts, lists of texts,
// dictionaries) shared
// by every studio class and thread, behind one lock, persisted as an XML property list in the
// per-user data folder when synchronised.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "runner/PropertyList.h"

class UserDefaults {
 public:
  // A dictionary is kept as the property-list value it is written as (its members numbers,
  // texts, lists or dictionaries).
  using Value = std::variant<double, std::string, std::vector<std::string>, PlistValue>;

  // The process's store.
  static UserDefaults& Standard();

  // Drops every value and reads the file at `path` (none when empty or missing); later
  // synchronisations write there.
  void Open(const std::string& path);
  const std::string& Path() const { return m_path; }

  void SetDouble(const std::string& key, double value);
  void SetString(const std::string& key, std::string value);
  void SetStringArray(const std::string& key, std::vector<std::string> value);
  void SetDictionary(const std::string& key, PlistValue dictionary);
  void Remove(const std::string& key);
  // A number: the number stored, a stored text read as a number, else 0.
  double GetDouble(const std::string& key) const;
  // A text: the text stored, a stored number as its shortest text; nothing for lists or a key
  // that is not there.
  std::optional<std::string> GetString(const std::string& key) const;
  std::optional<std::vector<std::string>> GetStringArray(const std::string& key) const;
  // A dictionary stored as one; nothing for any other value.
  std::optional<PlistValue> GetDictionary(const std::string& key) const;
  bool Has(const std::string& key) const;
  // Writes the whole store to its file (through a temporary file, so a crash never leaves half
  // a file); true when written or when there is no file to write.
  bool Synchronize() const;

 private:
  mutable std::mutex m_lock;
  std::unordered_map<std::string, Value> m_values;
  std::string m_path;
};
