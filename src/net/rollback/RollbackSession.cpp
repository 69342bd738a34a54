/*
 * Runs the frame protocol of a rollback session for one local player or for a determinism test.
 * Input is gathered with AddLocalInput, handed to the game by SyncInput, and cleared by
 * IncrementFrame, which closes the frame. Nothing is accepted as input until a poll has switched
 * the backend to running. In the sync test, IncrementFrame also calls back into the game to run
 * the last frame again, so SyncInput and IncrementFrame must work when entered a second time from
 * inside it; m_RollingBack tells the two passes apart.
 */
#include "net/rollback/RollbackSession.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Copies the host's byte order, which gives the little-endian record on a little-endian machine.
void PutS32(std::vector<uint8_t>& record, int32_t v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  record.insert(record.end(), p, p + 4);
}

}  // namespace

// ---- Shared behaviour ----

int32_t RollbackBackend::PollRunning() {
  // Fires once per backend. Without manual start or preferences the first poll is enough; with
  // either of them it waits for StartGame. m_Running is set before the event, so a handler can
  // already add input.
  if (!m_Running && ((!m_ManualStart && !m_UsePrefs) || m_Started)) {
    m_Running = true;
    std::vector<uint8_t> record;
    PutS32(record, ROLLBACK_EVENT_RUNNING);
    m_Callbacks->OnEvent(record.data(), int32_t(record.size()));
  }
  return ROLLBACK_OK;
}

int32_t RollbackBackend::StartGame() {
  // With preferences in use, at least one successful PostPrefs must come before the start.
  if (m_UsePrefs && !m_PrefsSet) return ROLLBACK_INVALID_REQUEST;
  m_Started = true;
  return ROLLBACK_OK;
}

int32_t RollbackBackend::Chat(const char* text, int32_t recipient) {
  std::vector<uint8_t> record;
  // The record has a fixed size of 140 bytes: three int32 fields, then the 128-byte text padded
  // with zeros.
  PutS32(record, ROLLBACK_EVENT_CHAT);
  PutS32(record, 0);
  PutS32(record, recipient);
  char message[128] = {};
  // The text as far as it fits, not terminated when it fills the field.
  if (text) memcpy(message, text, strnlen(text, sizeof message));
  record.insert(record.end(), message, message + sizeof message);
  m_Callbacks->OnEvent(record.data(), int32_t(record.size()));
  return ROLLBACK_OK;
}

int32_t RollbackBackend::PostPrefs(const uint8_t* bytes, int32_t length, int32_t player) {
  // Preferences are accepted only before the session runs. A length of 0 is valid and still counts
  // as set.
  if (!m_UsePrefs || m_Running) return ROLLBACK_INVALID_REQUEST;
  if (length > kRollbackMaxPrefsBytes) return ROLLBACK_DATA_TOO_LONG;
  if (length < 0) return ROLLBACK_INVALID_REQUEST;
  std::vector<uint8_t> record;
  PutS32(record, ROLLBACK_EVENT_PREFERENCES);
  PutS32(record, player);
  PutS32(record, length);
  if (length) record.insert(record.end(), bytes, bytes + length);
  m_Callbacks->OnEvent(record.data(), int32_t(record.size()));
  m_PrefsSet = true;
  return ROLLBACK_OK;
}

int32_t RollbackBackend::SetPlayerPrefs(const uint8_t* bytes, int32_t length) { return PostPrefs(bytes, length, 0); }

// ---- Local ----

LocalBackend::LocalBackend(RollbackCallbacks* callbacks, bool manualStart, bool usePrefs)
    : RollbackBackend(callbacks, manualStart, usePrefs) {}

int32_t LocalBackend::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
  if (player.number != 1) return ROLLBACK_PLAYER_OUT_OF_RANGE;
  *handle = 0;
  return ROLLBACK_OK;
}

int32_t LocalBackend::AddLocalInput(int32_t, const uint8_t* bytes, int32_t length) {
  if (!m_Running) return ROLLBACK_NOT_RUNNING;
  // Never past the record, whatever the caller asks.
  const int32_t n = length < kGameInputBits ? length : kGameInputBits;
  // ORs rather than copies, so several calls within one frame add up until IncrementFrame clears
  // them.
  for (int32_t k = 0; k < n; ++k) m_Input.bits[k] |= bytes[k];
  return ROLLBACK_OK;
}

int32_t LocalBackend::SyncInput(uint8_t* out, int32_t length, int32_t* disconnectFlags) {
  const int32_t n = length < kGameInputBits ? length : kGameInputBits;
  // The test keeps a negative length from turning into a huge size_t.
  if (n > 0) memcpy(out, m_Input.bits, size_t(n));
  if (disconnectFlags) *disconnectFlags = 0;
  return ROLLBACK_OK;
}

int32_t LocalBackend::IncrementFrame() {
  ++m_Frame;
  memset(m_Input.bits, 0, sizeof m_Input.bits);
  return ROLLBACK_OK;
}

