// Layer effects. An effect gives a room layer a visual treatment: a filter is one full-screen
// shader pass over what the layer drew (or over everything drawn up to and including it), a
// script effect is a struct a game script constructs, whose methods the engine calls at the
// same points. Each effect in use is an FX object (a script struct of object kind 22) that ties
// the effect's host (a FilterHost, or the script's struct) to the effect's description.
//
// The manager keeps the descriptions by name (from the data file's FEDS chunk, a global
// "<name>_info" text, or a default made from the name), makes FX objects, attaches them to the
// layers of every room when the game starts, steps them once a frame, tells them of room start
// and end, and owns the temporary surfaces that filter passes draw through.
#pragma once
#include <cstdint>

#include "foundation/ds/HashMap.h"
#include "foundation/values/ObjectBase.h"

class CInstance;
class CLayer;
class CRoom;
struct Shader;

// ---- Descriptions ----

enum EffectKind : int32_t { EFFECT_KIND_NONE = 0, EFFECT_KIND_FILTER = 1, EFFECT_KIND_SCRIPT = 2 };
// Parameter value types; the values of a block are 4, 4, 1 bytes or one text pointer each.
enum EffectParamType : int32_t {
  FX_PARAM_OTHER = 0,
  FX_PARAM_FLOAT = 1,
  FX_PARAM_INT = 2,
  FX_PARAM_BOOL = 3,
  FX_PARAM_SAMPLER = 4,
};

struct EffectParamInfo {
  char* name;
  char* displayName;
  float timeModulation;  // 0 when not given
  int32_t type;          // EffectParamType
  int32_t elements;      // components per value, 0 when not given
  int32_t arraySize;     // 0 for a single value
  void* defaults;        // elements x max(1, arraySize) values, or null; sampler values are owned texts
  void* minimum;         // int and float parameters only; kept with the description, never applied
  void* maximum;
  uint8_t repeat;        // sampler options
  uint8_t filter;
};

struct EffectInfo {
  char* name;
  char* displayName;
  char* targetName;  // a filter's shader, a script effect's script
  int32_t kind;      // EffectKind; 0 when the description's type was neither (no effect can be made)
  int32_t paramCount;
  EffectParamInfo* params;
};

// Values a parameter block holds: elements x max(1, array size).
int32_t EffectParam_ValueCount(const EffectParamInfo& p);
// Fills a zeroed description from JSON text. Text that is not JSON raises "JSON parse error" and
// leaves the description empty; JSON that is not an object leaves it empty too.
void EffectInfo_Parse(EffectInfo* info, const char* text);
// Frees what the description owns and the description itself.
void EffectInfo_Free(EffectInfo* info);

// ---- FX objects ----

constexpr int32_t OBJECT_KIND_FILTERHOST = 21;
constexpr int32_t OBJECT_KIND_FXOBJECT = 22;

class FXObject : public CObjectBase {
 public:
  FXObject(CObjectBase* host, EffectInfo* info);
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  void FreeContents(bool keepSmallMap) override;
  void FreeContentsToList(bool keepSmallMap, GCDeferredList* list) override;

  // Raw values in a description's block layout become the host member `name`: one value as a
  // real (float), int32 (int), int32 0/1 (bool) or the index of the sprite of that name (sampler,
  // -1 when none); two or more as a new array of the same conversions. Nothing without values,
  // name or host.
  static void SetParameterValue(FXObject* fx, const char* name, int32_t type, int32_t count, const void* values);
  // A copy of the value as the member of a declared parameter; false for any other name.
  static bool SetParameter(FXObject* fx, const char* name, const RValue* value);
  // Every declared parameter the struct has; false without host, description or parameters.
  static bool SetParameters(FXObject* fx, CObjectBase* values);
  // The host's member of a declared parameter, or null.
  static RValue* GetParameter(FXObject* fx, const char* name);
  // A new "EffectParameterObject" struct of the declared parameters present on the host; null
  // without host or parameters.
  static CObjectBase* GetParameters(FXObject* fx);
  // out becomes an array of the declared names in order (nothing without host or parameters).
  static void GetParameterNames(FXObject* fx, RValue* out);
  // The host's member of any name, or null.
  static RValue* GetMember(FXObject* fx, const char* name);

  CObjectBase* m_pHost = nullptr;
  EffectInfo* m_pInfo = nullptr;  // owned by the description map
  int32_t m_Serial = 0;
  int32_t m_LastSteppedFrame = -1;
};

