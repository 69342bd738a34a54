/*
 * Lets scripts add and delete texture groups while the game runs. The add call reserves a group,
 * makes one texture page for each file or buffer it is given, and then reads a definition, passed
 * as a struct or as JSON text, that describes the sprites on those pages. The pages come first
 * because frames name their texture through the group's page list. Each sprite is read in two
 * steps: its keys are gathered into plain records in whatever order they come, and only then is
 * the sprite built from them. Problems found on the way are logged and the latest one is kept in a
 * shared string.
 */
#include "graphics/TextureGroupDynamic.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "assets/NineSlice.h"
#include "assets/Sprite.h"
#include "foundation/formats/JSON.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "graphics/TextureGroups.h"
#include "graphics/TextureLookup.h"
#include "io/Buffer.h"
#include "io/LoadSave.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceTrack.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// Holds only the latest problem, since each new one overwrites it. TextureGroup_ParseDefinition
// clears it at the start.
std::string s_Error;

// Prints a problem and keeps it as the text raised if the definition fails.
void Problem(const std::string& line) {
  KV_LOG("%s\n", line.c_str());
  s_Error = line;
}

// Null becomes a pair of empty quotes, because std::string must not be built from a null pointer.
std::string Quoted(const char* text) { return std::string("\"") + (text ? text : "") + "\""; }

// Also checks pObj, so after a true result the callers use it without a further test.
bool IsStruct(const RValue* v) {
  return v && RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_Kind == OBJECT_KIND_STRUCT;
}
bool IsArray(const RValue* v) { return v && RValue_Kind(v) == VALUE_ARRAY && v->pArray; }

double Real(const RValue* v) { return RValue_ToReal(v); }
int32_t Int(const RValue* v) { return RValue_ToInt32(v); }

// The named members of a struct in its own order.
template <class Visit>
void ForEachMember(CObjectBase* o, Visit&& visit) {
  if (!o || !o->m_pMembers) return;
  // Walks the whole table by capacity, because used entries can sit anywhere between free ones.
  for (int32_t i = 0; i < o->m_pMembers->capacity; ++i) {
    const auto& e = o->m_pMembers->entries[i];
    // Free entries have hash 0. Members without a value or with an unset one are passed over too,
    // so no visitor has to expect them.
    if (e.hash == 0 || !e.value || RValue_Kind(e.value) == VALUE_UNSET) continue;
    const char* name = Code_Variable_GetName(e.key);
    if (!name) continue;
    visit(name, e.value);
  }
}

// Counts just what ForEachMember would visit: a struct whose members are all unset is as good as
// empty.
bool HasMembers(CObjectBase* o) {
  bool any = false;
  ForEachMember(o, [&](const char*, const RValue*) { any = true; });
  return any;
}

// ---- Parse-time records ----

struct NineSliceRecord {
  // Stays false for an empty nineslice struct, and the sprite then gets no slice at all.
  bool enabled = false;
  int32_t left = -1, right = -1, top = -1, bottom = -1;
  int32_t tilemode[5] = {0, 0, 0, 0, 0};  // left, top, right, bottom, centre
};
// hasText tells an entry without a message key from one whose message is an empty string. The
// first still makes a keyframe at its frame but adds no text to it.
struct MessageRecord {
  double frame = 0;
  std::string message;
  bool hasText = false;
};
struct FrameInfoRecord {
  double frame = 0, duration = 0;
  int32_t imageIndex = 0;
};

// Keeps the low 16 bits. Callers that store a size cast the result back to uint16_t, so 40000
// passes through as -25536 and comes out as 40000 again.
int16_t Short(const RValue* v) { return int16_t(Int(v)); }

// The texture index of the group's page `page`, or -1 when the group has no such page.
int32_t PageTexture(const TextureGroup& g, int32_t page) {
  return page >= 0 && page < g.pageCount && g.pages ? g.pages[page] : -1;
}

