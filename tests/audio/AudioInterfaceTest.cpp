// The engine's audio layer over a started library: the guard on every wrapper, the frame's tick
// and its events, the sound chunks and group files, buffer sounds and play queues, and the
// built-ins' argument handling. The output unit never calls back: the tests mix by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/Audio_Interface.h"
#include "debug/DebugOverlay.h"
#include "foundation/ds/DsMap.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/RefString.h"
#include "io/AsyncRequest.h"
#include "io/Buffer.h"
#include "io/LoadSave.h"
#include "kvb/GameBuilder.h"
#include "qzal/ManualOutputUnit.h"
#include "qzal/AudioGroup.h"
#include "qzal/QZAL_CaptureUnit.h"
#include "qzal/QZAL_Emitter.h"
#include "qzal/QZAL_Input.h"
#include "qzal/QZAL_Library.h"
#include "qzal/QZOpenAL.h"
#include "qzal/QzalFixture.h"
#include "runner/Run_StageServices.h"
#include "support/BuiltinCall.h"
#include "support/DrainedEvents.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "vm/Code_Property.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exception.h"

namespace {

// An undefined value, also the starting value wherever a call may leave its result untouched, so
// "nothing was returned" can be told from a real zero.
RValue Undefined() { return {{.v64 = 0}, 0, VALUE_UNDEFINED}; }
// Script numbers travel as doubles, so built-in arguments are made with this even where the engine
// reads them back as integers or ids.
RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }

// The runtime error that `action` raised ("" for none).
std::string ErrorOf(const std::function<void()>& action) {
  // An error can arrive in two ways: as a thrown QZKVLException, or as the reported flag with its
  // text in g_pVMLastError. Both flags are cleared first, so that an error left by earlier code is
  // not credited to this action.
  g_VMGameEnded = 0;
  g_VMErrorReported = 0;
  const uint8_t shown = g_VMShowErrors;
  g_VMShowErrors = 0;
  std::string text;
  try {
    action();
  } catch (const QZKVLException& e) {
    // Only an object can carry a "message" member. For any other thrown value the message stays
    // undefined, and the result becomes "(thrown)", which still differs from the "" that means no
    // error.
    RValue message = Undefined();
    if (RValue_Kind(&e.m_Value) == VALUE_OBJECT) JS_Get(e.m_Value.pObj, &message, "message");
    text = RValue_Kind(&message) == VALUE_STRING && message.pRefString ? message.pRefString->m_Text : "(thrown)";
  }
  g_VMShowErrors = shown;
  // The text of a thrown error wins. The last error record is read only when the reported flag was
  // set during this action, because the record alone could belong to an earlier one.
  if (text.empty() && g_VMErrorReported && g_pVMLastError && g_pVMLastError->m_Text) text = g_pVMLastError->m_Text;
  // Cleared again so that an error the test provoked on purpose does not leave the VM marked as
  // ended for the calls that follow.
  g_VMGameEnded = 0;
  g_VMErrorReported = 0;
  return text;
}

// Sound 0 "tone" (one second), slot 1 empty, sound 2 "blip" (10 ms), all in group 0; sounds 3
// "intro" and 4 "song" in group 1; groups 0 "audiogroup_default", 1 "music" (its file
// "Music Group.dat") and an empty slot.
struct SoundGame {
  kvb::GameBuilder b;
  std::vector<uint8_t> image;
  SoundGame() {
    b.sounds.push_back(kvb::SoundRecord{"tone", 0, "", 1.0f, 0, 0, 1.0f});
    // The empty slot still takes up an id, which is why "blip" is sound 2 and not sound 1.
    b.sounds.push_back(std::nullopt);
    b.sounds.push_back(kvb::SoundRecord{"blip", 0, "", 0.5f, 0, 1, 0.01f});
    b.sounds.push_back(kvb::SoundRecord{"intro", 0, "", 1.0f, 1, 0, 0.1f});
    b.sounds.push_back(kvb::SoundRecord{"song", 0, "", 1.0f, 1, 1, 0.1f});
    // Sound 5 is streamed from a file that the fixture never writes, so playing it has to fail. It
    // comes last so that the ids before it stay as they are.
    b.sounds.push_back(kvb::SoundRecord{"streamed", 100, "missing.ogg", 1.0f, 0, 2, 2.0f});
    kvb::AudioGroupRecord main{"audiogroup_default", "", {}};
    // The sample counts match the lengths given in the sound records: 48000 frames at 48 kHz are 1
    // second, and the 480 frames of the second image are 0.01 second.
    main.images.push_back(MakeWav(1, 48000, 16, Pcm16(std::vector<int16_t>(48000, 8192))));
    main.images.push_back(MakeWav(1, 48000, 16, Pcm16(std::vector<int16_t>(480, 8192))));
    b.audioGroups.push_back(main);
    b.audioGroups.push_back(kvb::AudioGroupRecord{"music", "Music Group.dat", {}});
    b.audioGroups.push_back(std::nullopt);
  }
  void Build() { image = b.Build(); }
  // Needs Build() first, since the place comes from the layout of the last build. The result of
  // Find is dereferenced at once, so the tag must be one that the builder wrote.
  const kvb::ChunkPlace& Chunk(const char* tag) const { return *b.LastLayout().Find(tag); }
  // Hands the chunk to its loader as the payload with its length, plus the whole image with its
  // size, because the offsets stored in a chunk count from the start of the image. A tag other
  // than SOND or AGRP goes to the group data loader.
  bool Load(const char* tag) {
    const kvb::ChunkPlace& c = Chunk(tag);
    const uint8_t* p = image.data() + c.payload;
    if (!strcmp(tag, "SOND")) return Audio_LoadSounds(p, c.length, image.data(), image.size());
    if (!strcmp(tag, "AGRP")) return Audio_LoadGroups(p, c.length, image.data(), image.size());
    return Audio_LoadGroupData(p, c.length, image.data(), image.size());
  }
};

