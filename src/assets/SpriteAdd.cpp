// Sprites added while the game runs: image files from the save area or the bundle, "data:" URIs,
// URLs, vector files, surfaces, and sprite_add_ext's asynchronous loads, whose decoding and
// per-frame trimming run on job workers while the main thread only builds the sprite.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "assets/SkeletonSprite.h"
#include "assets/Sprite.h"
#include "assets/SpriteStrip.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/formats/TBitmap.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/text/Base64.h"
#include "graphics/AsyncTextureLoad.h"
#include "graphics/Bitmap32.h"
#include "graphics/ImageCodecs.h"
#include "graphics/TextureGroups.h"
#include "instance/Collision.h"
#include "instance/Instance.h"
#include "io/AsyncRequest.h"
#include "io/LoadSave.h"
#include "net/HTTP.h"
#include "room/Room.h"

namespace {

// Both roads to the game use this number: PostMap passes it with a finished map, and the URL
// callbacks return it with the map they made.
constexpr int32_t kImageLoadedEvent = 60;

bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }
bool IsURL(const char* path) { return StartsWith(path, "http://") || StartsWith(path, "https://"); }
// The length test must come first, or text + n - k would point before the string. For "a.JSON" and
// ".json", n is 6 and k is 5, so the comparison starts at index 1 and matches.
bool EndsWithNoCase(const char* text, const char* suffix) {
  const size_t n = strlen(text), k = strlen(suffix);
  return n >= k && strncasecmp(text + n - k, suffix, k) == 0;
}

// The file in the save area, else the bundle; false when in neither.
bool FindFile(const char* path, bool* inBundle) {
  // The save area is asked first, so a file there hides a bundle file of the same path. When
  // neither has it, *inBundle is not written, which is why the callers set it to false beforehand.
  if (LoadSave_SaveFileExists(path)) {
    *inBundle = false;
    return true;
  }
  if (LoadSave_BundleFileExists(path)) {
    *inBundle = true;
    return true;
  }
  return false;
}

// Puts the lowest byte first whatever the machine's byte order or the pointer's alignment. The
// bytes 47 49 46 38 ("GIF8") give 0x38464947, the form in which Sprite_AddExt_Decode compares
// signatures.
uint32_t Word32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// At most 0xFFFFFF, so the result is never negative; for the sizes of an ASTC header the w <= 0
// test can only catch zero.
int32_t Word24(const uint8_t* p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16); }

// The entries are triples of key, number and text: the path fills the text place, the others pass
// null there and use the number. Sprite_AddExt posts status -3 for a file found nowhere and -4 for
// a refused vector file.
void PostMap(const char* path, int32_t id, int32_t httpStatus, int32_t status) {
  const int32_t map = CreateDsMap(4, "filename", 0.0, path, "id", double(id), nullptr, "http_status",
                                  double(httpStatus), nullptr, "status", double(status), nullptr);
  AsyncEvent_PostDsMap(map, kImageLoadedEvent);
}

// The sprite slot made for an add that then failed goes again.
void DropNewSlot(int32_t index) { Sprite_RemoveLast(index); }

// ---- sprite_add / sprite_replace from URLs ----

struct SpriteAddRequest {
  // The sprite is kept by index and not by pointer, because it may be deleted while the download
  // runs; FillFromBody looks it up again and does nothing when it is gone.
  int32_t sprite, frames, xorigin, yorigin;
  int32_t flags;  // bit 0 collision kind, bit 1 remove background, bit 2 smooth
};

void FillFromBody(const HttpRequestContext& c, const SpriteAddRequest& r) {
  CSprite* s = Sprite_Get(r.sprite);
  if (!s || c.httpStatus != 200 || c.bodyLength <= 0) return;
  const bool removeBackground = r.flags & 2;
  // A successful load frees the sprite first, which clears its name and index, so both are put
  // back afterwards. Bytes that are refused are refused before that, so a sprite being replaced
  // keeps its old frames.
  char* name = s->name;
  if (!s->LoadFromMemory(c.body, c.bodyLength, r.frames, r.flags & 1, removeBackground, r.flags & 4, r.xorigin,
                         r.yorigin, !removeBackground))
    g_pConsole->Output("Failed to decode data in Sprite_Add %s\n", c.url);
  s->index = r.sprite;
  s->name = name;
  Sprite_MarkInstancesDirty(r.sprite);
}

// The map's "status" tells only whether a body arrived. A 404 answered with an error page gives
// http_status 404 and status 0, and the sprite stays as it was, since FillFromBody takes nothing
// but 200.
int32_t Sprite_OnHttpLoaded(const HttpRequestContext& c, void* user, int32_t* map) {
  const auto& r = *static_cast<SpriteAddRequest*>(user);
  *map = CreateDsMap(4, "filename", 0.0, c.url, "id", double(r.sprite), nullptr, "http_status", double(c.httpStatus),
                     nullptr, "status", c.bodyLength <= 0 ? -1.0 : 0.0, nullptr);
  FillFromBody(c, r);
  return kImageLoadedEvent;
}

// The placeholder circle is drawn only for an HTTP status other than 200. A 200 whose body is
// empty or cannot be decoded goes through FillFromBody and leaves the sprite unchanged.
int32_t Sprite_OnHttpLoadedPlaceholder(const HttpRequestContext& c, void* user, int32_t* map) {
  const auto& r = *static_cast<SpriteAddRequest*>(user);
  *map = -1;
  if (c.httpStatus == 200) FillFromBody(c, r);
  else Sprite_MakePlaceholder(r.sprite);
  return kImageLoadedEvent;
}

// Given to HTTP_Get together with the request, which is the one place it is deleted; the load
// callbacks only read it.
void FreeAddRequest(void* user) { delete static_cast<SpriteAddRequest*>(user); }

