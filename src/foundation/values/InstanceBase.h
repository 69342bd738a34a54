// CInstanceBase: the part of an instance (object kind 1) that the object model and the built-in
// instance variables see: its id, its flag word and the position, motion, drawing, path and layer
// state that scripts read and write as variables. The instance subsystem's CInstance derives from
// it and keeps everything else (event tables, collision data, skeletons, ...).
#pragma once
#include <cstdint>

#include "foundation/values/ObjectBase.h"

// The instance flag word.
enum InstanceFlag : uint32_t {
  IFLAG_MARKED = 0x1,  // marked for removal
  IFLAG_DEACTIVATED = 0x2,
  IFLAG_CREATED = 0x4,
  IFLAG_BBOX_DIRTY = 0x8,
  IFLAG_VISIBLE = 0x10,
  IFLAG_SOLID = 0x20,
  IFLAG_PERSISTENT = 0x40,
  IFLAG_ON_LAYER = 0x400,
  IFLAG_TIMELINE_RUNNING = 0x800,
  IFLAG_TIMELINE_LOOP = 0x1000,
  IFLAG_NO_TRANSFORM = 0x4000,
  IFLAG_IN_COLLISION_TREE = 0x8000,
  IFLAG_IN_SEQUENCE = 0x20000,
  IFLAG_DESTROY_PENDING = 0x100000,
  IFLAG_MANAGED = 0x200000,
  IFLAG_DRAWN_BY_SEQUENCE = 0x1000000,
  IFLAG_COLLISION_SPACE_1 = 0x2000000,
  IFLAG_COLLISION_SPACE_2 = 0x4000000,
};

// The path-and-timeline state, made the first time a path or timeline variable is written.
struct PathTimelineState {
  int32_t pathIndex = -1;
  float pathPosition = 0;
  float pathPositionPrevious = 0;
  float pathSpeed = 0;
  float pathScale = 0;
  float pathOrientation = 0;
  int32_t pathEndAction = 0;
  int32_t pathReserved[2] = {};
  int32_t timelineIndex = -1;
  int32_t timelineReserved = 0;
  float timelinePosition = 0;
  float timelineSpeed = 1.0f;
};

constexpr int32_t INSTANCE_ALARM_COUNT = 12;

class CInstanceBase : public CObjectBase {
 public:
  CInstanceBase();
  ~CInstanceBase() override;
  CInstanceBase(const CInstanceBase&) = delete;
  CInstanceBase& operator=(const CInstanceBase&) = delete;

  // The path-and-timeline state, made when missing.
  PathTimelineState* PathTimeline();
  // 0, 1 or 2 from the collision-space flags.
  int32_t CollisionSpace() const {
    return (m_InstanceFlags & IFLAG_COLLISION_SPACE_2) ? 2 : (m_InstanceFlags & IFLAG_COLLISION_SPACE_1) ? 1 : 0;
  }
  // Sets the no-transform flag exactly when scale 1, angle 0, alpha 1 and blend 0xFFFFFF.
  void UpdateNoTransform();

  int32_t m_ID = 0;
  uint32_t m_InstanceFlags = IFLAG_VISIBLE | IFLAG_NO_TRANSFORM;
  int32_t m_ObjectIndex = -1;

  float m_X = 0, m_Y = 0;
  float m_XPrevious = 0, m_YPrevious = 0;
  float m_XStart = 0, m_YStart = 0;
  float m_HSpeed = 0, m_VSpeed = 0, m_Direction = 0, m_Speed = 0;
  float m_Friction = 0, m_Gravity = 0, m_GravityDirection = 270;
  float m_Depth = 0;
  float m_BBoxLeft = 0, m_BBoxTop = 0, m_BBoxRight = 0, m_BBoxBottom = 0;
  int32_t m_Alarm[INSTANCE_ALARM_COUNT];

  int32_t m_SpriteIndex = -1;
  int32_t m_MaskIndex = -1;
  float m_ImageIndex = 0, m_ImageSpeed = 1;
  float m_ImageXScale = 1, m_ImageYScale = 1, m_ImageAngle = 0, m_ImageAlpha = 1;
  uint32_t m_ImageBlend = 0xFFFFFF;
  float m_FrameWrap = 0;  // changed by the frame count when image_index wraps

  PathTimelineState* m_pPathTimeline = nullptr;
  void* m_pPhysicsObject = nullptr;  // the physics subsystem's object, or null
  int32_t m_LayerID = -1;
  CObjectBase* m_pSequenceInstance = nullptr;  // the sequence instance that drives it, or null
};
