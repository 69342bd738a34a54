// Skeleton sprites (sprite type 2): the shared skeleton data and atlas of a sprite, the per-
// instance animation state built from it, custom attachments, bones, bounds and hit tests. The
// skeleton itself runs on our kit (src/skeleton); this layer binds it to textures, frames, events
// and ds containers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/values/ObjectBase.h"
#include "skeleton/Skeleton.h"

class CSprite;
class CInstance;
struct TexturePageEntry;
struct GPUTexture;

// What every atlas page carries: the page entry that holds its image, or a texture of its own.
struct SkeletonPageTexture {
  TexturePageEntry* entry = nullptr;
  int32_t texture = -1;  // texture-table index when entry is null
  int32_t flags = 0;     // bit 0: the texture is somebody else's, never freed with the page
};
// The texture a page draws with; -1 when it has none.
int32_t SkeletonPage_Texture(const skel::AtlasPage* page);

// The key that the data file's skeleton texts are scrambled with (the builder uses the same).
constexpr uint8_t kSkeletonScrambleSeed = 0x5B;
// Undoes the scrambling in place: plain = stored - k, then k = k + k * k (mod 256).
void Skeleton_Unscramble(uint8_t* bytes, size_t length);

class CSkeletonSprite {
 public:
  CSkeletonSprite();
  ~CSkeletonSprite();
  CSkeletonSprite(const CSkeletonSprite&) = delete;
  CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

  // Versions 0 and 1: one page given by three words (unused, width, height); it binds to the
  // sprite's first page entry.
  bool LoadEmbeddedSinglePage(const char* json, const char* atlas, int32_t jsonLength, int32_t atlasLength,
                              const int32_t pageWords[3], CSprite* sprite = nullptr);
  // Versions 2 and 3: `pageCount` records of 12 bytes after the texts; page n binds to the
  // sprite's n-th page entry (surplus pages to the last).
  bool LoadEmbedded(const char* json, const char* atlas, int32_t jsonLength, int32_t atlasLength, int32_t pageCount,
                    CSprite* sprite);
  // A ".json" file and the ".atlas" beside it. Negative requestId: at once; else through that
  // asynchronous load request (sprite_add_ext), which then carries this skeleton sprite as its
  // context: the texts are read and parsed on job workers, the request reads the page files
  // (state 2 on) and the sprite code's build step calls BindLoadedPages. False when no request
  // has that id.
  bool LoadFromFile(const char* path, int32_t requestId);
  bool LoadFilesNow(const char* name, const char* folder);
  bool LoadFilesAsync(const char* name, const char* folder, int32_t requestId);
  // On the main thread, once the request's page files are read (and decoded when it asked for
  // that): every page gets a texture of its own from its file. False unless the atlas still
  // belongs to that request.
  bool BindLoadedPages(int32_t requestId);
  bool IsValid() const { return m_pJson && m_pData && m_pAtlas; }

  int32_t GetPageCount() const;
  int32_t GetPageTexture(int32_t n) const;
  bool IsPremultiplied() const { return m_Premultiplied; }
  void ListAnimations(int32_t list) const;
  void ListSkins(int32_t list) const;
  void ListBones(int32_t list) const;
  void ListSlots(int32_t list) const;
  void ListSlotData(int32_t list) const;
  std::vector<std::string> GetSlotAttachmentNames(const char* slotName) const;

  // Slots under (px, py) (relative to the skeleton's origin) appended to the list, front-most first.
  void FindSlotsAt(CInstance* instance, const char* animation, const char* skin, int32_t list, float frame,
                   float xscale, float yscale, float angle, float px, float py);