void StartURLLoad(int32_t index, const char* url, int32_t frames, int32_t collisionKind, bool removeBackground,
                  bool smooth, int32_t xorigin, int32_t yorigin, bool placeholder) {
  // Packs the three choices into one number that FillFromBody takes apart again: collision kind 1,
  // background kept and smoothing on give 1 | 0 | 4 = 5.
  auto* r = new SpriteAddRequest{index, frames, xorigin, yorigin,
                                 (collisionKind & 1) | (removeBackground ? 2 : 0) | (smooth ? 4 : 0)};
  g_HttpInUse = true;
  HTTP_Get(url, placeholder ? Sprite_OnHttpLoadedPlaceholder : Sprite_OnHttpLoaded, FreeAddRequest, r,
           g_http_connect_timeout);
}

// ---- sprite_add_ext ----

// What a request of sprite_add_ext carries besides the shared request record: set by the main
// thread when the request is made, filled by the decode job, read by the build.
struct AddExtLoad {
  // Decides in Sprite_AddExt_OnDecoded whether the decoded pixels are kept for the build, which
  // then preloads the texture, or freed at once.
  bool prefetch = false;
  // Zero until a decode has succeeded; SetFromAsyncLoad refuses to build while imageWidth is 0.
  int32_t imageWidth = 0, imageHeight = 0;
  // One entry per frame, with texture -1 until the build has a texture to point them at.
  std::vector<TexturePageEntry> entries;
  float box[4] = {};  // left, right, top, bottom
  CSkeletonSprite* skeleton = nullptr;  // a ".json" file's skeleton, loaded and waiting for the build
  ~AddExtLoad() { delete skeleton; }
};

// Loads by request id; entries live until their request is gone (swept on the main thread).
std::unordered_map<int32_t, std::unique_ptr<AddExtLoad>> g_AddExtLoads;

AddExtLoad* FindAddExtLoad(int32_t id) {
  auto it = g_AddExtLoads.find(id);
  // The map holds unique_ptrs, so the address returned stays good when other loads are inserted
  // and the table grows; it ends when a sweep erases this id.
  return it == g_AddExtLoads.end() ? nullptr : it->second.get();
}

// Runs when the next sprite_add_ext request is made, so the record of a finished request can
// outlive it until then. The lock keeps a decode job from using a record while it is erased, and
// erase returns the next iterator so the walk can go on.
void SweepAddExtLoads() {
  TextureLoadLock lock;
  for (auto it = g_AddExtLoads.begin(); it != g_AddExtLoads.end();) {
    if (!g_pTextureLoadManager || !g_pTextureLoadManager->FindAsyncLoad(it->first)) it = g_AddExtLoads.erase(it);
    else ++it;
  }
}

AsyncTextureLoad* FindRequest(int32_t id) { return g_pTextureLoadManager ? g_pTextureLoadManager->FindAsyncLoad(id) : nullptr; }