class AudioGame : public ::testing::Test {
 protected:
  // The output unit and the chunks have to be in place before Audio_Init, which is why it comes
  // almost last. When one of the ASSERT lines fails, SetUp returns at once and gtest skips the
  // test body, so no test runs on half-loaded chunks.
  void SetUp() override {
    Code_InstallObjectHooks();
    // Kept in a member because its address is passed on in the next line; a local table would be
    // gone before the test body runs.
    m_unit = ManualOutputUnit();
    QZAL_InstallAudioUnit(&m_unit);
    GC_CreateGlobalObject(64);
    GC_SetNewObjectGeneration(0);
    AsyncRequest_InstallPostHook();
    Audio_SetDisabled(false);
    Audio_SetThrowOnError(true);
    // Static because the function table belongs to the process while SetUp runs before each test,
    // so the built-ins are registered a single time.
    static bool registered = false;
    if (!registered) RegisterFunctions_Sound();
    registered = true;
    LoadSave_SetBundlePath(m_bundle.Path().c_str());
    m_game.Build();
    // The chunk pass runs before the library starts.
    ASSERT_TRUE(m_game.Load("SOND"));
    ASSERT_TRUE(m_game.Load("AGRP"));
    ASSERT_TRUE(m_game.Load("AUDO"));
    Audio_Init();
    m_device = qzalcGetCurrentContext()->device;
  }
  void TearDown() override {
    // The library stops first, while the buffers and the output unit it may still use exist. Some
    // tests have already called Audio_Quit or disabled audio by now, so this call must also work
    // on a stopped library.
    Audio_Quit();
    Buffer_FreeAll();
    GC_ReleaseGlobals();
    GC_CollectAll();
    GC_Shutdown();
    GC_CollectAll();
    QZAL_InstallAudioUnit(nullptr);
    QZAL_InstallCaptureUnit(nullptr);
    QZAL_SetCaptureDeviceList(nullptr);
    // These switches are global to the process. Tests change them freely and rely on this reset,
    // so a new global switch changed by a test needs its reset here too.
    Audio_SetThrowOnError(true);
    Audio_SetDisabled(false);
    g_LiveWallpaperMode = false;
  }
  // Does the work of one output callback by hand. The buffer holds two floats per frame, and its
  // contents are thrown away, since the tests look at voices and events and not at the sound.
  // Voices reach their end only through these calls, so without them a playing sound stays where
  // it is.
  void MixPeriod(uint32_t frames = 1024) {
    std::vector<float> out(size_t(frames) * 2, 0.0f);
    aluMixData(m_device, out.data(), frames, true);
    aluAdvanceSources(m_device, frames);
  }
  static RValue Call(const char* name, std::vector<RValue> args = {}) {
    // Starts undefined so that a built-in that sets no result is seen as returning undefined,
    // which the bus and effect tests check for.
    RValue result = Undefined();
    CallBuiltin(name, args, result);
    return result;
  }
  // A fixed buffer of the bytes, its index.
  static int32_t BytesBuffer(int32_t kind, int32_t size, uint8_t fill = 0x40) {
    // Kind 0 is a fixed buffer and kind 1 a growing one, as the error texts in the buffer sound
    // test show. Buffer_Create takes the size before the kind, the reverse of this helper.
    const int32_t index = Buffer_Create(size, kind, 1);
    IBuffer* b = Buffer_Get(index);
    memset(b->m_pData, fill, size_t(size));
    // The bytes are written straight into the block, so the used size has to be set by hand.
    // Without it the audio calls would refuse the buffer as empty.
    b->m_UsedSize = size;
    return index;
  }
  // The number of holds on the buffer: one for each buffer sound made from it and each queued
  // block of it. The index must belong to a live buffer, because the pointer is used without a
  // check.
  static int32_t RefCount(int32_t index) { return Buffer_Get(index)->m_RefCount.load(); }
  // A group file in the bundle under its looked-up name.
  void PutBundleFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    char path[1024];
    // An output stream does not create missing folders, so the folder is made first; making it
    // again on a later call does no harm.
    std::filesystem::create_directories(m_bundle.Path() + "/games");
    ASSERT_EQ(LoadSave_MakeBundlePath(path, sizeof path, name.c_str()), 0);
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the test asks the engine to load the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  QZALAudioUnitFuncs m_unit;
  TempFolder m_bundle;
  SoundGame m_game;
  // The device of the Audio_Init in SetUp. A test that quits and starts the library again does not
  // refresh it, so such a test must not call MixPeriod.
  ALCdevice* m_device = nullptr;
};

// ---- The guard ----

TEST_F(AudioGame, WrappersGiveTheirDefaultsSilentlyWhenDisabledAndWarnByNameWhenNotRunning) {
  // Each call gives its result as text, so that numbers, names, pointers and wrappers without a
  // result fit in one table. Those without a result give "-" and are checked by their log line
  // alone.
  struct Row {
    const char* wrapper;
    std::function<std::string()> call;
    const char* fallback;
  };
  auto n = [](double d) {
    char text[64];
    snprintf(text, sizeof text, "%g", d);
    return std::string(text);
  };
  // Several arguments would give another answer on a running library, which shows that the
  // fallback comes from the guard: sound "tone" exists with id 0 but Find gives -1, and 0 dB is a
  // factor of 1 but DbToLin gives 0.
  const Row rows[] = {
      {"Audio_ListenerGetGain", [&] { return n(Audio_ListenerGetGain(0)); }, "0"},
      {"Audio_ListenerGetData", [&] { return n(Audio_ListenerGetData(0)); }, "-1"},
      {"Audio_ListenerGetInfo", [&] { return n(Audio_ListenerGetInfo(0)); }, "-1"},
      {"Audio_EmitterCreate", [&] { return n(Audio_EmitterCreate()); }, "-1"},
      {"Audio_EmitterGetPitch", [&] { return n(Audio_EmitterGetPitch(0)); }, "1"},
      {"Audio_EmitterGetListenerMask", [&] { return n(Audio_EmitterGetListenerMask(0)); }, "1"},
      {"Audio_EmitterGetBus", [&] { return std::string(Audio_EmitterGetBus(0) ? "bus" : "null"); }, "null"},
      {"Audio_SoundGetName", [&] { return std::string(Audio_SoundGetName(0)); }, "<undefined>"},
      {"Audio_SoundGetType", [&] { return n(Audio_SoundGetType(0)); }, "-1"},
      {"Audio_SoundGetDuration", [&] { return n(Audio_SoundGetDuration(0)); }, "-1"},
      {"Audio_SoundGetPitch", [&] { return n(Audio_SoundGetPitch(0)); }, "1"},
      {"Audio_SoundPlay", [&] { AudioPlayDesc r; AudioPlayDesc_Init(&r); r.assetId = 0; return n(Audio_SoundPlay(&r)); }, "-1"},
      {"Audio_SoundStop", [&] { Audio_SoundStop(0); return std::string("-"); }, "-"},
      {"Audio_GroupLoad", [&] { return n(Audio_GroupLoad(1)); }, "0"},
      {"Audio_GroupGetName", [&] { return std::string(Audio_GroupGetName(0)); }, "<undefined>"},
      {"Audio_BufferSoundCreate", [&] { return n(Audio_BufferSoundCreate(0, 1, 8000, 0, 1, 0)); }, "-1"},
      {"Audio_StreamFree", [&] { return n(Audio_StreamFree(300000)); }, "-1"},
      {"Audio_InputStop", [&] { return n(Audio_InputStop(0)); }, "-1"},
      {"Audio_InputGetCount", [&] { return n(Audio_InputGetCount()); }, "0"},
      {"Audio_SyncGroupCreate", [&] { return n(Audio_SyncGroupCreate(true)); }, "-1"},
      {"Audio_EngineIsAvailable", [&] { return n(Audio_EngineIsAvailable()); }, "0"},
      {"Audio_LinToDb", [&] { return n(Audio_LinToDb(0.5)); }, "-inf"},
      {"Audio_DbToLin", [&] { return n(Audio_DbToLin(0)); }, "0"},
      {"Audio_Find", [&] { return n(Audio_Find("tone")); }, "-1"},
      {"Audio_Tick", [&] { Audio_Tick(); return std::string("-"); }, "-"},
  };
  // From here on the library is stopped but audio is not disabled, the state in which each wrapper
  // has to warn with its own name.
  Audio_Quit();
  for (const Row& row : rows) {
    // A new capture for each row, so that the warning of one wrapper cannot satisfy the check of
    // the next.
    LogCapture log;
    EXPECT_EQ(row.call(), row.fallback) << row.wrapper;
    EXPECT_TRUE(log.Contains(std::string("Warning: Prevented call into an uninitialised qzal from ") + row.wrapper))
        << row.wrapper << ": " << log.Text();
  }
  // The library is still stopped in this second pass, yet nothing may be logged. The guard
  // therefore has to test for disabled audio before it tests for a running library.
  Audio_SetDisabled(true);
  for (const Row& row : rows) {
    LogCapture log;
    EXPECT_EQ(row.call(), row.fallback) << row.wrapper;
    EXPECT_EQ(log.Text(), "") << row.wrapper;
  }
}

