// Decoding tasks and their workers: one pass of a task, message routing, balancing, suspension,
// failures reported by QZAL_Tick, and whole sounds played to their end through the library.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "LibraryFixture.h"
#include "qzal/DecodingTask.h"

namespace {

// A stream the test drives: it stays Opening until told, records its seeks and fills buffers
// with silence until it has handed out `frames`.
class FakeStream : public CompressedAudioStream {
 public:
  void Open() override { m_state = openAtOnce ? StreamState::Ready : StreamState::Opening; }
  void Close() override { m_state = StreamState::Closed; }
  void Fail(const char* text) override {
    m_state = StreamState::Error;
    m_errorText = text;
  }
  void Read(PcmBuffer& b) override {
    b.SetFormat(48000, 1, 2);
    b.Advance(b.FreeBytes());
  }
  void Seek(double seconds) override { seeks.push_back(seconds); }
  void MakeReady() { m_state = StreamState::Ready; }
  bool openAtOnce = false;
  std::vector<double> seeks;
};

std::string Dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/qzal-tasks-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

std::vector<uint8_t> Ogg(const std::string& name, int channels, double seconds) {
  const std::string base = Dir() + "/" + name;
  if (ReadFile(base + ".ogg").empty()) {
    Shell("sox -n -r 48000 -c " + std::to_string(channels) + " -b 16 " + base + ".wav synth " +
          std::to_string(seconds) + " sine 440 vol 0.5");
    Shell("oggenc -Q -o " + base + ".ogg " + base + ".wav");
  }
  return ReadFile(base + ".ogg");
}

}  // namespace

class QzalTasks : public QzalStarted {
 protected:
  BufferQueue* Queue() { return QZALEngine_AcquireBufferQueue(); }
  static std::vector<VoiceEndRecord> Ended() {
    std::vector<VoiceEndRecord> out;
    VoiceEndRecord r;
    while (QZAL_EngineGetEndedVoice(&r) == 0) out.push_back(r);
    return out;
  }
};

TEST_F(QzalTasks, MemoryStreamFillsBothBuffersInItsFirstPass) {
  const std::vector<uint8_t> ogg = Ogg("one", 2, 1.0);
  ASSERT_FALSE(ogg.empty());
  BufferQueue* q = Queue();
  DecodingTask t(std::make_unique<VorbisMemoryStream>(ogg.data(), ogg.size()), q, 1);
  t.Step();
  EXPECT_EQ(t.State(), DecodingTaskState::Decoding);
  EXPECT_EQ(q->FilledCount(), 2u);
  EXPECT_EQ(q->GetFlags() & kEndOfStream, 0u);
  // A stop closes the stream at the next pass, and the task finishes.
  t.Post({kMsgStop, 0});
  t.Step();
  EXPECT_EQ(t.State(), DecodingTaskState::Finished);
  EXPECT_EQ(t.Stream()->GetState(), StreamState::Closed);
  EXPECT_NE(q->GetFlags() & kProducerDone, 0u);
  q->FlushFilled();
  q->SetFlags(kConsumerReleased);
}

TEST_F(QzalTasks, SeekRearmsAnEndedStream) {
  const std::vector<uint8_t> ogg = Ogg("short", 1, 0.1);  // 4800 frames: under one buffer
  BufferQueue* q = Queue();
  DecodingTask t(std::make_unique<VorbisMemoryStream>(ogg.data(), ogg.size()), q, 1);
  t.Step();
  ASSERT_EQ(t.Stream()->GetState(), StreamState::Ended);
  EXPECT_NE(q->GetFlags() & kEndOfStream, 0u);
  EXPECT_EQ(q->FilledCount(), 1u);
  q->FlushFilled();
  t.Post({kMsgSeek, 0.05});
  t.Step();
  EXPECT_EQ(t.Stream()->GetState(), StreamState::Ended);  // read on to the end again
  EXPECT_EQ(q->FilledCount(), 1u);
  ASSERT_GE(q->Record(0).Markers().size() + q->Record(1).Markers().size(), 1u);
  q->FlushFilled();
  q->SetFlags(kConsumerReleased | kProducerDone);
}