// The per-frame trim of a decoded strip: each frame's opaque rectangle becomes its page entry.
// A frame without one opaque pixel gets a 1 x 1 entry on its top-left pixel; the texture keeps
// that pixel transparent, so drawing it changes nothing.
void TrimFrames(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames, AddExtLoad* load) {
  // Rounds down, so columns left over at the right belong to no frame: a strip 100 wide with 3
  // frames has frames of 33 and ignores the last column.
  const int32_t fw = width / frames;
  load->entries.assign(size_t(frames), TexturePageEntry{});
  // The union of all frames' boxes starts inside out, so the first frame sets all four sides
  // whatever its position.
  float left = float(INT_MAX), right = float(INT_MIN), top = float(INT_MAX), bottom = float(INT_MIN);
  for (int32_t i = 0; i < frames; ++i) {
    int32_t minX = INT_MAX, maxX = INT_MIN, minY = INT_MAX, maxY = INT_MIN;
    const int32_t x0 = i * fw;
    for (int32_t y = 0; y < height; ++y) {
      const uint32_t* row = pixels + size_t(y) * size_t(width);
      // The alpha is the top byte of the pixel, and any value but 0 counts as opaque here, so
      // faint edge pixels stay inside the trimmed rectangle.
      for (int32_t x = x0; x < x0 + fw; ++x)
        if (row[x] >> 24) {
          minX = std::min(minX, x), maxX = std::max(maxX, x);
          minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    }
    TexturePageEntry& e = load->entries[size_t(i)];
    if (minX == INT_MAX) minX = maxX = x0, minY = maxY = 0;
    // x and y are places on the whole strip, while xoffset and yoffset are places inside the
    // frame. With frames 64 wide, frame 1 opaque in columns 70 to 99 and rows 5 to 20 gets x 70,
    // width 30, xoffset 6, y 5, height 16.
    e.x = int16_t(minX), e.y = int16_t(minY);
    e.width = e.cropWidth = uint16_t(maxX - minX + 1);
    e.height = e.cropHeight = uint16_t(maxY - minY + 1);
    e.xoffset = int16_t(minX - x0), e.yoffset = int16_t(minY);
    e.original_width = uint16_t(fw), e.original_height = uint16_t(height);
    e.texture = -1;
    // The box is in frame coordinates with inclusive sides, so x0 is taken off: columns 70 to 99
    // of a frame starting at 64 widen it to 6 and 35. A fully transparent frame counts as its
    // top-left pixel and so pulls left and top to 0.
    left = std::min(left, float(minX - x0)), right = std::max(right, float(maxX - x0));
    top = std::min(top, float(minY)), bottom = std::max(bottom, float(maxY));
  }
  load->box[0] = left, load->box[1] = right, load->box[2] = top, load->box[3] = bottom;
}

// Run by the decoder's job.
void Sprite_AddExt_OnDecoded(uint8_t* pixels, int32_t width, int32_t height, uint64_t user) {
  // Held to the end, so the request and its load record cannot be swept between being found and
  // being filled.
  TextureLoadLock lock;
  const auto id = int32_t(user);
  AsyncTextureLoad* r = FindRequest(id);
  AddExtLoad* load = FindAddExtLoad(id);
  // The request is found by id because it may have ended while the job ran. The pixels belong to
  // this function, so each way out either frees them or hands them to the request.
  if (!r || !load) {
    FreeImagePixels(pixels);
    return;
  }
  const int32_t frames = std::max(r->frames, 1);
  // The last test catches more frames than columns: an image 8 wide cut into 10 frames gives 8 /
  // 10 = 0.
  if (!pixels || width <= 0 || height <= 0 || width / frames <= 0) {
    FreeImagePixels(pixels);
    r->state = 14;
    return;
  }
  TrimFrames(reinterpret_cast<const uint32_t*>(pixels), width, height, frames, load);
  load->imageWidth = width, load->imageHeight = height;
  // The kept pixels now belong to the request; SetFromAsyncLoad frees them after preloading the
  // texture.
  if (load->prefetch && r->pixels) {
    r->pixels[0] = pixels;
    r->widths[0] = width, r->heights[0] = height;
  } else {
    FreeImagePixels(pixels);
  }
  // Set last, after the entries, the box and the image size, so whoever sees this state under the
  // lock finds the record complete.
  r->state = 6;
}

// Starts the decoder the request's bytes call for; under the lock.
void Sprite_AddExt_Decode(AsyncTextureLoad* r) {
  const uint8_t* d = r->downloaded;
  const int64_t n = r->downloadedSize;
  // Fewer than four bytes give 0, which equals none of the signatures, so short data is not read
  // past its end.
  const uint32_t word = n >= 4 ? Word32(d) : 0;
  // The decoders share one signature, so the bytes only choose a function and its console text.
  // JPEG is tested by three bytes, as its fourth differs between files. DDS and ASTC, which
  // LoadFromMemory accepts, match nothing here and end in state 14.
  bool (*start)(const void*, uint32_t, ImageDecodedFn, uint64_t, int32_t, bool) = nullptr;
  const char* failure = nullptr;
  if (word == 0x716F6966 || word == 0x716F7A32) start = ReadQOIFAsync, failure = "sprite_add_ext() - couldn't decompress QIOF\n";
  else if (word == 0x38464947) start = ReadGIFAsync, failure = "sprite_add_ext() - couldn't decompress GIF\n";
  else if (word == 0x474E5089) start = ReadPNGAsync, failure = "sprite_add_ext() - couldn't decompress PNG\n";
  else if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
    start = ReadJPEGAsync, failure = "sprite_add_ext() - couldn't decompress JPEG\n";
  if (!start) {
    r->state = 14;
    return;
  }
  // The id travels as the user value and not the request's address. Casting through uint32_t keeps
  // the sign from spreading into the upper half; the callback narrows it back to the same int32_t.
  if (!start(d, uint32_t(n), Sprite_AddExt_OnDecoded, uint64_t(uint32_t(r->id)), -1, false)) {
    g_pConsole->Output("%s", failure);
    r->state = 14;
  }
}

// The file's bytes for a request: kept as its data (the texture decodes them again later).
void Sprite_AddExt_OnFileRead(uint8_t* bytes, int64_t size, void* user) {
  TextureLoadLock lock;
  AsyncTextureLoad* r = FindRequest(int32_t(reinterpret_cast<intptr_t>(user)));
  if (!r) {
    KV_FREE(bytes);
    return;
  }
  // The request stores its size as an int32_t, hence the upper limit. State 13 marks bytes that
  // could not be had, 14 marks bytes that could not be decoded.
  if (!bytes || size <= 0 || size > INT32_MAX) {
    KV_FREE(bytes);
    r->state = 13;
    return;
  }
  r->downloaded = bytes;
  r->downloadedSize = int32_t(size);
  Sprite_AddExt_Decode(r);
}

int32_t Sprite_AddExt_OnHttpLoaded(const HttpRequestContext& c, void* user, int32_t* map) {
  *map = -1;
  TextureLoadLock lock;
  AsyncTextureLoad* r = FindRequest(*static_cast<int32_t*>(user));
  if (!r) return -1;
  // The sprite is checked again because it may have been deleted during the download; decoding
  // would then be wasted, and the request ends in state 13 as for a failed transfer.
  if (c.httpStatus == 200 && c.bodyLength > 0 && c.bodyLength <= INT32_MAX && Sprite_Exists(r->sprite)) {
    // The request needs bytes of its own that outlast this callback: the decoder reads them now
    // and SetFromAsyncLoad makes the texture from them later.
    auto* copy = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(c.bodyLength)));
    memcpy(copy, c.body, size_t(c.bodyLength));
    r->downloaded = copy;
    r->downloadedSize = int32_t(c.bodyLength);
    Sprite_AddExt_Decode(r);
  } else {
    r->httpStatus = c.httpStatus;
    r->state = 13;
  }
  return -1;
}

void FreeRequestId(void* user) { delete static_cast<int32_t*>(user); }

// A request of sprite_add_ext for the sprite, on the manager's list, waiting for its bytes.
AsyncTextureLoad* NewAddExtRequest(const char* path, const CSprite* s, int32_t frames, int32_t xorigin,
                                   int32_t yorigin, bool prefetch) {
  SweepAddExtLoads();
  auto* r = new AsyncTextureLoad(path, s->index, frames, xorigin, yorigin, prefetch ? 1 : 0);
  // One slot for the decoded pixels that prefetch keeps.
  r->pixels = static_cast<uint8_t**>(KV_ALLOC(sizeof(uint8_t*)));
  r->widths = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t)));
  r->heights = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t)));
  r->fileCount = 1;
  r->files = static_cast<char**>(KV_ALLOC(sizeof(char*)));
  auto load = std::make_unique<AddExtLoad>();
  load->prefetch = prefetch;
  {
    TextureLoadLock lock;
    // Stored before Process gets the request, because a decode that finds the request but no
    // record throws its pixels away.
    g_AddExtLoads[r->id] = std::move(load);
  }
  AsyncTextureLoad::Process(TextureLoadManager_Get(), r, true);
  return r;
}

// Gives false when the sprite was deleted before its load was ready to build.
bool BuildSpriteFromRequest(AsyncTextureLoad* r) {
  CSprite* s = Sprite_Get(r->sprite);
  return s && s->SetFromAsyncLoad(r);
}

bool SpriteExists(int32_t index) { return Sprite_Exists(index); }

}  // namespace

