/*
 * Takes groups of sounds through Unloaded, Loading, Loaded and Unloading. Load starts a loader
 * thread that prepares the group's sounds, and Unload stops the ones playing; both only begin the
 * change, and Tick completes it once the loader is done or the group is idle, so Tick has to run
 * regularly. Ids of groups that finished loading and images no longer in use wait in two queues,
 * from which the host takes one entry per call. The free functions at the end wrap the manager for
 * the host and turn its answers into result codes.
 */
#include "qzal/AudioGroup.h"

#include <mutex>

#include "qzal/QZAL_Utils.h"
#include "qzal/QZAL_Library.h"

namespace {
// Indexed by the numeric value of AudioGroupState, so the order here must match the enum.
const char* const kStateText[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};
const char kUndefined[] = "<undefined>";

void LoaderEntry(void* arg) {
  auto* g = static_cast<CAudioGroup*>(arg);
  {
    // The walk holds the table lock, so the game thread can neither grow the table under it nor
    // prepare a sound of this group a second time (AddSound takes the same lock).
    std::lock_guard<QZALMutex> hold(QZAL_AssetTableLock());
    for (AudioAsset* a : QZAL_AssetTable(0))
      if (a && a->groupId == g->id) Prepare(a);
    g->walked = true;
  }
  // Set last, after the walk: the release pairs with the acquire in Tick, so the game thread sees
  // everything the loader prepared before it reports the group loaded.
  g->done.store(true, std::memory_order_release);
}
}  // namespace

AudioGroupManager& QZAL_Groups() {
  static AudioGroupManager manager;
  return manager;
}

QZALMutex& QZAL_AssetTableLock() {
  static QZALMutex lock;
  return lock;
}

AudioGroupManager::~AudioGroupManager() { Clear(); }

// Starts the ids over as well, so the next group created is number 0, the default group, again.
// Loads not yet reported are dropped.
void AudioGroupManager::Clear() {
  for (auto& [id, g] : m_groups) Destroy(g);
  m_groups.clear();
  m_loaded.clear();
  m_nextId = 0;
}

// The loader works on the group and its sounds, so it is joined before anything is freed. An image
// still held is queued for the host; a group without one has nothing to hand back.
void AudioGroupManager::Destroy(CAudioGroup* g) {
  if (g->loader) g->loader->Join();
  if (g->dataImage) {
    FreeBuffers(g);
    m_released.push_back(g->dataImage);
  }
  // The ramp is a member of the group and has to leave its list before the memory goes.
  g->gain.Unlist();
  delete g;
}

// Ids run 0, 1, 2 in order of creation. The counter moves on only after the insert worked, so a
// failed call uses up no id. Null names are stored as empty strings.
CAudioGroup* AudioGroupManager::Create(const char* name, const char* fileName) {
  auto* g = new CAudioGroup;
  g->id = m_nextId;
  g->name = name ? name : "";
  g->fileName = fileName ? fileName : "";
  if (!m_groups.emplace(g->id, g).second) {
    delete g;
    return nullptr;
  }
  ++m_nextId;
  return g;
}

CAudioGroup* AudioGroupManager::Find(int32_t id) {
  auto it = m_groups.find(id);
  return it == m_groups.end() ? nullptr : it->second;
}

void AudioGroupManager::AddSound(CAudioGroup* g, AudioAsset* a) {
  std::lock_guard<QZALMutex> hold(QZAL_AssetTableLock());
  g->sounds.push_back(a);
  // While the loader has still to walk the table it prepares the new sound itself.
  if (g->state == AudioGroupState::Loaded || (g->state == AudioGroupState::Loading && g->walked)) Prepare(a);
}

// Setting the current state again does nothing, so each real change to Loaded queues exactly one
// id for PopLoaded. The loader is joined and dropped here, which leaves the group ready for a
// later load.
void AudioGroupManager::SetState(CAudioGroup* g, AudioGroupState s) {
  if (g->state == s) return;
  g->state = s;
  QZAL_Log(5, "Audio group %d -> %s\n", g->id, kStateText[int(s)]);
  if (s == AudioGroupState::Loaded) {
    if (g->loader) g->loader->Join();
    g->loader.reset();
    m_loaded.push_back(g->id);
  }
}