TEST_F(AudioGame, FindAnswersWithoutReportingTheLibrary) {
  // A failed search is an ordinary answer here. SetUp turned throwing on, so an error passed on
  // from the library would show up in ErrorOf, and a warning would show up in the log.
  LogCapture log;
  EXPECT_EQ(Audio_Find("blip"), 2);
  EXPECT_EQ(Audio_Find("no such sound"), -1);
  EXPECT_EQ(ErrorOf([] { Audio_Find(nullptr); }), "");
  EXPECT_EQ(log.Text(), "");
}

TEST_F(AudioGame, DebugModeSetsTheOverlayWordBeforeTheLibrary) {
  // Starts with other bits set to show that the word is replaced and not combined: adding the new
  // bits to 7 would give 0x40000017. Turning the mode off clears the whole word as well.
  g_DebugOverlayFlags = 7;
  Audio_EngineSetDebugMode(true);
  EXPECT_EQ(g_DebugOverlayFlags, 0x40000010u);
  Audio_EngineSetDebugMode(false);
  EXPECT_EQ(g_DebugOverlayFlags, 0u);
}

// ---- The tick and its events ----

TEST_F(AudioGame, EndedVoicesAndReleasedQueueBlocksBecomeEventsInOrder) {
  DrainedEvents events;
  AudioPlayDesc r;
  AudioPlayDesc_Init(&r);
  r.assetId = 2;
  const int32_t first = Audio_SoundPlay(&r);
  // Ids tell the kinds of object apart by range. These tests expect buffer sounds from 100000,
  // play queues from 200000, streams from 300000 and playing voices from 400000.
  EXPECT_GE(first, 400001);
  const int32_t second = Audio_SoundPlay(&r);
  // One voice is stopped and the other runs out, so that both values of was_stopped appear. Both
  // use the same asset, so only sound_id tells their events apart.
  Audio_SoundStop(first);
  for (int i = 0; i < 4; ++i) MixPeriod();  // the second one plays to its end
  const int32_t buffer = BytesBuffer(0, 64);
  const int32_t queue = Audio_QueueCreate(1, 8000, 0, 1);
  ASSERT_GE(queue, 200000);
  // Queuing a block takes a hold on the buffer, which keeps the script from deleting it while the
  // queue may still read from it.
  ASSERT_GE(Audio_QueueBuffer(queue, buffer, 0, 64), 400000);
  EXPECT_EQ(RefCount(buffer), 1);
  // The tick posts the two ended voices and then the loaded group. The queue is freed after it,
  // and with no further tick its hold is gone and its event is there, so the release is handled
  // inside Audio_QueueFree itself.
  Audio_Tick();
  EXPECT_TRUE(Audio_QueueFree(queue));
  EXPECT_EQ(RefCount(buffer), 0);
  const auto& seen = events.Drain();
  // Lists the events one per line, used only as the message when the count is wrong.
  std::string all;
  for (const auto& e : seen) {
    all += std::to_string(e.code) + ":";
    for (const auto& [k, v] : e.values) all += " " + k + "=" + v;
    all += "\n";
  }
  // The library reports group 0 loaded with its first tick.
  ASSERT_EQ(seen.size(), 4u) << all;
  EXPECT_EQ(seen[0].code, 80);
  EXPECT_EQ(seen[0].Get("sound_id"), std::to_string(first));
  EXPECT_EQ(seen[0].Get("asset_id"), "2");
  EXPECT_EQ(seen[0].Get("was_stopped"), "1");
  EXPECT_EQ(seen[1].code, 80);
  EXPECT_EQ(seen[1].Get("sound_id"), std::to_string(second));
  EXPECT_EQ(seen[1].Get("was_stopped"), "0");
  EXPECT_EQ(seen[2].code, 72);
  EXPECT_EQ(seen[2].Get("group_id"), "0");
  EXPECT_EQ(seen[3].code, 74);
  EXPECT_EQ(seen[3].Get("queue_id"), std::to_string(queue));
  EXPECT_EQ(seen[3].Get("buffer_id"), std::to_string(buffer));
  EXPECT_EQ(seen[3].Get("queue_shutdown"), "1");
}

TEST_F(AudioGame, AReleasedBlockOfABufferAtCountZeroSaysSoAndStillLowersIt) {
  DrainedEvents events;
  const int32_t buffer = BytesBuffer(0, 64);
  const int32_t queue = Audio_QueueCreate(4, 8000, 0, 1);
  ASSERT_GE(Audio_QueueBuffer(queue, buffer, 0, 64), 400000);
  // Takes away the hold that the queue still counts on, so its release finds the counter at zero
  // already. The counter goes on to -1, the log says so, and the script still gets its event.
  Buffer_Get(buffer)->m_RefCount = 0;
  LogCapture log;
  EXPECT_TRUE(Audio_QueueFree(queue));
  EXPECT_TRUE(log.Contains("Decrementing buffer ref count to less than zero"));
  EXPECT_EQ(RefCount(buffer), -1);
  ASSERT_EQ(events.Drain().size(), 1u);
  // The second Drain still shows the event, so a DrainedEvents keeps what it has collected until
  // it goes out of scope.
  EXPECT_EQ(events.Drain()[0].code, 74);
}

TEST_F(AudioGame, TheStatusEventSaysWhetherTheLibraryIsAvailable) {
  DrainedEvents events;
  // The event is posted by the call itself, so no tick is needed before it can be drained.
  Audio_PostSystemStatusEvent();
  const auto& seen = events.Drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, 75);
  EXPECT_EQ(seen[0].Get("event_type"), "audio_system_status");
  EXPECT_EQ(seen[0].Get("status"), "available");
}

// An input unit the test drives: Deliver() plays the host's input thread for the device that
// started last.
struct FakeInput {
  // The state is static because the capture table holds plain function pointers, and a lambda can
  // become one only if it captures nothing.
  static inline QZALInputCallback callback = nullptr;
  static inline void* context = nullptr;
  static inline std::vector<int16_t> samples;
  // Every callback set since the list was last cleared, so that all open recordings get data.
  static inline std::vector<std::pair<QZALInputCallback, void*>> all;
  // Passes on only the number of frames; the samples wait in the static list until the table's
  // copying entry hands them over. A recording must have been started, or the callback is null.
  static int32_t Deliver(const std::vector<int16_t>& input) {
    samples = input;
    return callback(context, uint32_t(input.size()));
  }
  // Entries of earlier tests stay in the list with contexts that may be gone, so a test has to
  // clear it before starting its own recordings. The results are joined with OR, so a single
  // failure makes the whole result non-zero.
  static int32_t DeliverAll(const std::vector<int16_t>& input) {
    samples = input;
    int32_t status = 0;
    for (const auto& [cb, ctx] : all) status |= cb(ctx, uint32_t(input.size()));
    return status;
  }
  static QZALCaptureUnitFuncs Table() {
    // The entries are matched by position, so they must follow the order of the members of
    // QZALCaptureUnitFuncs. The ones without work of their own return 0 for success, so that
    // opening and starting a device go through.
    return {[] { return true; },
            [](void** u, const char*) {
              *u = new int;
              return int32_t(0);
            },
            [](void*) { return int32_t(0); },
            [](void*, QZALStreamDesc*) { return int32_t(0); },
            [](void*, const QZALStreamDesc*) { return int32_t(0); },
            [](void*, QZALInputCallback cb, void* ctx) {
              callback = cb;
              context = ctx;
              all.emplace_back(cb, ctx);
              return int32_t(0);
            },
            [](void*) { return int32_t(0); },
            [](void*, uint32_t frames, QZALRenderBuffer* b) {
              // Copies 16-bit mono samples, two bytes each, and no more than the test supplied, so
              // a larger request does not read past the end of the list.
              memcpy(b->data, samples.data(), std::min<size_t>(frames, samples.size()) * 2);
              return int32_t(0);
            },
            [](void*) { return int32_t(0); },
            [](void*) { return int32_t(0); },
            [](void*) { return int32_t(0); },
            [](void* u) {
              delete static_cast<int*>(u);
              return int32_t(0);
            }};
  }
};