void Sprite_InstallAsyncLoad() {
  g_pfnBuildSpriteFromAsyncLoad = BuildSpriteFromRequest;
  g_pfnSpriteExists = SpriteExists;
}

// ---- Loading into a sprite ----

namespace {

// The tail of a load whose frames are in place: what every frame load sets and computes.
void FinishLoad(CSprite& s, int32_t collisionKind, int32_t xorigin, int32_t yorigin) {
  // Must follow the step that frees the sprite, which would reset these fields, and must come
  // before UpdateBoundingBox and the mask step, which depend on the box mode and the collision
  // kind.
  s.bbox_mode = BBOX_AUTOMATIC;
  s.preload = true;
  s.collision_kind = collisionKind;
  s.xoffset = xorigin, s.yoffset = yorigin;
}

// Frames cut from pixels in memory: converted whole, given their textures, then parked.
bool LoadPixels(CSprite& s, const uint32_t* pixels, int32_t w, int32_t h, int32_t frames, int32_t collisionKind,
                bool removeBackground, bool smooth_, int32_t xorigin, int32_t yorigin, bool keepAlpha) {
  if (frames < 1) frames = 1;
  // Each frame of the strip is at least a pixel wide.
  RawImageSource* source =
      pixels && w > 0 && h > 0 && int64_t(frames) <= int64_t(w) ? RawImageSource::Create(pixels, w, h) : nullptr;
  // Nothing of the sprite has been touched yet, so bad sizes or more frames than columns leave it
  // as it was.
  if (!source) return false;
  // An image that brings several frames of its own is taken frame by frame, and the caller's frame
  // count and keepAlpha are then not used.
  if (source->GetFrameCount() > 1) s.LoadFromImage(source, removeBackground, smooth_);
  else s.LoadStrip(source, removeBackground, smooth_, frames, keepAlpha);
  delete source;
  FinishLoad(s, collisionKind, xorigin, yorigin);
  // The order matters: page entries lie over the textures, and masks are laid out by the bounding
  // box, so each needs the step before it. Parking comes last because it gives up the bitmaps the
  // earlier steps work from.
  s.CreateTextures(false);
  s.CreateTPEs();
  s.UpdateBoundingBox();
  s.RebuildPreciseMasks();
  s.UpdateCullRadius();
  s.ParkFrames();
  return s.num_subimages > 0;
}

// Frames written to textures made for rows as the strip's bands come (-1 where the texture table
// makes no such textures), or else into bitmaps.
class FrameSink final : public StripSink {
 public:
  FrameSink(int32_t frames, int32_t width, int32_t height) {
    for (int32_t i = 0; i < frames; ++i) {
      const int32_t t = GR_Texture_CreateForRows(width, height);
      if (t < 0) break;
      m_textures.push_back(t);
    }
    // All or nothing: if even one texture could not be made, those already made are freed and
    // every frame gets a bitmap. Exactly one of the two lists is therefore filled, and OnTextures
    // can tell the case from m_textures alone.
    if (m_textures.size() == size_t(frames)) return;
    for (int32_t t : m_textures) GR_Texture_Free(t);
    m_textures.clear();
    for (int32_t i = 0; i < frames; ++i) m_bitmaps.push_back(new CBitmap32(width, height, 0));
  }
  // Releases whatever was not taken, so a strip that fails halfway leaves no textures or bitmaps
  // behind.
  ~FrameSink() override {
    for (int32_t t : m_textures) GR_Texture_Free(t);
    for (CBitmap32* b : m_bitmaps) delete b;
  }
  void FrameRows(int32_t frame, int32_t y, int32_t rows, const uint32_t* pixels) override {
    if (!m_textures.empty()) {
      GR_Texture_WriteRows(m_textures[size_t(frame)], y, rows, pixels);
      return;
    }
    CBitmap32* b = m_bitmaps[size_t(frame)];
    // Rows are packed without padding. For a frame 32 wide, y 16 and rows 8 copy 256 pixels, 1024
    // bytes, to pixel 512 onwards. An invalid bitmap is skipped.
    if (b->IsValid()) memcpy(b->Pixels() + size_t(y) * size_t(b->GetWidth()), pixels, size_t(rows) * size_t(b->GetWidth()) * 4);
  }
  // The frames go to the sprite: its textures, or its bitmaps.
  bool OnTextures() const { return !m_textures.empty(); }
  std::vector<int32_t> TakeTextures() {
    for (int32_t t : m_textures) GR_Texture_EndRows(t);
    // Moving empties the member, so the destructor frees nothing the sprite now owns. OnTextures
    // turns false as well, so it has to be asked before this call.
    return std::move(m_textures);
  }
  std::vector<CBitmap32*> TakeBitmaps() { return std::move(m_bitmaps); }

