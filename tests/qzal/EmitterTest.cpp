/*
 * Drives the emitter, bus, listener and falloff calls of a started library and checks return codes
 * and error texts against the state the mixer really holds in its sources and context. Sounds are
 * started through the fixture's Play, QZAL_Tick carries changed positions and velocities to the
 * sources, and MixPeriod renders samples by hand. The order of these steps is part of what is
 * tested: a new position reaches a source only at the tick, while gain, falloff, mask and bus
 * changes are there at once.
 */
#include <cfloat>
#include <cmath>

#include "LibraryFixture.h"

namespace {

using QzalEmitters = QzalStarted;

// Sum of squares of one channel of a stereo period.
double Energy(const std::vector<float>& mix, int channel) {
  double e = 0;
  // Stereo samples are interleaved, so channel 1 reads indices 1, 3, 5 and so on.
  for (size_t i = size_t(channel); i < mix.size(); i += 2) e += double(mix[i]) * mix[i];
  return e;
}

// The record is moved off its defaults before it is freed, so a value surviving into the next
// creation would show up in the checks below.
TEST_F(QzalEmitters, CreateFreeCreateResetsTheRecord) {
  int32_t a = -1, b = -1;
  ASSERT_EQ(QZAL_EmitterCreate(&a), 0);
  ASSERT_EQ(QZAL_EmitterCreate(&b), 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  // Set after both creations, so the 6 read back later can come only from the second creation
  // reading the global mask, not from the 8 stored in the old record.
  QZAL_ListenerSetGlobalMask(6);
  QZAL_EmitterSetPosition(a, 5, 6, 7);
  QZAL_EmitterSetVelocity(a, 1, 2, 3);
  QZAL_EmitterSetFalloff(a, 1, 2, 3);
  QZAL_EmitterSetGain(a, 0, 0.25);
  QZAL_EmitterSetPitch(a, 2);
  QZAL_EmitterSetListenerMask(a, 8);
  ASSERT_EQ(QZAL_EmitterFree(a), 0);
  int32_t exists = -1;
  QZAL_EmitterExists(a, &exists);
  EXPECT_EQ(exists, 0);
  int32_t again = -1;
  ASSERT_EQ(QZAL_EmitterCreate(&again), 0);
  EXPECT_EQ(again, a) << "the first inactive record is reused";
  CAudioEmitter* e = QZAL_FindEmitter(again);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->position[0], 0.0f);
  EXPECT_EQ(e->velocity[2], 0.0f);
  EXPECT_EQ(e->falloffReference, 100.0f);
  EXPECT_EQ(e->falloffMaximum, 100000.0f);
  EXPECT_EQ(e->falloffFactor, 1.0f);
  EXPECT_EQ(e->gain.Get(), 1.0f);
  EXPECT_EQ(e->pitch, 1.0f);
  EXPECT_EQ(e->listenerMask, 6u) << "the global mask at creation";
  EXPECT_EQ(e->bus, g_AudioMixer.load()->MainBus());
  int32_t bus = -1;
  EXPECT_EQ(QZAL_EmitterGetBus(again, &bus), 0);
  EXPECT_EQ(bus, 0);
  // No bus was created in this test, so 3 maps to nothing and the emitter's bus is refused with
  // code 5.
  EXPECT_EQ(QZAL_EmitterSetBus(again, 3), 5);
  EXPECT_STREQ(QZAL_GetLastError(), "Handle did not map to an existing audio bus\n");

  QZAL_EmitterExists(-1, &exists);
  EXPECT_EQ(exists, 0);
  // Put back to -1 so that the 0 below proves the call wrote its result for an index that was
  // never handed out.
  exists = -1;
  EXPECT_EQ(QZAL_EmitterExists(99, &exists), 0);
  EXPECT_EQ(exists, 0);
  int32_t last, count, active;
  // Index 0 was reused rather than a third record added, so the highest index is 1 with two
  // records, both active.
  QZAL_EngineGetNumEmitters(&last, &count, &active);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(active, 2);
  EXPECT_EQ(QZAL_EmitterSetPosition(7, 0, 0, 0), 5);
  EXPECT_STREQ(QZAL_GetLastError(), "Index did not map to an existing audio emitter\n");
}

TEST_F(QzalEmitters, PitchAtOrBelowZeroIsStoredAsZero) {
  int32_t e;
  QZAL_EmitterCreate(&e);
  for (double given : {0.0, -3.0}) {
    QZAL_EmitterSetPitch(e, given);
    float pitch = -1;
    QZAL_EmitterGetPitch(e, &pitch);
    EXPECT_EQ(pitch, 0.0f) << given;
  }
  // Kind 2 ties the voice to the emitter passed as the third argument, so it starts with the
  // emitter's pitch of 0.
  const int32_t id = Play(0, 2, e);
  float sourcePitch = 0;
  qzalGetSourcef(QZAL_SourceNames()[size_t(VoiceOf(id)->sourceIndex)], AL_PITCH, &sourcePitch);
  // The emitter keeps its 0, but the source gets the lower bound of 1/256 instead.
  EXPECT_EQ(sourcePitch, 0.00390625f) << "the play clamp applies";
}

TEST_F(QzalEmitters, VoicesFollowTheirEmitterEveryTickAndFadeWhenItIsFreed) {
  int32_t e;
  QZAL_EmitterCreate(&e);
  QZAL_EmitterSetPosition(e, 10, 20, 30);
  const int32_t id = Play(0, 2, e);
  AudioNoise* v = VoiceOf(id);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->emitter, QZAL_FindEmitter(e));
  ALsource* s = SourceOf(v);
  EXPECT_EQ(s->position[1], 20.0f) << "taken from the emitter at the start";
  EXPECT_EQ(s->relative, 0);
  EXPECT_EQ(s->referenceDistance, 100.0f);
  QZAL_EmitterSetPosition(e, -4, 0, 2);
  QZAL_EmitterSetVelocity(e, 1, 1, 1);
  EXPECT_EQ(s->position[0], 10.0f) << "not before the tick";
  QZAL_Tick();
  EXPECT_EQ(s->position[0], -4.0f);
  EXPECT_EQ(s->velocity[2], 1.0f);
  // No tick follows this call or the falloff call below, so both must reach the playing source by
  // themselves.
  QZAL_EmitterSetGain(e, 0, 0.5);
  EXPECT_FLOAT_EQ(s->targetGain, 0.5f) << "the emitter's gain is part of the voice's";
  QZAL_EmitterSetFalloff(e, 5, 50, 2);
  EXPECT_EQ(s->referenceDistance, 5.0f) << "falloff reaches the live voices at once";
  EXPECT_EQ(s->maxDistance, 50.0f);
  EXPECT_EQ(s->rolloffFactor, 2.0f);

