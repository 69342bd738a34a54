// The engine's audio layer: the guard and the result mapping, and the AudioBus and effect
// structs over a started library (a manual output unit that never calls back).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "audio/AudioBus.h"
#include "audio/AudioEffectStruct.h"
#include "audio/Audio_Interface.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "qzal/AudioMixer.h"
#include "qzal/QZAL_AudioUnit.h"
#include "qzal/QZAL_Error.h"
#include "qzal/QZAL_Library.h"
#include "qzal/QZOpenAL.h"
#include "foundation/values/RefString.h"
#include "support/LogCapture.h"
#include "vm/Code_Property.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exception.h"
#include "vm/Variable_Services.h"

namespace {

// The rate the fake unit reports as its stream format. It must be set before Audio_Init starts the
// library; the fixture's Start sets it each time, so a value left by one test does not leak into
// the next fixture test.
int32_t g_UnitRate = 48000;

// A table of captureless lambdas in which each call succeeds. The render callback it is handed is
// dropped, so no audio is pulled behind a test's back and effects run only when a test calls
// Process itself.
QZALAudioUnitFuncs ManualUnit() {
  return {[] { return true; },
          [](void** u) {
            // Only the address matters: it gives the library a non-null unit handle that stays
            // valid for the whole run and never has to be freed.
            static int unit;
            *u = &unit;
            return int32_t(0);
          },
          [](void*, QZALRenderCallback, void*) { return int32_t(0); },
          [](void*) { return int32_t(0); },
          [](void*, QZALStreamDesc* d) {
            d->sampleRate = uint32_t(g_UnitRate);
            d->channelsPerFrame = 2;
            return int32_t(0);
          },
          [](void*, const QZALStreamDesc*) { return int32_t(0); },
          [](void*) { return int32_t(0); },
          [](void*) { return int32_t(0); },
          [](void*) { return int32_t(0); },
          [](void*) { return int32_t(0); }};
}

// The runtime error that `action` raised ("" for none), with the run left going.
std::string RuntimeErrorOf(const std::function<void()>& action) {
  // Both flags are cleared before the action, so an earlier error is not taken for this one, and
  // again at the end, so the next action starts with the run still going.
  g_VMGameEnded = 0;
  g_VMErrorReported = 0;
  const uint8_t shown = g_VMShowErrors;
  g_VMShowErrors = 0;
  std::string text;
  try {
    action();
  } catch (const QZKVLException& e) {  // a script error unwinds as the interpreter's exception
    RValue message = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    // The message is looked up only when an object was thrown. Anything else, or an object whose
    // message is no string, gives "(thrown)", so a throw without a readable message is not
    // mistaken for no error.
    if (RValue_Kind(&e.m_Value) == VALUE_OBJECT) JS_Get(e.m_Value.pObj, &message, "message");
    text = RValue_Kind(&message) == VALUE_STRING && message.pRefString ? message.pRefString->m_Text : "(thrown)";
  }
  g_VMShowErrors = shown;
  // Covers errors that are reported without unwinding to the catch above. The last error is read
  // only when this action set the reported flag, since the pointer may still hold the text of an
  // earlier error.
  if (text.empty() && g_VMErrorReported && g_pVMLastError && g_pVMLastError->m_Text) text = g_pVMLastError->m_Text;
  g_VMGameEnded = 0;
  g_VMErrorReported = 0;
  return text;
}

RValue Undefined() { return {{.v64 = 0}, 0, VALUE_UNDEFINED}; }
RValue Real(double d) { return {{.val = d}, 0, VALUE_REAL}; }
// Wraps the bare pointer and takes no reference, so the value does nothing by itself to keep the
// object alive.
RValue Object(CObjectBase* o) { return {{.pObj = o}, 0, VALUE_OBJECT}; }

// Runs each test over a freshly started library and object collector, and takes both down
// afterwards. Its helpers reach struct members through the accessors a script would use, while
// Mixer shows the library's side of the same state.
class AudioLayer : public ::testing::Test {
 protected:
  void SetUp() override { Start(48000); }
  // Order matters: the rate and the unit are in place before Audio_Init, and the disabled flag is
  // cleared first because a disabled start registers nothing and leaves audio down.
  void Start(int32_t rate) {
    g_UnitRate = rate;
    Code_InstallObjectHooks();
    m_unit = ManualUnit();
    // The table is a member and not a local, so it stays alive until TearDown installs null in its
    // place.
    QZAL_InstallAudioUnit(&m_unit);
    GC_CreateGlobalObject(64);
    GC_SetNewObjectGeneration(0);
    Audio_SetDisabled(false);
    Audio_SetThrowOnError(true);
    Audio_Init();
  }
  // Audio goes down first, while its structs still exist; then the globals are released and what
  // they held is collected. Tests that have already quit audio can still come through here, as a
  // second Audio_Quit is silent. The two audio flags outlive a test, so they are put back too.
  void TearDown() override {
    Audio_Quit();
    GC_ReleaseGlobals();
    GC_CollectAll();
    GC_Shutdown();
    GC_CollectAll();
    QZAL_InstallAudioUnit(nullptr);
    Audio_SetThrowOnError(true);
    Audio_SetDisabled(false);
  }
  // A member read and write as the interpreter makes them: through the class's accessor cell.
  static RValue Get(CObjectBase* o, const char* name) {
    RValue out = Undefined();
    // A missing member fails the test but still returns undefined, so the caller carries on
    // without a null cell. ARRAY_INDEX_NONE asks for the member as a whole and not for one
    // element.
    RValue* cell = o->m_pPrototype->FindMember(name);
    EXPECT_NE(cell, nullptr) << name;
    if (cell) Property_CallGetter(&out, cell, o, ARRAY_INDEX_NONE);
    return out;
  }
  static double Num(CObjectBase* o, const char* name) {
    RValue out = Get(o, name);
    // Takes the raw double out of the value without converting it, so it suits members that come
    // back as real or bool. An integer member such as "type" has to be read through Get and v32.
    const double v = out.val;
    RValue_Free(&out);
    return v;
  }
  static void Put(CObjectBase* o, const char* name, RValue value) {
    // Unlike Get, a name without an accessor cell raises no failure here; it is stored as an
    // ordinary property.
    RValue* cell = o->m_pPrototype ? o->m_pPrototype->FindMember(name) : nullptr;
    if (!cell) return JS_Put(o, &value, name, false);  // a plain struct
    Property_CallSetter(cell, &value, o, ARRAY_INDEX_NONE);
  }
  static AudioEffectStruct* Effect(int32_t type, CObjectBase* init = nullptr) {
    return static_cast<AudioEffectStruct*>(Audio_EffectStructCreate(type, init));
  }
  // Dereferences the global pointer unchecked, so call it only while the library is up.
  static AudioMixer& Mixer() { return *g_AudioMixer.load(); }