TEST_F(AudioGame, RecordedAudioArrivesForEveryOpenHandleInOrder) {
  // The library started in SetUp without a capture unit. It is stopped and started again so that
  // it comes up with the unit and the device list in place.
  Audio_Quit();
  const QZALCaptureUnitFuncs table = FakeInput::Table();
  QZAL_InstallCaptureUnit(&table);
  // Each name ends with a zero byte, and the zero that the compiler adds to the literal closes the
  // list. Two names give the two recorders counted below.
  QZAL_SetCaptureDeviceList("mic-a\0mic-b\0");
  Audio_Init();
  EXPECT_EQ(Audio_InputGetCount(), 2);
  RValue count = Call("audio_get_recorder_count");
  EXPECT_EQ(count.v32, 2);
  const int32_t info = Audio_InputGetInfo(1);
  ASSERT_GE(info, 0);
  const int32_t first = Audio_InputStart(0), second = Audio_InputStart(1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  // Leaves a closed handle in front of an open one, so the tick has to pass over handle 0 and
  // still reach handle 1. The data goes to the device started last, which is the one still open.
  EXPECT_EQ(Audio_InputStop(first), 0);
  DrainedEvents events;
  LogCapture log;
  ASSERT_EQ(FakeInput::Deliver(std::vector<int16_t>(1024, 300)), 0);
  Audio_Tick();
  std::vector<DrainedEvents::Event> recorded;
  // Filtered by code because the first tick after a start also reports that group 0 is loaded.
  for (const auto& e : events.Drain())
    if (e.code == 73) recorded.push_back(e);
  ASSERT_EQ(recorded.size(), 1u) << log.Text();
  EXPECT_EQ(recorded[0].Get("channel_index"), "1");
  // A third of 1024 is 341.33, and 684 bytes are 342 samples of two bytes, so the begun sample
  // counts as a whole one.
  EXPECT_EQ(recorded[0].Get("data_len"), "684");  // 1024 frames at 48 kHz as 16 kHz samples
  EXPECT_FALSE(log.Contains("Error")) << log.Text();
  EXPECT_EQ(Audio_InputStop(second), 0);
}

// The read the tick makes, failing for every handle with the row's result; the handles it was
// asked for are kept.
struct FailingRead {
  static inline QZALResult result = QZAL_OK;
  static inline std::vector<int32_t> asked;
  static QZALResult Read(int32_t handle, void*, int32_t) {
    asked.push_back(handle);
    // For QZAL_FAILED the library's error text is set as well, so the wrapper has something to
    // report ahead of its own line. The other result comes back bare, and then only the wrapper's
    // line may appear.
    return result == QZAL_FAILED ? QZAL_SetLastError(QZAL_FAILED, "The capture device went away\n") : result;
  }
};

TEST_F(AudioGame, AFailedRecordingReadSaysWhichHandleAndEndsTheFrameTick) {
  Audio_Quit();
  const QZALCaptureUnitFuncs table = FakeInput::Table();
  QZAL_InstallCaptureUnit(&table);
  QZAL_SetCaptureDeviceList("mic-a\0mic-b\0");
  Audio_Init();
  // With throwing off, errors go to the log and the tick returns normally, so its output and the
  // later frames can be examined.
  Audio_SetThrowOnError(false);
  // Drops the callbacks that an earlier test left behind, which belong to a library that has since
  // been stopped.
  FakeInput::all.clear();
  ASSERT_EQ(Audio_InputStart(0), 0);
  ASSERT_EQ(Audio_InputStart(1), 1);
  struct Row {
    QZALResult result;
    const char* reported;  // the library's text, reported before the line ("" for none)
  };
  for (const Row& row : {Row{QZAL_NO_MORE, ""}, Row{QZAL_FAILED, "Error: The capture device went away\n"}}) {
    DrainedEvents events;
    ASSERT_EQ(FakeInput::DeliverAll(std::vector<int16_t>(1024, 300)), 0);
    int32_t highest = 0, length = 0;
    // Counted just before the tick, so a buffer made for the failed read and not freed would show
    // as one more. The highest index and the total length are asked for only because the call
    // needs them.
    const int32_t buffers = Buffer_CountLive(&highest, &length);
    FailingRead::result = row.result;
    FailingRead::asked.clear();
    Audio_SetInputRead(FailingRead::Read);
    LogCapture log;
    Audio_Tick();
    // Puts the library's own read back, so that the next tick can fetch the data the failed one
    // left behind.
    Audio_SetInputRead(nullptr);
    // Handle 1 has data too, but the frame's tick ended at handle 0.
    EXPECT_EQ(FailingRead::asked, std::vector<int32_t>{0}) << row.result;
    // The whole end of the log is compared, not just searched, to show that nothing more is logged
    // once the read has failed.
    const std::string line = "Error: Failed to fetch data for audio input handle 0\n", text = log.Text();
    ASSERT_GE(text.size(), line.size()) << text;
    EXPECT_EQ(text.substr(text.size() - line.size()), line) << "the line ends the tick";
    const std::string before = text.substr(0, text.size() - line.size());
    if (*row.reported)
      EXPECT_TRUE(before.find(row.reported) != std::string::npos) << text;
    else
      EXPECT_EQ(before, "") << text;
    EXPECT_EQ(Buffer_CountLive(&highest, &length), buffers) << "the read's buffer is freed";
    for (const auto& e : events.Drain()) EXPECT_NE(e.code, 73) << row.result;
    // The data stays with the library: the next frame reads both recordings.
    Audio_Tick();
    // The failed frame lost nothing: both recordings arrive one tick later, in the order of their
    // handles.
    std::vector<std::string> channels;
    for (const auto& e : events.Drain())
      if (e.code == 73) channels.push_back(e.Get("channel_index"));
    EXPECT_EQ(channels, (std::vector<std::string>{"0", "1"})) << row.result;
  }
  EXPECT_EQ(Audio_InputStop(0), 0);
  EXPECT_EQ(Audio_InputStop(1), 0);
  FakeInput::all.clear();
}

// ---- Chunks and group files ----

TEST_F(AudioGame, EmptySlotsKeepTheirIdsAsPlaceholders) {
  EXPECT_STREQ(Audio_SoundGetName(0), "tone");
  // The name "unused", group -1 and length -1 mark a slot without a record. Dropping such slots
  // instead would shift "blip" away from id 2, the number that scripts use for it.
  EXPECT_STREQ(Audio_SoundGetName(1), "unused");
  EXPECT_EQ(Audio_SoundGetGroupId(1), -1);
  EXPECT_FLOAT_EQ(Audio_SoundGetDuration(1), -1.0f);
  EXPECT_STREQ(Audio_SoundGetName(2), "blip");
  EXPECT_STREQ(Audio_GroupGetName(1), "music");
  EXPECT_STREQ(Audio_GroupGetName(2), "unused");
}

TEST_F(AudioGame, GroupZeroAndIdsPastTheCountAreRefusedSilently) {
  // Group 0 comes with the game and cannot be loaded by a call. The game has three group slots, 0
  // to 2, so 3 is the first id past the end; 100 and -1 lie well outside on either side.
  for (int32_t group : {0, 3, 100, -1}) {
    LogCapture log;
    EXPECT_FALSE(Audio_GroupLoad(group)) << group;
    EXPECT_EQ(log.Text(), "") << group;
  }
  EXPECT_TRUE(Audio_GroupIsLoaded(0));
}

TEST_F(AudioGame, AGroupFileLoadsOncePostsItsEventAndIsFreedWhenReleased) {
  kvb::AudioGroupRecord music{"music", "Music Group.dat", {}};
  // Image 0 is left empty and only image 1 has data, so the loader must accept a gap in the file
  // without moving "song" to another image. Its 4800 frames at 48 kHz match the 0.1 second in the
  // sound's record.
  music.images.push_back(std::nullopt);
  music.images.push_back(MakeWav(1, 48000, 16, Pcm16(std::vector<int16_t>(4800, 100))));
  // The name in the group record is not the name on disk. The file goes under the converted name,
  // the one the engine looks for.
  PutBundleFile(kvb::BundleFileName(music.fileName), kvb::AudioGroupFile(music));
  DrainedEvents events;
  EXPECT_TRUE(Audio_GroupLoad(1));
  {
    // Loading goes on in the background, so the second call may find the group still loading or
    // already done. Either way it is refused, and both texts are accepted.
    LogCapture log;
    EXPECT_FALSE(Audio_GroupLoad(1));
    EXPECT_TRUE(log.Contains("audio_group_load() -> Group 'music' is currently loading") ||
                log.Contains("audio_group_load() -> Group 'music' is already loaded"))
        << log.Text();
  }
  std::vector<DrainedEvents::Event> loaded;
  // Waits at most 1000 rounds of 2 ms, about two seconds, so a load that never finishes fails the
  // test and does not hang it. The event of group 0 comes through the same ticks and is passed
  // over.
  for (int i = 0; i < 1000 && loaded.empty(); ++i) {
    Audio_Tick();
    for (const auto& e : events.With("type", "audiogroup_load"))
      if (e.Get("group_id") != "0") loaded.push_back(e);
    if (loaded.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].code, 72);
  EXPECT_EQ(loaded[0].Get("group_id"), "1");
  EXPECT_TRUE(Audio_GroupIsLoaded(1));
  LogCapture log;
  EXPECT_FALSE(Audio_GroupLoad(1));
  EXPECT_TRUE(log.Contains("audio_group_load() -> Group 'music' is already loaded")) << log.Text();
  // Unloading hands the image back; the tick frees it (a leak would show under the sanitizer).
  EXPECT_TRUE(Audio_GroupUnload(1));
  {
    LogCapture unloading;
    EXPECT_FALSE(Audio_GroupLoad(1));
    EXPECT_TRUE(unloading.Contains("audio_group_load() -> Group 'music' is currently unloading")) << unloading.Text();
  }
  // Starts at a value other than 0 so that the loop runs at least once; 0 is the state of a group
  // that is not loaded.
  int32_t state = -1;
  for (int i = 0; i < 500 && state != 0; ++i) {
    Audio_Tick();
    QZAL_GroupGetState(1, &state);
  }
  ASSERT_EQ(state, 0);
  // The loop reads the state after its tick, so this is the first tick sure to begin with the
  // group already unloaded.
  Audio_Tick();
  // No sound of the group keeps a pointer into the freed file: a later file that names fewer
  // sounds would leave the others reading it.
  EXPECT_EQ(QZAL_FindAsset(4)->dataImage, nullptr);
  // The new file has only the empty image 0 left, so it says nothing about image 1, which "song"
  // uses. After the reload the sound must still have no data, not an address from the first file.
  music.images.pop_back();
  PutBundleFile(kvb::BundleFileName(music.fileName), kvb::AudioGroupFile(music));
  EXPECT_TRUE(Audio_GroupLoad(1));
  for (int i = 0; i < 1000 && !Audio_GroupIsLoaded(1); ++i) {
    Audio_Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(Audio_GroupIsLoaded(1));
  EXPECT_EQ(QZAL_FindAsset(4)->dataImage, nullptr);
}

TEST_F(AudioGame, MissingOrDamagedGroupFilesSayWhyOnStandardOutput) {
  // These messages go to standard output and not to the log, so a LogCapture would not see them.
  // Nothing has been put in the bundle yet, so the first call finds no file.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Audio_GroupLoad(1));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Failed to load Music Group.dat\n"), std::string::npos) << out;

  kvb::AudioGroupRecord music{"music", "Music Group.dat", {}};
  music.images.push_back(MakeWav(1, 48000, 16, Pcm16(std::vector<int16_t>(480, 1))));
  // The offsets used below fit this layout: the chunk tag at byte 8, its size at 12, the number of
  // images at 16, the first image offset at 20 and, with a single image, that image's length at
  // 24.
  const std::vector<uint8_t> good = kvb::AudioGroupFile(music);
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* line;
  };
  auto put = [](std::vector<uint8_t>& f, size_t at, uint32_t v) { memcpy(f.data() + at, &v, 4); };
  // The id is the tag read as a little-endian number. "AUDO" is the bytes 41 55 44 4F and prints
  // as 4f445541; "OUDA" prints as 4144554f. A file cut to 10 bytes ends inside its tag, so its id
  // prints as zero.
  const Damage cases[] = {
      {"tag", [&](auto& f) { memcpy(f.data() + 8, "OUDA", 4); }, "Format error loading Music Group.dat, id=4144554f, size="},
      {"size 0", [&](auto& f) { put(f, 12, 0); }, "Format error loading Music Group.dat, id=4f445541, size=00000000"},
      {"count", [&](auto& f) { put(f, 16, 0x10000000); }, "Format error loading Music Group.dat, id=4f445541"},
      {"offset", [&](auto& f) { put(f, 20, uint32_t(f.size())); }, "Format error loading Music Group.dat"},
      {"image length", [&](auto& f) { put(f, 24, 0x7FFFFFF0); }, "Format error loading Music Group.dat"},
      {"short", [&](auto& f) { f.resize(10); }, "Format error loading Music Group.dat, id=00000000"},
  };
  for (const Damage& d : cases) {
    // Each case damages a new copy of the good file, so only the one fault under test is present.
    std::vector<uint8_t> file = good;
    d.apply(file);
    PutBundleFile(kvb::BundleFileName(music.fileName), file);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Audio_GroupLoad(1)) << d.what;  // the file was read: the format is judged after
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(d.line), std::string::npos) << d.what << ": " << out;
    EXPECT_FALSE(Audio_GroupIsLoaded(1)) << d.what;
  }
}

