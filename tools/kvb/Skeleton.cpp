/*
 * Turns skeleton descriptions held in plain structs into the files a game loads. WriteKitJson and
 * WriteKitAtlas append text to a string stream, so each comma and bracket is placed by hand;
 * SkeletonBundle calls both, adds an image for each page, and WriteBundleFiles puts the list on
 * disk. The parts refer to one another by name, and no name is looked up here, so a misspelt bone
 * or slot goes out as written. The bundle carries its texts in plain form; ScrambleSkeletonText
 * serves the copies stored inside SPRT records.
 */
#include "kvb/Skeleton.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvb {

namespace {
// A backslash goes in front of each quote and backslash, so a"b becomes "a\"b". Other bytes, UTF-8
// sequences included, pass through unchanged.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Nine significant digits are enough to read the same float back: 0.1f gives 0.100000001, while 1
// stays "1". The longest finite result, such as -1.17549435e-38, fits the buffer easily.
std::string Num(float v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.9g", double(v));
  return buf;
}

std::string Names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + Quote(names[i]);
  return out + "]";
}

std::string Floats(const std::vector<float>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + Num(values[i]);
  return out + "]";
}

// The value a key names, or its default when the key has fewer.
float Value(const std::vector<float>& values, size_t i, float fallback) { return i < values.size() ? values[i] : fallback; }

const char* Bool(bool b) { return b ? "true" : "false"; }
}  // namespace

// The key depends on the position alone, not on the text, so a reader can run the same key
// sequence and subtract. The length does not change.
std::string ScrambleSkeletonText(const std::string& plain) {
  std::string out = plain;
  uint8_t k = kSkeletonSeed;
  for (char& c : out) {
    c = char(uint8_t(uint8_t(c) + k));
    // The product is worked out as int and the cast keeps the low byte: 0x5B is 91, 91 + 8281 =
    // 8372, which leaves 180 (0xB4), and the next key is 0x44. A leading '{' (0x7B) is stored as
    // 0xD6.
    k = uint8_t(k + k * k);
  }
  return out;
}

// Each page is a header of its image name and settings, followed by its regions with indented
// properties. The original size repeats the packed size and the offset is zero, which tells the
// loader that no transparent border was trimmed.
std::string WriteKitAtlas(const std::vector<KitPage>& pages) {
  std::ostringstream o;
  for (size_t p = 0; p < pages.size(); ++p) {
    const KitPage& page = pages[p];
    // The blank line ends a page. Without it the next image name would be taken for another region
    // of the page before.
    if (p) o << "\n";
    o << page.name << "\nsize: " << page.width << "," << page.height << "\nformat: RGBA8888\nfilter: Linear,Linear\n"
      << "repeat: none\n";
    if (page.premultiplied) o << "pma: true\n";
    for (const KitRegion& r : page.regions)
      o << r.name << "\n  rotate: " << (r.rotate ? "true" : "false") << "\n  xy: " << r.x << ", " << r.y
        << "\n  size: " << r.width << ", " << r.height << "\n  orig: " << r.width << ", " << r.height
        << "\n  offset: 0, 0\n  index: -1\n";
  }
  return o.str();
}

