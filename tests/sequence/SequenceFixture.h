// The sequence-asset tests' world: the built-in fixture with the collector's roots, and builder
// files whose SEQN and ACRV chunks are handed to their loaders in file order, as the main chunk
// pass hands them.
#pragma once
#include <string>
#include <vector>

#include "BuiltinsFixture.h"
#include "foundation/values/GC.h"
#include "runner/Runner_Form.h"
#include "sequence/AnimCurve.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequenceTrack.h"
#include "support/LogCapture.h"

class SequenceFixture : public Builtins {
 public:
  void SetUp() override {
    Builtins::SetUp();
    GC_CreateGlobalObject(64);
    GC_SetNewObjectGeneration(0);
    m_CollectorWas = g_GCEnabled;
    Sequence_Shutdown();  // track ids count from 0, as in a fresh run
    m_TrackBase = g_TrackIdCounter;
  }
  void TearDown() override {
    // Results kept by the calls are released while the collector still knows them.
    for (RValue& v : m_Kept) RValue_SetUndefined(&v);
    m_Kept.clear();
    Sequence_Shutdown();
    g_pGameFile = nullptr;
    g_GameFileSize = 0;
    g_GCEnabled = m_CollectorWas;
    GC_ReleaseGlobals();
    GC_CollectAll();
    GC_Shutdown();
    Builtins::TearDown();
  }

  // Builds and loads the file; false when a chunk loader refused it (the reason in Refusal()).
  bool LoadAssets(kvb::GameBuilder& b) {
    LogCapture log;
    if (!Load(b)) return false;
    g_pGameFile = m_File.data();
    g_GameFileSize = m_File.size();
    m_TrackBase = g_TrackIdCounter;
    bool ok = true;
    m_Refusal.clear();
    // A refusal is raised as a load error (which the fixture's hook throws) and returns false.
    for (const kvb::ChunkPlace& c : m_pLayout->chunks) {
      const uint8_t* payload = m_File.data() + c.payload;
      m_Refusal += Raised([&] {
        if (c.tag == "SEQN") ok = SEQN_Load(payload, c.length) && ok;
        if (c.tag == "ACRV") ok = ACRV_Load(payload, c.length) && ok;
      });
    }
    return ok && m_Refusal.empty();
  }
  const std::string& Refusal() const { return m_Refusal; }

  static Sequence* Seq(int32_t i) { return SequenceManager::GetSequence(i); }
  // The top-level tracks (or a track's sub-tracks) in list order.
  static std::vector<SequenceTrack*> Tracks(const Sequence* s) {
    std::vector<SequenceTrack*> out;
    for (SequenceTrack* t = s->FirstTrack(); t; t = t->Next()) out.push_back(t);
    return out;
  }
  static std::vector<SequenceTrack*> SubTracks(const SequenceTrack* s) {
    std::vector<SequenceTrack*> out;
    for (SequenceTrack* t = s->FirstSubTrack(); t; t = t->Next()) out.push_back(t);
    return out;
  }
  template <class T>
  static T* Payload(const SequenceKeyframeStore* store, int32_t k, int32_t channel = 0) {
    return static_cast<T*>(store->Get(k)->channels->Find(channel));
  }
  // Ids the last load gave, counted from its first track.
  int32_t IdOf(const SequenceTrack* t) const { return t->trackId - m_TrackBase; }
  int32_t TrackBase() const { return m_TrackBase; }

 private:
  bool m_CollectorWas = true;
  int32_t m_TrackBase = 0;
  std::string m_Refusal;
};