  QZALAudioUnitFuncs m_unit;
};

TEST_F(AudioLayer, LibraryLinesFromItsOwnThreadsAreWrittenWholeWithoutAScriptLine) {
  LogCapture log;
  // The percent sign arrives in an argument and must come out as it is, which fails if the
  // finished text is used as a format a second time.
  QZAL_Log(1, "from the main thread %s\n", "100%");
  EXPECT_TRUE(log.Contains("from the main thread 100%"));
  // Two library threads logging at once: every line arrives whole, at once, named by no script.
  auto logMany = [](char tag) {
    for (int i = 0; i < 200; ++i) QZAL_Log(1, "worker %c line %03d of the library thread\n", tag, i);
  };
  std::thread a(logMany, 'a'), b(logMany, 'b');
  a.join();
  b.join();
  EXPECT_EQ(log.Count("of the library thread"), 400u);
  EXPECT_TRUE(log.Contains("Warning! - worker a line 199 of the library thread\n"));
  EXPECT_TRUE(log.Contains("Warning! - worker b line 000 of the library thread\n"));
  EXPECT_FALSE(log.Contains(") : worker"));
  for (size_t at = 0; (at = log.Text().find("worker ", at)) != std::string::npos; at += 7)
    EXPECT_EQ(log.Text().compare(at + 17, 23, " of the library thread\n"), 0) << log.Text().substr(at, 48);
}

TEST_F(AudioLayer, TheEngineThreadTableRunsTheEntryWithItsArgumentUntilAskedToQuit) {
  // Shared between the test and the new thread, hence the atomics. It lives on this stack, so the
  // thread must have ended before the test returns.
  struct Seen {
    std::atomic<void*> handle{nullptr};
    std::atomic<int> loops{0};
    std::atomic<bool> quitSeen{false};
  } seen;
  void* handle = nullptr;
  QZAL_Threads().Create(
      &handle,
      [](void* arg) {
        auto* s = static_cast<Seen*>(arg);
        while (!s->handle.load()) QZAL_Threads().Sleep(1);
        while (!QZAL_Threads().ShouldQuit(s->handle.load())) s->loops.fetch_add(1), QZAL_Threads().Sleep(1);
        s->quitSeen.store(true);
      },
      &seen);
  ASSERT_NE(handle, nullptr);
  // The entry needs its own handle to ask whether it should quit, but it may start running before
  // Create has returned. It therefore sleeps until the handle is published here.
  seen.handle.store(handle);
  while (seen.loops.load() < 2) QZAL_Threads().Sleep(1);
  // Destroy has to ask the entry to quit and wait for it to end, because quitSeen is checked
  // straight afterwards.
  QZAL_Threads().Destroy(handle);
  EXPECT_TRUE(seen.quitSeen.load());
}

TEST_F(AudioLayer, ResultCodesBecomeWarningsOrScriptErrors) {
  // The percent signs in the texts must reach the output literally. The last two codes set no
  // text: "bad value" was the last one stored before code 9, yet the general message is expected,
  // so a stale text must not be reported.
  const struct {
    QZALResult code;
    const char* text;
    bool error;  // with the flag at 1
  } cases[] = {{1, "failed one\n", false},  {2, "not up\n", false},      {3, "null 100%s\n", false},
               {6, "no instance\n", false}, {4, "bad state\n", true},    {5, "not found %d\n", true},
               {7, "bad value\n", true},    {9, nullptr, true},          {-1, nullptr, true}};
  for (auto c : cases) {
    if (c.text) QZAL_SetLastError(c.code, "%s", c.text);
    const std::string expected = c.text ? c.text : "Unknown qzal error - please report this as a bug!\n";
    LogCapture log;
    // The returned code is compared inside the action, so for a code whose error unwinds, that
    // comparison is not reached and only the text counts.
    const std::string error = RuntimeErrorOf([&] { EXPECT_EQ(Audio_CheckResult(c.code), c.code); });
    if (c.error) {
      EXPECT_THAT(error, testing::HasSubstr(expected)) << c.code;
    } else {
      EXPECT_EQ(error, "") << c.code;
      EXPECT_TRUE(log.Contains("Error: " + expected)) << c.code << log.Text();
    }
    // With the flag at 0 the reportable ones are warnings too.
    Audio_SetThrowOnError(false);
    // A fresh capture, so the line logged in the first pass cannot satisfy this check.
    LogCapture quiet;
    EXPECT_EQ(RuntimeErrorOf([&] { Audio_CheckResult(c.code); }), "") << c.code;
    EXPECT_TRUE(quiet.Contains("Error: " + expected)) << c.code;
    Audio_SetThrowOnError(true);
  }
  // These two codes count as success: neither an error nor a log line may come of them.
  for (QZALResult ok : {0, 8}) {
    LogCapture log;
    EXPECT_EQ(RuntimeErrorOf([&] { Audio_CheckResult(ok); }), "");
    EXPECT_EQ(log.Text(), "");
  }
}

TEST_F(AudioLayer, TheGuardWarnsAfterShutDownAndIsSilentWhenDisabled) {
  Audio_Quit();
  {
    LogCapture log;
    EXPECT_EQ(Audio_BusCreate(), nullptr);
    // 0 dB is a linear gain of 1 when audio runs, so the 0 here shows that the guard's fallback
    // was returned and no conversion took place.
    EXPECT_EQ(Audio_DbToLin(0), 0);
    EXPECT_TRUE(log.Contains("Warning: Prevented call into an uninitialised qzal from Audio_BusCreate"));
    EXPECT_TRUE(log.Contains("Warning: Prevented call into an uninitialised qzal from Audio_DbToLin"));
  }
  {
    LogCapture log;
    Audio_BusDestroy(3);
    Audio_Quit();
    EXPECT_EQ(log.Text(), "");  // both silent once audio is down
  }
  Audio_SetDisabled(true);
  {
    LogCapture log;
    EXPECT_EQ(Audio_EffectStructCreate(2, nullptr), nullptr);
    // A linear 1 is 0 dB when audio runs; the infinity is the fallback for disabled audio, which,
    // unlike the shut-down case above, comes without a warning.
    EXPECT_TRUE(std::isinf(Audio_LinToDb(1)));
    EXPECT_EQ(log.Text(), "");
  }
  Audio_Init();  // disabled: registers nothing, stays down
  EXPECT_EQ(Audio_GetRunState(), kAudioShutDown);
}

TEST_F(AudioLayer, EachStartMakesANewMainBusThatTheVariableReads) {
  AudioBus* first = AudioBus_GetMain();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(g_HostServices.audioBusMain(), first);
  EXPECT_EQ(first->GetHandle(), 0);
  EXPECT_EQ(first->m_Kind, 26);
  EXPECT_STREQ(first->m_pClassName, "AudioBus");
  Audio_Quit();
  Audio_Init();
  EXPECT_NE(AudioBus_GetMain(), first);
  EXPECT_EQ(g_HostServices.audioBusMain(), AudioBus_GetMain());
}

TEST_F(AudioLayer, BusMembersStoreClampedValues) {
  AudioBus* bus = static_cast<AudioBus*>(Audio_BusCreate());
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(AudioBus_FromHandle(bus->GetHandle()), bus);
  Put(bus, "gain", Real(-1));
  // Parameter 0 is the bypass and parameter 1 the gain. The stored value is checked as well as the
  // getter, so clamping only on reading would not pass.
  EXPECT_EQ(bus->GetParameters()[1], 0);
  EXPECT_EQ(Num(bus, "gain"), 0);
  Put(bus, "gain", Real(0.1));
  EXPECT_EQ(Num(bus, "gain"), double(0.1f));  // the library keeps single precision
  Put(bus, "bypass", RValue{{.val = 1}, 0, VALUE_BOOL});
  EXPECT_EQ(bus->GetParameters()[0], 1);
  EXPECT_EQ(Num(bus, "bypass"), 1);
  Put(bus, "bypass", RValue{{.val = 0}, 0, VALUE_BOOL});
  EXPECT_EQ(Num(bus, "bypass"), 0);
}

TEST_F(AudioLayer, EffectsMemberErrors) {
  AudioBus* bus = AudioBus_GetMain();
  RValue out = Undefined();
  RValue undef = Undefined(), five = Real(5);
  // Valid indices are 0 to 7, so 8 is the first one refused.
  EXPECT_THAT(RuntimeErrorOf([&] { AudioBus_SetEffectsMember(bus, &undef, 8); }), testing::HasSubstr("Invalid index 8 for array of size 8."));
  EXPECT_THAT(RuntimeErrorOf([&] { AudioBus_GetEffectsMember(bus, &out, 9); }), testing::HasSubstr("Invalid index 9 for array of size 8."));
  EXPECT_THAT(RuntimeErrorOf([&] { AudioBus_SetEffectsMember(bus, &undef, ARRAY_INDEX_NONE); }), testing::HasSubstr("Cannot overwrite Struct.AudioBus.effects - access elements by index."));
  EXPECT_THAT(RuntimeErrorOf([&] { AudioBus_SetEffectsMember(bus, &five, 0); }), testing::HasSubstr("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."));
  RValue other = Object(bus);
  EXPECT_THAT(RuntimeErrorOf([&] { AudioBus_SetEffectsMember(bus, &other, 0); }), testing::HasSubstr("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."));
  // A negative index is ignored before the value's type is looked at: 5 is not an effect, yet no
  // error comes. Reading at -1 likewise leaves the result undefined, so -1 is not the same as
  // ARRAY_INDEX_NONE, which stands for the whole member.
  EXPECT_EQ(RuntimeErrorOf([&] { AudioBus_SetEffectsMember(bus, &five, -1); }), "");
  AudioBus_GetEffectsMember(bus, &out, -1);
  EXPECT_EQ(RValue_Kind(&out), VALUE_UNDEFINED);
  AudioBus_GetEffectsMember(bus, &out, ARRAY_INDEX_NONE);
  ASSERT_EQ(RValue_Kind(&out), VALUE_ARRAY);
  ASSERT_EQ(out.pArray->m_Length, 8);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(RValue_Kind(ArrayRef_Item(out.pArray, i)), VALUE_UNDEFINED);
  RValue_Free(&out);
}

TEST_F(AudioLayer, EachPlacementMakesOneLibraryInstance) {
  AudioBus* bus = AudioBus_GetMain();
  AudioEffectStruct* gain = Effect(kEffectGain);
  RValue e = Object(gain);
  AudioBus_SetEffectsMember(bus, &e, 0);
  AudioBus_SetEffectsMember(bus, &e, 3);
  // One struct placed in two slots gets two library instances, with handles kept in the order of
  // placement.
  ASSERT_EQ(gain->Handles().size(), 2u);
  const int32_t a = gain->Handles()[0], b = gain->Handles()[1];
  EXPECT_EQ(Mixer().MainBus()->GetSlot(0)->GetId(), a);
  EXPECT_EQ(Mixer().MainBus()->GetSlot(3)->GetId(), b);
  // A member change reaches both.
  Put(gain, "gain", Real(2));
  for (int32_t slot : {0, 3}) {
    float s[2] = {1, 1};
    // The unit never asks for audio, so the slot is run by hand: a sample of 1 at gain 2 must come
    // out as 2.
    Mixer().MainBus()->GetSlot(slot)->Process(s, 2, 1);
    EXPECT_EQ(s[0], 2.0f);
  }
  // Clearing one slot destroys exactly its instance.
  AudioBus_SetEffectsMember(bus, new RValue(Undefined()), 0);
  EXPECT_EQ(gain->Handles(), std::vector<int32_t>{b});
  EXPECT_FALSE(Mixer().FindEffect(a));
  EXPECT_FALSE(Mixer().MainBus()->GetSlot(0));
  // Slotted effects survive a collection; their struct is reachable only through the bus.
  GC_CollectAll();
  RValue out = Undefined();
  AudioBus_GetEffectsMember(bus, &out, 3);
  ASSERT_EQ(RValue_Kind(&out), VALUE_OBJECT);
  EXPECT_EQ(out.pObj, gain);
  EXPECT_EQ(Num(gain, "gain"), 2);
}

TEST_F(AudioLayer, ACollectedBusDestroysItsLibraryBus) {
  AudioBus* bus = static_cast<AudioBus*>(Audio_BusCreate());
  // The handle is read before the collection because the bus pointer may not be used afterwards.
  // Nothing but this local refers to the bus, and the collector does not see it.
  const int32_t handle = bus->GetHandle();
  ASSERT_NE(Mixer().FindBus(handle), nullptr);
  GC_CollectAll();
  EXPECT_EQ(Mixer().FindBus(handle), nullptr);
  EXPECT_EQ(AudioBus_FromHandle(handle), nullptr);
}

TEST_F(AudioLayer, ObjectsFreedOnTheCollectorsThreadReleaseTheLibraryOnTheMainThread) {
  AudioBus* bus = static_cast<AudioBus*>(Audio_BusCreate());
  AudioEffectStruct* gain = Effect(kEffectGain);
  // AddInstance makes a library effect without placing it in a slot, so there is something to
  // release besides the bus.
  const int32_t handle = bus->GetHandle(), effect = gain->AddInstance();
  // What the collector's thread does with garbage: no library call may happen there.
  GC_UnregisterObject(bus);
  GC_UnregisterObject(gain);
  GCDeferredList list;
  bus->FreeContentsToList(false, &list);
  gain->FreeContentsToList(false, &list);
  // Freeing happens in two steps: the struct disappears from the handle lookup at once, while the
  // library's bus and effect stay until Audio_ReleasePending runs on the main thread.
  EXPECT_EQ(AudioBus_FromHandle(handle), nullptr);  // the struct is gone at once
  EXPECT_NE(Mixer().FindBus(handle), nullptr);
  EXPECT_TRUE(Mixer().FindEffect(effect));
  Audio_ReleasePending();
  EXPECT_EQ(Mixer().FindBus(handle), nullptr);
  EXPECT_FALSE(Mixer().FindEffect(effect));
}

TEST_F(AudioLayer, TwelveClassesWithSinglePrecisionDefaults) {
  for (int32_t t = 0; t < 12; ++t) {
    AudioEffectStruct* e = Effect(t);
    ASSERT_NE(e, nullptr) << t;
    EXPECT_STREQ(e->m_pClassName, AudioEffectStruct_ClassName(t));
    EXPECT_EQ(e->m_Kind, 27);
    RValue type = Get(e, "type");
    EXPECT_EQ(RValue_Kind(&type), VALUE_INT32);
    EXPECT_EQ(type.v32, t);
  }
  // Types run from 0 to 11, so the neighbours on both sides give null.
  EXPECT_EQ(Effect(12), nullptr);
  EXPECT_EQ(Effect(-1), nullptr);
  AudioEffectStruct* delay = Effect(kEffectDelay);
  // This is 0.2 in single precision widened to double; comparing with a plain 0.2 would fail. The
  // crusher's mix of 0.8 below works the same way.
  EXPECT_EQ(Num(delay, "time"), 0.20000000298023224);
  Put(delay, "type", Real(3));
  EXPECT_EQ(delay->Type(), kEffectDelay);  // read-only
  AudioEffectStruct* crusher = Effect(kEffectBitcrusher);
  EXPECT_EQ(Num(crusher, "mix"), 0.800000011920929);
  Put(crusher, "factor", Real(7.9));
  // The fraction is dropped and not rounded: 7.9 becomes 7. A NaN is not stored either, but
  // replaced by a usable number.
  EXPECT_EQ(Num(crusher, "factor"), 7);
  Put(crusher, "resolution", Real(NAN));
  EXPECT_EQ(Num(crusher, "resolution"), 2);
}

TEST_F(AudioLayer, InitialisersAndCutoffs) {
  RValue init = Undefined();
  RValue_NewStruct(&init);
  JS_SetStandardHooks(init.pObj);
  init.pObj->AddReal("bypass", 0.7, RVALUE_FLAGS_SCRIPT_MEMBER);
  init.pObj->AddReal("gain", 3, RVALUE_FLAGS_SCRIPT_MEMBER);
  // Makes sure the initialiser really exposes its member, so that the gain of 3 below can be put
  // down to it.
  ASSERT_TRUE(JS_HasProperty(init.pObj, "gain"));
  AudioEffectStruct* g = Effect(kEffectGain, init.pObj);
  EXPECT_EQ(Num(g, "bypass"), 0);  // floored
  EXPECT_EQ(Num(g, "gain"), 3);
  AudioEffectStruct* hpf = Effect(kEffectHPF2);
  Put(hpf, "cutoff", Real(NAN));
  EXPECT_EQ(Num(hpf, "cutoff"), 10);
  Put(hpf, "cutoff", Real(50000));
  // The upper limit is 0.45 of the output rate: 0.45 * 48000 = 21600.
  EXPECT_EQ(Num(hpf, "cutoff"), 21600);
}

TEST_F(AudioLayer, EqBandsWithAndWithoutInitialiser) {
  AudioEffectStruct* eq = Effect(kEffectEQ);
  auto band = [](AudioEffectStruct* e, const char* name) { return static_cast<AudioEffectStruct*>(Get(e, name).pObj); };
  // Without an initialiser the bands start with gains of their own, while the two cuts sit at the
  // ends of the cutoff range, 10 and 21600 at this rate.
  EXPECT_NEAR(Num(band(eq, "loshelf"), "gain"), 3.981, 1e-3);
  EXPECT_NEAR(Num(band(eq, "eq1"), "gain"), 0.0631, 1e-4);
  EXPECT_NEAR(Num(band(eq, "hishelf"), "gain"), 7.943, 1e-3);
  EXPECT_EQ(Num(band(eq, "locut"), "cutoff"), 10);
  EXPECT_EQ(Num(band(eq, "hicut"), "cutoff"), 21600);
  EXPECT_STREQ(band(eq, "eq3")->m_pClassName, "PeakEQEffect");
  RValue init = Undefined();
  RValue_NewStruct(&init);
  JS_SetStandardHooks(init.pObj);
  init.pObj->AddReal("eq2", 4, RVALUE_FLAGS_SCRIPT_MEMBER);  // not a struct: ignored
  // Being given an initialiser is enough to change the defaults: although its only member is
  // ignored, every band with a gain starts at 1.
  AudioEffectStruct* flat = Effect(kEffectEQ, init.pObj);
  for (const char* name : {"loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf"})
    EXPECT_EQ(Num(band(flat, name), "gain"), 1) << name;
  AudioEffectStruct* before = band(flat, "eq1");
  Put(flat, "eq1", Real(1));
  EXPECT_EQ(band(flat, "eq1"), before);  // bands cannot be replaced
  // Placing the EQ makes its library effect and one instance per band, linked as its bands.
  RValue e = Object(flat);
  AudioBus_SetEffectsMember(AudioBus_GetMain(), &e, 1);
  ASSERT_EQ(flat->Handles().size(), 1u);
  for (int32_t b = 0; b < 8; ++b) EXPECT_EQ(flat->Band(b)->Handles().size(), 1u);
  GC_CollectAll();
  EXPECT_EQ(band(flat, "eq1"), before);  // the bands live through the EQ
}

// Stands outside the fixture, whose SetUp has already started the library at 48000, and so repeats
// the start and shutdown steps in the same order.
TEST(AudioLayerRate, CutoffFollowsTheOutputRate) {
  g_UnitRate = 44100;
  QZALAudioUnitFuncs unit = ManualUnit();
  QZAL_InstallAudioUnit(&unit);
  Code_InstallObjectHooks();
  GC_CreateGlobalObject(64);
  Audio_SetDisabled(false);
  Audio_Init();
  auto* hpf = static_cast<AudioEffectStruct*>(Audio_EffectStructCreate(kEffectHPF2, nullptr));
  RValue v = Real(50000);
  Property_CallSetter(hpf->m_pPrototype->FindMember("cutoff"), &v, hpf, ARRAY_INDEX_NONE);
  // Again 0.45 of the rate: 0.45 * 44100 = 19845. A limit fixed for 48000 would give 21600 here.
  EXPECT_EQ(hpf->GetParams()[1], 19845);
  Audio_Quit();
  GC_ReleaseGlobals();
  GC_CollectAll();
  GC_Shutdown();
  QZAL_InstallAudioUnit(nullptr);
}

}  // namespace