// Bones, slots, skins, events and animations are written even when empty, while the three
// constraint sections appear only when they have entries. Bones, slots, constraints and skins are
// arrays, which keep the caller's order; events and animations are objects keyed by name, so those
// names have to be unique.
std::string WriteKitJson(const KitSkeleton& s) {
  std::ostringstream o;
  o << "{\"skeleton\":{\"spine\":\"3.8.99\"},\n\"bones\":[";
  // The bones keep the caller's order. A parent has to come before its children, because Spine
  // loaders look a parent up among the bones already read.
  for (size_t i = 0; i < s.bones.size(); ++i) {
    const KitBone& b = s.bones[i];
    o << (i ? ",\n" : "\n") << "{\"name\":" << Quote(b.name);
    // A root bone has no parent key at all; an empty string would be looked up as a bone name.
    if (!b.parent.empty()) o << ",\"parent\":" << Quote(b.parent);
    o << ",\"length\":" << Num(b.length) << ",\"x\":" << Num(b.x) << ",\"y\":" << Num(b.y)
      << ",\"rotation\":" << Num(b.rotation) << ",\"scaleX\":" << Num(b.scaleX) << ",\"scaleY\":" << Num(b.scaleY);
    if (b.skin) o << ",\"skin\":true";
    o << "}";
  }
  o << "],\n\"slots\":[";
  for (size_t i = 0; i < s.slots.size(); ++i) {
    const KitSlot& sl = s.slots[i];
    o << (i ? ",\n" : "\n") << "{\"name\":" << Quote(sl.name) << ",\"bone\":" << Quote(sl.bone)
      << ",\"color\":" << Quote(sl.color) << ",\"blend\":" << Quote(sl.blend);
    if (!sl.attachment.empty()) o << ",\"attachment\":" << Quote(sl.attachment);
    o << "}";
  }
  o << "]";
  // Each constraint section brings its own leading comma and newline, so any of the three can drop
  // out and the text stays valid.
  if (!s.ik.empty()) {
    o << ",\n\"ik\":[";
    for (size_t i = 0; i < s.ik.size(); ++i) {
      const KitIk& c = s.ik[i];
      o << (i ? ",\n" : "\n") << "{\"name\":" << Quote(c.name) << ",\"order\":" << c.order
        << ",\"bones\":" << Names(c.bones) << ",\"target\":" << Quote(c.target) << ",\"mix\":" << Num(c.mix)
        << ",\"softness\":" << Num(c.softness) << ",\"bendPositive\":" << Bool(c.bendPositive)
        << ",\"compress\":" << Bool(c.compress) << ",\"stretch\":" << Bool(c.stretch)
        << ",\"uniform\":" << Bool(c.uniform) << ",\"skin\":" << Bool(c.skin) << "}";
    }
    o << "]";
  }
  if (!s.transform.empty()) {
    o << ",\n\"transform\":[";
    for (size_t i = 0; i < s.transform.size(); ++i) {
      const KitTransform& c = s.transform[i];
      o << (i ? ",\n" : "\n") << "{\"name\":" << Quote(c.name) << ",\"order\":" << c.order
        << ",\"bones\":" << Names(c.bones) << ",\"target\":" << Quote(c.target)
        << ",\"rotation\":" << Num(c.rotation) << ",\"x\":" << Num(c.x) << ",\"y\":" << Num(c.y)
        << ",\"scaleX\":" << Num(c.scaleX) << ",\"scaleY\":" << Num(c.scaleY) << ",\"shearY\":" << Num(c.shearY)
        << ",\"rotateMix\":" << Num(c.rotateMix) << ",\"translateMix\":" << Num(c.translateMix)
        << ",\"scaleMix\":" << Num(c.scaleMix) << ",\"shearMix\":" << Num(c.shearMix)
        << ",\"local\":" << Bool(c.local) << ",\"relative\":" << Bool(c.relative) << ",\"skin\":" << Bool(c.skin)
        << "}";
    }
    o << "]";
  }
  if (!s.path.empty()) {
    o << ",\n\"path\":[";
    for (size_t i = 0; i < s.path.size(); ++i) {
      const KitPath& c = s.path[i];
      o << (i ? ",\n" : "\n") << "{\"name\":" << Quote(c.name) << ",\"order\":" << c.order
        << ",\"bones\":" << Names(c.bones) << ",\"target\":" << Quote(c.target)
        << ",\"positionMode\":" << Quote(c.positionMode) << ",\"spacingMode\":" << Quote(c.spacingMode)
        << ",\"rotateMode\":" << Quote(c.rotateMode) << ",\"rotation\":" << Num(c.rotation)
        << ",\"position\":" << Num(c.position) << ",\"spacing\":" << Num(c.spacing)
        << ",\"rotateMix\":" << Num(c.rotateMix) << ",\"translateMix\":" << Num(c.translateMix)
        << ",\"skin\":" << Bool(c.skin) << "}";
    }
    o << "]";
  }
  o << ",\n\"skins\":[";
  for (size_t i = 0; i < s.skins.size(); ++i) {
    const KitSkin& skin = s.skins[i];
    o << (i ? ",\n" : "\n") << "{\"name\":" << Quote(skin.name);
    if (!skin.bones.empty()) o << ",\"bones\":" << Names(skin.bones);
    if (!skin.ik.empty()) o << ",\"ik\":" << Names(skin.ik);
    if (!skin.transform.empty()) o << ",\"transform\":" << Names(skin.transform);
    if (!skin.path.empty()) o << ",\"path\":" << Names(skin.path);
    o << ",\"attachments\":{";
    // Grouped by slot, in first-seen order.
    std::vector<std::string> slots;
    // Slots become keys of a JSON object, so each may appear only once even when its attachments
    // are scattered. Attachments on slots a, b, a give the list a, b, and the loop below then
    // writes both of a's attachments under one key.
    for (const KitAttachment& a : skin.attachments) {
      bool seen = false;
      for (const auto& n : slots) seen |= n == a.slot;
      if (!seen) slots.push_back(a.slot);
    }
    for (size_t k = 0; k < slots.size(); ++k) {
      o << (k ? "," : "") << Quote(slots[k]) << ":{";
      // The loop index cannot decide the comma here: attachments of other slots are skipped, so
      // the first match may be at any index.
      bool first = true;
      for (const KitAttachment& a : skin.attachments) {
        if (a.slot != slots[k]) continue;
        // The attachment name is the key within its slot, so a skin must not hold two attachments
        // with the same slot and name.
        o << (first ? "" : ",") << Quote(a.name) << ":{\"type\":" << Quote(a.type);
        first = false;
        if (a.type == "region") {
          o << ",\"x\":" << Num(a.x) << ",\"y\":" << Num(a.y) << ",\"rotation\":" << Num(a.rotation)
            << ",\"width\":" << Num(a.width) << ",\"height\":" << Num(a.height);
        } else if (a.type == "point") {
          o << ",\"x\":" << Num(a.x) << ",\"y\":" << Num(a.y) << ",\"rotation\":" << Num(a.rotation);
        } else {
          if (a.type == "path")
            o << ",\"closed\":" << Bool(a.closed) << ",\"constantSpeed\":" << Bool(a.constantSpeed)
              << ",\"lengths\":" << Floats(a.lengths);
          // Vertices are x, y pairs, so eight floats make a vertexCount of 4. Spine loaders take
          // an array of exactly twice the vertex count as unweighted points, so the vector must
          // hold an even number of floats.
          o << ",\"vertexCount\":" << a.vertices.size() / 2 << ",\"vertices\":[";
          for (size_t v = 0; v < a.vertices.size(); ++v) o << (v ? "," : "") << Num(a.vertices[v]);
          o << "]";
          if (!a.end.empty()) o << ",\"end\":" << Quote(a.end);
        }
        o << "}";
      }
      o << "}";
    }
    o << "}}";
  }
  o << "],\n\"events\":{";
  for (size_t i = 0; i < s.events.size(); ++i) {
    const KitEvent& e = s.events[i];
    o << (i ? "," : "") << Quote(e.name) << ":{\"int\":" << e.intValue << ",\"float\":" << Num(e.floatValue)
      << ",\"string\":" << Quote(e.stringValue) << "}";
  }
  o << "},\n\"animations\":{";
  for (size_t i = 0; i < s.animations.size(); ++i) {
    const KitAnimation& a = s.animations[i];
    o << (i ? ",\n" : "\n") << Quote(a.name) << ":{\"bones\":{";
    std::vector<std::string> bones;
    // The same grouping as for slots: timelines of one bone are gathered under a single key, with
    // one array for each kind. Two timelines with the same bone and kind would repeat a key.
    for (const auto& t : a.bones) {
      bool seen = false;
      for (const auto& n : bones) seen |= n == t.bone;
      if (!seen) bones.push_back(t.bone);
    }
    for (size_t b = 0; b < bones.size(); ++b) {
      o << (b ? "," : "") << Quote(bones[b]) << ":{";
      bool first = true;
      for (const auto& t : a.bones) {
        if (t.bone != bones[b]) continue;
        o << (first ? "" : ",") << Quote(t.kind) << ":[";
        first = false;
        for (size_t k = 0; k < t.keys.size(); ++k) {
          const KitKey& key = t.keys[k];
          o << (k ? "," : "") << "{\"time\":" << Num(key.time);
          // A rotate key uses only value, as an angle. The other kinds use value for x and value2
          // for y.
          if (t.kind == "rotate")
            o << ",\"angle\":" << Num(key.value);
          else
            o << ",\"x\":" << Num(key.value) << ",\"y\":" << Num(key.value2);
          o << "}";
        }
        o << "]";
      }
      o << "}";
    }
    o << "}";
    // Constraint keys: "ik" and "transform" by constraint, "paths" by constraint and kind.
    auto keys = [&](const KitConstraintTimeline& t) {
      // Writes the key array of one timeline, without its name, so the ik, transform and path
      // groups below can share it. Values a key leaves out get the defaults: a transform key
      // holding only 0.5 is written with rotateMix 0.5 and the other three mixes at 1.
      o << "[";
      for (size_t k = 0; k < t.keys.size(); ++k) {
        const KitConstraintKey& key = t.keys[k];
        o << (k ? "," : "") << "{\"time\":" << Num(key.time);
        const std::vector<float>& v = key.values;
        if (t.kind == "ik")
          o << ",\"mix\":" << Num(Value(v, 0, 1)) << ",\"softness\":" << Num(Value(v, 1, 0))
            << ",\"bendPositive\":" << Bool(key.bendPositive);
        else if (t.kind == "transform")
          o << ",\"rotateMix\":" << Num(Value(v, 0, 1)) << ",\"translateMix\":" << Num(Value(v, 1, 1))
            << ",\"scaleMix\":" << Num(Value(v, 2, 1)) << ",\"shearMix\":" << Num(Value(v, 3, 1));
        else if (t.kind == "position" || t.kind == "spacing")
          o << ",\"" << t.kind << "\":" << Num(Value(v, 0, 0));
        else
          o << ",\"rotateMix\":" << Num(Value(v, 0, 1)) << ",\"translateMix\":" << Num(Value(v, 1, 1));
        o << "}";
      }
      o << "]";
    };
    // Here kind is compared by content, since one side is a std::string. A timeline's constraint
    // name is its key in the group, so one constraint should have one timeline of each kind.
    for (const char* group : {"ik", "transform"}) {
      bool any = false;
      for (const auto& t : a.constraints) {
        if (t.kind != group) continue;
        // The group opens at its first match, for example with ,"ik":{ and later matches add only
        // a comma. The leading comma is valid because the "bones" object is written first, even
        // when it is empty.
        o << (any ? std::string(",") : std::string(",\"") + group + "\":{") << Quote(t.constraint) << ":";
        keys(t);
        any = true;
      }
      // Closes the group only if a match opened it, so an animation without such timelines shows
      // no trace of it.
      if (any) o << "}";
    }
    std::vector<std::string> paths;
    // Any kind other than "ik" and "transform" counts as a path timeline. These need two levels,
    // because one path constraint can have position, spacing and mix timelines at once.
    for (const auto& t : a.constraints) {
      if (t.kind == "ik" || t.kind == "transform") continue;
      bool seen = false;
      for (const auto& n : paths) seen |= n == t.constraint;
      if (!seen) paths.push_back(t.constraint);
    }
    if (!paths.empty()) {
      o << ",\"paths\":{";
      for (size_t p = 0; p < paths.size(); ++p) {
        o << (p ? "," : "") << Quote(paths[p]) << ":{";
        bool first = true;
        for (const auto& t : a.constraints) {
          if (t.constraint != paths[p] || t.kind == "ik" || t.kind == "transform") continue;
          o << (first ? "" : ",") << Quote(t.kind) << ":";
          keys(t);
          first = false;
        }
        o << "}";
      }
      o << "}";
    }
    if (!a.events.empty()) {
      o << ",\"events\":[";
      for (size_t k = 0; k < a.events.size(); ++k) {
        const KitEventKey& e = a.events[k];
        o << (k ? "," : "") << "{\"time\":" << Num(e.time) << ",\"name\":" << Quote(e.name);
        // The flag decides, not the text, so a key can override the event's string with an empty
        // one. Without the flag the loader falls back to the string of the event itself.
        if (e.ownString) o << ",\"string\":" << Quote(e.stringValue);
        o << "}";
      }
      o << "]";
    }
    o << "}";
  }
  o << "}}\n";
  return o.str();
}