// Starts from a frame that covers the whole sprite at the page's top left corner, then lets each
// key replace one field. For a 64 by 32 sprite, a frame that gives only x = 100 still has width,
// crop and original size 64 by 32.
TexturePageEntry ParseFrame(const TextureGroup& g, const char* sprite, int32_t width, int32_t height,
                            CObjectBase* def) {
  TexturePageEntry e;
  e.x = e.y = 0;
  e.width = uint16_t(width), e.height = uint16_t(height);
  e.xoffset = e.yoffset = 0;
  e.cropWidth = uint16_t(width), e.cropHeight = uint16_t(height);
  e.original_width = uint16_t(width), e.original_height = uint16_t(height);
  // A group made from no textures has no page 0: such frames name no texture.
  e.texture = int16_t(PageTexture(g, 0));
  // Keys act in the order they are visited, so if a frame has both "texture" and a valid "tp", the
  // later one wins.
  ForEachMember(def, [&](const char* key, const RValue* v) {
    const std::string k = key;
    if (k == "x") e.x = Short(v);
    else if (k == "y") e.y = Short(v);
    else if (k == "w") e.width = uint16_t(Short(v));
    else if (k == "h") e.height = uint16_t(Short(v));
    else if (k == "x_offset") e.xoffset = Short(v);
    else if (k == "y_offset") e.yoffset = Short(v);
    else if (k == "crop_width") e.cropWidth = uint16_t(Short(v));
    else if (k == "crop_height") e.cropHeight = uint16_t(Short(v));
    else if (k == "original_width") e.original_width = uint16_t(Short(v));
    else if (k == "original_height") e.original_height = uint16_t(Short(v));
    else if (k == "texture") e.texture = Short(v);
    else if (k == "tp") {
      // Unlike "texture", which is stored as given, this is a position in the group's page list:
      // with pages 12 and 13, a value of 1 gives texture 13.
      const int32_t page = Int(v);
      // A page number outside the group's pages keeps the page-0 default.
      if (page < 0 || page >= g.pageCount)
        Problem("texture page " + std::to_string(page) + " out of range for sprite " + Quoted(sprite));
      else
        e.texture = int16_t(g.pages[page]);
    } else {
      Problem("unknown frame definition key " + Quoted(key) + " for sprite " + Quoted(sprite));
    }
  });
  return e;
}

NineSliceRecord ParseNineSlice(const char* sprite, CObjectBase* def) {
  NineSliceRecord r;
  // One member of whatever name is enough to switch the slice on; edges that are not given stay at
  // -1.
  r.enabled = HasMembers(def);
  ForEachMember(def, [&](const char* key, const RValue* v) {
    const std::string k = key;
    if (k == "left") r.left = Int(v);
    else if (k == "right") r.right = Int(v);
    else if (k == "top") r.top = Int(v);
    else if (k == "bottom") r.bottom = Int(v);
    else if (k == "tilemode_left") r.tilemode[NineSlice::kLeft] = Int(v);
    else if (k == "tilemode_top") r.tilemode[NineSlice::kTop] = Int(v);
    else if (k == "tilemode_right") r.tilemode[NineSlice::kRight] = Int(v);
    else if (k == "tilemode_bottom") r.tilemode[NineSlice::kBottom] = Int(v);
    else if (k == "tilemode_centre") r.tilemode[NineSlice::kCentre] = Int(v);
    else Problem("unknown nineslice definition key " + Quoted(key) + " for sprite " + Quoted(sprite));
  });
  return r;
}

MessageRecord ParseMessage(const char* sprite, CObjectBase* def) {
  MessageRecord r;
  ForEachMember(def, [&](const char* key, const RValue* v) {
    const std::string k = key;
    if (k == "frame") {
      r.frame = Real(v);
    } else if (k == "message") {
      TextBuffer buffer{nullptr, nullptr, 0};
      // Strings are copied directly. Other kinds are turned into text in a temporary buffer, which
      // must be freed once r.message has its copy.
      if (RValue_Kind(v) == VALUE_STRING) {
        r.message = RValue_GetString(v) ? RValue_GetString(v) : "";
      } else {
        RValue_ToString(&buffer, v);
        r.message = buffer.start ? buffer.start : "";
        TextBuffer_Free(&buffer);
      }
      r.hasText = true;
    } else {
      Problem("unknown broadcast message definition key " + Quoted(key) + " for sprite " + Quoted(sprite));
    }
  });
  return r;
}

