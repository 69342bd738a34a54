// The frame profiler: a call tree of markers (built-in calls, code runs, engine stages) with call
// counts and microseconds, handed to the debugger at each frame-status poll and optionally dumped
// to a text file.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class DebugWriter;

// Marker kinds; the wire code of a marker is id + kind * 100000.
constexpr int32_t kProfileBuiltin = 0;
constexpr int32_t kProfileCode = 1;
constexpr int32_t kProfileEngine = 6;
constexpr int32_t kProfileEngineNames = 27;
extern const char* const g_ProfilerEngineNames[kProfileEngineNames];

class Profiler {
 public:
  struct Node {
    uint32_t key;
    uint64_t calls;
    uint64_t total;
    int32_t firstChild;
    int32_t nextSibling;
    uint32_t frameTime;
  };
  struct Marker {
    uint32_t kind;
    uint32_t id;
    int32_t node;
    uint64_t start;
  };

  // Sets up the tree; a dump path requests a dump at shutdown (and every `interval` seconds when
  // above 0) and enables profiling.
  void Init(const char* dumpPath, double interval);
  void Free();
  bool Initialised() const { return m_Initialised; }

  void SetEnabled(bool enabled);
  void SetPaused(bool paused);
  bool Enabled() const { return m_Enabled; }
  bool DumpRequested() const { return m_DumpRequested; }
  bool Paused() const { return m_Paused; }
  bool InFrame() const { return m_InFrame; }
  void SetHistory(bool on) { m_History = on; }

  void Push(int32_t kind, int32_t id);
  void Pop();
  void StartFrame();
  void EndFrame();
  void StartStep();
  void EndStep();

  // The profile block of the frame status; restarts the accumulation after a non-empty block.
  void WriteToDebugger(DebugWriter& out);
  // Writes the text report; false when the file cannot be opened.
  bool Dump(const char* path);
  void DumpIfRequested();
  // The data file's path, the report's first line.
  void SetGamePath(const char* path) { m_GamePath = path ? path : ""; }

  // Read by tests and the overlay.
  const std::vector<Node>& Nodes() const { return m_Nodes; }
  uint32_t FrameCount() const { return m_FrameCount; }
  int64_t LastFrameTime() const { return m_LastFrameTime; }
  size_t MarkerDepth() const { return m_Stack.size(); }
  const std::string& DumpPath() const { return m_DumpPath; }

  // Test seam: the clock in microseconds (null: the system clock).
  int64_t (*m_pfnClock)() = nullptr;

 private:
  int64_t Now() const;
  int32_t FindOrAddNode(uint32_t key);
  void Restart();

  bool m_Initialised = false, m_Enabled = false, m_Paused = false, m_InFrame = false;
  bool m_History = false, m_DumpRequested = false;
  std::string m_DumpPath, m_GamePath;
  double m_DumpInterval = 0;
  int64_t m_LastDump = -1;
  uint64_t m_Base = 0;
  std::vector<Marker> m_Stack;
  std::vector<Node> m_Nodes;
  int32_t m_Current = 0;
  uint32_t m_FrameCount = 0;
  uint64_t m_FrameTotal = 0, m_WallTotal = 0, m_StepTotal = 0, m_StepTime = 0;
  int64_t m_FrameStart = -1;
  uint64_t m_StepStart = 0;
  int64_t m_LastFrameTime = 0;
  std::vector<uint32_t> m_HistoryWords;
  std::unordered_map<uint32_t, std::string> m_CodeNames;
  bool m_CodeNamesBuilt = false;
};

extern Profiler g_Profiler;
// True between a frame start and end while the profiler is enabled and not paused.
extern bool g_ProfilerActive;

// Installs the profiler into the interpreter's seams (marker hooks, break pause).
void Profiler_InstallSeams();
