// The particle-system element built-ins: find an element by name, read the system and asset it
// shows, and set or read its position, scales, angle, blend colour and alpha. A written value is
// only stored: the particle engine reads it when it updates and draws the system.
#include <strings.h>

#include "particles/Particle.h"
#include "room/LayerArgs.h"
#include "room/LayerBuiltins.h"
#include "room/LayerHolder.h"
#include "room/Room_Layers.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"

using namespace layer_builtins;

namespace {

using Args = RValue*;

// The element argument 0 names, when it is a particle-system element not queued for removal.
CLayerParticleElement* ParticleElementArg(Args args) {
  CLayerElementBase* e = LayerArgs_FindElement(LayerArgs_TargetRoom(), args, 0);
  return e && e->m_Kind == eLayerElementType_ParticleSystem ? static_cast<CLayerParticleElement*>(e) : nullptr;
}

// A field is read and written as a real or, the blend colour, as an integer: the member of that
// type is set, the other null.
enum class As { Float, Colour };
struct Field {
  const char* name;
  As as;
  float CLayerParticleElement::*real;
  uint32_t CLayerParticleElement::*colour;
};

#define PE_REAL(field) As::Float, &CLayerParticleElement::field, nullptr
#define PE_COLOUR(field) As::Colour, nullptr, &CLayerParticleElement::field
constexpr Field kSetters[] = {
    {"layer_particle_xscale", PE_REAL(m_XScale)}, {"layer_particle_yscale", PE_REAL(m_YScale)},
    {"layer_particle_angle", PE_REAL(m_Angle)},   {"layer_particle_blend", PE_COLOUR(m_Blend)},
    {"layer_particle_alpha", PE_REAL(m_Alpha)},   {"layer_particle_x", PE_REAL(m_X)},
    {"layer_particle_y", PE_REAL(m_Y)},
};
constexpr Field kGetters[] = {
    {"layer_particle_get_xscale", PE_REAL(m_XScale)}, {"layer_particle_get_yscale", PE_REAL(m_YScale)},
    {"layer_particle_get_angle", PE_REAL(m_Angle)},   {"layer_particle_get_blend", PE_COLOUR(m_Blend)},
    {"layer_particle_get_alpha", PE_REAL(m_Alpha)},   {"layer_particle_get_x", PE_REAL(m_X)},
    {"layer_particle_get_y", PE_REAL(m_Y)},
};
#undef PE_REAL
#undef PE_COLOUR

template <int I>
void F_Set(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const Field& f = kSetters[I];
  Real(r, -1);
  if (!LayerArgs_CheckCount(f.name, argc, 2)) return;
  CLayerParticleElement* e = ParticleElementArg(args);
  if (!e) return;
  if (f.as == As::Float)
    e->*f.real = QZGF(args, 1);
  else
    e->*f.colour = uint32_t(QZGI32(args, 1));
}

template <int I>
void F_Get(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const Field& f = kGetters[I];
  Real(r, -1);
  if (!LayerArgs_CheckCount(f.name, argc, 1)) return;
  // The scales of a missing element read as 1, every other field as -1.
  if (f.real == &CLayerParticleElement::m_XScale || f.real == &CLayerParticleElement::m_YScale) Real(r, 1);
  const CLayerParticleElement* e = ParticleElementArg(args);
  if (!e) return;
  Real(r, f.as == As::Float ? double(e->*f.real) : double(e->*f.colour));
}

void F_GetId(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  LayerArgs_GetElementId(r, "layer_particle_get_id", argc, args, eLayerElementType_ParticleSystem);
}

void F_GetInstance(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Ref(r, REFID_PARTICLE_SYSTEM_INSTANCE, -1);
  if (!LayerArgs_CheckCount("layer_particle_get_instance", argc, 1)) return;
  if (const CLayerParticleElement* e = ParticleElementArg(args)) Ref(r, REFID_PARTICLE_SYSTEM_INSTANCE, e->m_SystemID);
}

void F_GetSystem(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Ref(r, REFID_PARTICLE_SYSTEM_RESOURCE, -1);
  if (!LayerArgs_CheckCount("layer_particle_get_system", argc, 1)) return;
  const CLayerParticleElement* e = ParticleElementArg(args);
  if (!e || e->m_SystemID == -1) return;
  if (const CParticleSystem* s = ParticleSystem_Get(e->m_SystemID)) Ref(r, REFID_PARTICLE_SYSTEM_RESOURCE, s->assetIndex);
}

}  // namespace

void RegisterLayers_Particles() {
  Function_Add("layer_particle_xscale", F_Set<0>, 2, true);
  Function_Add("layer_particle_yscale", F_Set<1>, 2, true);
  Function_Add("layer_particle_angle", F_Set<2>, 2, true);
  Function_Add("layer_particle_blend", F_Set<3>, 2, true);
  Function_Add("layer_particle_alpha", F_Set<4>, 2, true);
  Function_Add("layer_particle_x", F_Set<5>, 2, true);
  Function_Add("layer_particle_y", F_Set<6>, 2, true);
  Function_Add("layer_particle_get_id", F_GetId, 2, true);
  Function_Add("layer_particle_get_instance", F_GetInstance, 1, true);
  Function_Add("layer_particle_get_system", F_GetSystem, 1, true);
  Function_Add("layer_particle_get_xscale", F_Get<0>, 1, true);
  Function_Add("layer_particle_get_yscale", F_Get<1>, 1, true);
  Function_Add("layer_particle_get_angle", F_Get<2>, 1, true);
  Function_Add("layer_particle_get_blend", F_Get<3>, 1, true);
  Function_Add("layer_particle_get_alpha", F_Get<4>, 1, true);
  Function_Add("layer_particle_get_x", F_Get<5>, 1, true);
  Function_Add("layer_particle_get_y", F_Get<6>, 1, true);
}