// Each record starts zeroed: a key the entry leaves out never takes an earlier entry's value.
FrameInfoRecord ParseFrameInfo(const char* sprite, CObjectBase* def) {
  FrameInfoRecord r;
  ForEachMember(def, [&](const char* key, const RValue* v) {
    const std::string k = key;
    if (k == "frame") r.frame = Real(v);
    else if (k == "duration") r.duration = Real(v);
    else if (k == "image_index") r.imageIndex = Int(v);
    else Problem("unknown frame info definition key " + Quoted(key) + " for sprite " + Quoted(sprite));
  });
  return r;
}

// The sprite's own sequence: broadcast messages (a run of records at one frame is one keyframe)
// and its frame timing.
Sequence* BuildSequence(const CSprite* s, const std::vector<MessageRecord>& messages,
                        const std::vector<FrameInfoRecord>& infos) {
  auto* seq = new Sequence;
  seq->loopmode = 1;
  seq->playbackSpeed = s->frame_speed;
  seq->playbackSpeedType = s->frame_type;
  seq->length = float(s->num_subimages);
  seq->xorigin = float(s->xoffset), seq->yorigin = float(s->yoffset);
  seq->volume = 1.0f;
  seq->width = float(s->width), seq->height = float(s->height);
  // Only neighbouring records are joined. Frames 0, 0, 5 give two keyframes, the first with both
  // messages, while 0, 5, 0 give three.
  for (size_t i = 0; i < messages.size();) {
    auto* data = new SequenceMessageEventKeyframeData();
    size_t j = i;
    for (; j < messages.size() && messages[j].frame == messages[i].frame; ++j)
      if (messages[j].hasText) data->Add(messages[j].message.c_str());
    auto* channels = new SequenceChannelMap();
    channels->Insert(0, data);
    seq->messageEventKeyframes->AddKeyframe(false, channels, float(messages[i].frame), 0.0f);
    i = j;
  }
  auto* track = new SequenceSpriteFramesTrack();
  // Each image change is a keyframe of its own on channel 0, with the image number as its data.
  auto addFrame = [&](float key, float length, int32_t image) {
    auto* data = new SequenceSpriteFramesKeyframeData();
    data->imageIndex = image;
    auto* channels = new SequenceChannelMap();
    channels->Insert(0, data);
    track->keyframes()->AddKeyframe(false, channels, key, length);
  };
  // Given timing replaces the default completely. Without it, image m is shown from m for a length
  // of 1, so three images get keys 0, 1 and 2.
  if (!infos.empty()) {
    for (const FrameInfoRecord& r : infos) addFrame(float(r.frame), float(r.duration), r.imageIndex);
  } else {
    for (int32_t m = 0; m < s->num_subimages; ++m) addFrame(float(m), 1.0f, m);
  }
  seq->AddTrack(track);
  Sequence_Keep(seq);
  return seq;
}

// Everything a sprite's keys said, gathered before anything is built. The pointers lead into the
// definition's own values, so they hold only while that definition is alive.
struct SpriteDefinition {
  int32_t width = -1, height = -1, xoffset = 0, yoffset = 0;
  // Needed because 0 is a valid edge, and because the default right and bottom edges depend on a
  // width and height that may be read later.
  bool hasBox[4] = {false, false, false, false};
  double box[4] = {0, 0, 0, 0};  // left, top, right, bottom
  double frameSpeed = 30;
  int32_t frameType = 0;
  bool rotated = false;
  // -1 means no kind was given; with no mask arrays either, the sprite's masks are left as they
  // are.
  int32_t bboxKind = -1;
  const RValue* frames = nullptr;
  const RValue* nineslice = nullptr;
  const RValue* messages = nullptr;
  const RValue* frameInfo = nullptr;
  std::vector<const RValue*> masks;
};

