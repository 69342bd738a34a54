// What the built-in variables read and write of the subsystems above the interpreter: instances,
// sprites, layers, physics, rooms and views, input, display, audio, dates and the run's own
// state. Each table is filled with least forms (no room, no physics, empty input, the stored
// instance fields as they are) that the owning subsystem replaces field by field at start-up.
#pragma once
#include <cstdint>

#include "foundation/values/InstanceBase.h"
#include "foundation/values/RValue.h"

struct RefString;

// ---- Instances ----
struct InstanceServices {
  void (*setPosition)(CInstanceBase* instance, float x, float y);  // marks box and collision dirty
  // Each sets one component and recomputes the others (direction and speed, or the speeds).
  void (*setHSpeed)(CInstanceBase* instance, float value);
  void (*setVSpeed)(CInstanceBase* instance, float value);
  void (*setDirection)(CInstanceBase* instance, float value);
  void (*setSpeed)(CInstanceBase* instance, float value);
  int32_t (*getAlarm)(CInstanceBase* instance, int32_t index);  // -1 outside 0..11
  void (*setAlarm)(CInstanceBase* instance, int32_t index, int32_t value);
  void (*computeBoundingBox)(CInstanceBase* instance);  // clears the box-dirty flag
  float (*getImageIndex)(CInstanceBase* instance);
  int32_t (*getImageNumber)(CInstanceBase* instance);
  void (*setSpriteIndex)(CInstanceBase* instance, int32_t sprite);
  void (*setMaskIndex)(CInstanceBase* instance, int32_t sprite);
  void (*setImageXScale)(CInstanceBase* instance, float value);
  void (*setImageYScale)(CInstanceBase* instance, float value);
  void (*setImageAngle)(CInstanceBase* instance, float value);
  void (*setPathPosition)(CInstanceBase* instance, float value);  // clamped to 0..1
  void (*setPathPositionPrevious)(CInstanceBase* instance, float value);
  void (*collisionMarkDirty)(CInstanceBase* instance);
  void (*collisionRemove)(CInstanceBase* instance);  // out of its collision tree
};
extern InstanceServices g_InstanceServices;
// While set, clearing solid leaves an instance in the collision tree.
extern uint8_t g_KeepAllInCollisionTree;

// The instances whose depth was set this step, each once; the run's flush moves them to the
// layer of their new depth and empties the list.
struct DepthChangedList {
  CInstanceBase** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};
extern DepthChangedList g_DepthChangedList;
void DepthChangedList_Add(CInstanceBase* instance);
void DepthChangedList_Clear();

// ---- Sprites and layers ----
struct SpriteInfo {
  int32_t width, height, xOrigin, yOrigin;
};
struct LayerInfo {
  int32_t kind;          // 1 room layer, 2 and 4 UI layers
  bool madeForDepth;     // made by the room for a bare depth
};
struct AssetServices {
  bool (*spriteInfo)(int32_t sprite, SpriteInfo* out);  // false when the sprite does not exist
  int32_t (*spriteCount)();
  void* const* (*spriteTable)();  // null entries are missing sprites; null: no table check
  bool (*layerInfo)(int32_t layerId, LayerInfo* out);   // false when the room has no such layer
  void (*layerRemoveInstance)(CInstanceBase* instance);
  void (*layerAddInstance)(int32_t layerId, CInstanceBase* instance);
  bool (*surfaceExists)(int32_t surface);
};
extern AssetServices g_AssetServices;

// ---- Physics ----
struct PhysicsBodyState {
  int32_t type;  // 0 static, 1 kinematic, 2 dynamic
  bool awake, bullet, fixedRotation, active;
  float x, y, angle;  // metres, radians
  float vx, vy, angularVelocity;
  float mass, inertia;  // inertia about the centre of mass
  float localCentreX, localCentreY, worldCentreX, worldCentreY;
  float linearDamping, angularDamping;
  float previousX, previousY;
};
struct PhysicsServices {
  bool (*bodyState)(void* physicsObject, PhysicsBodyState* out);
  void (*setPosition)(void* physicsObject, float x, float y);  // metres
  void (*setLinearVelocity)(void* physicsObject, float vx, float vy);
  void (*setRotation)(void* physicsObject, float degrees);
  void (*setAngularVelocity)(void* physicsObject, float degreesPerSecond);
  void (*setActive)(void* physicsObject, bool on);
  void (*setFixedRotation)(void* physicsObject, bool on);
  void (*setBullet)(void* physicsObject, bool on);
  void (*setLinearDamping)(void* physicsObject, float value);
  void (*setAngularDamping)(void* physicsObject, float value);
  float (*worldScale)(void* world);  // metres per pixel
  int32_t (*collisionPointCount)(void* world, CInstanceBase* instance);
  bool (*collisionPoint)(void* world, CInstanceBase* instance, int32_t i, float* x, float* y);
  bool (*collisionNormal)(void* world, CInstanceBase* instance, int32_t i, float* x, float* y);
};
extern PhysicsServices g_PhysicsServices;