TEST_F(AudioGame, ChunksWhoseTablesOrTextsLeaveTheFileAreRefused) {
  struct Damage {
    const char* tag;
    uint32_t at;  // payload byte
    uint32_t value;
  };
  // In each chunk byte 0 holds the count and byte 4 the first offset. A count of 0x40000000
  // entries of four bytes is exactly 2^32, which becomes 0 in 32-bit arithmetic, so the size of
  // the table has to be worked out in a wider type.
  const Damage cases[] = {
      {"SOND", 0, 0x40000000},  {"SOND", 4, 0xFFFFFF00}, {"AGRP", 0, 1000}, {"AGRP", 4, 0xFFFFFFF0},
      {"AUDO", 0, 0x10000000}, {"AUDO", 4, 0xFFFFFFF0},
  };
  for (const Damage& d : cases) {
    SoundGame game;
    game.Build();
    memcpy(game.image.data() + game.Chunk(d.tag).payload + d.at, &d.value, 4);
    EXPECT_FALSE(game.Load(d.tag)) << d.tag << "+" << d.at;
  }
  // A name offset past the file, and an image whose length runs past it.
  SoundGame names;
  names.Build();
  // The first entry of the offset table leads to the record of sound 0, and the record begins with
  // the offset of its name. That offset is set to the image size, the first position outside the
  // file.
  const uint32_t record = *reinterpret_cast<const uint32_t*>(names.image.data() + names.Chunk("SOND").payload + 4);
  const uint32_t past = uint32_t(names.image.size());
  memcpy(names.image.data() + record, &past, 4);
  EXPECT_FALSE(names.Load("SOND"));
  SoundGame data;
  data.Build();
  // An image begins with its length, so overwriting its first four bytes leaves the offset valid
  // and makes only the length run past the end.
  const uint32_t image = *reinterpret_cast<const uint32_t*>(data.image.data() + data.Chunk("AUDO").payload + 4);
  const uint32_t huge = 0x7FFFFFF0;
  memcpy(data.image.data() + image, &huge, 4);
  EXPECT_FALSE(data.Load("AUDO"));
}

