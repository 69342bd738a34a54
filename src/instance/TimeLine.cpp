/*
 * Keeps a table of timelines, each a pair of parallel arrays holding moment times and the tagged
 * words of their actions. TMLN_Load fills the table from the data file, and TimeLine_Add appends
 * empty timelines whose moments come from AddMoment. The searches by position rely on the times
 * being ascending; AddMoment preserves that order, while loading keeps the record's order. A
 * timeline owns its event objects, including replaced ones, which wait in a shared retired list
 * until that timeline is cleared or destroyed.
 */
#include "instance/TimeLine.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "instance/Event.h"
#include "instance/ObjectType.h"
#include "instance/RecordReader.h"
#include "vm/Code_Main.h"

namespace {

// The low bit tells the two kinds of action apart: script 5 is stored as 11, while an allocated
// event's address is even. Zero is no action at all.
bool IsEvent(uintptr_t action) { return action != 0 && (action & 1) == 0; }

// Event objects a moment stopped using (SetMomentScript). A moment may replace its own action
// while that action's code runs, so they are kept until the timeline itself is cleared.
std::vector<std::pair<const CTimeLine*, uintptr_t>> g_RetiredActions;

}  // namespace

// ---- Moments ----

CTimeLine::~CTimeLine() { Clear(); }

// Script words and zero are ignored, so callers may pass any stored action. The code is reached
// through the event and so is deleted before it.
void CTimeLine::DeleteAction(uintptr_t action) {
  if (!IsEvent(action)) return;
  auto* event = reinterpret_cast<CEvent*>(action);
  delete event->m_pCode;
  delete event;
}

int32_t CTimeLine::FindMoment(int32_t time) const {
  for (size_t k = 0; k < m_Times.size(); ++k)
    if (m_Times[k] == time) return int32_t(k);
  return -1;
}

// With times 0, 10, 20, an x of 10.5 gives 2, and 25 gives 3, which is the count and not a valid
// moment.
int32_t CTimeLine::FindMomentAtOrAfter(double x) const {
  const auto it = std::lower_bound(m_Times.begin(), m_Times.end(), x, [](int32_t t, double v) { return t < v; });
  return int32_t(it - m_Times.begin());
}

// One before the first later time: with times 0, 10, 20, an x of 10 finds 20 at index 2 and
// answers 1, and -5 answers 0 - 1 = -1.
int32_t CTimeLine::FindMomentAtOrBefore(double x) const {
  const auto it = std::upper_bound(m_Times.begin(), m_Times.end(), x, [](double v, int32_t t) { return v < t; });
  return int32_t(it - m_Times.begin()) - 1;
}

void CTimeLine::AddMoment(int32_t time, int32_t script) {
  const int32_t last = FindMomentAtOrBefore(time);
  if (last >= 0 && m_Times[size_t(last)] == time) return;
  // Adding time 15 to 0, 10, 20 gives last = 1 and so at = 2. A time before all others has last =
  // -1 and goes in at 0. Both arrays must take the insertion at the same index.
  const size_t at = size_t(last + 1);
  m_Times.insert(m_Times.begin() + ptrdiff_t(at), time);
  m_Actions.insert(m_Actions.begin() + ptrdiff_t(at), uintptr_t(uint32_t(script)) * 2 + 1);
}

void CTimeLine::SetMomentScript(int32_t time, int32_t script) {
  const int32_t k = FindMoment(time);
  if (k < 0) return;
  const uintptr_t old = m_Actions[size_t(k)];
  if (IsEvent(old)) g_RetiredActions.emplace_back(this, old);
  m_Actions[size_t(k)] = uintptr_t(uint32_t(script)) * 2 + 1;
}

void CTimeLine::DeleteMoment(int32_t time) {
  if (m_Times.empty()) return;
  int32_t k = FindMomentAtOrAfter(time);
  // A time past the last moment gives the count, which must not index the array; the last moment's
  // earlier time then fails the comparison below.
  if (k == GetMomentCount()) k = GetMomentCount() - 1;
  if (m_Times[size_t(k)] != time) return;
  DeleteAction(m_Actions[size_t(k)]);
  m_Actions.erase(m_Actions.begin() + k);
  m_Times.erase(m_Times.begin() + k);
}

