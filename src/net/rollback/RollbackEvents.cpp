// Session events (what the backend reports, turned into state, a console line and the "Other"
// event 78 of every instance) and the state summary that a logged state starts with.
#include <cstring>
#include <string>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/system/Time.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/InstanceBuiltins.h"
#include "instance/ObjectType.h"
#include "net/rollback/RollbackState.h"
#include "net/rollback/RollbackStream.h"
#include "room/Room.h"
#include "room/Room_Collision.h"
#include "room/Room_Layers.h"
#include "runner/Run_Frame.h"
#include "vm/VM_Error.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// Reads the record's fields; a field past the record's end reads as 0.
struct EventRecord {
  // Points into the caller's buffer without copying, so the record must not outlive the call that
  // received the bytes.
  const uint8_t* bytes;
  int32_t size;
  int32_t I32(int32_t at) const {
    int32_t v = 0;
    // Copied with memcpy because the offset need not be aligned for an int32_t. All four bytes
    // must fit: offset 8 is readable in a 12-byte record but gives 0 in an 11-byte one.
    if (at >= 0 && at + 4 <= size) memcpy(&v, bytes + at, 4);
    return v;
  }
  std::string Text(int32_t at) const {
    if (at < 0 || at >= size) return std::string();
    // The search stops at the record's end, so text without a terminator is cut there instead of
    // running on into other memory.
    const void* end = memchr(bytes + at, 0, size_t(size - at));
    return std::string(reinterpret_cast<const char*>(bytes + at),
                       end ? static_cast<const uint8_t*>(end) - (bytes + at) : size - at);
  }
};

void SetEventParam(CObjectBase* s) {
  RollbackGameState& st = g_RollbackState;
  // Without this test, setting the same struct again would remove its root and leave it briefly
  // unprotected.
  if (st.eventParam == s) return;
  if (st.eventParam) GC_RemoveRoot(st.eventParam);
  // The struct stays rooted until another event replaces it, so rollback_event_param can still be
  // read after the event handlers have finished.
  st.eventParam = s;
  if (s) GC_AddRoot(s);
}

// Gives a fresh game a fixed starting point: the random generator restarts from the session's
// seed, and managed instances in the active list go back to image 0. Without a room only the
// seeding happens.
void SeedAndResetImages() {
  Random_Seed(uint32_t(g_RollbackState.randomSeed));
  if (!Run_Room) return;
  for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext)
    if (i->m_InstanceFlags & IFLAG_MANAGED) i->m_ImageIndex = 0;
}

}  // namespace