  // Drawing (posing first).
  void DrawForInstance(uint32_t colour, CSprite* sprite, float frame, float x, float y, float xscale, float yscale,
                       float angle, float alpha);
  void Draw(const char* animation, const char* skin, uint32_t colour, CInstance* instance, CSprite* sprite,
            float frame, float x, float y, float xscale, float yscale, float angle, float alpha);
  void DrawTime(const char* animation, const char* skin, uint32_t colour, float time, float x, float y,
                float xscale, float yscale, float angle, float alpha);
  void DrawInstanceCopy(class CSkeletonInstance* source, const char* animation, const char* skin, uint32_t colour,
                        float frame, float x, float y, float xscale, float yscale, float angle, float alpha);
  void DrawCollision(const char* animation, CSprite* sprite, float frame, float x, float y, float xscale,
                     float yscale, float angle);
  static void DrawBounds(const skel::SkeletonBounds& bounds, float x, float y);
  void DrawSkeleton(skel::Skeleton& skeleton, uint32_t colour, float x, float y, float alpha, float angle);

  skel::SkeletonJson* m_pJson = nullptr;
  skel::SkeletonData* m_pData = nullptr;
  skel::Atlas* m_pAtlas = nullptr;
  skel::SkeletonClipping* m_pClipper = nullptr;
  bool m_Premultiplied = false;

  // An asynchronous load under way: the folder, the two texts as their reads deliver them, and
  // the page image paths the parse found (all under the texture load manager's lock).
  struct AsyncTexts {
    std::string folder;
    uint8_t* atlas = nullptr;
    int64_t atlasLength = 0;
    uint8_t* json = nullptr;
    int64_t jsonLength = 0;
    std::vector<std::string> pageNames;
  };
  AsyncTexts m_Async;

 private:
  bool LoadTexts(char* json, char* atlas, int32_t jsonLength, int32_t atlasLength);
};

// The skin objects that skeleton_skin_create makes (object kind 23).
constexpr int32_t OBJECT_KIND_SKELETON_SKIN = 23;
class SkeletonSkinObject : public CObjectBase {
 public:
  explicit SkeletonSkinObject(skel::Skin* skin);
  ~SkeletonSkinObject() override;
  void ReleaseExtraRefs() override;
  void Hold();     // a skeleton instance starts using it: rooted at the first user
  void Release();  // the last user lets go: unrooted
  skel::Skin* m_pSkin;
  bool m_OwnsSkin = true;
  int32_t m_UseCount = 0;
};

// One custom attachment: a region attachment made at run time and the one-page atlas behind it.
struct SkeletonCustomAttachment {
  skel::RegionAttachment* attachment = nullptr;
  skel::Atlas* atlas = nullptr;
  std::string pageName;
  int32_t texture = -1;
};

class CSkeletonInstance {
 public:
  explicit CSkeletonInstance(CSkeletonSprite* sprite);
  CSkeletonInstance() = default;
  ~CSkeletonInstance();
  CSkeletonInstance(const CSkeletonInstance&) = delete;
  CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;
  void Init(skel::SkeletonData* data);
  void CopyFrom(CSkeletonInstance* source);

  // ---- Clock ----
  // Deletes it now, or when its update under way ends.
  static void Release(CSkeletonInstance* si);
  // Keeps the state alive while a pose runs events whose scripts may drop it (a sprite change):
  // it is freed when the outermost use ends, after the caller has read what the pose gave.
  class InUse {
   public:
    explicit InUse(CSkeletonInstance* si) : m_Si(si) { ++si->m_UpdateDepth; }
    ~InUse() {
      if (--m_Si->m_UpdateDepth == 0 && m_Si->m_FreeWhenIdle) delete m_Si;
    }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

   private:
    CSkeletonInstance* m_Si;
  };
  bool Update(CInstance* instance, CSprite* sprite, float frame, float xscale, float yscale, float angle);
  void UpdateForInstance(CInstance* instance);

