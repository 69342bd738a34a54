/*
 * Parses an XML property list into a tree of PlistValue nodes. Load reads the file and hands its
 * bytes to Parse, which runs a recursive-descent Reader over them. The Reader has a single cursor
 * that moves forward; its read methods return false on the first malformed piece, and that ends
 * the whole parse. The tree is built in a local root and moved into m_root only on success, while
 * a failure clears the list.
 */
#include "runner/PropertyList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/text/Utf8.h"

namespace {

// Nesting deeper than this is refused rather than risking the stack on a crafted file.
constexpr int kMaxDepth = 64;

class Reader {
 public:
  Reader(const char* text, size_t length) : p_(text), end_(text + length) {}

  // The root must be a plist element holding a dictionary. Text after the closing plist tag is not
  // looked at.
  bool ReadDocument(PlistValue& root) {
    SkipMisc();
    std::string name;
    bool selfClosed = false;
    if (!ReadOpenTag(name, selfClosed) || name != "plist" || selfClosed) return false;
    SkipMisc();
    if (!ReadValue(root, 0) || root.kind != PlistValue::kDict) return false;
    SkipMisc();
    return ReadCloseTag("plist");
  }

 private:
  const char* p_;
  const char* end_;

  bool StartsWith(const char* s) const {
    size_t n = strlen(s);
    return size_t(end_ - p_) >= n && memcmp(p_, s, n) == 0;
  }
  // Leaves the cursor behind the match. Without a match it goes to the end of the text, so an
  // unterminated comment or declaration makes the next read fail.
  bool SkipPast(const char* s) {
    size_t n = strlen(s);
    for (; size_t(end_ - p_) >= n; ++p_)
      if (memcmp(p_, s, n) == 0) return p_ += n, true;
    p_ = end_;
    return false;
  }
  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
  }
  // Blanks, the XML declaration, the document type and comments.
  void SkipMisc() {
    for (;;) {
      SkipSpace();
      // The comment test must come before the plain "<!" test, since a comment may contain '>' and
      // would otherwise end too early.
      if (StartsWith("<?")) SkipPast("?>");
      else if (StartsWith("<!--")) SkipPast("-->");
      else if (StartsWith("<!")) SkipPast(">");
      else return;
    }
  }

  bool ReadOpenTag(std::string& name, bool& selfClosed) {
    if (p_ >= end_ || *p_ != '<' || p_ + 1 >= end_ || p_[1] == '/') return false;
    ++p_;
    const char* start = p_;
    while (p_ < end_ && *p_ != '>' && *p_ != '/' && *p_ != ' ' && *p_ != '\t' && *p_ != '\r' && *p_ != '\n') ++p_;
    name.assign(start, p_);
    while (p_ < end_ && *p_ != '>') ++p_;  // attributes (plist version) are not needed
    if (p_ >= end_) return false;
    // In "<true/>" the name stops at the slash, the scan goes on to '>', and the character before
    // it marks the tag as self-closed.
    selfClosed = p_[-1] == '/';
    ++p_;
    return !name.empty();
  }

  bool ReadCloseTag(const std::string& name) {
    SkipMisc();
    if (!StartsWith("</")) return false;
    p_ += 2;
    if (size_t(end_ - p_) < name.size() || memcmp(p_, name.data(), name.size()) != 0) return false;
    p_ += name.size();
    SkipSpace();
    // Requiring '>' right after the name and blanks refuses a longer name, such as "</dictx>"
    // where "dict" is expected.
    if (p_ >= end_ || *p_ != '>') return false;
    ++p_;
    return true;
  }

  // Character data up to the next '<', with entities and CDATA sections decoded.
  bool ReadText(std::string& out) {
    out.clear();
    while (p_ < end_) {
      if (StartsWith("<![CDATA[")) {
        const char* start = p_ + 9;
        p_ = start;
        if (!SkipPast("]]>")) return false;
        // SkipPast has moved behind "]]>", so the content ends three characters back.
        out.append(start, p_ - 3);
      } else if (StartsWith("<!--")) {
        SkipPast("-->");
      } else if (*p_ == '<') {
        // The '<' is left for the caller to read as the closing tag; a nested element inside a
        // scalar therefore fails there.
        return true;
      } else if (*p_ == '&') {
        if (!ReadEntity(out)) return false;
      } else {
        out += *p_++;
      }
    }
    return false;
  }