 private:
  std::vector<int32_t> m_textures;
  std::vector<CBitmap32*> m_bitmaps;
};

// A PNG, JPEG or GIF decoded a band of rows at a time straight into the frames' textures: the
// sprite LoadPixels makes of the decoded image, without the whole image ever in memory. A removed
// background needs the bottom-left pixel first: the image is then decoded twice. The sprite is
// left as it was when the image cannot be read.
bool LoadRows(CSprite& s, ImageKind kind, const uint8_t* bytes, int64_t count, int32_t frames, int32_t collisionKind,
              bool removeBackground, bool smooth_, int32_t xorigin, int32_t yorigin, bool keepAlpha) {
  if (frames < 1) frames = 1;
  uint32_t key = 0;
  if (removeBackground) {
    // This first pass reads only the key colour; its decoder is gone at the end of the block,
    // before the second one is opened.
    std::unique_ptr<ImageRows> first = Image_OpenRows(kind, bytes, uint32_t(count));
    if (!first || int64_t(frames) > first->Width() || !Strip_ReadKey(*first, &key)) return false;
  }
  // The second decode says nothing the first did not say already.
  std::unique_ptr<ImageRows> rows = Image_OpenRows(kind, bytes, uint32_t(count), removeBackground);
  if (!rows || int64_t(frames) > rows->Width()) return false;
  const int32_t frameWidth = rows->Width() / frames, height = rows->Height();
  FrameSink sink(frames, frameWidth, height);
  StripOptions options;
  options.frames = frames;
  options.removeBackground = removeBackground, options.smooth = smooth_, options.keepAlpha = keepAlpha;
  // The masks a precise sprite with a removed background makes (RebuildPreciseMasks) come, for
  // frames on textures, from one bit a pixel kept while the rows pass.
  options.alphaBits = collisionKind == COLLISION_PRECISE && removeBackground && sink.OnTextures();
  StripFrames out;
  // On failure the sink's destructor clears up the frames, and the sprite is still whole because
  // Free comes only after this line.
  if (!Strip_Load(*rows, options, key, sink, &out)) return false;
  rows.reset();

  s.Free();  // as LoadStrip frees it, name and index too: the callers put theirs back
  s.transparent = removeBackground;
  s.smooth = smooth_;
  s.num_subimages = frames;
  s.width = frameWidth;
  s.height = height;
  FinishLoad(s, collisionKind, xorigin, yorigin);
  if (!sink.OnTextures()) {
    // Bitmaps first, as LoadPixels makes them: textures after, then parked.
    std::vector<CBitmap32*> bitmaps = sink.TakeBitmaps();
    // The sprite takes over the bitmaps themselves; only the list holding them is new, since the
    // sprite's own arrays come from KV_ALLOC and not from a vector.
    s.bitmaps = static_cast<CBitmap32**>(KV_ALLOC(size_t(frames) * sizeof(CBitmap32*)));
    std::copy(bitmaps.begin(), bitmaps.end(), s.bitmaps);
    s.bitmap_count = frames;
    s.CreateTextures(false);
    s.CreateTPEs();
    s.UpdateBoundingBox();
    s.RebuildPreciseMasks();
    s.UpdateCullRadius();
    s.ParkFrames(&out.bounds);
    return s.num_subimages > 0;
  }
  const std::vector<int32_t> textures = sink.TakeTextures();
  s.textures = static_cast<int32_t*>(KV_ALLOC(size_t(frames) * sizeof(int32_t)));
  std::copy(textures.begin(), textures.end(), s.textures);
  s.texture_count = frames;
  for (int32_t t : textures) GR_Texture_Preload(t);
  // The sprite is born parked: bitmaps stays null, so the flag and the frames' bounds must be in
  // place before UpdateBoundingBox and the mask step ask about pixels that exist only on textures.
  s.frames_parked = true;
  s.frame_bounds = std::move(out.bounds);
  s.CreateTPEs();
  s.UpdateBoundingBox();
  s.BuildPreciseMasks(out.alpha);
  s.UpdateCullRadius();
  return s.num_subimages > 0;
}

}  // namespace

bool CSprite::LoadFromPixels(const uint32_t* pixels, int32_t w, int32_t h, int32_t frames, int32_t collisionKind,
                             bool removeBackground, bool smooth_, int32_t xorigin, int32_t yorigin, bool keepAlpha) {
  return LoadPixels(*this, pixels, w, h, frames, collisionKind, removeBackground, smooth_, xorigin, yorigin, keepAlpha);
}

bool CSprite::LoadFromMemory(const uint8_t* bytes, int64_t count, int32_t frames, int32_t collisionKind,
                             bool removeBackground, bool smooth_, int32_t xorigin, int32_t yorigin, bool keepAlpha) {
  // Four bytes are the least the signature tests read, and the decoders take the length as 32
  // bits.
  if (!bytes || count < 4 || count > INT32_MAX) return false;
  ImageKind kind = ImageKind::Unknown;
  if (!memcmp(bytes, "GIF8", 4)) kind = ImageKind::GIF;
  else if (bytes[0] == 0x89 && !memcmp(bytes + 1, "PNG", 3)) kind = ImageKind::PNG;
  else if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) kind = ImageKind::JPEG;
  if (kind != ImageKind::Unknown)
    return LoadRows(*this, kind, bytes, count, frames, collisionKind, removeBackground, smooth_, xorigin, yorigin,
                    keepAlpha);
  // Read low byte first, the bytes "DDS " give 0x20534444, and ASTC's 13 AB A1 5C give 0x5CA1AB13.
  const uint32_t magic = Word32(bytes);
  if (magic == 0x20534444) return LoadFromDDS(bytes, count, collisionKind, xorigin, yorigin);
  if (magic == 0x5CA1AB13) return LoadFromASTC(bytes, count, collisionKind, xorigin, yorigin);
  return false;
}

namespace {

// One frame held only as a texture made from compressed bytes: one owned page entry over it.
void SetSingleCompressedFrame(CSprite* s, int32_t w, int32_t h, int32_t format, const uint8_t* data, int64_t size,
                              int32_t flags) {
  // Expects a sprite just freed by the caller, since the arrays are assigned without releasing
  // older ones.
  s->num_subimages = 1;
  s->width = w, s->height = h;
  s->texture_format = format;
  s->textures = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t)));
  s->textures[0] = GR_Texture_CreateFromPixels(w, h, data, int32_t(size), format, flags);
  s->texture_count = 1;
  s->tpes = static_cast<TexturePageEntry**>(KV_ALLOC(sizeof(TexturePageEntry*)));
  // The position on the page and the offsets are not set below: they count on KV_ALLOC giving
  // cleared memory, which puts the frame at 0, 0.
  auto* e = static_cast<TexturePageEntry*>(KV_ALLOC(sizeof(TexturePageEntry)));
  e->width = e->cropWidth = e->original_width = uint16_t(w);
  e->height = e->cropHeight = e->original_height = uint16_t(h);
  e->texture = int16_t(s->textures[0]);
  s->tpes[0] = e;
  s->tpe_count = 1;
  s->tpes_owned = true;
  // There are no pixels to scan in compressed data, so the box is the full image with inclusive
  // sides: a width of 128 gives a right side of 127.
  s->bbox_left = 0, s->bbox_top = 0, s->bbox_right = float(w - 1), s->bbox_bottom = float(h - 1);
  s->UpdateCullRadius();
}

}  // namespace