  // ---- Tracks ----
  bool SetTrackAnimation(const char* name, int32_t track, bool loop, CInstance* instance);
  bool SetAnimation(const char* name, bool loop, CInstance* instance) { return SetTrackAnimation(name, 0, loop, instance); }
  void ClearTrack(int32_t track, bool fade, float mixDuration);
  void SetMix(const char* from, const char* to, float duration);
  std::string GetTrackAnimationName(int32_t track) const;
  float GetAnimationFrames(CSprite* sprite, int32_t track) const;
  float GetTrackFrame(int32_t track) const;
  void SetTrackFrame(int32_t track, float frame);
  bool IsTrackLooping(int32_t track) const;
  bool IsTrackFinished(int32_t track) const;
  float GetAnimationDuration(const char* name) const;
  int32_t GetAnimationFrameCount(const char* name) const;
  std::vector<float> GetEventFrames(const char* animation, const char* eventName) const;

  // ---- Skins ----
  void SetSkin(const char* name);
  void SetCustomSkin(SkeletonSkinObject* skin);
  std::string GetSkinName() const;
  SkeletonSkinObject* CreateSkin(const char* name, const std::vector<std::string>& skinNames);

  // ---- Attachments ----
  void SetAttachment(const char* slotName, const char* attachmentName, bool customOnly);
  bool AttachmentExists(const char* slotName, const char* name, bool customOnly) const;
  std::string GetSlotAttachmentName(const char* slotName) const;
  void AddCustomAttachment(const char* name, const char* pageName, int32_t texture, int32_t width, int32_t height,
                           bool replace, const float rect[4], float x, float y, float xscale, float yscale,
                           float rotation, const skel::Color& colour);
  void CreateAttachmentFromSprite(const char* name, CSprite* sprite, int32_t frame, uint32_t colour, bool replace,
                                  float xorigin, float yorigin, float xscale, float yscale, float rotation,
                                  float alpha);
  bool DestroyCustomAttachment(const char* name);
  skel::RegionAttachment* FindCustomAttachment(const char* name) const;

  // ---- Slots ----
  void ResetSlotsToSetup();
  void SetSlotColour(const char* slotName, uint32_t colour);
  void SetSlotAlpha(const char* slotName, float alpha);
  uint32_t GetSlotColour(const char* slotName) const;
  float GetSlotAlpha(const char* slotName) const;
  void ListSlotState(int32_t list) const;

  // ---- Bones ----
  bool GetBoneData(const char* bone, int32_t map) const;
  bool SetBoneData(const char* bone, int32_t map);
  bool GetBoneState(CInstance* instance, const char* bone, int32_t map) const;
  bool SetBoneState(CInstance* instance, const char* bone, int32_t map);

  // ---- Bounds and hits ----
  void RefreshBounds();
  bool GetMinMax(float out[4]);
  int32_t GetBoundsCount();
  bool GetBoundsPolygon(int32_t n, std::string* name, std::vector<float>* points);
  bool GetBoundsAt(float frame, float x, float y, float xscale, float yscale, float angle, float out[4]);
  bool CollidePoint(float frame, float x, float y, float xscale, float yscale, float angle, float px, float py);
  bool CollideLine(float frame, float x, float y, float xscale, float yscale, float angle, float x1, float y1,
                   float x2, float y2);
  bool CollideRectangle(float frame, float x, float y, float xscale, float yscale, float angle, float x1, float y1,
                        float x2, float y2);
  bool CollideEllipse(const float rect[4], float frame, float x, float y, float xscale, float yscale, float angle);
  bool CollideSprite(CSprite* sprite, const float rect[4], int32_t imageIndex, float frame, float x, float y,
                     float xscale, float yscale, float angle, float sx, float sy, float sxscale, float syscale,
                     float sangle);
  bool CollideSkeleton(CSkeletonInstance* other, float frame1, float x1, float y1, float xscale1, float yscale1,
                       float angle1, float frame2, float x2, float y2, float xscale2, float yscale2, float angle2);