void CTimeLine::Clear() {
  for (uintptr_t action : m_Actions) DeleteAction(action);
  std::vector<uintptr_t>().swap(m_Actions);
  std::vector<int32_t>().swap(m_Times);
  // Only this timeline's entries are freed. They must leave the list with their owner, because
  // entries are matched by address and a later timeline could be allocated at the same one.
  auto retired = std::remove_if(g_RetiredActions.begin(), g_RetiredActions.end(), [this](const auto& entry) {
    if (entry.first != this) return false;
    DeleteAction(entry.second);
    return true;
  });
  g_RetiredActions.erase(retired, g_RetiredActions.end());
}

const char* CTimeLine::LoadFromChunk(const RecordReader& r, uint64_t record) {
  Clear();
  if (!r.Fits(record, 8)) return "record";
  const int32_t n = r.I32(record + 4);
  // The sign is tested before the cast, which would turn a negative count into a huge one. Three
  // moments need 24 bytes after the 8-byte head.
  if (n < 0 || !r.Fits(record + 8, uint64_t(n) * 8)) return "moments";
  // Zeros let Clear run after a load that stopped early: the moments not reached hold no event to
  // delete.
  m_Actions.assign(size_t(n), 0);
  m_Times.assign(size_t(n), 0);
  for (int32_t k = 0; k < n; ++k) {
    const uint64_t moment = record + 8 + uint64_t(k) * 8;
    m_Times[size_t(k)] = r.I32(moment);
    auto* event = new CEvent{};
    // Stored before its record is read, so that the timeline already owns the event if the read
    // fails.
    m_Actions[size_t(k)] = reinterpret_cast<uintptr_t>(event);
    if (const uint32_t entry = r.U32(moment + 4))
      if (const char* what = Event_LoadRecord(r, entry, event)) return what;
  }
  return nullptr;
}

bool CTimeLine::Prepare() {
  // Error reports made while a moment's code is prepared name the moment by its time.
  g_CurrentEventType = EVENT_TIMELINE_MOMENT;
  for (int32_t time : m_Times) g_CurrentEventNumber = time;
  return true;
}

// ---- The table ----

namespace {

std::vector<CTimeLine*> g_TimeLines;
// Names of loaded timelines point into the data file; names made at run time are owned here.
std::vector<const char*> g_TimeLineNames;
// Held by pointer so that growing this vector never moves a string, whose c_str() the name table
// keeps.
std::vector<std::string*> g_OwnedNames;

// Compares addresses, not text, so a name inside the data file matches no owned string and is
// merely dropped from the slot.
void FreeName(size_t index) {
  for (auto it = g_OwnedNames.begin(); it != g_OwnedNames.end(); ++it) {
    if ((*it)->c_str() != g_TimeLineNames[index]) continue;
    delete *it;
    g_OwnedNames.erase(it);
    break;
  }
  g_TimeLineNames[index] = nullptr;
}

bool TimeLineFail(const char* what, uint32_t index) {
  WAD_LoadError("Error on load\nTMLN %s (timeline %u) runs past the file\n", what, index);
  return false;
}

}  // namespace

void TimeLine_InitTable() { TimeLine_FreeTable(); }