// ---- Sync test ----

SyncTestBackend::SyncTestBackend(RollbackCallbacks* callbacks, int32_t players, int32_t inputBytes,
                                 bool manualStart, bool usePrefs)
    : RollbackBackend(callbacks, manualStart, usePrefs),
      m_Players(players > 0 ? players : 0),
      m_InputBytes(inputBytes < 0 ? 0 : inputBytes > kGameInputBits ? kGameInputBits : inputBytes) {
  // A player count below 1 never sizes an array.
  const size_t n = size_t(m_Players > 0 ? m_Players : 1);
  // One slot per player, indexed by the handle that AddPlayer returns, which is the player number
  // minus 1.
  m_Current = new GameInput[n];
  m_Last = new GameInput[n];
  m_SavedInputs = new GameInput[n];
  m_Sync.Init({callbacks, 8, 0, 0});
}

SyncTestBackend::~SyncTestBackend() {
  // Allocated with malloc in IncrementFrame, so it needs free, while the arrays need delete[].
  free(m_SavedState);
  delete[] m_Current;
  delete[] m_Last;
  delete[] m_SavedInputs;
}

int32_t SyncTestBackend::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
  if (player.number < 1 || player.number > m_Players) return ROLLBACK_PLAYER_OUT_OF_RANGE;
  *handle = player.number - 1;
  return ROLLBACK_OK;
}

int32_t SyncTestBackend::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) {
  if (!m_Running) return ROLLBACK_NOT_RUNNING;
  if (handle < 0 || handle >= m_Players) return ROLLBACK_PLAYER_OUT_OF_RANGE;
  const int32_t n = length < kGameInputBits ? length : kGameInputBits;
  for (int32_t k = 0; k < n; ++k) m_Current[handle].bits[k] |= bytes[k];
  return ROLLBACK_OK;
}

// The length argument is not used: out must hold m_Players * m_InputBytes bytes. With 2 players of
// 3 bytes each, player 1 starts at offset 3. During a replay the inputs come from m_SavedInputs,
// so both passes see the same bytes.
int32_t SyncTestBackend::SyncInput(uint8_t* out, int32_t, int32_t* disconnectFlags) {
  const GameInput* source = m_SavedInputs;
  if (!m_RollingBack) {
    // Frame 0 has no earlier IncrementFrame, so its state is saved here to give the first load
    // something to return to.
    if (m_Sync.FrameCount() == 0) m_Sync.SaveCurrentFrame();
    // Overwrites whatever was added for players 1 and up; player 0 keeps the real input.
    if (m_RandomInput && m_Players >= 2 && m_InputBytes >= 1)
      for (int32_t p = 1; p < m_Players; ++p)
        for (int32_t k = 0; k < m_InputBytes; ++k) m_Current[p].bits[k] = uint8_t(rand());
    source = m_Current;
  }
  for (int32_t p = 0; p < m_Players; ++p) {
    m_Last[p] = source[p];
    memcpy(out + size_t(p) * size_t(m_InputBytes), source[p].bits, size_t(m_InputBytes));
  }
  if (disconnectFlags) *disconnectFlags = 0;
  return ROLLBACK_OK;
}

int32_t SyncTestBackend::IncrementFrame() {
  const int32_t v = m_Sync.FrameCount();
  m_Sync.IncrementFrame();
  for (int32_t p = 0; p < m_Players; ++p) memset(m_Current[p].bits, 0, sizeof m_Current[p].bits);
  // The nested call made during a replay ends here. Going on would overwrite the reference data
  // and start another replay.
  if (m_RollingBack) return ROLLBACK_OK;

  const int32_t w = m_Sync.FrameCount();
  m_SavedFrame = w;
  // m_Last holds what SyncInput handed out for the frame just finished; the replay must get
  // exactly that.
  for (int32_t p = 0; p < m_Players; ++p) m_SavedInputs[p] = m_Last[p];
  const SavedFrame* last = m_Sync.GetLastSavedFrame();
  // Takes a private copy of the first pass's state, so that it is still at hand for the comparison
  // after the replay has saved its own.
  free(m_SavedState);
  m_SavedState = nullptr;
  m_SavedStateSize = last->state ? last->stateSize : 0;
  if (m_SavedStateSize > 0) {
    m_SavedState = static_cast<uint8_t*>(malloc(size_t(m_SavedStateSize)));
    memcpy(m_SavedState, last->state, size_t(m_SavedStateSize));
  }
  m_SavedChecksum = last->checksum;

  // Skips the check for the frame marked by SyncOnFrame and the one after: a mark at 10 covers 10
  // and 11. The initial mark of -1 also makes this true for frame 0.
  if (v == m_SkipCheckFrame || v == m_SkipCheckFrame + 1) {
    m_LastVerified = w;
    return ROLLBACK_OK;
  }
  if (m_LastVerified < w) {
    // If the load fails, no comparison is made and the frame is still marked as done below.
    if (m_Sync.LoadFrame(m_LastVerified)) {
      m_RollingBack = true;
      // The game is expected to come back through SyncInput and IncrementFrame here, which brings
      // the frame count up to m_SavedFrame again.
      m_Callbacks->AdvanceFrame();
      if (m_SavedFrame != m_Sync.FrameCount())
        fprintf(stderr, "Frame number %d does not match saved frame number %d\n", m_SavedFrame, w);
      const SavedFrame* again = m_Sync.GetLastSavedFrame();
      // A mismatch is only reported; the session carries on and the result stays ROLLBACK_OK.
      if (again->checksum != m_SavedChecksum) {
        m_Callbacks->LogState("state-original.log", m_SavedState, m_SavedStateSize);
        m_Callbacks->LogState("state-rollback.log", again->state, again->stateSize);
        m_Callbacks->CompareStates(m_SavedState, m_SavedStateSize, again->state, again->stateSize);
        fprintf(stderr, "Checksum for frame %d does not match saved (%d != %d)\n", w, again->checksum,
                m_SavedChecksum);
        fflush(stderr);
      }
    }
    m_LastVerified = w;
    m_RollingBack = false;
  }
  return ROLLBACK_OK;
}

