/*
 * Times nested markers into a call tree and reports it to the debugger or a text file. Push finds
 * or adds a node under the current one; Pop adds the elapsed microseconds and returns to the
 * parent. StartFrame and EndFrame bracket this work and keep the frame totals. Init has to come
 * first, since it makes the root node that lookups start from. WriteToDebugger hands the totals
 * over and then clears them, while Dump leaves them standing.
 */
#include "debug/Profiler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "builtins/Torvik_Functions.h"
#include "debug/DebugWire.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Directory.h"
#include "foundation/system/Time.h"
#include "io/LoadSave.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/VMBreak.h"
#include "vm/VM_Exec.h"

Profiler g_Profiler;
bool g_ProfilerActive = false;

// The position in this table is the id passed with kProfileEngine, so the order has to match the
// ids at the marker sites.
const char* const g_ProfilerEngineNames[kProfileEngineNames] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision", "HandleStep",
    "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm", "HandleMouse",
    "HandleOther", "ParticleSystem_UpdateAll", "DrawRoom", "DrawTheRoom", "GraphicsFlush", "SpriteDraw",
    "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process", "RoomSpeedSync", "DoAStep",
    "RoundTrip", "ProfileCode", "TickDebugger", "Start_Frame", "End_Frame"};

namespace {

// Kind sits in the top four bits and id in the low 28. Kind 1 with id 21 is 0x10000015 here and
// 100021 on the wire.
constexpr uint32_t Key(uint32_t kind, uint32_t id) { return (kind << 28) | (id & 0x0FFFFFFFu); }
uint32_t WireCode(uint32_t key) { return (key & 0x0FFFFFFFu) + (key >> 28) * 100000u; }

// The interpreter's markers follow the profiler-active flag.
void SyncActive() {
  g_ProfilerActive = g_Profiler.Enabled() && !g_Profiler.Paused() && g_Profiler.InFrame();
  g_VMProfilerOn = g_ProfilerActive;
}

}  // namespace

// A replacement clock has to count microseconds too: the reports divide by 1000 to get
// milliseconds.
int64_t Profiler::Now() const { return m_pfnClock ? m_pfnClock() : Time_GetMicroseconds(); }

void Profiler::Init(const char* dumpPath, double interval) {
  Free();
  m_Initialised = true;
  m_Nodes.reserve(128);
  // Node 0 is the root, the parent of markers opened on an empty stack. In the links, -1 means no
  // child or no sibling.
  m_Nodes.push_back(Node{0, 0, 0, -1, -1, 0});
  m_Stack.reserve(10);
  m_HistoryWords.reserve(32768);
  m_History = false;
  m_DumpInterval = interval;
  if (dumpPath && *dumpPath) {
    // A bare file name is a file of the save area (made when the game has not saved yet).
    const char* saveArea = Platform_GetSaveDirectory();
    if (std::strchr(dumpPath, '/') || !saveArea || !*saveArea) {
      m_DumpPath = dumpPath;
    } else {
      CreateDirectoryRecursive(saveArea);
      m_DumpPath = std::string(saveArea) + dumpPath;
    }
    m_DumpRequested = true;
    m_Enabled = true;
  }
}

void Profiler::Free() {
  // The clock is saved across the reset because assigning a fresh Profiler would drop it.
  const auto clock = m_pfnClock;
  *this = Profiler();
  m_pfnClock = clock;
  SyncActive();
}

void Profiler::SetEnabled(bool enabled) {
  m_Enabled = enabled;
  // Switching off takes effect at once. Switching on waits for the next StartFrame, so recording
  // begins on a frame boundary; SetPaused works the same way.
  if (!enabled) SyncActive();
}

void Profiler::SetPaused(bool paused) {
  m_Paused = paused;
  if (paused) SyncActive();
}

// Children are matched by key under the current node, so one function called from two places gets
// two nodes. Links are indexes because push_back can move the whole vector.
int32_t Profiler::FindOrAddNode(uint32_t key) {
  int32_t last = -1;
  for (int32_t i = m_Nodes[size_t(m_Current)].firstChild; i >= 0; i = m_Nodes[size_t(i)].nextSibling) {
    if (m_Nodes[size_t(i)].key == key) return i;
    last = i;
  }
  const int32_t index = int32_t(m_Nodes.size());
  m_Nodes.push_back(Node{key, 0, 0, -1, -1, 0});
  if (last < 0) m_Nodes[size_t(m_Current)].firstChild = index;
  else m_Nodes[size_t(last)].nextSibling = index;
  return index;
}

void Profiler::Push(int32_t kind, int32_t id) {
  if (!m_Initialised) return;
  const int64_t t0 = Now();
  const int32_t node = FindOrAddNode(Key(uint32_t(kind), uint32_t(id)));
  m_Current = node;
  m_Stack.push_back(Marker{uint32_t(kind), uint32_t(id), node, 0});
  const int64_t t1 = Now();
  // The profiler's own work moves the time base so that it is not charged to any marker.
  m_Base += uint64_t(t1 - t0);
  // Start is kept relative to m_Base. With t1 = 1000 and a base of 10 it is 990; if a nested Push
  // then costs 5, a Pop at 1105 gives 1105 - 15 - 990 = 100.
  m_Stack.back().start = uint64_t(t1) - m_Base;
}