// ---- Rooms and views ----
struct CView {
  uint8_t visible;
  float xview, yview, wview, hview;
  int32_t xport, yport, wport, hport;
  float angle;
  int32_t hborder, vborder, hspeed, vspeed, object, surfaceId, cameraId;
};
constexpr int32_t ROOM_VIEW_COUNT = 8;
// The fields of the current room that variables read and write.
struct RoomState {
  int32_t width, height;
  uint8_t persistent, viewsEnabled;
  char* caption;  // memory-manager text owned by the room, or null
  CView* views[ROOM_VIEW_COUNT];
  void* physicsWorld;  // or null
  int32_t instanceCount;
};
struct RoomServices {
  RoomState* (*current)();                      // null while no room is current
  CObjectBase* (*activeInstance)(int32_t n);    // the room's n-th active instance, or null
  int32_t (*first)();
  int32_t (*last)();
  void (*gotoRoom)(int32_t room, int32_t transition);
};
extern RoomServices g_RoomServices;
extern int32_t g_CurrentView;  // the view being drawn

// ---- Input, display, audio, dates ----
struct InputServices {
  int32_t (*getLastChar)();
  void (*setLastChar)(int32_t code);
  const char* (*getKeyboardString)();
  void (*setKeyboardString)(const char* text);  // null empties it
  int32_t (*getLastKey)();
  void (*setLastKey)(int32_t key);
  int32_t (*getCurrentKey)();
  void (*setCurrentKey)(int32_t key);
  int32_t (*getLastButton)(int32_t device);
  int32_t (*getCurrentButton)(int32_t device);
  void (*setLastButton)(int32_t button, int32_t device);
  void (*setCurrentButton)(int32_t button, int32_t device);
  int32_t (*mouseX)(int32_t device);  // room coordinates
  int32_t (*mouseY)(int32_t device);
  void (*windowMouse)(int32_t* x, int32_t* y);  // device 0, window coordinates
  float (*windowToGUIX)(float x, float y);
  float (*windowToGUIY)(float x, float y);
  void (*virtualKeyboardSetText)(const char* text);
};
extern InputServices g_InputServices;

struct DateTime {
  int32_t second, minute, hour, day, month, year, weekday;  // month 0..11, years since 1900
};
struct HostServices {
  void (*currentTime)(DateTime* out);  // Date_CurrentTime: local or UTC by the date setting
  const char* (*saveDirectory)();
  const char* (*executablePath)();
  CObjectBase* (*audioBusMain)();   // the main audio bus struct, or null
  void (*performEventAll)(int32_t type, int32_t number);
};
extern HostServices g_HostServices;

// ---- The run's state ----
// game_display_name until a header gives one.
constexpr const char* kDefaultDisplayName = "Made with Kelvane";
struct RunGlobals {
  int32_t room = 0;
  int32_t transitionKind = 0;
  int32_t score = 0;
  int32_t lives = 0;
  double health = 0;
  uint8_t showScore = 0, showLives = 0, showHealth = 0, showScoreSet = 0;
  RefString* captionScore = nullptr;
  RefString* captionLives = nullptr;
  RefString* captionHealth = nullptr;
  int32_t cursorSprite = -1;
  int32_t gameId = 0;
  int32_t fps = 0;         // set by the frame tick
  int64_t frameTime = 0;   // microseconds of the last frame
  uint8_t headerFlags = 0;  // first byte of the header chunk: bit 0 set disables debug mode
  const char* displayName = kDefaultDisplayName;
  const char* projectName = nullptr;
  char* workingDirectory = nullptr;  // memory-manager text, ends in '/' when not empty
};
extern RunGlobals g_RunGlobals;
extern float g_MeasuredFrameRate;        // fps_real
extern int32_t g_ApplicationSurfaceId;   // 0xFEEEDEAD until the surface exists
extern int32_t g_FontTexturePageSize;    // 1024 at start
extern int32_t g_AsyncLoad;              // map of the asynchronous event being run, -1 outside
extern int32_t g_EventData;              // map of the broadcast or sequence event being run, -1
extern int32_t g_DisplayAntiAliasing;

// Registration routines of other subsystems that the global registration runs after its own,
// in this order (null: nothing registered). Until an owner installs its own, each registers its
// variables read-only with the values of an absent service.
extern void (*g_pfnRegisterVariables_OS)();
extern void (*g_pfnRegisterVariables_Rollback)();
extern void (*g_pfnRegisterVariables_Wallpaper)();

// Computes the working directory from the data file's path once it is known (the folder part
// with its separator, logged framed by '#' lines; nothing for a path without a folder).
void Variable_InitWorkingDirectory(const char* dataFilePath);