  // One period is mixed first so that the voice is already sounding when its emitter goes and
  // there is something to fade.
  MixPeriod();
  QZAL_EmitterFree(e);
  EXPECT_EQ(s->state, uint32_t(AL_STOPPING)) << "freeing fades the voice out";
  // The freed index is handed out again while the old voice is still fading, so that voice must
  // let go of the record when it is reaped.
  int32_t reused;
  QZAL_EmitterCreate(&reused);
  EXPECT_EQ(reused, e);
  // The mixed period finishes the fade, and only the tick after it reaps the voice; both are
  // needed, in this order.
  MixPeriod();
  QZAL_Tick();
  EXPECT_EQ(v->active, 0);
  EXPECT_EQ(v->emitter, nullptr) << "the reaped voice leaves its emitter";
}

// A bus's effects run only while emitters sit on it, so the mixer's list and the emitter's own bus
// (and its voices' sources) must move together, and a destroyed bus hands its emitters to main.
TEST_F(QzalEmitters, AnEmitterMovesToACreatedBusAndBackToMainWhenTheBusGoes) {
  int32_t e, busId;
  QZAL_EmitterCreate(&e);
  ASSERT_EQ(QZAL_BusCreate(&busId), 0);
  const int32_t id = Play(0, 2, e);
  ALsource* s = SourceOf(VoiceOf(id));
  AudioMixer* mixer = g_AudioMixer.load();
  AudioBusRecord* bus = mixer->FindBus(busId);
  ASSERT_NE(bus, nullptr);

  ASSERT_EQ(QZAL_EmitterSetBus(e, busId), 0);
  int32_t got = -1, count = -1;
  EXPECT_EQ(QZAL_EmitterGetBus(e, &got), 0);
  EXPECT_EQ(got, busId);
  EXPECT_EQ(s->bus, bus) << "the playing voice follows its emitter";
  EXPECT_EQ(QZAL_BusGetEmitterCount(busId, &count), 0);
  EXPECT_EQ(count, 1);
  // Only the first slot is expected to be filled, since the bus holds one emitter.
  int32_t ids[4] = {-1, -1, -1, -1};
  EXPECT_EQ(QZAL_BusGetEmitterIds(busId, ids), 0);
  EXPECT_EQ(ids[0], e);
  EXPECT_EQ(QZAL_BusGetEmitterCount(0, &count), 0);
  EXPECT_EQ(count, 0) << "it left the main bus's list";

  // The emitter and its playing source are both still on this bus, so destroying it has to move
  // the two of them.
  ASSERT_EQ(QZAL_BusDestroy(busId), 0);
  EXPECT_EQ(QZAL_EmitterGetBus(e, &got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(s->bus, mixer->MainBus());
  EXPECT_EQ(QZAL_BusGetEmitterCount(0, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(QZAL_EmitterSetBus(e, busId), 5) << "a destroyed bus is no handle";
}

TEST_F(QzalEmitters, PlayOnAMissingOrInactiveEmitterFails) {
  int32_t e;
  QZAL_EmitterCreate(&e);
  QZAL_EmitterFree(e);
  // Play expects QZAL_AudioPlay to return 0 even here: the failure shows only in the id of -1 and
  // in the logged line, which differs for a freed record and an index without one.
  EXPECT_EQ(Play(0, 2, e), -1);
  EXPECT_EQ(QzalLog::Text(), "Error: Emitter 0 is inactive\n");
  EXPECT_EQ(Play(0, 2, 5), -1);
  EXPECT_EQ(QzalLog::Text(), "Error: No emitter found for index 5\n");
}

TEST_F(QzalEmitters, TheListenerIsIndexZeroAndIsPushedEveryTick) {
  QZALListenerData data;
  ASSERT_EQ(QZAL_ListenerGetData(0, &data), 0);
  EXPECT_EQ(data.at[2], 1.0f);
  EXPECT_EQ(data.up[1], 1.0f);
  // There is one listener, so index 1 is already out of range for the setters and the getters.
  EXPECT_EQ(QZAL_ListenerSetPosition(1, 0, 0, 0), 5);
  EXPECT_STREQ(QZAL_GetLastError(), "Index did not map to an existing audio listener\n");
  EXPECT_EQ(QZAL_ListenerSetGain(1, 1), 5);
  QZALListenerInfo info;
  EXPECT_EQ(QZAL_ListenerGetInfo(1, &info), 5);
  ASSERT_EQ(QZAL_ListenerGetInfo(0, &info), 0);
  EXPECT_STREQ(info.name, "default");
  EXPECT_EQ(info.mask, 1u);
  int32_t count = 0;
  QZAL_ListenerGetCount(&count);
  EXPECT_EQ(count, 1);

  ALCcontext* c = qzalcGetCurrentContext();
  QZAL_ListenerSetPosition(0, 3, 4, 5);
  EXPECT_EQ(c->listener.position[0], 0.0f) << "pushed by the tick";
  QZAL_Tick();
  EXPECT_EQ(c->listener.position[0], 3.0f);
  EXPECT_EQ(c->listener.at[2], 1.0f);
  EXPECT_EQ(c->listener.up[1], 1.0f);
  c->listener.position[0] = 99;  // changed behind the library's back: the next push restores it
  QZAL_Tick();
  EXPECT_EQ(c->listener.position[0], 3.0f);
  // Unlike the position, the gain does not wait for a tick.
  QZAL_ListenerSetGain(0, -2);
  EXPECT_EQ(c->listener.gain, 0.0f) << "set at once, below 0 becomes 0";
}

TEST_F(QzalEmitters, AnEmitterOnTheRightOfTheListenerIsHeardOnTheLeft) {
  ASSERT_EQ(QZAL_EngineSetFalloffModel(1), 0);
  int32_t e;
  QZAL_EmitterCreate(&e);
  QZAL_EmitterSetPosition(e, 100, 0, 0);  // at the reference distance: no ambient share
  Play(0, 2, e);
  QZAL_Tick();
  MixPeriod();  // the first period ramps in
  const std::vector<float> mix = MixPeriod();
  // At full level 1024 frames of the 0.25 tone sum to 64 (1024 x 0.0625), so 1 asks for clear
  // sound, while the bound for the other side asks for near silence.
  EXPECT_GT(Energy(mix, 0), 1.0);
  EXPECT_LT(Energy(mix, 1), 1e-6) << "right = at x up = -x, so +x is the left";
}

TEST_F(QzalEmitters, FalloffModels) {
  ALCcontext* c = qzalcGetCurrentContext();
  int32_t e;
  QZAL_EmitterCreate(&e);
  const int32_t before = Play(0, 2, e);
  EXPECT_EQ(SourceOf(VoiceOf(before))->distanceModel, 0u) << "no model chosen yet: model 0";
  // Indexed by model number: 0 stays 0, and 1 to 8 become 0xD000 plus the model, so model 3 gives
  // 0xD003.
  const uint32_t constants[9] = {0, 0xD001, 0xD002, 0xD003, 0xD004, 0xD005, 0xD006, 0xD007, 0xD008};
  for (int32_t model = 0; model <= 8; ++model) {
    ASSERT_EQ(QZAL_EngineSetFalloffModel(model), 0) << model;
    EXPECT_EQ(c->distanceModel, constants[model]) << model;
  }
  // 9 and -1 lie just outside the valid range on either side.
  EXPECT_EQ(QZAL_EngineSetFalloffModel(9), 7);
  EXPECT_STREQ(QZAL_GetLastError(), "Value does not map to an audio falloff model\n");
  EXPECT_EQ(QZAL_EngineSetFalloffModel(-1), 7);
  EXPECT_EQ(c->distanceModel, 0xD008u) << "the model is kept";
  EXPECT_EQ(SourceOf(VoiceOf(before))->distanceModel, 0u) << "voices take the model when they start";
  const int32_t after = Play(0, 2, e);
  EXPECT_EQ(SourceOf(VoiceOf(after))->distanceModel, 0xD008u);
}

TEST_F(QzalEmitters, AVoiceWhoseMaskLacksBitZeroIsSilent) {
  int32_t e;
  QZAL_EmitterCreate(&e);
  QZAL_EmitterSetListenerMask(e, 2);
  AudioPlayDesc d = Request(0, 2, e);
  // The request carries the same mask as the emitter, so neither of them brings in bit 0: 2 & 1 is
  // 0, while the 3 set later gives 1.
  d.listenerMask = 2;
  int32_t id;
  QZAL_AudioPlay(&d, &id);
  ASSERT_GT(id, 0);
  int32_t playing = 0;
  QZAL_AudioIsPlaying(id, &playing);
  EXPECT_EQ(playing, 1) << "it plays";
  QZAL_Tick();
  MixPeriod();
  const std::vector<float> mix = MixPeriod();
  EXPECT_EQ(Energy(mix, 0) + Energy(mix, 1), 0.0);
  QZAL_EmitterSetListenerMask(e, 3);
  EXPECT_EQ(VoiceOf(id)->listenerMask, 3u) << "the emitter's mask goes to its live voices";
  // This period's samples are dropped because the voice is still ramping up from silence; the next
  // one is measured.
  MixPeriod();
  EXPECT_GT(Energy(MixPeriod(), 0), 0.0);
}

}  // namespace