// Refuses an unknown group, one without sounds, and one in any state but Unloaded, so two loads of
// a group cannot overlap. True means the load has started, not that it is finished.
bool AudioGroupManager::Load(int32_t id, const uint8_t* image) {
  CAudioGroup* g = Find(id);
  if (!g || g->sounds.empty() || g->state != AudioGroupState::Unloaded) return false;
  SetState(g, AudioGroupState::Loading);
  g->dataImage = image;
  g->loadProgress.store(0);
  // Both flags are cleared before the thread starts. A done flag left over from an earlier load
  // would let Tick report the group loaded while the new walk is still running.
  g->done.store(false);
  g->walked = false;
  if (g->loader) g->loader->Join();
  g->loader = std::make_unique<QZALThread>();
  g->loader->Start(LoaderEntry, g);
  return true;
}

// Group 0 is turned down here. For the others this only asks the sounds to stop; the buffers and
// the image stay until Tick finds the group idle.
bool AudioGroupManager::Unload(int32_t id) {
  CAudioGroup* g = id == 0 ? nullptr : Find(id);
  if (!g || g->state != AudioGroupState::Loaded) return false;
  SetState(g, AudioGroupState::Unloading);
  QZAL_GroupStopAll(id);
  return true;
}

bool AudioGroupManager::IsLoaded(int32_t id) {
  if (id == 0) return true;
  CAudioGroup* g = Find(id);
  return g && g->state == AudioGroupState::Loaded;
}

// A percentage. A loaded group gives 100 whatever its counter says, and an unknown, unloaded or
// unloading one gives 0.
double AudioGroupManager::GetLoadProgress(int32_t id) {
  if (id == 0) return 100;
  CAudioGroup* g = Find(id);
  if (!g) return 0;
  if (g->state == AudioGroupState::Loaded) return 100;
  if (g->state == AudioGroupState::Loading) return g->loadProgress.load();
  return 0;
}

// The text belongs to the group, so the pointer must not be kept beyond the group's life.
const char* AudioGroupManager::GetName(int32_t id) {
  CAudioGroup* g = Find(id);
  return g ? g->name.c_str() : kUndefined;
}
const char* AudioGroupManager::GetFileName(int32_t id) {
  CAudioGroup* g = Find(id);
  return g ? g->fileName.c_str() : kUndefined;
}

// Oldest first. Empty is -1 because 0 is a real id, that of the default group.
int32_t AudioGroupManager::PopLoaded() {
  if (m_loaded.empty()) return -1;
  const int32_t id = m_loaded.front();
  m_loaded.pop_front();
  return id;
}

const uint8_t* AudioGroupManager::PopReleased() {
  if (m_released.empty()) return nullptr;
  const uint8_t* p = m_released.front();
  m_released.pop_front();
  return p;
}

void AudioGroupManager::FreeBuffers(CAudioGroup* g) {
  // The sounds' images point into the group's file, which goes back to the host with this: a later
  // load whose file names fewer sounds must not find the old pointers. No loader runs here: the
  // group is loaded or its loader was joined.
  for (AudioAsset* a : g->sounds) {
    FreeALBuffer(a);
    a->dataImage = nullptr;
  }
}

// Each group makes at most one step per call: Loading to Loaded, or Unloading to Unloaded.
void AudioGroupManager::Tick() {
  for (auto& [id, g] : m_groups) {
    if (id == 0) continue;  // its gain ramp moves with every other ramp
    if (g->state == AudioGroupState::Loading && g->done.load(std::memory_order_acquire)) {
      SetState(g, AudioGroupState::Loaded);
    } else if (g->state == AudioGroupState::Unloading && QZAL_GroupIsIdle(id)) {
      // The device buffers and the sounds' pointers go first, and only then is the image queued,
      // as the host may take it back from that moment. Clearing dataImage keeps Destroy from
      // queueing the same image again.
      FreeBuffers(g);
      m_released.push_back(g->dataImage);
      g->dataImage = nullptr;
      SetState(g, AudioGroupState::Unloaded);
    }
  }
}

// Runs without a loader and goes straight to Loaded, so id 0 also turns up in the queue of
// finished loads.
void AudioGroupManager::PrepareDefault() {
  CAudioGroup* g = Find(0);
  if (!g) return;
  for (AudioAsset* a : g->sounds) Prepare(a);
  SetState(g, AudioGroupState::Loaded);
}