// One bit per pixel, the leftmost pixel in the highest bit. With 3 bytes per row, u = 10 in row 2
// is byte 3 * 2 + 1 = 7, bit 0x80 >> 2 = 0x20. Bytes outside the mask are not written.
void SetPixel(uint8_t* bits, int64_t size, int64_t rowBytes, int32_t u, int32_t row) {
  const int64_t at = rowBytes * row + u / 8;
  if (at >= 0 && at < size) bits[at] |= uint8_t(0x80u >> (u & 7));
}

// ---- Group deletion hooks ----

void DeleteGroupSprite(int32_t sprite) {
  // A group's list can hold -1, which stands for a sprite whose definition was empty.
  if (sprite >= 0) Sprite_Delete(sprite);
}
// Returns the count from before the decrement, so a result of 1 means the last reference has just
// gone.
int32_t ReleaseBuffer(IBuffer* buffer) { return buffer->m_RefCount.fetch_sub(1); }
uint8_t* CopyBufferContents(IBuffer* buffer, int32_t* size) {
  *size = 0;
  // An empty buffer gives null with a size of 0, and nothing is allocated.
  if (!buffer->m_pData || buffer->m_Size <= 0) return nullptr;
  // The block need not be cleared, as the copy fills every byte of it.
  auto* copy = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(buffer->m_Size)));
  memcpy(copy, buffer->m_pData, size_t(buffer->m_Size));
  *size = buffer->m_Size;
  return copy;
}

// ---- The built-ins ----

// The path of a texture file: the save area first, then the bundle; empty when neither has it.
std::string TexturePath(const char* name) {
  char path[1024];
  // When the save path cannot be built, the search goes on to the bundle.
  if (LoadSave_SaveFileExists(name) && LoadSave_MakeSavePath(path, sizeof path, name) == 0) return path;
  if (LoadSave_BundleFileExists(name) && LoadSave_MakeBundlePath(path, sizeof path, name) == 0) return path;
  return {};
}