TEST_F(QzalTasks, MessagesWaitWhileOpeningThenApplyInOrder) {
  auto stream = std::make_unique<FakeStream>();
  FakeStream* s = stream.get();
  BufferQueue* q = Queue();
  DecodingTask t(std::move(stream), q, 1);
  t.Step();
  EXPECT_EQ(t.State(), DecodingTaskState::Opening);
  t.Post({kMsgSeek, 2.0});
  t.Post({kMsgSeek, 1.0});
  t.Step();
  EXPECT_TRUE(s->seeks.empty());
  s->MakeReady();
  t.Step();
  EXPECT_EQ(s->seeks, (std::vector<double>{2.0, 1.0}));
  EXPECT_EQ(t.State(), DecodingTaskState::Decoding);
  q->FlushFilled();
  q->SetFlags(kConsumerReleased | kProducerDone);
}

TEST_F(QzalTasks, BalanceAndRouting) {
  DecodingTaskManager* m = QZALEngine_DecodingTasks();
  ASSERT_NE(m, nullptr);
  std::vector<BufferQueue*> queues;
  auto task = [&](int32_t id) {
    queues.push_back(Queue());
    auto stream = std::make_unique<FakeStream>();
    stream->openAtOnce = id == 99;  // the others stay opening, so the counts hold still
    return new DecodingTask(std::move(stream), queues.back(), id);
  };
  const size_t spread[] = {3, 1, 1, 2};
  int32_t id = 1;
  for (size_t w = 0; w < 4; ++w)
    for (size_t i = 0; i < spread[w]; ++i) m->AddTaskTo(w, task(id++));
  m->AddTask(task(99));
  EXPECT_EQ(m->Loads(), (std::vector<size_t>{3, 2, 1, 2}));
  m->PostMessage(1234, kMsgSeek, 1.0);
  EXPECT_EQ(QzalLog::Take(), (std::vector<std::pair<int32_t, std::string>>{
                                 {2, "Error: Could not find decoding task for sound with id 1234\n"}}));
  // A finished task rejects messages until it is collected.
  m->PostMessage(99, kMsgStop, 0);
  EXPECT_TRUE(QzalLog::Take().empty());
  bool rejected = false;
  for (int i = 0; i < 500 && !rejected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m->PostMessage(99, kMsgSeek, 0);
    for (auto& [level, line] : QzalLog::Take())
      rejected |= level == 3 &&
                  line == "Warning: Message for sound with id 99 was rejected as it has finished and is waiting to deinitialise\n";
  }
  EXPECT_TRUE(rejected);
  std::vector<DecodingTask*> done = m->CollectFinished();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]->SoundId(), 99);
  delete done[0];
}

int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The workers' threads start with the first task, also while the library is suspended (they park
// and the stopped task waits for the resume to finish), and end with a voice-count change, the
// next task starting them again.
TEST_F(QzalTasks, WorkersStartWithTheFirstTask) {
  DecodingTaskManager* m = QZALEngine_DecodingTasks();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->RunningWorkers(), 0u);
  const int before = ThreadCount();
  auto task = [&](int32_t id) {
    auto stream = std::make_unique<FakeStream>();
    stream->openAtOnce = true;
    return new DecodingTask(std::move(stream), Queue(), id);
  };
  auto finished = [&](int waitMs) {
    std::vector<DecodingTask*> done;
    for (int i = 0; i < waitMs / 2 && done.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      done = m->CollectFinished();
    }
    for (DecodingTask* t : done) delete t;
    return done.size();
  };
  QZAL_Suspend();
  QZALEngine_AddTask(task(7));
  m->PostMessage(7, kMsgStop, 0);  // a stopped task finishes at its next pass
  EXPECT_EQ(m->RunningWorkers(), DecodingTaskManager::kWorkers);
  EXPECT_EQ(ThreadCount(), before + int(DecodingTaskManager::kWorkers));
  EXPECT_EQ(finished(60), 0u) << "suspended: the new workers park";
  QZAL_Unsuspend();
  EXPECT_EQ(finished(5000), 1u);
  QZAL_EngineSetNumVoices(16);
  EXPECT_EQ(m->RunningWorkers(), 0u);
  EXPECT_EQ(ThreadCount(), before);
  QZALEngine_AddTask(task(8));
  m->PostMessage(8, kMsgStop, 0);
  EXPECT_EQ(m->RunningWorkers(), DecodingTaskManager::kWorkers);
  EXPECT_EQ(finished(5000), 1u);
}