// ---- Buffer sounds and play queues ----

TEST_F(AudioGame, BufferSoundChecksComeInOrderWithTheirTexts) {
  Audio_SetThrowOnError(false);
  const int32_t fixed = BytesBuffer(0, 100);
  const int32_t grow = BytesBuffer(1, 100);
  // Created but never written, so its used size is zero. It is the third buffer of the test and
  // gets index 2, the number that the expected texts name.
  const int32_t empty = Buffer_Create(16, 0, 1);
  struct Case {
    int32_t buffer, type, rate, offset, length, channels;
    const char* text;  // null: made
  };
  // A row repairs what the rows before it got wrong and keeps later arguments bad, so the text
  // shows which check comes first. The rates 7999 and 48001 lie just outside the range, and both
  // ends, 8000 and 48000, are accepted. Offset 2147483647 plus length 2 does not fit in 32 bits,
  // so the sum must not wrap and pass as small. A length of 0 passes the data check and is caught
  // last.
  const Case cases[] = {
      {99, 7, 1, -1, 0, 9, "audio_create_buffer_sound: invalid buffer id: 99\n"},
      {grow, 7, 1, -1, 0, 9, "audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n"},
      {empty, 7, 1, -1, 0, 9, "buffer with index " "2 is empty\n"},
      {fixed, 3, 1, -1, 0, 9, "audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n"},
      {fixed, 1, 7999, -1, 0, 9, "unsupported sample rate (use a value between 8kHz and 48kHz)\n"},
      {fixed, 1, 48001, -1, 0, 9, "unsupported sample rate"},
      {fixed, 1, 8000, -1, 0, 9, "audio_create_buffer_sound: offset cannot be a negative value\n"},
      {fixed, 1, 8000, 0, 101, 9, "not enough data in buffer to create sound with offset 0 length 101\n"},
      {fixed, 1, 8000, 2147483647, 2, 9, "with offset 2147483647 length 2\n"},
      {fixed, 1, 8000, 0, 100, -1, "channels should be audio_mono, audio_stereo, or audio_3d\n"},
      {fixed, 1, 8000, 0, 0, 0, "audio_create_buffer_sound: length must be greater than zero\n"},
      {fixed, 1, 8000, 0, 100, 0, nullptr},
      {fixed, 4, 48000, 0, 100, 1, nullptr},
  };
  int32_t made = 0;
  for (const Case& c : cases) {
    LogCapture log;
    const int32_t id = Audio_BufferSoundCreate(c.buffer, c.type, c.rate, c.offset, c.length, c.channels);
    if (c.text) {
      EXPECT_EQ(id, -1) << c.text;
      EXPECT_TRUE(log.Contains("Error: ")) << c.text;
      EXPECT_TRUE(log.Contains(c.text)) << c.text << " / " << log.Text();
    } else {
      EXPECT_GE(id, 100000);
      EXPECT_LT(id, 200000);
      ++made;
    }
  }
  // Each sound that was made holds the buffer once, so two good rows give 2. A refused call must
  // leave the counter alone, or the buffer could never be deleted.
  EXPECT_EQ(RefCount(fixed), made);
  EXPECT_FALSE(Buffer_Delete(fixed));  // pinned while a sound was made from it
  Audio_SetThrowOnError(true);
  // With throwing on, the same text is raised without the "Error: " that stands before it in the
  // log.
  EXPECT_EQ(ErrorOf([&] { Audio_BufferSoundCreate(fixed, 3, 8000, 0, 1, 0); }),
            "audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n");
  // The two sounds got the first ids of their range. Freeing them drops both holds, and only then
  // does the delete succeed.
  EXPECT_TRUE(Audio_BufferSoundFree(100000));
  EXPECT_TRUE(Audio_BufferSoundFree(100001));
  EXPECT_EQ(RefCount(fixed), 0);
  EXPECT_TRUE(Buffer_Delete(fixed));
}

TEST_F(AudioGame, PlayQueueChecksComeInOrderWithTheirTexts) {
  Audio_SetThrowOnError(false);
  // The order differs from that for buffer sounds: here the channels are checked first, then the
  // rate, then the format. Type 7 is bad in every row and is reported only once the other two are
  // right.
  const struct {
    int32_t type, rate, channels;
    const char* text;
  } creates[] = {
      {7, 1, 3, "audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d\n"},
      {7, 1, 2, "audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n"},
      {7, 8000, 2, "audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)\n"},
  };
  for (const auto& c : creates) {
    LogCapture log;
    EXPECT_EQ(Audio_QueueCreate(c.type, c.rate, c.channels, 1), -1);
    EXPECT_TRUE(log.Contains(c.text)) << c.text;
  }
  const int32_t queue = Audio_QueueCreate(1, 8000, 0, 1);
  const int32_t fixed = BytesBuffer(0, 10);
  const int32_t grow = BytesBuffer(1, 10);
  const int32_t empty = Buffer_Create(4, 0, 1);
  // The offset and length are checked against the 10 bytes of the fixed buffer: 5 plus 6 is 11,
  // one too many. Length 0 from offset 5 fits and is refused by its own check afterwards.
  const struct {
    int32_t buffer, offset, length;
    const char* text;
  } queued[] = {
      {77, -1, 0, "audio_queue_sound: invalid buffer id: 77\n"},
      {grow, -1, 0, "audio_queue_sound: unsupported buffer type (buffer_grow)\n"},
      {empty, -1, 0, "audio_queue_sound: buffer with index 2 is empty\n"},
      {fixed, -1, 0, "audio_queue_sound: offset cannot be a negative value\n"},
      {fixed, 5, 6, "audio_queue_sound: not enough data in buffer to queue sound with offset 5 and length 6\n"},
      {fixed, 5, 0, "audio_queue_sound: length must be greater than zero\n"},
  };
  for (const auto& q : queued) {
    LogCapture log;
    EXPECT_EQ(Audio_QueueBuffer(queue, q.buffer, q.offset, q.length), -1);
    EXPECT_TRUE(log.Contains(q.text)) << q.text << " / " << log.Text();
  }
  // None of the refused calls may keep a hold on the buffer.
  EXPECT_EQ(RefCount(fixed), 0);
}