void Profiler::Pop() {
  // A close without an open marker (a site that opened while the profiler was off) is ignored.
  if (m_Stack.empty()) return;
  const Marker top = m_Stack.back();
  const uint32_t elapsed = uint32_t(uint64_t(Now()) - m_Base - top.start);
  m_Stack.pop_back();
  Node& node = m_Nodes[size_t(top.node)];
  node.calls += 1;
  // The time includes nested markers, so a parent's total covers its children's.
  node.total += elapsed;
  node.frameTime += elapsed;
  m_Current = m_Stack.empty() ? 0 : m_Stack.back().node;
}

void Profiler::StartFrame() {
  if (!m_Initialised) return;
  if (!m_Enabled) {
    // Forgets the last start, so the time spent switched off is not added to the wall total.
    m_FrameStart = -1;
    m_InFrame = false;
    SyncActive();
    return;
  }
  if (!m_Paused) {
    m_InFrame = true;
    m_Base = 0;
    // Markers still open from an earlier frame are dropped, or they would become parents of this
    // frame's calls.
    m_Stack.clear();
    m_Current = 0;
    const int64_t now = Now();
    // Wall time runs from start to start and so includes the gap between EndFrame and the next
    // StartFrame.
    if (m_FrameStart >= 0) m_WallTotal += uint64_t(now - m_FrameStart);
    m_FrameStart = now;
  }
  SyncActive();
}

void Profiler::EndFrame() {
  if (!m_Initialised) return;
  // Read before SyncActive, which clears the flag once m_InFrame is false.
  const bool active = g_ProfilerActive;
  m_InFrame = false;
  SyncActive();
  if (active && m_FrameStart >= 0) {
    m_FrameCount += 1;
    const uint64_t frame = uint64_t(Now()) - m_Base - uint64_t(m_FrameStart);
    m_LastFrameTime = int64_t(frame);
    m_FrameTotal += frame;
    if (m_History) {
      const uint32_t b = uint32_t(m_Nodes.size());
      m_HistoryWords.push_back(uint32_t(frame));
      m_HistoryWords.push_back(uint32_t(m_StepTime));
      m_HistoryWords.push_back(b);
      // A tree holding just the root sends its count without node records.
      if (b >= 2)
        for (Node& node : m_Nodes) {
          m_HistoryWords.push_back(WireCode(node.key));
          m_HistoryWords.push_back(node.frameTime);
          node.frameTime = 0;
          // Next sibling in the high half, first child in the low half, with -1 cut to 0xFFFF:
          // sibling 7 and no child give 0x0007FFFF.
          m_HistoryWords.push_back((uint32_t(node.nextSibling) << 16) | (uint32_t(node.firstChild) & 0xFFFFu));
        }
    }
  }
  if (m_DumpRequested && m_DumpInterval > 0) {
    const int64_t now = Now();
    // The first pass just starts the interval, which is given in seconds. Later dumps rewrite the
    // same file with totals that keep growing.
    if (m_LastDump < 0) m_LastDump = now;
    else if (double(now - m_LastDump) > m_DumpInterval * 1000000.0) {
      Dump(m_DumpPath.c_str());
      m_LastDump = now;
    }
  }
}

void Profiler::StartStep() {
  if (!g_ProfilerActive) return;
  m_StepStart = uint64_t(Now()) - m_Base;
  m_StepTime = 0;
  // 21 is "DoAStep" in the engine names. EndStep pops whatever is on top, so markers opened during
  // the step must be closed by then.
  Push(kProfileEngine, 21);
}

void Profiler::EndStep() {
  if (!g_ProfilerActive) return;
  Pop();
  m_StepTime = uint64_t(Now()) - m_Base - m_StepStart;
  m_StepTotal += m_StepTime;
}

void Profiler::Restart() {
  m_FrameCount = 0;
  m_FrameTotal = m_StepTotal = m_WallTotal = 0;
  m_Stack.clear();
  m_Nodes.clear();
  m_Nodes.push_back(Node{0, 0, 0, -1, -1, 0});
  m_Current = 0;
}

void Profiler::WriteToDebugger(DebugWriter& out) {
  // Restart empties the stack and the tree, which must not happen while markers are open, so a
  // request inside a frame gets a zero count.
  if (m_InFrame || m_FrameCount == 0) {
    out.S32(0);
    return;
  }
  out.S32(int32_t(m_FrameCount));
  out.F32(float(double(m_FrameTotal) / 1000.0));
  out.F32(float(double(m_StepTotal) / 1000.0));
  out.F32(float(double(m_WallTotal) / 1000.0));
  const int32_t n = int32_t(m_Nodes.size());
  out.S32(n);
  if (n > 1)
    for (const Node& node : m_Nodes) {
      out.U32(WireCode(node.key));
      out.U32(uint32_t(node.calls));
      out.U32(uint32_t(node.total));
      out.S32(node.firstChild);
      out.S32(node.nextSibling);
    }
  if (m_History) {
    out.U32(1);
    out.Raw(m_HistoryWords.data(), m_HistoryWords.size() * 4);
    m_HistoryWords.clear();
  } else {
    out.U32(0);
  }
  Restart();
}