bool CSprite::LoadFromASTC(const uint8_t* bytes, int64_t count, int32_t collisionKind, int32_t xorigin, int32_t yorigin) {
  // The 16-byte header must be there before its sizes are read.
  if (!bytes || count < 16 || count > INT32_MAX) return false;
  // Width is in bytes 7 to 9 of the header and height in 10 to 12. Both are held to 0xFFFF because
  // the page entry stores sizes in 16 bits.
  const int32_t w = Word24(bytes + 7), h = Word24(bytes + 10);
  if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) return false;
  Free();
  bbox_mode = BBOX_AUTOMATIC;
  preload = true;
  collision_kind = collisionKind;
  xoffset = xorigin, yoffset = yorigin;
  // The whole file goes to the texture, header included, whereas LoadFromDDS passes only the
  // payload.
  SetSingleCompressedFrame(this, w, h, 17, bytes, count, 128);
  return true;
}

bool CSprite::LoadFromDDS(const uint8_t* bytes, int64_t count, int32_t collisionKind, int32_t xorigin, int32_t yorigin) {
  int32_t w = 0, h = 0, mips = 0, format = 6, bw = 0, bh = 0;
  if (!bytes || !DDS_GetInfoChecked(bytes, count, &w, &h, &mips, &format, &bw, &bh)) return false;
  if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) return false;
  int64_t payloadLength = 0;
  uint8_t* payload = DDS_CopyPayload(bytes, count, &payloadLength);
  // The payload is taken out before Free, so a file refused at this point leaves the sprite
  // unchanged.
  if (!payload) return false;
  Free();
  bbox_mode = BBOX_AUTOMATIC;
  preload = true;
  collision_kind = collisionKind;
  xoffset = xorigin, yoffset = yorigin;
  SetSingleCompressedFrame(this, w, h, format, payload, payloadLength, 128 + 256);
  DDS_FreePayload(payload);
  return true;
}

bool CSprite::LoadFromFile(const char* path, int32_t frames, int32_t collisionKind, bool removeBackground,
                           bool smooth_, int32_t xorigin, int32_t yorigin, bool keepAlpha) {
  if (!path) return false;
  if (strlen(path) > 4 && EndsWithNoCase(path, ".json")) {
    auto* sk = new CSkeletonSprite;
    // The skeleton is loaded and tested before the old contents are freed. If it fails, the path
    // goes on below as an ordinary image file.
    if (sk->LoadFromFile(path, -1) && sk->IsValid()) {
      char* keptName = name;
      const int32_t keptIndex = index;
      Free();
      name = keptName, index = keptIndex;
      skeleton = sk;
      // A skeleton has no list of frames, so the count is set to the largest value and no frame
      // index reaches it.
      num_subimages = INT32_MAX;
      type = SPRITE_SKELETON;
      bbox_mode = BBOX_FULL_IMAGE;
      collision_kind = COLLISION_RECTANGLE;
      xoffset = xorigin, yoffset = yorigin;
      UpdateBoundingBox();
      return true;
    }
    delete sk;
  }
  uint8_t* bytes = nullptr;
  int64_t size = 0;
  if (StartsWith(path, "data:")) {
    const char* comma = strchr(path, ',');
    if (!comma) return false;
    // Only the text after the first comma is decoded. The media type before it is not looked at,
    // as LoadFromMemory tells the format from the bytes.
    const int64_t n = Base64_DecodedLength(comma + 1);
    if (n <= 0) return false;
    bytes = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(n) + 1));
    size = int64_t(Base64_DecodeToBuffer(comma + 1, bytes, size_t(n) + 1, false));
  } else if (LoadSave_SaveFileExists(path)) {
    bytes = LoadSave_ReadSaveFile(path, &size);
  } else if (LoadSave_BundleFileExists(path)) {
    bytes = LoadSave_ReadBundleFile(path, &size);
  }
  if (!bytes) return false;
  char* keptName = name;
  const int32_t keptIndex = index;
  const bool ok = LoadFromMemory(bytes, size, frames, collisionKind, removeBackground, smooth_, xorigin, yorigin, keepAlpha);
  // Put back whether or not the load worked, because the formats' loaders may have freed the
  // sprite on the way.
  name = keptName, index = keptIndex;
  KV_FREE(bytes);
  return ok;
}

bool CSprite::StartAsyncLoad(const char* path, int32_t frames, int32_t xorigin, int32_t yorigin, bool prefetch,
                             bool fromBundle) {
  AsyncTextureLoad* r = NewAddExtRequest(path, this, frames, xorigin, yorigin, prefetch);
  const int32_t id = r->id;
  // The id itself is packed into the pointer, so there is nothing to free, and
  // Sprite_AddExt_OnFileRead can find that the request has gone.
  void* user = reinterpret_cast<void*>(intptr_t(id));
  if (EndsWithNoCase(path, ".json")) {
    // The skeleton reads and parses its texts through the request and lists its page files for
    // the request to read; the build step binds the pages. The load record owns the skeleton, so
    // a request that ends before its build frees it too.
    auto* sk = new CSkeletonSprite;
    FindAddExtLoad(id)->skeleton = sk;
    if (!sk->LoadFromFile(path, id)) {
      TextureLoadLock lock;
      r->state = 13;
    }
    return true;
  }
  if (fromBundle) {
    if (!LoadSave_ReadFileWithCallback(path, Sprite_AddExt_OnFileRead, user)) {
      TextureLoadLock lock;
      // A read that cannot start is told through the request's state and not by the return value,
      // which is true on every path here.
      r->state = 13;
    }
    return true;
  }
  int64_t size = 0;
  uint8_t* bytes = LoadSave_ReadSaveFile(path, &size);
  // A save-area file is read on the spot and passed to the same function as a bundle read, so a
  // null result also ends in state 13.
  Sprite_AddExt_OnFileRead(bytes, size, user);
  return true;
}