TEST_F(AudioGame, ABufferSoundKeepsItsOwnSamplesWhenTheBufferIsResized) {
  const int32_t index = BytesBuffer(0, 4800, 0x7F);
  const int32_t sound = Audio_BufferSoundCreate(index, 1, 48000, 0, 4800, 0);
  ASSERT_GE(sound, 100000);
  AudioPlayDesc r;
  AudioPlayDesc_Init(&r);
  r.assetId = sound;
  // Looping keeps the voice going for as long as the test mixes; played once, the short sound
  // would end and the last check would say nothing about the memory.
  r.loop = 1;
  ASSERT_GE(Audio_SoundPlay(&r), 400000);
  MixPeriod(256);
  // The resize frees the block the bytes were in; the mixer goes on reading the library's copy.
  ASSERT_TRUE(Buffer_Get(index)->Resize(1 << 20));
  // The used bytes are overwritten too. The mixer then runs for 8 x 1024 = 8192 frames, more than
  // the 4800 samples of the sound, so it comes round to its start again.
  memset(Buffer_Get(index)->m_pData, 0, 1 << 20);
  for (int i = 0; i < 8; ++i) MixPeriod(1024);
  EXPECT_TRUE(Audio_SoundIsPlaying(sound));
  EXPECT_TRUE(Audio_BufferSoundFree(sound));
}

TEST_F(AudioGame, StreamsAreLookedForInTheSaveAreaBeforeTheBundle) {
  TempFolder save;
  LoadSave_SetSaveDirectory(save.Path().c_str());
  const std::string wav = save.Path() + "/tone.wav";
  Shell("sox -n -r 44100 -c 1 -b 16 '" + wav + "' synth 0.1 sine 440");
  Shell("oggenc -Q -o '" + save.Path() + "/song.ogg' '" + wav + "'");
  // "song.ogg" is put in both places and "bundled.ogg" only in the bundle. The first shows that
  // the save area wins, the second that the bundle is still searched.
  PutBundleFile("song.ogg", ReadFile(save.Path() + "/song.ogg"));
  PutBundleFile("bundled.ogg", ReadFile(save.Path() + "/song.ogg"));
  const int32_t fromSave = Audio_StreamCreate("song.ogg"), fromBundle = Audio_StreamCreate("bundled.ogg");
  ASSERT_GE(fromSave, 300000);
  ASSERT_GE(fromBundle, 300000);
  const char* path = nullptr;
  ASSERT_EQ(QZAL_AudioGetPath(fromSave, &path), 0);
  // rfind with position 0 can match only at the start, so this asks whether the path begins with
  // the save folder.
  EXPECT_EQ(std::string(path).rfind(save.Path(), 0), 0u) << path;
  ASSERT_EQ(QZAL_AudioGetPath(fromBundle, &path), 0);
  EXPECT_EQ(std::string(path).rfind(m_bundle.Path(), 0), 0u) << path;
  EXPECT_EQ(Audio_StreamFree(fromSave), 1);
  Audio_SetThrowOnError(false);
  // The id is no longer valid after the first free, so the second one is an error. Throwing was
  // turned off for it, which leaves -1 as the answer.
  EXPECT_EQ(Audio_StreamFree(fromSave), -1);
  LogCapture log;
  RValue made = Undefined();
  std::vector<RValue> args(1);
  RValue_SetString(&args[0], "nowhere.ogg");
  CallBuiltin("audio_create_stream", args, made);
  RValue_Free(&args[0]);
  // The built-in does not return a plain -1: it gives a sound reference whose index is -1, so a
  // script that fails to create a stream still holds a value of the usual kind.
  EXPECT_EQ(RValue_Kind(&made), VALUE_REF);
  EXPECT_EQ(ReferenceHandle_Type(made.v64), uint32_t(REFID_SOUND));
  EXPECT_EQ(ReferenceHandle_Index(made.v64), -1);
  EXPECT_TRUE(log.Contains("audio_create_stream: could not find file 'nowhere.ogg'\n")) << log.Text();
  // The save directory is global and TearDown does not touch it. It is set back here because the
  // temporary folder goes away with this test.
  LoadSave_SetSaveDirectory("");
}

TEST_F(AudioGame, AStreamedSoundWhoseFileIsMissingDoesNotPlay) {
  Audio_SetThrowOnError(false);
  LogCapture log;
  AudioPlayDesc r;
  AudioPlayDesc_Init(&r);
  // The slot in the chunk is valid, so the failure comes when the file is looked for. Only the two
  // ends of the message are checked, since the path between them lies in a temporary folder.
  r.assetId = 5;
  EXPECT_EQ(Audio_SoundPlay(&r), -1);
  EXPECT_TRUE(log.Contains("Error: Failed to find streamed sound with path '")) << log.Text();
  EXPECT_TRUE(log.Contains("missing.ogg'\n")) << log.Text();
}

// ---- Built-ins ----

AudioNoise* VoiceOf(const RValue& voice) {
  // The play built-ins return the voice id as a real. Null means that the value was of another
  // kind or that no current voice has this id, so each caller checks before using the pointer.
  for (AudioNoise* n : QZAL_Voices())
    if (RValue_Kind(&voice) == VALUE_REAL && n->instanceId == int32_t(voice.val)) return n;
  return nullptr;
}

TEST_F(AudioGame, PlayOnAnEmitterTakesItsMaskThenAllFourOptionalArguments) {
  RValue emitter = Call("audio_emitter_create");
  ASSERT_EQ(RValue_Kind(&emitter), VALUE_INT32);
  // The built-in returns an int32, which is read through v32; val shares the same storage and
  // would give a meaningless double. The id is turned into a real to pass it on as a script would.
  const RValue e = Num(emitter.v32);
  Call("audio_emitter_set_listener_mask", {e, Num(12)});
  RValue voice = Call("audio_play_sound_on", {e, Num(2), Num(0), Num(0)});
  AudioNoise* v = VoiceOf(voice);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->listenerMask, 12u);
  // After the looping argument come gain, offset, pitch and listener mask. The given mask 3
  // replaces the 12 that the voice would otherwise take from its emitter.
  voice = Call("audio_play_sound_on", {e, Num(2), Num(0), Num(0), Num(0.5), Num(0.1), Num(2), Num(3)});
  v = VoiceOf(voice);
  ASSERT_NE(v, nullptr);
  EXPECT_FLOAT_EQ(v->gain.Get(), 0.5f);
  EXPECT_FLOAT_EQ(v->offset, 0.1f);
  EXPECT_FLOAT_EQ(v->pitch, 2.0f);
  EXPECT_EQ(v->listenerMask, 3u);
  EXPECT_EQ(v->emitter, QZAL_FindEmitter(emitter.v32));
}

TEST_F(AudioGame, PlayFromAStructReadsItsKeysAndPrefersTheEmitter) {
  RValue emitter = Call("audio_emitter_create");
  Call("audio_emitter_set_listener_mask", {Num(emitter.v32), Num(6)});
  RValue params = Undefined(), position = Undefined();
  RValue_NewStruct(&params);
  RValue_NewStruct(&position);
  JS_SetStandardHooks(params.pObj);
  JS_SetStandardHooks(position.pObj);
  // Only x is given. The position is there to compete with the emitter key, and the voice has to
  // end up on the emitter.
  position.pObj->AddReal("x", 10, RVALUE_FLAGS_SCRIPT_MEMBER);
  params.pObj->AddReal("sound", 2, RVALUE_FLAGS_SCRIPT_MEMBER);
  params.pObj->AddString("gain", "0.25", RVALUE_FLAGS_SCRIPT_MEMBER);  // converted
  params.pObj->AddReal("pitch", -1, RVALUE_FLAGS_SCRIPT_MEMBER);
  params.pObj->AddReal("offset", -2, RVALUE_FLAGS_SCRIPT_MEMBER);
  params.pObj->AddObject("position", position.pObj, RVALUE_FLAGS_SCRIPT_MEMBER);
  params.pObj->AddReal("emitter", emitter.v32, RVALUE_FLAGS_SCRIPT_MEMBER);
  RValue voice = Call("audio_play_sound_ext", {params});
  AudioNoise* v = VoiceOf(voice);
  ASSERT_NE(v, nullptr);
  EXPECT_FLOAT_EQ(v->gain.Get(), 0.25f);
  EXPECT_FLOAT_EQ(v->offset, 0.0f);
  // This double is far below the smallest positive float, so the conversion gives 0. The expected
  // value goes through the same conversion, which is why an exact comparison works.
  EXPECT_EQ(v->pitch, float(2.2250738585072014e-308));
  EXPECT_EQ(v->listenerMask, 6u);  // the emitter's
  EXPECT_EQ(v->emitter, QZAL_FindEmitter(emitter.v32));
  params.pObj->AddReal("listener_mask", 9, RVALUE_FLAGS_SCRIPT_MEMBER);
  v = VoiceOf(Call("audio_play_sound_ext", {params}));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->listenerMask, 9u);  // the key wins over the emitter
}