  bool ReadEntity(std::string& out) {
    // The semicolon must lie within 12 bytes of the '&', and the search stops at the end of the
    // text. The longest plain code point form, "&#x10FFFF;", takes 10 bytes.
    const char* semi = static_cast<const char*>(memchr(p_, ';', std::min<size_t>(end_ - p_, 12)));
    if (!semi) return false;
    std::string ent(p_ + 1, semi);
    p_ = semi + 1;
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      char* stop = nullptr;
      unsigned long c = ent[1] == 'x' ? strtoul(ent.c_str() + 2, &stop, 16) : strtoul(ent.c_str() + 1, &stop, 10);
      // Refuses trailing junk, zero, values above the Unicode range and surrogates, which have no
      // valid UTF-8 form. "&#65;" and "&#x41;" both give 'A'.
      if (*stop || c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
      Utf8_Append(out, uint32_t(c));
    } else {
      return false;
    }
    return true;
  }

  bool ReadValue(PlistValue& v, int depth) {
    // The root has depth 0, so values at depth 64 are still read and those at 65 are refused.
    if (depth > kMaxDepth) return false;
    std::string name;
    bool selfClosed = false;
    if (!ReadOpenTag(name, selfClosed)) return false;
    if (name == "dict") return v.kind = PlistValue::kDict, selfClosed || ReadDict(v, depth);
    if (name == "array") return v.kind = PlistValue::kArray, selfClosed || ReadArray(v, depth);
    if (name == "true" || name == "false") {
      v.kind = PlistValue::kBool;
      // The tag name is stored as text because AsNumber tells true from false by it.
      v.text = name;
      return selfClosed || ReadCloseTag(name);
    }
    static const std::pair<const char*, PlistValue::Kind> kScalars[] = {
        {"string", PlistValue::kString}, {"integer", PlistValue::kInteger}, {"real", PlistValue::kReal},
        {"date", PlistValue::kDate},     {"data", PlistValue::kData}};
    for (const auto& [tag, kind] : kScalars) {
      if (name != tag) continue;
      // The text is kept as written and not checked against the kind, so an integer element
      // holding letters still parses; AsNumber then gives its fallback.
      v.kind = kind;
      if (selfClosed) return v.text.clear(), true;
      return ReadText(v.text) && ReadCloseTag(name);
    }
    return false;
  }

  bool ReadDict(PlistValue& v, int depth) {
    for (;;) {
      SkipMisc();
      if (StartsWith("</")) return ReadCloseTag("dict");
      std::string name, key;
      bool selfClosed = false;
      if (!ReadOpenTag(name, selfClosed) || name != "key") return false;
      if (!selfClosed && !(ReadText(key) && ReadCloseTag("key"))) return false;
      SkipMisc();
      PlistValue member;
      if (!ReadValue(member, depth + 1)) return false;
      // `keys` and `members` are parallel lists, so both are extended only after the key and its
      // value have been read. Duplicate keys are all kept.
      v.keys.push_back(std::move(key));
      v.members.push_back(std::move(member));
    }
  }

  bool ReadArray(PlistValue& v, int depth) {
    for (;;) {
      SkipMisc();
      // Any closing tag ends the list here; ReadCloseTag then fails unless it is the array's own.
      if (StartsWith("</")) return ReadCloseTag("array");
      PlistValue item;
      if (!ReadValue(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
    }
  }
};

}  // namespace

const PlistValue* PlistValue::Find(const char* key) const {
  // The first of several equal keys wins. The pointer refers into `members`, so it is valid only
  // while this value is unchanged.
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &members[i];
  return nullptr;
}

double PlistValue::AsNumber(double fallback) const {
  if (kind == kBool) return text == "true" ? 1.0 : 0.0;
  if (kind != kString && kind != kInteger && kind != kReal) return fallback;
  char* stop = nullptr;
  double d = strtod(text.c_str(), &stop);
  // Leading numbers count: "12px" gives 12, while "px" or an empty text gives the fallback.
  return stop == text.c_str() ? fallback : d;
}

bool PropertyList::Parse(const char* text, size_t length) {
  PlistValue root;
  if (!Reader(text, length).ReadDocument(root)) {
    Clear();
    return false;
  }
  m_root = std::move(root);
  return true;
}

bool PropertyList::Load(const char* path) {
  // Binary mode keeps the bytes as they are in the file; the parser treats carriage returns
  // between elements as blanks.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Clear();
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  return Parse(s.data(), s.size());
}