bool CSprite::SetFromAsyncLoad(AsyncTextureLoad* r) {
  TextureLoadLock lock;
  AddExtLoad* load = FindAddExtLoad(r->id);
  char* keptName = name;
  const int32_t keptIndex = index;
  // Comes before the checks, so a build that fails leaves an empty sprite that still has its name
  // and index.
  Free();
  name = keptName, index = keptIndex;
  if (!load) return false;
  if (load->skeleton) {
    // On failure the load record still owns the skeleton and deletes it when it is swept.
    if (!load->skeleton->BindLoadedPages(r->id) || !load->skeleton->IsValid()) return false;
    skeleton = load->skeleton;
    // Ownership has passed to the sprite; without this the record's destructor would delete the
    // skeleton in use.
    load->skeleton = nullptr;
    num_subimages = INT32_MAX;
    type = SPRITE_SKELETON;
    bbox_mode = BBOX_FULL_IMAGE;
    collision_kind = COLLISION_RECTANGLE;
    xoffset = r->options[0], yoffset = r->options[1];
    UpdateBoundingBox();
    Sprite_MarkInstancesDirty(index);
    return true;
  }
  const int32_t frames = std::max(r->frames, 1);
  // A decode that failed or never ran leaves no entries, so the count does not match and nothing
  // is built.
  if (load->entries.size() != size_t(frames) || load->imageWidth <= 0 || !r->downloaded) return false;
  transparent = false;
  smooth = false;
  num_subimages = frames;
  width = load->imageWidth / frames;
  height = load->imageHeight;
  bbox_mode = BBOX_AUTOMATIC;
  preload = true;
  collision_kind = COLLISION_RECTANGLE;
  xoffset = r->options[0], yoffset = r->options[1];
  // One texture holds the whole strip and the trimmed entries cut the frames from it, unlike
  // LoadPixels, which makes one texture per frame. It is made from the file's bytes, not from the
  // decoded pixels.
  const int32_t texture = GR_Texture_CreateFromImageData(r->downloaded, r->downloadedSize);
  if (load->prefetch && r->pixels && r->pixels[0]) {
    GR_Texture_Preload(texture);
    FreeImagePixels(r->pixels[0]);
    r->pixels[0] = nullptr;
  }
  textures = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t)));
  textures[0] = texture;
  texture_count = 1;
  tpes = static_cast<TexturePageEntry**>(KV_ALLOC(size_t(frames) * sizeof(TexturePageEntry*)));
  for (int32_t i = 0; i < frames; ++i) {
    auto* e = static_cast<TexturePageEntry*>(KV_ALLOC(sizeof(TexturePageEntry)));
    *e = load->entries[size_t(i)];
    e->texture = int16_t(texture);
    tpes[i] = e;
  }
  tpe_count = frames;
  tpes_owned = true;
  UpdateCullRadius();
  // The sprite has no bitmaps, so the box measured by TrimFrames is used. The record's order is
  // left, right, top, bottom, not that of SpriteBox.
  bbox_left = load->box[0], bbox_right = load->box[1], bbox_top = load->box[2], bbox_bottom = load->box[3];
  Sprite_MarkInstancesDirty(index);
  return true;
}

bool CSprite::BuildFromAsyncLoad(AsyncTextureLoad* request) { return SetFromAsyncLoad(request); }

void CSprite::LoadFromBitmap(TBitmap* image, int32_t collisionKind, bool removeBackground, bool smooth_,
                             bool preload_, int32_t xorigin, int32_t yorigin, bool keepAlpha) {
  char* keptName = name;
  const int32_t keptIndex = index;
  Free();
  name = keptName, index = keptIndex;
  // The sprite is already freed here, so a null or invalid image empties it.
  if (!image) return;
  auto* frame = new CBitmap32(image, removeBackground, smooth_, keepAlpha);
  if (!frame->IsValid()) {
    delete frame;
    return;
  }
  num_subimages = bitmap_count = 1;
  width = frame->GetWidth(), height = frame->GetHeight();
  bitmaps = static_cast<CBitmap32**>(KV_ALLOC(sizeof(CBitmap32*)));
  bitmaps[0] = frame;
  bbox_mode = BBOX_AUTOMATIC;
  transparent = removeBackground, smooth = smooth_, preload = preload_;
  collision_kind = collisionKind;
  xoffset = xorigin, yoffset = yorigin;
  CreateTextures(false);
  CreateTPEs();
  UpdateBoundingBox();
  RebuildPreciseMasks();
  UpdateCullRadius();
}

void CSprite::AddFrameFromBitmap(TBitmap* image, bool removeBackground, bool smooth_, bool keepAlpha) {
  if (!image) return;
  // Brings parked frames back as bitmaps so the new one can be appended to them; its destructor
  // parks them again on each way out, also when the image is invalid.
  const SpriteFramesHeld held(this);
  auto* frame = new CBitmap32(image, removeBackground, smooth_, keepAlpha);
  if (!frame->IsValid()) {
    delete frame;
    return;
  }
  // The first frame sets the sprite's size, and later ones are resized to it, since all frames
  // share one width and height.
  if (num_subimages == 0) width = frame->GetWidth(), height = frame->GetHeight();
  if (frame->GetWidth() != width || frame->GetHeight() != height) frame->Resize(width, height);
  bitmaps = static_cast<CBitmap32**>(KV_REALLOC(bitmaps, size_t(bitmap_count + 1) * sizeof(CBitmap32*)));
  bitmaps[bitmap_count++] = frame;
  num_subimages = bitmap_count;
  // The old entries cover one frame too few, so they go before CreateTPEs makes the list anew.
  FreePageEntries();
  textures = static_cast<int32_t*>(KV_REALLOC(textures, size_t(texture_count + 1) * sizeof(int32_t)));
  const int32_t texture = Sprite_FrameTexture(frame);
  if (preload && texture >= 0) GR_Texture_Preload(texture);
  // A failed texture is stored as -1 too, which keeps texture i belonging to frame i.
  textures[texture_count++] = texture;
  CreateTPEs();
  if (bbox_mode != BBOX_AUTOMATIC || type != SPRITE_BITMAP) {
    UpdateBoundingBox();
  } else {
    float l, t2, r, b;
    // The box can only grow, so the older frames need no new scan: a box from 4 to 20 and a frame
    // opaque from 10 to 30 give 4 to 30.
    frame->GetOpaqueBounds(&l, &t2, &r, &b);
    bbox_left = std::min(bbox_left, l), bbox_top = std::min(bbox_top, t2);
    bbox_right = std::max(bbox_right, r), bbox_bottom = std::max(bbox_bottom, b);
  }
  // Every mask is laid out by the box, so when the box has grown the older frames' masks need
  // making again as well.
  RebuildPreciseMasks();
}