bool Profiler::Dump(const char* path) {
  FILE* file = std::fopen(path, "w");
  KV_LOG("Dumping profile data to %s\n", path);
  if (!file) {
    KV_LOG("...FAILED to open file\n");
    return false;
  }
  if (!m_CodeNamesBuilt) {
    m_CodeNamesBuilt = true;
    // Names are gathered on the first dump and kept; code added to the list later prints as "<?>".
    for (CCode* code = g_pFirstCode; code; code = code->m_pNext) {
      if (code->m_Index >= 0) m_CodeNames.emplace(uint32_t(code->m_Index), code->m_pName ? code->m_pName : "");
    }
  }
  struct Row {
    uint32_t key;
    uint64_t calls, micros;
  };
  std::vector<Row> rows;
  std::unordered_map<uint32_t, size_t> byKey;
  for (size_t i = 1; i < m_Nodes.size(); ++i) {
    const Node& node = m_Nodes[i];
    // Nodes with the same key are merged whatever their parent: 3 calls in one place and 2 in
    // another make one row of 5.
    auto [it, added] = byKey.emplace(node.key, rows.size());
    if (added) rows.push_back(Row{node.key, 0, 0});
    rows[it->second].calls += node.calls;
    rows[it->second].micros += node.total;
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.micros > b.micros; });

  char line[1024];
  auto put = [&](int n) {
    if (n < 0) return;
    // snprintf returns the length it wanted, which can exceed the buffer. The newline replaces the
    // closing zero, as fwrite is given the length.
    if (n > 1022) n = 1022;
    line[n] = '\n';
    std::fwrite(line, 1, size_t(n) + 1, file);
  };
  static const char* const kPlatforms[] = {"Win32",  "MacOSX",  "PSP",   "iOS",     "Android",       "Symbian", "Linux",
                                           "WindowsPhone", "Tizen", "Windows8Native", "WiiU", "3DS", "PSVita", "BB10",
                                           "PS4", "XboxOne", "PS3", "Xbox360", "Windows UWP"};
  const double frames = double(m_FrameCount);
  const int32_t osType = Platform_GetOSType();
  const char* platform = osType >= 0 && osType <= 18 ? kPlatforms[osType] : "?";
  put(std::snprintf(line, sizeof line, "%s (%s)", m_GamePath.c_str(), platform));
  put(std::snprintf(line, sizeof line, "%-30s %d", "Frame Count:", int(m_FrameCount)));
  put(std::snprintf(line, sizeof line, "%-30s %d", "Frame total ms:", int(m_FrameTotal / 1000)));
  put(std::snprintf(line, sizeof line, "%-30s %.2f", "Average frame time(ms):", double(m_FrameTotal) / 1000.0 / frames));
  put(std::snprintf(line, sizeof line, "%-30s %.2f", "Average step time(ms):", double(m_StepTotal) / 1000.0 / frames));
  put(0);
  put(std::snprintf(line, sizeof line, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME"));
  for (const Row& row : rows) {
    const uint32_t kind = row.key >> 28, id = row.key & 0x0FFFFFFFu;
    std::string name = "<?>";
    // The kind picks the name table, and each id is checked against its table first; one that fits
    // none keeps "<?>".
    if (const auto found = m_CodeNames.find(id); kind == kProfileCode && found != m_CodeNames.end()) name = found->second;
    else if (kind == kProfileEngine && id < uint32_t(kProfileEngineNames)) name = std::string("[") + g_ProfilerEngineNames[id] + "]";
    else if (kind == kProfileBuiltin && int32_t(id) < g_BuiltinFunctionCount) name = Function_GetName(&g_pBuiltinFunctions[id]);
    put(std::snprintf(line, sizeof line, "%-50s %-12.3f %-12.3f %.3f", name.c_str(), double(row.micros) / frames * 0.001,
                      row.calls ? double(row.micros) / double(row.calls) * 0.001 : 0.0, double(row.calls) / frames));
  }
  std::fclose(file);
  return true;
}

void Profiler::DumpIfRequested() {
  if (m_Initialised && m_DumpRequested) Dump(m_DumpPath.c_str());
}

namespace {
void SeamPush(int32_t kind, int32_t id) { g_Profiler.Push(kind, id); }
void SeamPop() { g_Profiler.Pop(); }
void SeamPaused(bool paused) { g_Profiler.SetPaused(paused); }
}  // namespace

// Points the three hooks at g_Profiler; marker calls made through them reach it from then on.
void Profiler_InstallSeams() {
  g_pfnProfilerPush = SeamPush;
  g_pfnProfilerPop = SeamPop;
  g_pfnProfilerSetPaused = SeamPaused;
}
