// Timelines: moments at step numbers, each running an action when an instance's timeline
// position passes its time. An action is an event object of the data file (its compiled code, or
// none) or a script index that a script added; the table keeps timelines by asset index.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct CEvent;
class RecordReader;

class CTimeLine {
 public:
  CTimeLine() = default;
  virtual ~CTimeLine();
  CTimeLine(const CTimeLine&) = delete;
  CTimeLine& operator=(const CTimeLine&) = delete;

  // A moment action: a CEvent pointer (even), or a script index stored as index * 2 + 1. Zero
  // for a moment outside 0..count-1.
  uintptr_t GetMomentEvent(int32_t moment) const {
    return moment >= 0 && moment < GetMomentCount() ? m_Actions[size_t(moment)] : 0;
  }
  int32_t GetMomentTime(int32_t moment) const {
    return moment >= 0 && moment < GetMomentCount() ? m_Times[size_t(moment)] : 0;
  }
  int32_t GetMomentCount() const { return int32_t(m_Actions.size()); }
  // The moment with exactly that time, or -1.
  int32_t FindMoment(int32_t time) const;
  // The first moment whose time is at least x; the count when none.
  int32_t FindMomentAtOrAfter(double x) const;
  // The last moment whose time is at most x; -1 when none.
  int32_t FindMomentAtOrBefore(double x) const;

  // A new moment at `time` running the script, in time order; nothing when a moment is there.
  void AddMoment(int32_t time, int32_t script);
  // The moment at `time` runs the script from now on. Its event object is not freed: a moment may
  // be replacing itself while its own code runs.
  void SetMomentScript(int32_t time, int32_t script);
  void DeleteMoment(int32_t time);
  void Clear();

  // Reads a TMLN record {u32 name, i32 count, count x {i32 time, u32 event entry}}; null when it
  // fits the file, else what did not fit.
  const char* LoadFromChunk(const RecordReader& reader, uint64_t record);
  bool Prepare();

 private:
  static void DeleteAction(uintptr_t action);

  std::vector<uintptr_t> m_Actions;
  std::vector<int32_t> m_Times;  // ascending, one per action
};

// ---- The timeline table ----
void TimeLine_InitTable();
// The TMLN chunk. False (after a load error) when a count or offset does not fit the file.
bool TMLN_Load(const uint8_t* payload, uint32_t length);
int32_t TimeLine_GetCount();
bool TimeLine_Exists(int32_t index);
CTimeLine* TimeLine_Get(int32_t index);  // null for an empty or missing slot
const char* TimeLine_GetName(int32_t index);  // "<undefined>" for an empty or missing slot
int32_t TimeLine_Find(const char* name);
void TimeLine_GetIds(std::vector<int32_t>& ids);
int32_t TimeLine_CountExisting();
int32_t TimeLine_Add();  // a new empty timeline named "__newtimeline<index>"
int32_t TimeLine_Delete(int32_t index);  // 1 when a timeline was deleted
// Prepares every timeline's moments; false at the first that fails.
bool TimeLine_Prepare();
void TimeLine_FreeTable();
void TimeLine_FreeAll();
// The slots as the argument readers check references against them (null = empty).
void* const* TimeLine_Table();