TEST_F(AudioGame, PlayArgumentsTakeTheirDefaultsAndClamps) {
  struct Case {
    std::vector<RValue> args;
    double gain, offset, pitch;
    uint32_t mask;
  };
  const double tiny = 2.2250738585072014e-308;
  // An offset of -1 stands for "none given" and is kept, while -2 is raised to 0. Gain below 0
  // becomes 0, and a pitch of 0 or less becomes the tiny value. An undefined argument takes its
  // default and those after it still count. The last row has eight arguments, one more than the
  // call knows, and then all the optional ones are ignored.
  const Case cases[] = {
      {{Num(2), Num(0), Num(0)}, 1, -1, 1, 1},
      {{Num(2), Num(0), Num(0), Num(0.5)}, 0.5, -1, 1, 1},
      {{Num(2), Num(0), Num(0), Num(-3), Num(-2)}, 0, 0, 1, 1},
      {{Num(2), Num(0), Num(0), Num(1), Num(-1), Num(0)}, 1, -1, tiny, 1},
      {{Num(2), Num(0), Num(0), Num(1), Num(0.25), Num(-4), Num(6)}, 1, 0.25, tiny, 6},
      {{Num(2), Num(0), Num(0), Undefined(), Undefined(), Num(2), Undefined()}, 1, -1, 2, 1},
      {{Num(2), Num(0), Num(0), Num(0.5), Num(0.5), Num(2), Num(2), Num(9)}, 1, -1, 1, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    RValue voice = Call("audio_play_sound", c.args);
    ASSERT_EQ(RValue_Kind(&voice), VALUE_REAL) << i;
    AudioNoise* v = nullptr;
    for (AudioNoise* n : QZAL_Voices())
      if (n->instanceId == int32_t(voice.val)) v = n;
    ASSERT_NE(v, nullptr) << i;
    EXPECT_FLOAT_EQ(v->gain.Get(), float(c.gain)) << i;
    EXPECT_FLOAT_EQ(v->offset, float(c.offset)) << i;
    EXPECT_EQ(v->pitch, float(c.pitch)) << i;
    EXPECT_EQ(v->listenerMask, c.mask) << i;
  }
  EXPECT_EQ(ErrorOf([] { Call("audio_play_sound", {Num(2), Num(0)}); }), "audio_play_sound requires at least 3 arguments");
  EXPECT_EQ(ErrorOf([] { Call("audio_play_sound_on", {Num(0), Num(2), Num(0)}); }),
            "audio_play_sound_on requires at least 4 arguments");
  EXPECT_EQ(ErrorOf([] { Call("audio_play_sound_at", {Num(2)}); }), "audio_play_sound_at requires at least 9 arguments");
  Audio_SetThrowOnError(false);  // these are raised whatever the flag
  EXPECT_EQ(ErrorOf([] { Call("audio_play_sound_ext", {Num(2)}); }),
            "Error: audio_play_sound_ext -> argument must be a struct");
}

TEST_F(AudioGame, BusArgumentsMustBeBusesAndMissingStructsAreUndefined) {
  for (const char* name : {"audio_bus_get_emitters", "audio_bus_clear_emitters"}) {
    // Only the name of the built-in is looked for, so the wording of the error can change without
    // breaking the test. A number is not a bus, even when it is 0.
    EXPECT_THAT(ErrorOf([&] { Call(name, {Num(0)}); }), testing::HasSubstr(name)) << name;
  }
  EXPECT_THAT(ErrorOf([&] { Call("audio_emitter_bus", {Num(0), Num(3)}); }), testing::HasSubstr("audio_emitter_bus"));
  Audio_SetThrowOnError(false);  // the library's answers for the missing emitter are warnings
  // An effect type or an emitter that does not exist gives undefined without raising an error,
  // unlike a missing argument, which is raised even with throwing off.
  RValue effect = Call("audio_effect_create", {Num(40)});
  EXPECT_EQ(RValue_Kind(&effect), VALUE_UNDEFINED);
  RValue bus = Call("audio_emitter_get_bus", {Num(55)});
  EXPECT_EQ(RValue_Kind(&bus), VALUE_UNDEFINED);
  EXPECT_EQ(ErrorOf([] { Call("audio_effect_create", {}); }), "audio_effect_create requires at least 1 argument");
}

TEST_F(AudioGame, MiscellaneousBuiltIns) {
  RValue r = Call("lin_to_db", {Num(0)});
  EXPECT_TRUE(std::isinf(r.val) && r.val < 0);
  r = Call("lin_to_db", {Num(1)});
  EXPECT_EQ(r.val, 0);
  r = Call("db_to_lin", {Num(0)});
  EXPECT_EQ(r.val, 1);
  // In this mode the recorder count has to be 0 and still an int32. TearDown turns the mode off
  // again for the tests that follow.
  g_LiveWallpaperMode = true;
  r = Call("audio_get_recorder_count");
  EXPECT_EQ(RValue_Kind(&r), VALUE_INT32);
  EXPECT_EQ(r.v32, 0);
  LogCapture log;
  r = Call("audio_music_is_playing");
  EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL);
  EXPECT_EQ(r.val, 0);
  // The old music calls only log that they are deprecated. They are all made before the log is
  // checked, which is why each line is searched for by its name.
  for (const char* name : {"audio_stop_music", "audio_pause_music", "audio_resume_music"}) Call(name);
  Call("audio_play_music", {Num(0), Num(0)});
  Call("audio_music_gain", {Num(0), Num(0)});
  for (const char* name : {"audio_play_music", "audio_stop_music", "audio_pause_music", "audio_resume_music",
                           "audio_music_gain", "audio_music_is_playing"})
    EXPECT_TRUE(log.Contains(std::string(name) + " :: deprecated function")) << name;
  // Unlike the guarded wrappers, this built-in does not fall back to 0 when audio is disabled, so
  // a script that waits for it to become true does not wait forever.
  Audio_SetDisabled(true);
  r = Call("audio_system_is_initialised");
  EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL);
  EXPECT_EQ(r.val, 1);
}

TEST_F(AudioGame, TheBuiltInsAreRegisteredInTheirOrder) {
  int32_t first = -1, last = -1;
  ASSERT_TRUE(Function_Find("audio_listener_position", &first));
  ASSERT_TRUE(Function_Find("db_to_lin", &last));
  // The distance is compared and not the index itself, because functions registered earlier shift
  // the start. A distance of 116 means 117 built-ins with both ends counted, so adding or removing
  // one in between changes this number.
  EXPECT_EQ(last - first, 116);
  int32_t play = -1;
  ASSERT_TRUE(Function_Find("audio_play_sound", &play));
  EXPECT_EQ(play - first, 24);
}

}  // namespace
