// A small reader of XML property lists (the app's Info.plist): dictionaries, arrays, strings,
// numbers, booleans, dates and data, with the five XML entities and character references.
#pragma once
#include <string>
#include <vector>

struct PlistValue {
  enum Kind { kString, kInteger, kReal, kBool, kDate, kData, kArray, kDict };
  Kind kind = kString;
  std::string text;  // the scalar's text as written ("true"/"false" for booleans)
  std::vector<PlistValue> items;                            // kArray
  std::vector<std::string> keys;     // kDict, in file order
  std::vector<PlistValue> members;  // kDict, the value of each key

  static PlistValue Dict();
  // The member of a dictionary, or null.
  const PlistValue* Find(const char* key) const;
  // A scalar as a number (integers, reals, numeric strings; true = 1); `fallback` otherwise.
  double AsNumber(double fallback) const;
};

inline PlistValue PlistValue::Dict() {
  PlistValue v;
  v.kind = kDict;
  return v;
}

class PropertyList {
 public:
  // Parses the text; false (and an empty list) when it is not a property list whose top
  // level is a dictionary.
  bool Parse(const char* text, size_t length);
  // Reads and parses a file; a missing file gives an empty list and false.
  bool Load(const char* path);
  void Clear() { m_root = PlistValue::Dict(); }

  // A top-level key, or null.
  const PlistValue* Find(const char* key) const { return m_root.Find(key); }
  const PlistValue& Root() const { return m_root; }

 private:
  PlistValue m_root = PlistValue::Dict();
};