// Takes the name, then one texture or an array of them, then the definition.
void F_TextureGroupAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  RValue_SetUndefined(&result);
  const char* name = QZGS(args, 0);
  if (TextureGroup_FindByName(name)) {
    RaiseError("texturegroup_add(): error - texture group with name \"%s\" already exists\n", name);
    return;
  }
  RValue* textures = &args[1];
  const bool many = IsArray(textures);
  const int32_t count = many ? ArrayRef_Length(textures->pArray) : 1;
  int32_t index = -1;
  TextureGroup* g = TextureGroup_Alloc(&index);
  g->name = String_Duplicate(name);
  g->type = 3;
  g->pageCount = count;
  // An empty array still gets one slot in each list, so the pointers are never made from a
  // zero-size request; pageCount stays 0 and keeps that slot out of use.
  const size_t n = size_t(count > 0 ? count : 1);
  g->fileNames = static_cast<char**>(KV_ALLOC(sizeof(char*) * n));
  g->buffers = static_cast<IBuffer**>(KV_ALLOC(sizeof(IBuffer*) * n));
  g->pages = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t) * n));
  memset(g->fileNames, 0, sizeof(char*) * n);
  memset(g->buffers, 0, sizeof(IBuffer*) * n);
  for (size_t i = 0; i < n; ++i) g->pages[i] = -1;
  for (int32_t i = 0; i < count; ++i) {
    RValue* item = many ? ArrayRef_Item(textures->pArray, i) : textures;
    // A reference must name a living buffer. Any other value is read as a file name.
    if (RValue_Kind(item) == VALUE_REF) {
      IBuffer* buffer = ReferenceHandle_Type(item->v64) == REFID_BUFFER ? Buffer_Get(ReferenceHandle_Index(item->v64))
                                                                        : nullptr;
      if (!buffer) {
        RaiseError("invalid buffer reference");
        return;
      }
      // The group holds its own reference, so the buffer's contents stay available to it;
      // ReleaseBuffer is the matching decrement.
      ++buffer->m_RefCount;
      g->buffers[i] = buffer;
    } else {
      const char* file = QZGS(item, 0);
      const std::string path = TexturePath(file);
      if (path.empty()) {
        RaiseError("unable to find texture %s\n", file);
        return;
      }
      g->fileNames[i] = String_Duplicate(path.c_str());
    }
    const int32_t page = GR_Texture_CreatePage(nullptr, 1, false);
    if (TexturePage* p = GR_Texture_Find(page)) {
      // Ties the page back to its group and to its place in the group's list.
      p->origin = -2;
      p->group = index;
      p->indexInGroup = i;
    }
    g_TextureGroups[index].pages[i] = page;
  }

  // Receives the converted JSON. It has to live until parsing is done, since definition may point
  // at it.
  RValue parsed = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  const RValue* definition = &args[2];
  if (!IsStruct(definition)) {
    json_tokener_error error = json_tokener_success;
    json_object* json = json_tokener_parse_verbose(QZGS(args, 2), &error);
    if (!json) {
      RaiseError("json parsing error - %s", json_tokener_error_desc(error));
      return;
    }
    JSONToRValue(&parsed, "", json);
    // The json-c tree is no longer needed once converted; from here on only the RValue form is
    // read.
    json_object_put(json);
    definition = &parsed;
  }
  // Parsing keeps bare pointers into this struct, so it is rooted to stop a collection from
  // freeing it midway. The pop below tests the same condition, which keeps pushes and pops in
  // balance.
  if (RValue_Kind(definition) == VALUE_OBJECT && definition->pObj) GC_PushRoot(definition->pObj);
  const bool ok = TextureGroup_ParseDefinition(index, definition);
  if (RValue_Kind(definition) == VALUE_OBJECT && definition->pObj) GC_PopRoots(1);
  RValue_Free(&parsed);
  if (!ok) RaiseError("%s", s_Error.c_str());
}

void F_TextureGroupDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  RValue_SetUndefined(&result);
  int32_t index = -1;
  // The name lookup fills in index, and an unknown name stops before the delete. The script gets
  // true only if both succeed.
  const bool deleted = TextureGroup_FindByName(QZGS(args, 0), &index) && TextureGroup_Delete(index);
  result = {{.v32 = deleted ? 1 : 0}, 0, VALUE_BOOL};
}

}  // namespace

const std::string& TextureGroup_ErrorText() { return s_Error; }