// Decodes the code at offset 0, updates the state and fills a struct for scripts. Cases that
// break, unknown codes included, reach the common end, which publishes the code and struct and
// fires event 78. Running and time sync return early, so scripts get no event for them.
bool Rollback_OnEvent(const uint8_t* bytes, int32_t size) {
  RollbackGameState& st = g_RollbackState;
  const EventRecord e{bytes, size};
  const int32_t code = e.I32(0);
  CObjectBase* s = Rollback_NewEmptyStruct();
  // Nothing else refers to the struct yet, so it is rooted while its members are added. Each way
  // out must pop this root exactly once.
  GC_PushRoot(s);
  const int32_t player = e.I32(4);
  switch (code) {
    case ROLLBACK_EVENT_CONNECTED:
      KV_LOG("Connected to player %d.\n", player);
      s->AddReal("player_id", player, 0);
      // The -1 marks a player who has no instance yet. try_emplace keeps an existing entry, so a
      // repeated event does not lose an instance id.
      st.playerObjects.try_emplace(player, -1);
      break;
    case ROLLBACK_EVENT_SYNCHRONIZING: {
      const int32_t count = e.I32(8), total = e.I32(12);
      // Logged for the first step only; with a total of 5 it prints 20%. A total of 0 prints 0%
      // instead of dividing by zero.
      if (count == 1) KV_LOG("Synchronizing with player %d, progress: %d%%\n", player, total ? 100 / total : 0);
      s->AddReal("player_id", player, 0);
      s->AddReal("count", count, 0);
      s->AddReal("total", total, 0);
      break;
    }
    case ROLLBACK_EVENT_SYNCHRONIZED:
      KV_LOG("Synchronized with player %d.\n", player);
      s->AddReal("player_id", player, 0);
      break;
    case ROLLBACK_EVENT_RUNNING:
      KV_LOG("Game is running! You are player %u.\n", uint32_t(st.ownPlayerId));
      if (!st.lateJoined) st.playerObjects.try_emplace(st.ownPlayerId, -1);
      if (st.sessionKind == ROLLBACK_KIND_SYNCTEST)
        for (int32_t p = 0; p < st.playerCount; ++p) st.playerObjects.try_emplace(p, -1);
      // The local kinds size their input buffers here, from the player count given at creation;
      // the player-assigned event sizes them from the count it carries.
      if (st.sessionKind == ROLLBACK_KIND_SINGLE || st.sessionKind == ROLLBACK_KIND_SYNCTEST)
        Rollback_ResizeInputBuffers(st.playerCount);
      st.running = true;
      Run_SetRollbackFrame(st.currentFrame);
      // A late joiner enters at a frame of a game in progress, so the generator and images are not
      // put back to their starting point.
      if (!st.lateJoined) SeedAndResetImages();
      GC_PopRoots(1);
      return true;
    case ROLLBACK_EVENT_DISCONNECTED: {
      KV_LOG("Disconnected from player %u.\n", uint32_t(player));
      s->AddReal("player_id", player, 0);
      auto it = st.playerObjects.find(player);
      if (it != st.playerObjects.end()) {
        // The id may be the -1 placeholder or belong to an instance that is already gone, so both
        // are checked before destroying.
        if (it->second != -1)
          if (CInstance* i = Instance_Find(it->second)) Instance_DestroyOrDefer(i, true, false);
        // Erased by key, so nothing relies on the iterator after the destroy call.
        st.playerObjects.erase(player);
      }
      auto info = st.playerInfo.find(player);
      if (info != st.playerInfo.end()) info->second.status = "DISCONNECTED";
      break;
    }
    case ROLLBACK_EVENT_TIMESYNC: {
      const int32_t frames = e.I32(4);
      // Multiplying as unsigned avoids signed overflow, which is undefined; the product fits
      // int32_t up to 2147 frames. Three frames at 60 fps give 3000000 / 60, a deadline 50000
      // microseconds from now.
      const int32_t product = int32_t(uint32_t(frames) * 1000000u);
      const double fps = g_GameSpeed.GetFPS();
      st.timeSyncDeadline = Time_GetMicroseconds() + int64_t(double(product) / (fps > 0 ? fps : 60.0));
      GC_PopRoots(1);
      return true;
    }
    case ROLLBACK_EVENT_INTERRUPTED: {
      KV_LOG("Connection to player %u interrupted, timeout: %d\n", uint32_t(player), e.I32(8));
      s->AddReal("player_id", player, 0);
      s->AddReal("timeout", e.I32(8), 0);
      auto info = st.playerInfo.find(player);
      if (info != st.playerInfo.end()) info->second.status = "INTERRUPTED";
      break;
    }
    case ROLLBACK_EVENT_RESUMED: {
      KV_LOG("Connection to player %u resumed.\n", uint32_t(player));
      s->AddReal("player_id", player, 0);
      auto info = st.playerInfo.find(player);
      if (info != st.playerInfo.end()) info->second.status = "RESUMED";
      break;
    }
    case ROLLBACK_EVENT_GAME_FULL:
      KV_LOG("Game is full!\n");
      Rollback_MarkEnded();
      break;
    case ROLLBACK_EVENT_PLAYER_ASSIGNED: {
      Random_Seed(uint32_t(st.randomSeed));
      const int32_t count = e.I32(8), start = e.I32(12);
      KV_LOG("Server says you are player %d of total %d players.\n", player, count);
      s->AddReal("player_id", player, 0);
      s->AddReal("num_players", count, 0);
      st.currentFrame = 0;
      // A start frame of 0 or more means joining a game in progress: 240 sets currentFrame to 240
      // and marks the late join. A negative value leaves the frame at 0.
      if (start >= 0) {
        st.lateJoined = true;
        st.currentFrame = start;
      }
      st.ownPlayerId = player;
      st.playerCount = count;
      st.connected = true;
      // Settings made before the connection exist only in the state until now, so they are passed
      // to the session here.
      if (st.session) {
        st.session->SetFrameDelay(st.inputFrameDelay);
        st.session->SetExtraLatency(st.extraNetworkLatency);
        if (st.usePlayerPrefs && st.defaultPrefs.set)
          st.session->SetPlayerPrefs(st.defaultPrefs.bytes, int32_t(st.defaultPrefs.length));
      }
      Rollback_ResizeInputBuffers(count);
      break;
    }
    case ROLLBACK_EVENT_CLIENT_UNSUPPORTED:
      KV_LOG("Client version unsupported\n");
      Rollback_MarkEnded();
      break;
    case ROLLBACK_EVENT_PROTOCOL_UNSUPPORTED:
      KV_LOG("Unsupported protocol version. Error: %s\n", e.Text(5).c_str());
      Rollback_MarkEnded();
      break;
    case ROLLBACK_EVENT_GAME_ENDED:
      KV_LOG("The game has ended. Error: %s\n", e.Text(4).c_str());
      RollbackSessionFlag = 0;
      Collision_ClearManagedSpace();
      Rollback_MarkEnded();
      break;
    case ROLLBACK_EVENT_CHAT: {
      const int32_t to = e.I32(8);
      const std::string text = e.Text(12);
      if (to == -1) KV_LOG("Received chat message from player %d to everyone: \"%s\".\n", player, text.c_str());
      else KV_LOG("Received chat message from player %d to %d: \"%s\".\n", player, to, text.c_str());
      s->AddString("message", text.c_str(), 0);
      s->AddReal("from", player, 0);
      s->AddReal("to", to, 0);
      break;
    }
    case ROLLBACK_EVENT_PREFERENCES: {
      KV_LOG("Preferences set for player %d.\n", player);
      int32_t length = e.I32(8);
      // Never more than a record holds, nor more than the event carries.
      if (length < 0) length = 0;
      if (length > kRollbackMaxPrefsBytes) length = kRollbackMaxPrefsBytes;
      // The payload begins at offset 12. A 50-byte event that claims 60 bytes is cut to 38, and an
      // event shorter than 12 bytes gives 0.
      if (length > size - 12) length = size - 12 > 0 ? size - 12 : 0;
      RollbackPrefsRecord& record = st.prefs[player];
      record.length = uint32_t(length);
      record.set = 1;
      if (length) memcpy(record.bytes, bytes + 12, size_t(length));
      RValue value = {{.v64 = 0}, 0, VALUE_UNDEFINED};
      Rollback_DeserializePrefs(record, &value);
      s->AddRValue("preferences", &value, 0);
      RValue_Free(&value);
      s->AddReal("player_id", player, 0);
      break;
    }
    case ROLLBACK_EVENT_LATENCY_TOO_HIGH:
      KV_LOG("Latency too high, not allowed to join game.\n");
      Rollback_MarkEnded();
      break;
    case ROLLBACK_EVENT_PLAYER_JOINED: {
      KV_LOG("Player %d joined the game.\n", player);
      // Falls back to the layer "Instances" when rollback_define_player supplied no name.
      const char* name = st.playerLayerName.empty() ? "Instances" : st.playerLayerName.c_str();
      CLayer* layer = Run_Room ? CLayerManager::GetLayerFromName(Run_Room, name) : nullptr;
      if (!layer)
        RaiseError("Could not get the layer to create players. You should pass layer name to the "
                   "rollback_define_player function or create Instances layer.");
      else Rollback_CreatePlayerObject(layer, player);
      break;
    }
    default: break;
  }
  // Id and struct must be in place before event 78 fires, because handlers read them through
  // rollback_event_id and rollback_event_param. The temporary root is popped only after
  // SetEventParam has added the lasting one.
  st.eventId = code;
  SetEventParam(s);
  GC_PopRoots(1);
  PerformEventAll(EVENT_OTHER, 78);
  return true;
}