// ---- entry points ----

namespace {
QZALResult NullOut() { return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n"); }
QZALResult NoGroup() { return QZAL_SetLastError(QZAL_NOT_FOUND, "Index did not map to an existing audio group\n"); }
}  // namespace

QZALResult QZAL_GroupCreate(const char* name, const char* fileName, int32_t* outId) {
  if (!outId) return NullOut();
  CAudioGroup* g = QZAL_Groups().Create(name, fileName);
  if (!g) return QZAL_SetLastError(QZAL_FAILED, "Failed to create audio group\n");
  // Sounds may have been registered before their group existed. They are picked up here by group
  // id; the new group is still Unloaded, so AddSound lists them without preparing them.
  for (AudioAsset* a : QZAL_AssetTable(0))
    if (a && a->groupId == g->id) QZAL_Groups().AddSound(g, a);
  *outId = g->id;
  return QZAL_OK;
}

QZALResult QZAL_GroupLoad(int32_t id, const uint8_t* image) {
  if (!QZAL_Groups().Load(id, image)) return QZAL_SetLastError(QZAL_INVALID_STATE, "Failed to load audio group\n");
  return QZAL_OK;
}

QZALResult QZAL_GroupUnload(int32_t id) {
  if (!QZAL_Groups().Unload(id)) return QZAL_SetLastError(QZAL_INVALID_STATE, "Failed to unload audio group\n");
  return QZAL_OK;
}

QZALResult QZAL_GroupGetState(int32_t id, int32_t* out) {
  if (!out) return NullOut();
  CAudioGroup* g = QZAL_Groups().Find(id);
  if (!g) return NoGroup();
  *out = int32_t(g->state);
  return QZAL_OK;
}

// An unknown id is no error here, unlike in QZAL_GroupGetState: it reports 0 and succeeds. The
// name and path calls likewise succeed and give the undefined text.
QZALResult QZAL_GroupGetLoadProgress(int32_t id, double* out) {
  if (!out) return NullOut();
  *out = QZAL_Groups().GetLoadProgress(id);
  return QZAL_OK;
}

QZALResult QZAL_GroupGetName(int32_t id, const char** out) {
  if (!out) return NullOut();
  *out = QZAL_Groups().GetName(id);
  return QZAL_OK;
}

QZALResult QZAL_GroupGetPath(int32_t id, const char** out) {
  if (!out) return NullOut();
  *out = QZAL_Groups().GetFileName(id);
  return QZAL_OK;
}

QZALResult QZAL_GroupGetCount(int32_t* out) {
  if (!out) return NullOut();
  *out = int32_t(QZAL_Groups().Count());
  return QZAL_OK;
}

// An empty queue is a normal end, not an error: no last error is set and the output is left
// untouched. A host can call this in a loop until it gets QZAL_NO_MORE.
QZALResult QZAL_GroupGetNextLoaded(int32_t* out) {
  if (!out) return NullOut();
  const int32_t id = QZAL_Groups().PopLoaded();
  if (id < 0) return QZAL_NO_MORE;
  *out = id;
  return QZAL_OK;
}

QZALResult QZAL_GroupGetNextReleasedData(const uint8_t** out) {
  if (!out) return NullOut();
  const uint8_t* p = QZAL_Groups().PopReleased();
  if (!p) return QZAL_NO_MORE;
  *out = p;
  return QZAL_OK;
}

QZALResult QZAL_GroupSetGain(int32_t id, float milliseconds, float gain) {
  CAudioGroup* g = QZAL_Groups().Find(id);
  if (!g) return NoGroup();
  // A negative time counts as 0.
  g->gain.SetGain(milliseconds < 0 ? 0 : milliseconds, QZAL_FiniteGain(gain));
  return QZAL_OK;
}

QZALResult QZAL_GroupGetGain(int32_t id, float* out) {
  if (!out) return NullOut();
  CAudioGroup* g = QZAL_Groups().Find(id);
  if (!g) return NoGroup();
  *out = g->gain.Get();
  return QZAL_OK;
}

QZALResult QZAL_GroupGetAssetCount(int32_t id, int32_t* out) {
  if (!out) return NullOut();
  CAudioGroup* g = QZAL_Groups().Find(id);
  if (!g) return NoGroup();
  *out = int32_t(g->sounds.size());
  return QZAL_OK;
}