TEST_F(QzalTasks, SuspendParksTheWorkersAndShutdownStillReturns) {
  QZAL_Suspend();
  EXPECT_TRUE(QZALEngine_IsSuspended());
  // A voice-count change and the shutdown itself must not wait for parked workers forever.
  auto done = std::async(std::launch::async, [] {
    QZAL_EngineSetNumVoices(16);
    return true;
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  QZAL_Unsuspend();
  QZAL_Suspend();
  auto quit = std::async(std::launch::async, [] { return QZAL_Quit(); });
  ASSERT_EQ(quit.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  QZAL_Init();  // TearDown quits again
}

TEST_F(QzalTasks, NonOggCompressedAssetFailsAndTheTickStopsTheVoice) {
  const std::vector<uint8_t> junk = GroupImage(std::vector<uint8_t>(2048, 0x33));
  const QZALAudioDesc d = {"junk", nullptr, 102, 1.0f, 0, 5, 1.0f};
  int32_t asset = -1;
  ASSERT_EQ(QZAL_AudioAdd(&d, &asset), 0);
  ASSERT_EQ(QZAL_AudioSetData(0, 5, junk.data()), 0);
  Prepare(QZAL_FindAsset(asset));
  const int32_t voice = Play(asset);
  ASSERT_GT(voice, 0);
  bool logged = false;
  for (int i = 0; i < 500 && !logged; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    QZAL_Tick();
    for (auto& [level, line] : QzalLog::Take())
      logged |= level == 2 && line == "Error: Bitstream/page/packet is not Vorbis data.\n";
  }
  EXPECT_TRUE(logged);
  int32_t playing = 1;
  QZAL_AudioIsPlaying(voice, &playing);
  EXPECT_EQ(playing, 0);
}

// The library end to end on its default host tables: a group sound decoded on load, one decoded
// while it plays, a streamed Ogg file and a sox WAV all play to their end and are reported.
TEST_F(QzalTasks, EveryKindPlaysToItsEnd) {
  const std::vector<uint8_t> ogg = GroupImage(Ogg("e2e", 2, 0.3));
  const std::string wav = Dir() + "/e2e.wav", stereo = Dir() + "/e2e2.ogg";
  Shell("sox -n -r 48000 -c 2 -b 16 -t wavpcm " + wav + " synth 0.3 sine 220");
  Ogg("e2e2", 2, 0.3);
  const QZALAudioDesc onLoad = {"onload", nullptr, 103, 1.0f, 0, 6, 0.3f};
  const QZALAudioDesc whilePlaying = {"compressed", nullptr, 102, 1.0f, 0, 7, 0.3f};
  int32_t a = -1, b = -1, c = -1, w = -1;
  ASSERT_EQ(QZAL_AudioAdd(&onLoad, &a), 0);
  ASSERT_EQ(QZAL_AudioAdd(&whilePlaying, &b), 0);
  QZAL_AudioSetData(0, 6, ogg.data());
  QZAL_AudioSetData(0, 7, ogg.data());
  Prepare(QZAL_FindAsset(a));
  Prepare(QZAL_FindAsset(b));
  EXPECT_GT(QZAL_FindAsset(a)->deviceBuffer, 0);
  ASSERT_EQ(QZAL_StreamCreate(stereo.c_str(), 1, &c), 0);
  ASSERT_EQ(QZAL_StreamCreate(wav.c_str(), 0, &w), 0);
  float duration = 0;
  QZAL_AudioGetDuration(w, &duration);
  EXPECT_FLOAT_EQ(duration, 0.3f);
  QZAL_AudioGetDuration(c, &duration);
  EXPECT_FLOAT_EQ(duration, 0.3f);
  std::set<int32_t> voices = {Play(a), Play(b), Play(c), Play(w)};
  ASSERT_EQ(voices.count(-1), 0u);
  std::set<int32_t> ended;
  for (int i = 0; i < 400 && ended.size() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    MixPeriod(1024);
    QZAL_Tick();
    for (const VoiceEndRecord& r : Ended()) ended.insert(r.instanceId);
  }
  EXPECT_EQ(ended, voices);
  for (auto& [level, line] : QzalLog::Take()) EXPECT_GT(level, 2) << line;
}