  // ---- Fields ----
  float m_LastFrame = 0;
  int32_t m_Direction = 0;
  float m_FrameSeen = -1;
  bool m_DrawCollision = false;
  bool m_NeedsApply = false;
  float m_Angle = 0;
  std::vector<SkeletonCustomAttachment> m_Custom;
  skel::Skeleton* m_pSkeleton = nullptr;
  skel::SkeletonBounds* m_pBounds = nullptr;
  skel::SkeletonBounds* m_pCollisionBounds = nullptr;
  const skel::Animation* m_pAnimation = nullptr;
  skel::AnimationState* m_pState = nullptr;
  skel::AnimationStateData* m_pStateData = nullptr;
  skel::SkeletonData* m_pData = nullptr;
  SkeletonSkinObject* m_pCustomSkin = nullptr;
  // Events run scripts inside Update; a script that drops this skeleton instance (a sprite change)
  // only marks it, and Update frees it on the way out.
  int32_t m_UpdateDepth = 0;
  bool m_FreeWhenIdle = false;

 private:
  void DropCustomSkin();
  bool UpdateInner(CInstance* instance, CSprite* sprite, float frame, float xscale, float yscale, float angle);
  static void DisposeCustomAtlas(skel::Atlas* atlas);
  bool Pose(float frame, float xscale, float yscale, float angle);
};

// ---- Module state ----
// The instance whose skeleton is being posed or drawn (events go to it).
extern CInstance* g_pSkeletonCurrentInstance;
extern bool g_SkeletonEventsSuppressed;
extern bool g_SkeletonBlendModes;
extern bool g_SkeletonBlendOverride;
// The GPU texture of a texture-table index, as drawing binds it (the texture table's look-up;
// tests may replace it).
extern GPUTexture* (*g_SkeletonTextureForIndex)(int32_t texture);
// Sets the current instance for a scope and restores the previous one.
class SkeletonCurrentInstanceScope {
 public:
  explicit SkeletonCurrentInstanceScope(CInstance* instance);
  ~SkeletonCurrentInstanceScope();

 private:
  CInstance* m_Previous;
};

void SkeletonAtlas_CreatePageTexture(skel::AtlasPage* page, const char* imagePath);
void SkeletonAtlas_DisposePageTexture(skel::AtlasPage* page);
// The reads and jobs of an asynchronous skeleton load; each names its request by id.
void SkeletonLoad_OnAtlasRead(uint8_t* data, int64_t size, void* requestId);
void SkeletonLoad_OnJsonRead(uint8_t* data, int64_t size, void* requestId);
void SkeletonLoad_ParseJob(void* requestId);
void SkeletonAnimation_Listener(skel::AnimationState* state, int type, skel::TrackEntry* entry,
                                const skel::Event* event);
void SkeletonAnimation_OnEvent(int32_t track, int type, const skel::Event* event);

// The instance's own skeleton instance: made on first use while its sprite is a skeleton sprite,
// freed when the sprite stops being one (either marks the instance's box out of date). Null for
// other sprites.
CSkeletonInstance* Skeleton_GetInstanceSkeleton(CInstance* instance);
// Frees the skeleton instance an instance holds (instance destruction); one in the middle of its
// own update is freed when that update ends.
void Skeleton_FreeInstanceSkeleton(CInstance* instance);
// The state of the instance's collision mask: made on first use while mask_index names a sprite
// with skeleton collision, remade when that sprite's skeleton data changed, freed when the mask
// stops being one. Making or dropping it marks the instance's box out of date.
CSkeletonInstance* Skeleton_GetMaskSkeleton(CInstance* instance);
void Skeleton_FreeMaskSkeleton(CInstance* instance);

// The load error count and last text across every skeleton loaded (start-up reports them).
int32_t Skeleton_GetLoadErrors(const char** lastError);
// The last error text of the skeleton glue; the loaders write into it.
char* Skeleton_LastErrorText();
constexpr int32_t kSkeletonErrorTextSize = 1024;