// Makes masks that cover just the bounding box, either from the given arrays (kind -1 or 0) or by
// drawing an ellipse (2) or a diamond (3). The sprite's box and image count must be set before the
// call.
void TextureGroup_BuildSpriteMasks(CSprite* s, const char* name, const RValue* const* masks, int32_t maskArrays,
                                   int32_t kind) {
  if (kind < 0 && maskArrays == 0) return;
  const float left = s->bbox_left, top = s->bbox_top, right = s->bbox_right, bottom = s->bbox_bottom;
  // Sizes in 64 bits: a box whose mask cannot be had (empty, or beyond what a mask may hold)
  // makes no masks at all.
  const int64_t rowBytes = (int64_t(right - left + 1) + 7) / 8;
  // Edges are inclusive. A box from 2 to 11 across and 0 to 4 down is 10 pixels wide, so a row
  // takes (10 + 7) / 8 = 2 bytes, and 5 rows make 10 bytes.
  const int64_t rows = int64_t(bottom - top + 1);
  const int64_t size = rowBytes > 0 && rows > 0 ? rowBytes * rows : 0;
  // This limit also keeps the size within the int32_t it is stored in below.
  constexpr int64_t kMaxMaskBytes = int64_t(1) << 28;
  if (size <= 0 || size > kMaxMaskBytes) return;
  // More than one array asks for a mask per image; otherwise all images share one. Four images
  // with two arrays give four masks: the mismatch is reported, the first two are filled and the
  // rest stay empty.
  const int32_t count = (kind == -1 || kind == 0) && maskArrays > 1 ? std::max(1, s->num_subimages) : 1;
  // Must run while the sprite still holds its old masks, before the fields below are replaced.
  s->FreeMasks();
  s->masks = static_cast<SpriteMask*>(KV_ALLOC(sizeof(SpriteMask) * size_t(count)));
  s->mask_count = count;
  s->masks_owned = true;
  s->separate_masks = count > 1;
  for (int32_t i = 0; i < count; ++i) {
    s->masks[i].size = int32_t(size);
    s->masks[i].bits = static_cast<uint8_t*>(KV_ALLOC(size_t(size)));
    // Clearing matters: the shapes only ever set bits, and an array that is too short leaves the
    // rest of its mask untouched.
    memset(s->masks[i].bits, 0, size_t(size));
  }
  if (kind == -1 || kind == 0) {
    if (maskArrays != count)
      Problem("error unexpected number of masks for sprite " + Quoted(name) + " expected " + std::to_string(count) +
              " got " + std::to_string(maskArrays));
    for (int32_t i = 0; i < std::min(count, maskArrays); ++i) {
      ArrayRef* a = masks[i]->pArray;
      const int64_t length = ArrayRef_Length(a);
      if (length > size)
        Problem("error unexpected size of mask " + std::to_string(i) + " for sprite " + Quoted(name) + " expected " +
                std::to_string(size) + " got " + std::to_string(length));
      // An empty array gives nothing to copy.
      const int64_t n = std::min(length, size);
      // Each item is a whole byte of the packed mask, so it stands for eight pixels rather than
      // one.
      for (int64_t k = 0; k < n; ++k) s->masks[i].bits[k] = uint8_t(RValue_ToInt32(ArrayRef_Item(a, int32_t(k))));
    }
  } else if (kind == 2 || kind == 3) {
    const float cx = (left + right) / 2, cy = (top + bottom) / 2;
    // The extra half pixel takes the radius to the outer edge of the border pixels. For 0 to 9 the
    // centre is 4.5 and the radius 5, so x = 0 gives -0.9 and can be inside; without it the result
    // would be -1 and fail the test.
    const float rx = cx - left + 0.5f, ry = cy - top + 0.5f;
    if (rx > 0 && ry > 0) {
      for (int32_t y = int32_t(top); y <= int32_t(bottom); ++y)
        for (int32_t x = int32_t(left); x <= int32_t(right); ++x) {
          const float dy = (float(y) - cy) / ry, dx = (float(x) - cx) / rx;
          const bool inside = kind == 2 ? dy * dy + dx * dx < 1 : std::fabs(dy) + std::fabs(dx) < 1;
          // The mask starts at the box's corner, so sprite coordinates are shifted by left and
          // top.
          if (inside) SetPixel(s->masks[0].bits, size, rowBytes, int32_t(float(x) - left), int32_t(float(y) - top));
        }
    }
  } else if (kind == 4) {
    Problem("error unable to set a spine collision for sprite " + Quoted(name));
  }
}

