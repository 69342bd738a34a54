/*
 * Sets up instances for the collector and manages their path and timeline state, made on first
 * request and freed with the instance.
 */
#include "foundation/values/InstanceBase.h"

CInstanceBase::CInstanceBase() : CObjectBase(0, VALUE_UNSET) {
  m_Kind = OBJECT_KIND_INSTANCE;
  m_pClassName = "[[Instance]]";
  // The array has no default initializer, unlike the other fields.
  for (int32_t& alarm : m_Alarm) alarm = -1;
  RegisterWithCollector();
}

CInstanceBase::~CInstanceBase() { delete m_pPathTimeline; }

PathTimelineState* CInstanceBase::PathTimeline() {
  if (!m_pPathTimeline) m_pPathTimeline = new PathTimelineState();
  return m_pPathTimeline;
}

void CInstanceBase::UpdateNoTransform() {
  const bool plain = m_ImageXScale == 1 && m_ImageYScale == 1 && m_ImageAngle == 0 && m_ImageAlpha == 1 &&
                     m_ImageBlend == 0xFFFFFF;
  // Only this bit changes; an x scale of 2, for example, clears it.
  m_InstanceFlags = plain ? m_InstanceFlags | IFLAG_NO_TRANSFORM : m_InstanceFlags & ~IFLAG_NO_TRANSFORM;
}
