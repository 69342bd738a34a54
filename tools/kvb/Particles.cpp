/*
 * Writes the particle emitter and particle system chunks, both through one table routine that lays
 * out the offsets and calls back for each entry's fields. The callbacks write field after field,
 * so the order of their statements is the file layout.
 */
#include "kvb/Particles.h"

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

namespace {

// Both chunks: a word the loader skips, a count, the entry offsets.
template <class T, class Write>
void WriteTable(Out& out, const std::vector<std::optional<T>>& entries, Write write) {
  out.U32(1);
  out.U32(static_cast<uint32_t>(entries.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < entries.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < entries.size(); ++i) {
    // A missing entry keeps its slot and its place in the count: with the second of three empty,
    // the count is 3 and the last stays at index 2.
    if (!entries[i]) continue;
    out.Patch32(slots[i], out.Pos());
    // The slot already points here, so the callback has to begin with the entry's first field.
    write(*entries[i]);
  }
}

}  // namespace

void WriteParticleEmitters(const GameBuilder& b, Out& out) {
  WriteTable(out, b.particleEmitters, [&](const ParticleEmitterRecord& e) {
    out.Text(e.name);
    out.I32(e.enabled);
    out.I32(e.mode);
    out.F32(e.number);
    out.I32(e.relative);
    out.F32(e.delayMin);
    out.F32(e.delayMax);
    out.I32(e.delayUnit);
    out.F32(e.intervalMin);
    out.F32(e.intervalMax);
    out.I32(e.intervalUnit);
    out.I32(e.distribution);
    out.I32(e.shape);
    // The braces need values of one type, so an integer field cannot simply join the list.
    for (float v : {e.centreX, e.centreY, e.width, e.height}) out.F32(v);
    out.U32(e.unread);
    out.I32(e.sprite);
    out.I32(e.particleShape);
    out.F32(e.frame);
    out.I32(e.animate);
    out.I32(e.stretch);
    out.I32(e.random);
    out.U32(e.startColour);
    out.U32(e.midColour);
    out.U32(e.endColour);
    out.I32(e.additive);
    // The order is uneven: size limits go minimum and maximum per axis, while increment and wiggle
    // go X then Y.
    for (float v : {e.lifeMin, e.lifeMax, e.xscale, e.yscale, e.sizeMinX, e.sizeMaxX, e.sizeMinY, e.sizeMaxY,
                    e.sizeIncrX, e.sizeIncrY, e.sizeWiggleX, e.sizeWiggleY, e.speedMin, e.speedMax, e.speedIncr,
                    e.speedWiggle, e.gravAmount, e.gravDir, e.dirMin, e.dirMax, e.dirIncr, e.dirWiggle, e.angMin,
                    e.angMax, e.angIncr, e.angWiggle})
      out.F32(v);
    out.I32(e.angRelative);
    out.I32(e.deathType);
    out.I32(e.deathNumber);
    out.I32(e.stepType);
    out.I32(e.stepNumber);
  });
}

void WriteParticleSystems(const GameBuilder& b, Out& out) {
  WriteTable(out, b.particleSystems, [&](const ParticleSystemRecord& s) {
    out.Text(s.name);
    out.I32(s.xorigin);
    out.I32(s.yorigin);
    out.I32(s.drawOrder);
    out.I32(s.globalSpace);
    out.U32(static_cast<uint32_t>(s.emitters.size()));
    // Emitter numbers follow the count inline, without offsets, and are not checked against the
    // emitter table here.
    for (int32_t e : s.emitters) out.I32(e);
  });
}

}  // namespace kvb
