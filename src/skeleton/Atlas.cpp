// The kit's text atlas: pages (an image name, then "key: value" lines) and under each page its
// regions (a name line, then indented "key: value" lines). A blank line ends a page.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "skeleton/Skeleton.h"

namespace skel {

namespace {
// Turns atlas text into an Atlas of pages and regions. Atlas::Create splits the text into lines
// and walks them once with at most one page and one region open, so a line's meaning depends on
// what is open when it is reached. After the whole text has parsed, createPage runs for the pages,
// and the texture coordinates are then computed again because the callback may set page sizes.
// Failures go through ReportError into a count and a last message shared under one lock, and
// Create returns null.
bool g_YDown = false;
// Guards g_ErrorCount and g_LastError, which ReportError changes together.
std::mutex g_ErrorLock;
int32_t g_ErrorCount = 0;
std::string g_LastError;

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// The comma-separated values after "key:".
std::vector<std::string> Values(const std::string& rest) {
  // The result has at least one entry, even for an empty value, so callers can read v[0] without a
  // size check. Empty fields are kept: "1,,2" gives three entries.
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = rest.find(',', start);
    out.push_back(Trim(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool ToInt(const std::string& s, int32_t& out) {
  // strtol would stop at once on an empty string with *end at the terminator, and it would pass as
  // 0.
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = strtol(s.c_str(), &end, 10);
  // Anything left after the digits rejects the whole value, such as "12px". The limit of a
  // thousand million lets a position plus a size, at most 2000000000, still fit in int32_t.
  if (*end || v < -1000000000L || v > 1000000000L) return false;
  out = int32_t(v);
  return true;
}

bool Ints(const std::vector<std::string>& v, size_t n, int32_t* out) {
  // Extra values are ignored and too few are an error. On failure out may be partly written, so
  // callers use it only after success.
  if (v.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (!ToInt(v[i], out[i])) return false;
  return true;
}
}  // namespace

void SetYDown(bool on) { g_YDown = on; }
bool IsYDown() { return g_YDown; }

int32_t ErrorCount() {
  std::lock_guard<std::mutex> lock(g_ErrorLock);
  return g_ErrorCount;
}

const char* LastError() {
  std::lock_guard<std::mutex> lock(g_ErrorLock);
  return g_LastError.c_str();
}

void ResetErrors() {
  std::lock_guard<std::mutex> lock(g_ErrorLock);
  g_ErrorCount = 0;
  g_LastError.clear();
}

void ReportError(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_ErrorLock);
  // The count grows with each report while only the newest text is kept: three reports leave a
  // count of 3 and the third message.
  ++g_ErrorCount;
  g_LastError = text;
}

AtlasCallbacks g_AtlasCallbacks;

Atlas::~Atlas() {
  for (auto& page : pages)
    if (g_AtlasCallbacks.disposePage) g_AtlasCallbacks.disposePage(page.get());
}

// Linear search for an exact name. With duplicate names the first region in the text wins; the
// atlas keeps ownership of the result.
AtlasRegion* Atlas::FindRegion(const std::string& name) const {
  for (const auto& r : regions)
    if (r->name == name) return r.get();
  return nullptr;
}

Atlas* Atlas::Create(const char* text, size_t length, const char* folder, void* rendererObject) {
  if (!text) {
    ReportError("Atlas text missing");
    return nullptr;
  }
  std::vector<std::string> lines;
  {
    size_t start = 0;
    // Runs one step past the text so that a last line without a newline is still stored.
    for (size_t i = 0; i <= length; ++i) {
      if (i == length || text[i] == '\n') {
        lines.emplace_back(text + start, i - start);
        start = i + 1;
      }
    }
  }
  auto atlas = std::make_unique<Atlas>();
  atlas->rendererObject = rendererObject;
  AtlasPage* page = nullptr;
  AtlasRegion* region = nullptr;
  std::vector<AtlasPage*> created;
  auto fail = [&](size_t line, const char* what) -> Atlas* {
    ReportError("Atlas error at line " + std::to_string(line + 1) + ": " + what);
    // Pages made so far are disposed through the callbacks like any other.
    return nullptr;
  };
  // Finishes a region: its texture coordinates on the page.
  auto finishRegion = [&]() {
    if (!region || !region->page) return;
    AtlasPage& p = *region->page;
    // A page without a size divides by 1, which leaves pixel values in the coordinates until a
    // later pass knows the size.
    const float pw = p.width > 0 ? float(p.width) : 1.0f, ph = p.height > 0 ? float(p.height) : 1.0f;
    region->u = region->x / pw;
    region->v = region->y / ph;
    // width and height describe the upright image, so a region turned by 90 covers them swapped on
    // the page. For example, 10 x 20 at x 32 on a page 128 wide spans 20 pixels: u is 0.25 and u2
    // is 52 / 128.
    const int32_t w = region->rotate == 90 ? region->height : region->width;
    const int32_t h = region->rotate == 90 ? region->width : region->height;
    region->u2 = (region->x + w) / pw;
    region->v2 = (region->y + h) / ph;
    if (region->originalWidth == 0) region->originalWidth = region->width;
    if (region->originalHeight == 0) region->originalHeight = region->height;
    region = nullptr;
  };
  auto finishPage = [&]() {
    // The region must be closed first, while it is still the open one; a region cannot outlast its
    // page.
    finishRegion();
    if (!page) return;
    created.push_back(page);
    page = nullptr;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& raw = lines[i];
    const std::string line = Trim(raw);
    if (line.empty()) {
      finishPage();
      continue;
    }
    const size_t colon = line.find(':');
    // Taken from the raw line because trimming removes the indent. raw[0] exists, since the
    // trimmed line is not empty.
    const bool indented = raw[0] == ' ' || raw[0] == '\t';
    if (colon == std::string::npos) {
      if (!page) {
        auto p = std::make_unique<AtlasPage>();
        p->atlas = atlas.get();
        p->name = line;
        page = p.get();
        atlas->pages.push_back(std::move(p));
      } else {
        finishRegion();
        auto r = std::make_unique<AtlasRegion>();
        r->name = line;
        r->page = page;
        region = r.get();
        atlas->regions.push_back(std::move(r));
      }
      continue;
    }
    if (!page) return fail(i, "a value before any page");
    const std::string key = Trim(line.substr(0, colon));
    const std::vector<std::string> v = Values(line.substr(colon + 1));
    int32_t n[4];
    // Indented keys belong to the open region; xy and bounds do so even without an indent. With no
    // region open, an indented key falls through to the page.
    if (region && (indented || key == "xy" || key == "bounds")) {
      if (key == "rotate") {
        if (v[0] == "true") region->rotate = 90;
        else if (v[0] == "false") region->rotate = 0;
        else if (!ToInt(v[0], region->rotate) || (region->rotate != 0 && region->rotate != 90))
          return fail(i, "bad rotation");
      } else if (key == "xy") {
        if (!Ints(v, 2, n)) return fail(i, "bad xy");
        region->x = n[0], region->y = n[1];
      } else if (key == "size") {
        if (!Ints(v, 2, n) || n[0] < 0 || n[1] < 0) return fail(i, "bad size");
        region->width = n[0], region->height = n[1];
      } else if (key == "bounds") {
        if (!Ints(v, 4, n) || n[2] < 0 || n[3] < 0) return fail(i, "bad bounds");
        region->x = n[0], region->y = n[1], region->width = n[2], region->height = n[3];
      } else if (key == "orig") {
        if (!Ints(v, 2, n) || n[0] < 0 || n[1] < 0) return fail(i, "bad orig");
        region->originalWidth = n[0], region->originalHeight = n[1];
      } else if (key == "offset") {
        if (!Ints(v, 2, n)) return fail(i, "bad offset");
        region->offsetX = float(n[0]), region->offsetY = float(n[1]);
      } else if (key == "offsets") {
        if (!Ints(v, 4, n) || n[2] < 0 || n[3] < 0) return fail(i, "bad offsets");
        region->offsetX = float(n[0]), region->offsetY = float(n[1]);
        region->originalWidth = n[2], region->originalHeight = n[3];
      } else if (key == "index") {
        if (!ToInt(v[0], region->index)) return fail(i, "bad index");
      }
      // split, pad and unknown keys are read and ignored.
      continue;
    }
    // An unindented key other than xy or bounds ends the region and is read as the page's, so
    // "size" here sets the page size.
    if (region) finishRegion();
    if (key == "size") {
      if (!Ints(v, 2, n) || n[0] < 0 || n[1] < 0) return fail(i, "bad page size");
      page->width = n[0], page->height = n[1];
    } else if (key == "pma") {
      page->premultiplied = v[0] == "true";
    }
    // format, filter and repeat are read and ignored: the engine picks its own sampling.
  }
  // Text need not end in a blank line, so the last page is closed here; otherwise it would miss
  // createPage.
  finishPage();
  for (AtlasPage* p : created)
    if (g_AtlasCallbacks.createPage) {
      // The folder is joined as it stands, so it must bring its own separator: "art/" and "a.png"
      // give "art/a.png".
      const std::string path = std::string(folder ? folder : "") + p->name;
      g_AtlasCallbacks.createPage(p, path.c_str());
    }
  // Page sizes may have changed in the callback (decoded images): recompute the coordinates.
  for (auto& r : atlas->regions) {
    // finishRegion works on the captured region variable and clears it, so it is set anew for each
    // region.
    region = r.get();
    finishRegion();
  }
  // The caller now owns the atlas; deleting it runs disposePage for its pages.
  return atlas.release();
}

}  // namespace skel
