// The runtime's side of the debugger: a server socket the development environment's debugger
// connects to, the packets it sends (pause, resume, step, breakpoints, requests) and what the game
// collects for it between polls (console text, event lines, frame rates).
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "debug/DebugWire.h"

class qzSocket;
class qzServer;

// ---- Called by the socket layer ----
void Debug_SetConnected(bool connected);
void Debug_HandlePacket(qzSocket* client, const uint8_t* packet, int32_t length);

// ---- Link state ----
struct DebugEventLine {
  uint32_t category;
  std::string text;
};

struct DebugLinkState {
  qzServer* server = nullptr;  // null: no link
  int32_t port = 0;
  bool destroyed = false;      // a link is never re-created in a run
  bool connected = false;
  bool paused = false;
  bool startWait = false;
  bool breakpointsReceived = false;
  bool breakpointsSuspended = false;
  bool quitRequested = false;
  int64_t lastPump = 0;
  int64_t lastPing = 0;
  int32_t discoverySocket = -1;
  qzSocket* discovery = nullptr;  // the "KVX:Ping" datagram socket when an IDE address is set
  std::vector<float> fps;  // at most 128 samples between polls
  // Console lines arrive from any thread: the capture and the event lines are guarded.
  std::mutex lock;
  std::string output;  // captured console text, at most 32,766 bytes
  std::vector<DebugEventLine> events;
  bool eventsOverflow = false;
};
extern DebugLinkState g_DebugLink;

constexpr size_t kDebugOutputLimit = 32766;
constexpr size_t kDebugEventLimit = 4096;
constexpr int32_t kDebugPortTries = 5;


// Opens the server from `port` on, five ports in all; false when none could be opened.
bool DebugServer_Start(int32_t port);
void DebugServer_Destroy();
// Start-up: builds and starts the link when the game was built for debugging, installs the
// interpreter seams and sets the start-wait flag.
void Debug_StartUp(int32_t port);

bool Debug_IsConnected();
void Debug_SetPaused(bool paused);
// The per-frame pump; true once start-wait is clear and the debugger has sent its breakpoints.
bool TickDebugger();
// Serves the debugger while paused; true when it ended for a step.
bool Debug_PauseLoop();
void Debug_AppendOutput(const char* text);
// Re-arms breakpoints suspended by a restart (room change).
void Debug_ReapplyBreakpoints();

// Handles one packet from the debugger; the reply (when there is one) is left in `reply`.
// Returns true when the reply is to be sent.
bool ProcessDebugPacket(DebugWriter& reply, const uint8_t* packet, int32_t length);
// The requests (packet types 1, 7, 8, 10-13, 16-19) and the frame-status command.
void Debug_HandleRequest(uint32_t type, DebugWriter& reply, const uint8_t* packet, int32_t length);
// The game-data packet (type 2) into the reply.
void Debug_WriteGameData(DebugWriter& reply);
// The loaded debug-information file, sent whole for type 21 (null: none loaded).
extern const uint8_t* g_pDebugInfoFile;
extern size_t g_DebugInfoFileSize;
// Installs the breakpoint-condition evaluator into the interpreter.
void Debug_InstallEvaluator();
void Debug_PingIDE();
// Puts every link flag back (tests, end of a run).
void Debug_ResetLink();