// A new FX object for the effect name, or null (no name, no shader or script, a kind that is
// neither, or a constructor that gave no struct).
FXObject* FXObject_Create(const char* name);
// The FX object a value holds, or null.
FXObject* FXObject_FromValue(const RValue* value);

// ---- Filter hosts ----

// The native struct a filter runs in: its shader, description, the uniform slots found once at
// creation and the state of one pass. Its methods are native members ("layer_begin", ...).
class FilterHost : public CObjectBase {
 public:
  FilterHost(Shader* shader, EffectInfo* info);
  ~FilterHost() override;
  void FreeContents(bool keepSmallMap) override;
  void FreeContentsToList(bool keepSmallMap, GCDeferredList* list) override;

  static FilterHost* Create(Shader* shader, EffectInfo* info);
  static void LayerBegin(FilterHost* host);
  static void LayerEnd(FilterHost* host);

  Shader* m_pShader;
  EffectInfo* m_pInfo;
  int32_t m_TempSurface = -1;
  int64_t m_StartTime = -1;  // microseconds, -1 before the first step
  int64_t m_Elapsed = 0;
  int32_t m_uTime = -1, m_uPTime = -1, m_uSurfaceDimensions = -1, m_uSurfaceTexelSize = -1, m_uCamOffset = -1,
          m_uPreMultiplyAlpha = -1;
  int32_t* m_pValueSlots = nullptr;      // sampler: texture stage; others: uniform index
  int32_t* m_pDimensionSlots = nullptr;  // samplers: "<name>Dimensions", else -1
  int32_t* m_pTexelSizeSlots = nullptr;  // samplers: "<name>TexelSize", else -1
  float m_SavedWorld[16] = {}, m_SavedView[16] = {}, m_PassProjection[16] = {};
};

// A float parameter's value as a filter sends it: with factor f above 0 and v neither 0 nor
// NaN, the phase of t seconds within the period f / |v|, negated for negative v; else v.
double FX_TimeModulate(double value, float factor, double seconds);

// ---- The manager ----

struct TempSurfaceEntry {
  int32_t width;
  int32_t height;
  int32_t surface;
  int32_t releasedFrame;  // -1 until first released
  uint8_t inUse;
};

struct EffectNameKey {
  static uint32_t Hash(const char* key);
  static bool Equal(const char* a, const char* b);
};

class EffectsManager {
 public:
  EffectsManager();
  ~EffectsManager();
  EffectsManager(const EffectsManager&) = delete;
  EffectsManager& operator=(const EffectsManager&) = delete;

  void Init();
  void Shutdown();
  // The FEDS chunk: {word, N, N entry offsets}; each entry {name text, JSON text} (absolute
  // offsets, 0 = none). False (after a load error) when the table or an entry lies outside the
  // file.
  bool LoadFEDS(const uint8_t* payload, uint32_t length);
  // Never null: the map's description, a global "<name>_info" text parsed, or a default by
  // the name's prefix; the last two are cached.
  EffectInfo* GetEffectInfo(const char* name);
  // Stores the description under a copy of the name; one already there is freed.
  void InsertEffectInfo(const char* name, EffectInfo* info);
  // The per-frame step of the room's effect layers (null: the current room), then the pool trim.
  void Step(CRoom* room);

  // A pooled surface of that size, marked in use.
  int32_t GetTempSurface(int32_t width, int32_t height);
  void ReleaseTempSurface(int32_t surface);
  void TrimTempSurfaces();
  int32_t TempSurfaceCount() const { return m_PoolCount; }
  const TempSurfaceEntry* TempSurface(int32_t i) const { return m_pPool[i]; }

  CInstance* HiddenInstance() const { return m_pHiddenInstance; }
  int32_t FrameCounter() const { return m_FrameCounter; }
  bool Initialised() const { return m_Initialised; }
  // The description map (tests and the debugger walk it).
  int32_t DescriptionCount() const { return m_Descriptions.count; }

  int32_t m_NextSerial = 0;

 private:
  void AttachLayerEffect(CRoom* room, CLayer* layer);
  void FreePool();

  HashMap<char*, EffectInfo*, EffectNameKey> m_Descriptions;
  CInstance* m_pHiddenInstance = nullptr;
  TempSurfaceEntry** m_pPool = nullptr;
  int32_t m_PoolCount = 0, m_PoolCapacity = 0;
  int32_t m_FrameCounter = 0;
  bool m_Initialised = false;
};

extern EffectsManager g_EffectsManager;