// A 2 by 3 image takes 16 + 24 = 40 bytes. The vector starts zeroed, which leaves the unused word
// at offset 12 as 0.
std::vector<uint8_t> EncodeRawImage(const uint8_t* rgba, int32_t width, int32_t height) {
  std::vector<uint8_t> out(16 + size_t(width) * size_t(height) * 4);
  memcpy(out.data(), "RAW ", 4);
  memcpy(out.data() + 4, &width, 4);
  memcpy(out.data() + 8, &height, 4);
  // When a dimension is zero the result is the header alone and rgba is not read, so it may be
  // null.
  if (width > 0 && height > 0) memcpy(out.data() + 16, rgba, out.size() - 16);
  return out;
}

// The page image is filed under the same name that the atlas text gives, which is how the loader
// finds it. The list order is JSON, atlas, then pages.
std::vector<BundleFile> SkeletonBundle(const std::string& name, const KitSkeleton& skeleton,
                                       const std::vector<KitPage>& pages, uint32_t pageColour,
                                       const std::vector<std::vector<uint8_t>>& pageImages) {
  auto bytesOf = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  std::vector<BundleFile> files{{name + ".json", bytesOf(WriteKitJson(skeleton))},
                                {name + ".atlas", bytesOf(WriteKitAtlas(pages))}};
  for (size_t i = 0; i < pages.size(); ++i) {
    const KitPage& p = pages[i];
    // Given images match pages by position and are stored as they are, without the raw header
    // being added. Pages past the end of the list get the filled image, so two images for three
    // pages fill only the third.
    if (i < pageImages.size()) {
      files.push_back({p.name, pageImages[i]});
      continue;
    }
    std::vector<uint8_t> rgba(size_t(p.width) * size_t(p.height) * 4);
    // Copying the word puts its low byte first on a little-endian machine, so 0xAABBGGRR lands as
    // R, G, B, A: 0xFF0000FF gives opaque red.
    for (size_t k = 0; k + 4 <= rgba.size(); k += 4) memcpy(&rgba[k], &pageColour, 4);
    files.push_back({p.name, EncodeRawImage(rgba.data(), p.width, p.height)});
  }
  return files;
}

// Existing files are overwritten. The first failure ends the loop, and files written before it
// stay on disk.
bool WriteBundleFiles(const std::string& folder, const std::vector<BundleFile>& files) {
  for (const BundleFile& f : files) {
    const std::filesystem::path path = folder + f.name;
    std::error_code ec;
    // The error code only keeps this call from throwing. If the folder could not be made, opening
    // the file fails and the check below reports it.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.bytes.data()), std::streamsize(f.bytes.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace kvb