// Reads the parts in their stored order: frame, room, instances, inputs, random state. None of
// them can be located without reading those before it, so a failed instance read ends the listing.
void Rollback_PrintStateSummary(const uint8_t* bytes, int32_t size) {
  RollbackReader r(bytes, size_t(size > 0 ? size : 0));
  uint64_t frame = 0;
  int32_t room = 0;
  r.Get(&frame);
  r.Get(&room);
  KV_LOG("** state summary **\n");
  KV_LOG("current frame: %d, current room: %d\n", int32_t(frame), room);
  KV_LOG("size: %d bytes\n\n", size);
  std::vector<CInstance*> instances;
  const bool ok = Rollback_ReadDetachedInstances(r, instances);
  if (ok) {
    KV_LOG("number of instances: %d\n", int32_t(instances.size()));
    for (CInstance* i : instances) KV_LOG("- %s, x: %4f, y: %4f\n", Object_GetName(i->m_ObjectIndex), i->m_X, i->m_Y);
    KV_LOG("\n");
    // The length of the input block is taken from the current input buffers, so the summary fits
    // only a state saved with buffers of that size.
    std::vector<uint8_t> inputs(Rollback_GetCurrentInputs().size());
    if (r.GetBytes(inputs.data(), inputs.size())) {
      std::string line;
      for (uint8_t b : inputs) {
        // Exactly enough for two digits, a space and the terminator: byte 10 becomes "0a ".
        char hex[4];
        snprintf(hex, sizeof hex, "%02x ", b);
        line += hex;
      }
      KV_LOG("\ninput data:\n%s\n", line.c_str());
    }
    RandomState random;
    // Copied straight into the structure, so the stored bytes must have the layout of RandomState
    // in memory.
    if (r.GetBytes(&random, sizeof random)) {
      KV_LOG("random state:\n");
      KV_LOG("seed: %d\n", int32_t(random.seed));
      KV_LOG("index: %d\n", int32_t(random.index));
      std::string line;
      for (uint32_t word : random.words) {
        char hex[16];
        // Four digits is a minimum, not a limit: a full 32-bit word prints eight, which still fits
        // the buffer.
        snprintf(hex, sizeof hex, "%04x ", word);
        line += hex;
      }
      KV_LOG("state: %s\n", line.c_str());
    }
  }
  // Also runs after a failed read, releasing instances that were placed in the vector before the
  // failure.
  Rollback_FreeDetachedInstances(instances);
}