bool TMLN_Load(const uint8_t* payload, uint32_t length) {
  TimeLine_FreeTable();
  const RecordReader r;
  if (length < 4) return TimeLineFail("count", 0);
  const uint64_t start = r.OffsetOf(payload);
  uint32_t count = 0;
  // The table must fit the chunk as well as the file. The length test above keeps length - 4 from
  // wrapping.
  if (!r.Table(start, &count) || uint64_t(count) * 4 > length - 4) return TimeLineFail("offsets", count);
  g_TimeLines.assign(count, nullptr);
  g_TimeLineNames.assign(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = r.U32(start + 4 + 4 * uint64_t(i));
    // A zero offset leaves an empty slot, so later timelines keep their asset indexes.
    if (at == 0) continue;
    auto* timeline = new CTimeLine();
    g_TimeLines[i] = timeline;
    if (const char* what = timeline->LoadFromChunk(r, at)) return TimeLineFail(what, i);
    // LoadFromChunk has already checked the record's first 8 bytes. A zero name offset leaves the
    // name null, which TimeLine_GetName gives as an empty text.
    if (const uint32_t name = r.U32(at)) {
      g_TimeLineNames[i] = r.Text(name);
      if (!g_TimeLineNames[i]) return TimeLineFail("name", i);
    }
  }
  return true;
}

int32_t TimeLine_GetCount() { return int32_t(g_TimeLines.size()); }

bool TimeLine_Exists(int32_t index) { return TimeLine_Get(index) != nullptr; }

CTimeLine* TimeLine_Get(int32_t index) {
  return index >= 0 && index < TimeLine_GetCount() ? g_TimeLines[size_t(index)] : nullptr;
}

const char* TimeLine_GetName(int32_t index) {
  if (!TimeLine_Exists(index)) return "<undefined>";
  const char* name = g_TimeLineNames[size_t(index)];
  return name ? name : "";
}

int32_t TimeLine_Find(const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < g_TimeLines.size(); ++i) {
    const char* n = g_TimeLineNames[i];
    // Unnamed timelines are never found, even by an empty name; among duplicates the lowest index
    // wins.
    if (g_TimeLines[i] && n && std::string_view(n) == name) return int32_t(i);
  }
  return -1;
}

// Appends to ids without clearing it.
void TimeLine_GetIds(std::vector<int32_t>& ids) {
  for (size_t i = 0; i < g_TimeLines.size(); ++i)
    if (g_TimeLines[i]) ids.push_back(int32_t(i));
}

int32_t TimeLine_CountExisting() {
  return int32_t(std::count_if(g_TimeLines.begin(), g_TimeLines.end(), [](const CTimeLine* t) { return t; }));
}

int32_t TimeLine_Add() {
  const int32_t index = TimeLine_GetCount();
  char text[32];
  snprintf(text, sizeof text, "__newtimeline%d", index);
  auto* name = new std::string(text);
  g_OwnedNames.push_back(name);
  g_TimeLineNames.push_back(name->c_str());
  g_TimeLines.push_back(new CTimeLine());
  return index;
}

int32_t TimeLine_Delete(int32_t index) {
  if (!TimeLine_Exists(index)) return 0;
  delete g_TimeLines[size_t(index)];
  // The slot stays, empty, so other indexes do not shift; TimeLine_Add appends and does not refill
  // it.
  g_TimeLines[size_t(index)] = nullptr;
  FreeName(size_t(index));
  return 1;
}

bool TimeLine_Prepare() {
  // Preparing overwrites these globals, so the caller's values are put back afterwards, also when
  // the loop stops early.
  const int32_t object = g_CurrentEventObject, type = g_CurrentEventType, number = g_CurrentEventNumber;
  bool ok = true;
  for (size_t i = 0; ok && i < g_TimeLines.size(); ++i) {
    if (!g_TimeLines[i]) continue;
    g_CurrentEventObject = int32_t(i);
    ok = g_TimeLines[i]->Prepare();
  }
  g_CurrentEventObject = object, g_CurrentEventType = type, g_CurrentEventNumber = number;
  return ok;
}

void TimeLine_FreeTable() {
  for (CTimeLine* t : g_TimeLines) delete t;
  std::vector<CTimeLine*>().swap(g_TimeLines);
  std::vector<const char*>().swap(g_TimeLineNames);
  for (std::string* name : g_OwnedNames) delete name;
  g_OwnedNames.clear();
}

void TimeLine_FreeAll() { TimeLine_FreeTable(); }

// Points into the vector's own storage, so adding, loading or freeing timelines can invalidate it.
void* const* TimeLine_Table() { return reinterpret_cast<void* const*>(g_TimeLines.data()); }