int32_t SyncTestBackend::SetPlayerPrefsFor(const uint8_t* bytes, int32_t length, int32_t player) {
  return PostPrefs(bytes, length, player);
}

int32_t SyncTestBackend::GetConfirmedFrame() {
  // A frame being replayed has already run once, so it counts as confirmed: a count of 6 gives 6
  // in a replay and 5 otherwise. At count 0 the result is raised from -1 to 0.
  const int32_t frame = m_RollingBack ? m_Sync.FrameCount() : m_Sync.FrameCount() - 1;
  return frame < 0 ? 0 : frame;
}

// ---- Session ----

int32_t RollbackSession::StartLocal(RollbackCallbacks* callbacks, bool manualStart, bool usePrefs) {
  // Destroys the old backend before the new one is built; assignment alone would let both exist
  // for a moment.
  m_Backend.reset();
  m_Backend = std::make_unique<LocalBackend>(callbacks, manualStart, usePrefs);
  return ROLLBACK_OK;
}

int32_t RollbackSession::StartSyncTest(RollbackCallbacks* callbacks, const char*, int32_t players,
                                       int32_t inputBytes, bool manualStart, bool usePrefs) {
  m_Backend.reset();
  m_Backend = std::make_unique<SyncTestBackend>(callbacks, players, inputBytes, manualStart, usePrefs);
  return ROLLBACK_OK;
}

int32_t RollbackSession::Poll() {
  if (!m_Backend) return ROLLBACK_NO_BACKEND;
  const int32_t result = m_Backend->DoPoll();
  if (m_Backend) m_Backend->FillStatus(&status);
  return result;
}

// Without a backend, each forwarded call returns ROLLBACK_NO_BACKEND. The cast gives both branches
// of the ?: the type int32_t.
#define FORWARD(call) return m_Backend ? m_Backend->call : int32_t(ROLLBACK_NO_BACKEND)
int32_t RollbackSession::AddPlayer(const RollbackPlayer& player, int32_t* handle) { FORWARD(AddPlayer(player, handle)); }
int32_t RollbackSession::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) {
  FORWARD(AddLocalInput(handle, bytes, length));
}
int32_t RollbackSession::SyncInput(uint8_t* out, int32_t length, int32_t* flags) { FORWARD(SyncInput(out, length, flags)); }
int32_t RollbackSession::IncrementFrame() { FORWARD(IncrementFrame()); }
int32_t RollbackSession::SetFrameDelay(int32_t frames) { FORWARD(SetFrameDelay(frames)); }
int32_t RollbackSession::SetRandomInput(bool flag) { FORWARD(SetRandomInput(flag)); }
int32_t RollbackSession::SyncOnFrame() { FORWARD(SyncOnFrame()); }
int32_t RollbackSession::StartGame() { FORWARD(StartGame()); }
int32_t RollbackSession::SetPlayerPrefs(const uint8_t* bytes, int32_t length) { FORWARD(SetPlayerPrefs(bytes, length)); }
int32_t RollbackSession::SetPlayerPrefsFor(const uint8_t* bytes, int32_t length, int32_t player) {
  FORWARD(SetPlayerPrefsFor(bytes, length, player));
}
int32_t RollbackSession::SetExtraLatency(int32_t latency) { FORWARD(SetExtraLatency(latency)); }
#undef FORWARD
// Not forwarded through the macro, because ROLLBACK_NO_BACKEND is 1 and would read as a frame
// number.
int32_t RollbackSession::GetConfirmedFrame() { return m_Backend ? m_Backend->GetConfirmedFrame() : -1; }