// Returns the new sprite's index, or -1 without making a sprite when the definition is empty.
// Problems with single keys are reported but do not stop it.
int32_t TextureGroup_ParseSpriteDefinition(int32_t group, const char* name, CObjectBase* def) {
  if (!HasMembers(def)) return -1;
  const TextureGroup& g = g_TextureGroups[group];
  SpriteDefinition d;
  ForEachMember(def, [&](const char* key, const RValue* v) {
    const std::string k = key;
    // Fills the slot only with an array, so a value of the wrong kind counts as a key left out,
    // apart from the report.
    auto needArray = [&](const RValue** slot) {
      if (IsArray(v)) *slot = v;
      else Problem("sprite " + Quoted(name) + " " + k + " entry should be an array");
    };
    if (k == "width") d.width = Int(v);
    else if (k == "height") d.height = Int(v);
    else if (k == "xoffset") d.xoffset = Int(v);
    else if (k == "yoffset") d.yoffset = Int(v);
    else if (k == "bbox_left") d.hasBox[0] = true, d.box[0] = Real(v);
    else if (k == "bbox_top") d.hasBox[1] = true, d.box[1] = Real(v);
    else if (k == "bbox_right") d.hasBox[2] = true, d.box[2] = Real(v);
    else if (k == "bbox_bottom") d.hasBox[3] = true, d.box[3] = Real(v);
    else if (k == "frame_speed") d.frameSpeed = Real(v);
    else if (k == "frame_type") d.frameType = Int(v);
    else if (k == "rotated_bounds") d.rotated = RValue_ToBool(v);
    else if (k == "bbox_kind") d.bboxKind = Int(v);
    else if (k == "frames") needArray(&d.frames);
    else if (k == "messages") needArray(&d.messages);
    else if (k == "frame_info") needArray(&d.frameInfo);
    else if (k == "collision_mask") {
      const RValue* one = nullptr;
      needArray(&one);
      // Both mask keys replace the whole list, so if a sprite has both, the one visited later
      // counts.
      if (one) d.masks.assign(1, one);
    } else if (k == "collision_masks") {
      const RValue* all = nullptr;
      needArray(&all);
      if (all) {
        d.masks.clear();
        for (int32_t i = 0; i < ArrayRef_Length(all->pArray); ++i)
          if (IsArray(ArrayRef_Item(all->pArray, i))) d.masks.push_back(ArrayRef_Item(all->pArray, i));
      }
    } else if (k == "nineslice") {
      if (IsStruct(v)) d.nineslice = v;
      else Problem("sprite " + Quoted(name) + " nineslice entry should be a struct");
    } else {
      Problem("unknown sprite definition key " + Quoted(key) + " for sprite " + Quoted(name));
    }
  });

  // Has to wait until all keys are read, because the sprite's width and height are the frames'
  // defaults. Entries that are not structs are dropped and do not count as images.
  std::vector<TexturePageEntry> frames;
  if (d.frames)
    for (int32_t i = 0; i < ArrayRef_Length(d.frames->pArray); ++i) {
      const RValue* f = ArrayRef_Item(d.frames->pArray, i);
      if (IsStruct(f)) frames.push_back(ParseFrame(g, name, d.width, d.height, f->pObj));
    }
  NineSliceRecord nine;
  if (d.nineslice) nine = ParseNineSlice(name, d.nineslice->pObj);
  std::vector<MessageRecord> messages;
  if (d.messages)
    for (int32_t i = 0; i < ArrayRef_Length(d.messages->pArray); ++i) {
      const RValue* m = ArrayRef_Item(d.messages->pArray, i);
      if (IsStruct(m)) messages.push_back(ParseMessage(name, m->pObj));
    }
  std::vector<FrameInfoRecord> infos;
  if (d.frameInfo)
    for (int32_t i = 0; i < ArrayRef_Length(d.frameInfo->pArray); ++i) {
      const RValue* m = ArrayRef_Item(d.frameInfo->pArray, i);
      if (IsStruct(m)) infos.push_back(ParseFrameInfo(name, m->pObj));
    }

  const int32_t index = Sprite_New(name);
  CSprite* s = Sprite_Get(index);
  // Set early because both the mask and the sequence building below read it.
  s->num_subimages = int32_t(frames.size());
  s->width = d.width, s->height = d.height;
  s->xoffset = d.xoffset, s->yoffset = d.yoffset;
  const double l = d.hasBox[0] ? d.box[0] : 0, t = d.hasBox[1] ? d.box[1] : 0;
  // The default edges are the last pixel inside: a 64 by 32 sprite without box keys gets 0 to 63
  // and 0 to 31.
  const double r = d.hasBox[2] ? d.box[2] : d.width - 1, b = d.hasBox[3] ? d.box[3] : d.height - 1;
  // Swapped edges are put in order, so left = 40 with right = 10 becomes 10 to 40 and the mask
  // size cannot turn negative.
  s->bbox_left = float(std::min(l, r)), s->bbox_right = float(std::max(l, r));
  s->bbox_top = float(std::min(t, b)), s->bbox_bottom = float(std::max(t, b));
  s->frame_speed = float(d.frameSpeed);
  s->frame_type = d.frameType;
  s->collision_kind = d.rotated ? 2 : 0;
  s->from_data_file = false;
  if (!frames.empty()) {
    s->tpes = static_cast<TexturePageEntry**>(KV_ALLOC(sizeof(TexturePageEntry*) * frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) {
      // Every frame gets its own heap copy, because the local vector is gone when this returns.
      s->tpes[i] = static_cast<TexturePageEntry*>(KV_ALLOC(sizeof(TexturePageEntry)));
      memcpy(s->tpes[i], &frames[i], sizeof(TexturePageEntry));
    }
    s->tpes_owned = true;
  }
  s->tpe_count = int32_t(frames.size());
  TextureGroup_BuildSpriteMasks(s, name, d.masks.data(), int32_t(d.masks.size()), d.bboxKind);
  if (nine.enabled) {
    NineSlice* slice = NineSlice_Create();
    slice->enabled = true;
    slice->left = nine.left, slice->top = nine.top, slice->right = nine.right, slice->bottom = nine.bottom;
    for (int m = 0; m < 5; ++m) slice->tilemode[m] = nine.tilemode[m];
    slice->changed = true;
    s->SetNineSlice(slice);
  } else {
    s->SetNineSlice(nullptr);
  }
  // Comes last, as the sequence copies its speed, size, origin and length from the finished
  // sprite.
  if (!messages.empty() || !infos.empty()) s->sequence = BuildSequence(s, messages, infos);
  return index;
}

// Makes all sprites of a definition and gives their indices to the group. Only an unknown
// top-level key makes it return false; other problems are just logged.
bool TextureGroup_ParseDefinition(int32_t group, const RValue* definition) {
  s_Error.clear();
  // Nothing to define is a success, and the group's sprite list stays as it was.
  if (!IsStruct(definition) || !HasMembers(definition->pObj)) return true;
  bool ok = true;
  std::vector<int32_t> sprites;
  ForEachMember(definition->pObj, [&](const char* key, const RValue* v) {
    if (strcmp(key, "sprites") != 0) {
      Problem(std::string("unknown texture group style key ") + key);
      // The failure is only noted: the remaining keys are still read, and their sprites are made
      // and listed.
      ok = false;
      return;
    }
    if (!IsStruct(v)) return;
    ForEachMember(v->pObj, [&](const char* name, const RValue* def) {
      if (IsStruct(def))
        sprites.push_back(TextureGroup_ParseSpriteDefinition(group, name, def->pObj));
      else
        Problem("sprite definition for " + Quoted(name) + " must be a struct");
    });
  });
  TextureGroup& g = g_TextureGroups[group];
  auto* list = sprites.empty() ? nullptr : static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t) * sprites.size()));
  if (list) memcpy(list, sprites.data(), sizeof(int32_t) * sprites.size());
  // The group owns its list, so the old block is released before the pointer is replaced.
  KV_FREE(const_cast<int32_t*>(g.sprites));
  g.sprites = list;
  g.spriteCount = int32_t(sprites.size());
  return ok;
}

// Installs the hooks that group deletion goes through and adds both script functions; the last
// number is how many arguments each takes.
void RegisterGraphics_TextureGroups() {
  g_pfnDeleteGroupSprite = DeleteGroupSprite;
  g_pfnBufferReleaseRef = ReleaseBuffer;
  g_pfnBufferCopyContents = CopyBufferContents;
  Function_Add("texturegroup_add", F_TextureGroupAdd, 3);
  Function_Add("texturegroup_delete", F_TextureGroupDelete, 1);
}