// ---- The table's run-time additions ----

int32_t Sprite_Add(const char* path, int32_t frames, int32_t collisionKind, bool removeBackground, bool smooth,
                   int32_t xorigin, int32_t yorigin, bool placeholder) {
  if (!path) return -1;
  // The slot is made first so that a URL can return its index at once, with the sprite empty until
  // the download ends. Each later failure has to drop the slot again.
  const int32_t index = Sprite_New(nullptr);
  if (IsURL(path)) {
    StartURLLoad(index, path, frames, collisionKind, removeBackground, smooth, xorigin, yorigin, placeholder);
    return index;
  }
  bool inBundle = false;
  if (!StartsWith(path, "data:") && !FindFile(path, &inBundle)) {
    DropNewSlot(index);
    return -1;
  }
  CSprite* s = Sprite_Get(index);
  // A "data:" URI is kept from the suffix test because its encoded text is not a file name.
  const bool ok = !StartsWith(path, "data:") && EndsWithNoCase(path, ".qzs")
                      ? s->LoadVectorFile(path, xorigin, yorigin)
                      : s->LoadFromFile(path, frames, collisionKind, removeBackground, smooth, xorigin, yorigin,
                                        !removeBackground);
  if (!ok) {
    DropNewSlot(index);
    return -1;
  }
  return index;
}

bool Sprite_Replace(int32_t index, const char* path, int32_t frames, int32_t collisionKind, bool removeBackground,
                    bool smooth, int32_t xorigin, int32_t yorigin) {
  if (!path || index < 0 || index >= Sprite_Count()) return false;
  if (IsURL(path)) {
    if (!Sprite_Get(index)) Sprite_Refill(index);
    StartURLLoad(index, path, frames, collisionKind, removeBackground, smooth, xorigin, yorigin, false);
    // False here means only that nothing is loaded yet; the download has been started and fills
    // the sprite later.
    return false;
  }
  bool inBundle = false;
  if (!StartsWith(path, "data:") && !FindFile(path, &inBundle)) return false;
  // An empty slot is refilled only once the file is known to exist, so a wrong path does not
  // create a sprite.
  if (!Sprite_Get(index)) Sprite_Refill(index);
  CSprite* s = Sprite_Get(index);
  const bool ok = s->LoadFromFile(path, frames, collisionKind, removeBackground, smooth, xorigin, yorigin,
                                  !removeBackground);
  Sprite_MarkInstancesDirty(index);
  return ok;
}

int32_t Sprite_AddExt(const char* path, int32_t frames, int32_t xorigin, int32_t yorigin, bool prefetch) {
  if (!path) return -1;
  const int32_t index = Sprite_New(nullptr);
  CSprite* s = Sprite_Get(index);
  if (frames < 2) frames = 1;
  if (IsURL(path)) {
    AsyncTextureLoad* r = NewAddExtRequest(path, s, frames, xorigin, yorigin, prefetch);
    g_HttpInUse = true;
    // The id gets its own heap copy because the HTTP call needs a pointer that lives until the
    // callback; FreeRequestId deletes it.
    HTTP_Get(path, Sprite_AddExt_OnHttpLoaded, FreeRequestId, new int32_t(r->id), g_http_connect_timeout);
    return index;
  }
  bool inBundle = false;
  if (!FindFile(path, &inBundle)) {
    PostMap(path, -1, 0, -3);
    DropNewSlot(index);
    return -1;
  }
  if (EndsWithNoCase(path, ".qzs")) {
    if (!s->LoadVectorFile(path, xorigin, yorigin)) {
      PostMap(path, -1, 0, -4);
      DropNewSlot(index);
      return -1;
    }
    return index;
  }
  // From here the index is returned whatever happens; trouble with reading or decoding shows in
  // the request's state.
  s->StartAsyncLoad(path, frames, xorigin, yorigin, prefetch, inBundle);
  return index;
}

int32_t Sprite_MakePlaceholder(int32_t index) {
  CSprite* s = Sprite_Get(index);
  if (!s) return -1;
  // A filled circle of radius 32 in the draw colour's place: opaque white on transparent.
  CBitmap32 circle(64, 64, 0);
  if (!circle.IsValid()) return -1;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      // Measured from pixel centres, which keeps the circle symmetric. Pixel (32, 0) has dx 0.5
      // and dy -31.5, together 992.5, which is within 1024 and white; pixel (0, 0) gives 1984.5
      // and stays transparent.
      const float dx = float(x) + 0.5f - 32, dy = float(y) + 0.5f - 32;
      if (dx * dx + dy * dy <= 32.0f * 32.0f) circle.Pixels()[y * 64 + x] = 0xFFFFFFFFu;
    }
  TBitmap* image = circle.CreateTBitmap();
  s->LoadFromBitmap(image, 1, true, true, false, 0, 0, true);
  delete image;
  return index;
}

void Sprite_MarkInstancesDirty(int32_t index) {
  if (!Run_Room) return;
  // Deactivated instances are walked too, or they would come back with a box from the old frames.
  for (CInstance* list : {Run_Room->m_pActiveFirst, Run_Room->m_pInactiveFirst})
    for (CInstance* i = list; i; i = i->m_pNext) {
      // A mask sprite takes the place of the drawn one: an instance with mask 3 and sprite 7 is
      // marked when sprite 3 changes, not when 7 does.
      const int32_t collision = i->m_MaskIndex >= 0 ? i->m_MaskIndex : i->m_SpriteIndex;
      if (collision != index) continue;
      i->m_InstanceFlags |= IFLAG_BBOX_DIRTY;
      Collision_MarkDirty(i);
    }
}
