/*
 * Runs the game's side of a debugger connection: a TCP server, the handling of its packets,
 * breakpoints, stepping, and captured output and events. Debug_StartUp opens the server and
 * installs the hooks; after that TickDebugger pumps the server while the game runs, and
 * Debug_PauseLoop pumps it while a script is stopped. Debug_HandlePacket passes each packet to
 * ProcessDebugPacket, which changes state or fills a reply to send back. The parts meet in
 * g_DebugLink, g_VMStepRequest and the breakpoint slots, so a packet handler sets flags that the
 * two pumps act on afterwards. The lock in g_DebugLink guards the output and event lists that the
 * capture functions append to.
 */
#include "debug/DebugLink.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "debug/Debug_Events.h"
#include "debug/Profiler.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "net/qzServer.h"
#include "net/qzSocket.h"
#include "runner/Run_Frame.h"
#include "runner/Run_Main.h"
#include "runner/Run_Room.h"
#include "runner/Runner_Form.h"
#include "vm/Bytecode.h"
#include "vm/Code_Main.h"
#include "vm/VMBreak.h"
#include "vm/VMBreakpoint.h"
#include "vm/VMBuffer.h"
#include "vm/VM_Exec.h"
#include "vm/VM_ExecInternal.h"
#include "vm/VM_Services.h"
#include "vm/Variable_Services.h"

DebugLinkState g_DebugLink;

namespace {

// Four 32-bit words; the packet type is the last of them, at offset 12, and a packet's own data
// starts at offset 16.
constexpr uint32_t kPacketHeaderBytes = 16;

// Breakpoint conditions are kept by their slot until it is cleared.
std::vector<uint8_t>* g_ConditionStore[VM_BREAKPOINT_SLOTS] = {};

// Forgets only where a step began. The step mode and the recorded depth stay as they are.
void ClearStepPosition() {
  g_VMStepRequest.line = -1;
  g_VMStepRequest.source = nullptr;
  g_VMStepRequest.self = nullptr;
}

// The frame tick honours our pause while no script is running.
void PublishPaused() { g_WaitingForDebugger = g_DebugLink.paused; }

void SetPausedFlag(bool paused) {
  g_DebugLink.paused = paused;
  PublishPaused();
}

// The bytes of a condition are handed to VM_SetBreakpoint by pointer, so they are kept here until
// their slot is given up. Deleting an empty entry does nothing.
void ReleaseCondition(int slot) {
  delete g_ConditionStore[slot];
  g_ConditionStore[slot] = nullptr;
}

void ClearAllBreakpoints() {
  for (int i = 0; i < VM_BREAKPOINT_SLOTS; ++i) ReleaseCondition(i);
  VM_ClearAllBreakpoints();
}

// A debugger address is honoured only when it is an aligned instruction position inside a
// loaded code block: anything else would let the peer write the break word anywhere in memory.
uint32_t* ResolveCodeAddress(uint64_t address) {
  // Instruction words are four bytes wide, so an address such as 0x1002 falls inside a word and is
  // refused.
  if (address & 3) return nullptr;
  // Every code record counts (scripts make their own, outside the code table).
  for (const CCode* code = g_pFirstCode; code; code = code->m_pNext) {
    if (!code->m_pCode || !code->m_pCode->m_pWords) continue;
    const uint64_t start = uint64_t(reinterpret_cast<uintptr_t>(code->m_pCode->m_pWords));
    const uint64_t length = uint64_t(code->m_pCode->m_Length > 0 ? code->m_pCode->m_Length : 0);
    // The length is in bytes and the end is exclusive: a block at 0x1000 with length 0x20 accepts
    // 0x101C as its last word and refuses 0x1020. A negative length was turned into 0 and matches
    // nothing.
    if (address >= start && address < start + length) return reinterpret_cast<uint32_t*>(uintptr_t(address));
  }
  return nullptr;
}

// Also finds a free slot when called with VMBreakpoint::kEmpty, and then gives the lowest one.
int SlotOf(const uint32_t* address) {
  for (int i = 0; i < VM_BREAKPOINT_USABLE; ++i)
    if (g_VMBreakpoints[i].address == address) return i;
  return -1;
}

// Whether the break words are in the code right now (a pause that began with them in place).
bool BreakWordsWritten(const VMBreakpoint& slot) { return *slot.address == BREAKPOINT_WORD && slot.savedWord != BREAKPOINT_WORD; }

// After the header comes a count, then for each record a 64-bit address, an enabled word, a
// condition length and that many condition bytes. Records are applied as they are read, so those
// ahead of a cut one stay in force.
void ReadBreakpoints(const uint8_t* packet, int32_t length) {
  DebugReader in(packet, size_t(length));
  in.Bytes(kPacketHeaderBytes);
  const uint32_t count = in.U32();
  // Set even for a count of zero, since TickDebugger holds the start until one such packet has
  // come.
  g_DebugLink.breakpointsReceived = true;
  // The count comes from the packet and may be too large; the reader's state ends the loop once
  // the data runs out.
  for (uint32_t i = 0; i < count && in.Ok(); ++i) {
    const uint64_t address = in.U64();
    const uint32_t enabled = in.U32();
    const uint32_t conditionLength = in.U32();
    const uint8_t* condition = in.Bytes(conditionLength);
    if (!in.Ok()) break;  // a record cut by the packet's end is not applied
    uint32_t* word = ResolveCodeAddress(address);
    // Only this record is dropped. Its condition bytes were already consumed, so the next read
    // starts at the following record.
    if (!word) continue;
    if (enabled) {
      if (SlotOf(word) >= 0) continue;  // the first setting keeps its condition
      // Looked up before the breakpoint is set, because afterwards the slot is no longer empty.
      // The condition is stored under this index, so VM_SetBreakpoint has to fill the lowest empty
      // slot too.
      const int free = SlotOf(VMBreakpoint::kEmpty);
      if (free < 0) continue;
      std::vector<uint8_t>* kept = conditionLength ? new std::vector<uint8_t>(condition, condition + conditionLength) : nullptr;
      VM_SetBreakpoint(word, conditionLength, kept ? kept->data() : nullptr);
      ReleaseCondition(free);
      g_ConditionStore[free] = kept;
    } else {
      const int slot = SlotOf(word);
      if (slot < 0) continue;
      // During a pause the break words can still be in the code, since Debug_PauseLoop does not
      // take them out as TickDebugger does. The original word has to go back before the slot that
      // saved it is cleared.
      if (BreakWordsWritten(g_VMBreakpoints[slot])) *word = g_VMBreakpoints[slot].savedWord;
      VM_ClearBreakpoint(word);
      ReleaseCondition(slot);
    }
  }
}

// Notes the source, line, self and call depth a step starts from, then lets the script run on.
// Without a current frame the position is cleared and the depth is 0.
void RecordStep(int32_t mode) {
  VMFrame* frame = g_pCurrentFrame;
  if (frame) {
    const char* source = VM_FrameSource(frame);
    g_VMStepRequest.source = source;
    // The line is -1 when there is no lookup hook or the frame has no source.
    g_VMStepRequest.line =
        g_pfnVMGetSourceLine && source ? g_pfnVMGetSourceLine(VM_FrameLineTable(frame), source, frame->pLevel->currentPc) : -1;
    g_VMStepRequest.self = frame->pLevel->pSelf;
    int32_t depth = 0;
    // Each frame adds its nested calls plus one for itself: two frames with call depths 2 and 0
    // give 3 + 1 = 4.
    for (VMFrame* f = frame; f; f = f->pOlder) depth += f->callDepth + 1;
    g_VMStepRequest.totalDepth = depth;
  } else {
    ClearStepPosition();
    g_VMStepRequest.totalDepth = 0;
  }
  SetPausedFlag(false);
  // A mode of zero or above is what makes Debug_PauseLoop return true, so a step is not taken for
  // a plain resume although the paused flag is cleared as well.
  g_VMStepRequest.mode = mode;
}

// Four words, so the size field is 16; the third repeats the packet type being answered.
void WritePing(DebugWriter& reply) {
  reply.U32(kDebugMagic);
  reply.U32(16);
  reply.U32(15);
  reply.U32(0xFFFFFFFFu);
}

}  // namespace

// ---- Debug information ----
const uint8_t* g_pDebugInfoFile = nullptr;
// The byte count that goes with the pointer above; packet type 21 sends exactly this many bytes.
size_t g_DebugInfoFileSize = 0;

// Returns true when the reply is to be sent. Packets that only change state return false and leave
// it empty, as do unknown types and packets shorter than the header.
bool ProcessDebugPacket(DebugWriter& reply, const uint8_t* packet, int32_t length) {
  reply.Clear();
  if (!packet || length < int32_t(kPacketHeaderBytes)) return false;
  DebugReader in(packet, size_t(length));
  in.Bytes(12);
  const uint32_t type = in.U32();
  // The argument lies just past the header, so it is read only when at least 20 bytes arrived. A
  // shorter step packet therefore gets mode 0.
  const uint32_t argument = length >= 20 ? DebugReader(packet + 16, 4).U32() : 0;
  switch (type) {
    case 1: case 7: case 8: case 10: case 11: case 12: case 13: case 16: case 17: case 18: case 19:
      Debug_HandleRequest(type, reply, packet, length);
      return true;
    case 2:
      Debug_WriteGameData(reply);
      return true;
    case 3:
      g_Profiler.SetPaused(true);
      SetPausedFlag(true);
      ClearStepPosition();
      return false;
    // Clearing the paused flag is enough to resume a stopped script: Debug_PauseLoop sees it after
    // its next pump and returns false.
    case 4:
      g_Profiler.SetPaused(false);
      SetPausedFlag(false);
      ClearStepPosition();
      return false;
    case 6:
      RecordStep(int32_t(argument));
      return false;
    case 9:
      ReadBreakpoints(packet, length);
      return false;
    // Restarts through the pending room. Breakpoints are taken out and stay out, because
    // TickDebugger does not apply them while they are suspended; Debug_ReapplyBreakpoints ends
    // that. A paused game is released so that it can go on to the restart.
    case 14:
      g_DebugLink.breakpointsSuspended = true;
      VM_RemoveBreakpoints();
      g_PendingRoom = kRoomRestart;
      if (g_DebugLink.paused) {
        g_Profiler.SetPaused(false);
        SetPausedFlag(false);
        ClearStepPosition();
      }
      return false;
    case 15:
      WritePing(reply);
      return true;
    case 20:
      // Only noted here: the server is destroyed by TickDebugger, and not before the connection
      // has closed.
      g_DebugLink.quitRequested = true;
      KV_LOG("Got Debugger quit command\n");
      return false;
    case 21: {
      reply.U32(kDebugMagic);
      const size_t at = reply.Placeholder();
      // Without debug information a single zero word stands in for the data, which makes the
      // packet 12 bytes long.
      if (g_pDebugInfoFile) reply.Raw(g_pDebugInfoFile, g_DebugInfoFileSize);
      else reply.U32(0);
      reply.PatchU32(at, uint32_t(reply.Size()));
      KV_LOG("Debug_SendQZDebug: packet size %d\n", int(reply.Size()));
      return true;
    }
    default:
      KV_LOG("ProcessDebugPacket called with unknown command %d\n", int(type));
      return false;
  }
}

// A null client still has its packet acted on, and only the reply is dropped. The writer is static
// and shared between calls, which is why ProcessDebugPacket clears it first.
void Debug_HandlePacket(qzSocket* client, const uint8_t* packet, int32_t length) {
  static DebugWriter reply;
  if (ProcessDebugPacket(reply, packet, length) && client) client->Write(reply.bytes.data(), int64_t(reply.Size()));
}

// ---- Connection ----

void Debug_SetConnected(bool connected) {
  if (!connected) {
    // The socket layer reports a close: breakpoints go and the game runs on.
    VM_RemoveBreakpoints();
    // Comes after VM_RemoveBreakpoints, since the slots hold the saved words needed to restore the
    // code.
    ClearAllBreakpoints();
    Debug_SetPaused(false);
  }
  g_DebugLink.connected = connected;
  // A relaxed store orders no other data, so a reader on another thread may rely on this flag
  // alone, not on anything written before it.
  g_DebuggerConnected.store(connected, std::memory_order_relaxed);
  KV_LOG(connected ? "Debugger connected\n" : "Debugger disconnected\n");
  if (connected) {
    if (g_DebugLink.discoverySocket >= 0) KV_LOG("DebuggerDestroyIPSocket %d\n", g_DebugLink.discoverySocket);
    // Forgetting the descriptor stops the pings in TickDebugger. The socket object itself stays in
    // g_DebugLink.discovery until Debug_ResetLink deletes it.
    g_DebugLink.discoverySocket = -1;
  } else {
    g_FrameTiming.waitEnabled = 1;
    // A report asked for on the command line goes on being collected after the debugger left.
    g_Profiler.SetEnabled(g_Profiler.DumpRequested());
  }
}

bool Debug_IsConnected() { return g_DebugLink.connected; }

void Debug_SetPaused(bool paused) {
  g_Profiler.SetPaused(paused);
  SetPausedFlag(paused);
  ClearStepPosition();
}

// ---- Server ----

bool DebugServer_Start(int32_t port) {
  // The destroyed flag outlives a server that was ended by a quit command, so none is opened again
  // until Debug_ResetLink clears it.
  if (g_DebugLink.server || g_DebugLink.destroyed) {
    KV_LOG("m_Debugger already set\n");
    return false;
  }
  // Ports are tried upwards from the one asked for: a start of 5000 goes on to 5001 if 5000 cannot
  // be opened. The port that worked is kept in g_DebugLink.port.
  for (int32_t attempt = 0; attempt < kDebugPortTries; ++attempt, ++port) {
    KV_LOG("Creating Debugger server port:%d\n", int(port));
    qzServer* server = new qzServer(false);
    if (server->Open(eSocketType_tcp, port, 1, true) == 0) {
      g_DebugLink.server = server;
      g_DebugLink.port = port;
      KV_LOG("[DbgServer]%d\n", int(port));
      return true;
    }
    delete server;
  }
  return false;
}

// May be called with no server. The installed hooks stay, but without a server TickDebugger
// answers true at once and Debug_PauseLoop does not wait.
void DebugServer_Destroy() {
  delete g_DebugLink.server;
  g_DebugLink.server = nullptr;
  g_VMDebuggerLinkActive = false;
}

namespace {
bool SeamTick() { return TickDebugger(); }
// The answer of the loop is dropped here; a step remains visible in g_VMStepRequest.mode.
void SeamPause() { Debug_PauseLoop(); }
void SeamAppend(const char* text) { Debug_AppendOutput(text); }
}  // namespace

void Debug_StartUp(int32_t port) {
  KV_LOG("Start debug server2\n");
  if (!DebugServer_Start(port)) {
    KV_LOG("[DbgServer]Failed\n");
    DebugServer_Destroy();
    return;
  }
  g_VMDebuggerLinkActive = true;
  g_pfnTickDebugger = SeamTick;
  g_pfnDebugPauseLoop = SeamPause;
  g_pDebugAppendOutput.store(SeamAppend);
  Debug_InstallEvaluator();
  // Both waits hold until TickDebugger finds the debugger ready and clears them.
  g_DebugLink.startWait = true;
  g_VMWaitForDebugger = true;
  if (g_DebugAddress[0]) {
    KV_LOG("DebuggerCreateIPSocket\n");
    auto* socket = new qzSocket(eSocketType_udp, 1024);
    if (socket->Create() >= 0 && socket->m_Descriptor >= 0) {
      g_DebugLink.discoverySocket = socket->m_Descriptor;
      // Ownership passes to g_DebugLink, while a socket that failed to open is deleted at once.
      g_DebugLink.discovery = socket;
    } else {
      delete socket;
    }
  }
}

void Debug_PingIDE() {
  const int64_t now = Time_GetMicroseconds();
  // Allows one ping per half second. The time is stored before the socket is checked, so the log
  // line is limited to the same rate.
  if (now - g_DebugLink.lastPing <= 500000) return;
  g_DebugLink.lastPing = now;
  KV_LOG("PingIP %s Port:%d\n", g_DebugAddress, int(g_DebugPort));
  if (!g_DebugLink.discovery) return;
  // The 8 is the length of the text without its terminator.
  const int sent = g_DebugLink.discovery->SendTo(g_DebugAddress, g_DebugPort, "KVX:Ping", 8);
  KV_LOG("---sent= %d\n", sent);
}

// ---- Pump ----

bool TickDebugger() {
  // With no server there is nothing to wait for, so the game is told to go on.
  if (!g_DebugLink.server) return true;
  g_DebugLink.lastPump = Time_GetMicroseconds();
  // Packets are handled with the original code in place, so ReadBreakpoints can change the slots
  // freely; the set that results is written back afterwards.
  VM_RemoveBreakpoints();
  g_DebugLink.server->Process();
  if (!g_DebugLink.breakpointsSuspended) VM_ApplyBreakpoints();
  // The start wait ends on the first tick that is not paused, so a pause received during start-up
  // holds the game there.
  if (g_DebugLink.startWait && !g_DebugLink.paused) g_DebugLink.startWait = false;
  if (g_DebugLink.discoverySocket >= 0 && !g_DebugLink.connected) Debug_PingIDE();
  // Samples stop at 128 until the list is emptied.
  if (!g_DebugLink.paused && g_DebugLink.fps.size() < 128) g_DebugLink.fps.push_back(g_MeasuredFrameRate);
  if (!g_DebugLink.connected && g_DebugLink.quitRequested) {
    KV_LOG("Killing debug server\n");
    g_DebugLink.quitRequested = false;
    DebugServer_Destroy();
    g_DebugLink.destroyed = true;
    return true;
  }
  // Ready takes both the end of the start wait and a breakpoint packet, so breakpoints are known
  // before the first script runs.
  const bool ready = !g_DebugLink.startWait && g_DebugLink.breakpointsReceived;
  if (ready) g_VMWaitForDebugger = false;
  return ready;
}

// Holds the calling script until the debugger steps (true), resumes, or goes away (both false).
bool Debug_PauseLoop() {
  g_VMStepRequest.breakNow = false;
  SetPausedFlag(true);
  while (g_DebugLink.server) {
    g_DebugLink.lastPump = Time_GetMicroseconds();
    ProcessMessages();
    g_DebugLink.server->Process();
    // Tested before the paused flag because RecordStep changes both; the other order would report
    // a step as a resume. The mode must be negative on entry, or the first pass ends the pause.
    if (g_VMStepRequest.mode >= 0) return true;
    if (!g_DebugLink.paused) return false;
    if (!g_DebugLink.connected) break;  // the debugger left: run on
    // One millisecond between passes keeps the wait from occupying a whole core.
    Time_SleepMicroseconds(1000);
  }
  // Reached when the debugger has left or there is no server, where no packet has cleared the
  // flag.
  SetPausedFlag(false);
  return false;
}

// Ends the suspension begun by a restart packet. It does nothing otherwise, so repeated calls are
// harmless.
void Debug_ReapplyBreakpoints() {
  if (!g_DebugLink.server || !g_DebugLink.breakpointsSuspended) return;
  g_DebugLink.breakpointsSuspended = false;
  VM_ApplyBreakpoints();
}

// ---- Capture ----

void Debug_AppendOutput(const char* text) {
  if (!text) return;
  const size_t length = std::strlen(text);
  std::lock_guard<std::mutex> hold(g_DebugLink.lock);
  // Reserved once up front so that frequent small appends rarely reallocate while the lock is
  // held.
  if (g_DebugLink.output.capacity() < 32768) g_DebugLink.output.reserve(32768);
  // Whole lines or nothing: a line that does not fit is dropped, never cut.
  if (g_DebugLink.output.size() + length > kDebugOutputLimit) return;
  g_DebugLink.output.append(text, length);
}

void Debug_LogEvent(int32_t category, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 511 characters plus the terminator. Formatting happens before the lock
  // is taken, which keeps the locked part short.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(g_DebugLink.lock);
  // At the limit the earlier events are kept and new ones dropped, with the overflow flag as the
  // sign that some are missing.
  if (g_DebugLink.events.size() >= kDebugEventLimit) {
    g_DebugLink.eventsOverflow = true;
    return;
  }
  if (g_DebugLink.events.capacity() == 0) g_DebugLink.events.reserve(64);
  g_DebugLink.events.push_back(DebugEventLine{uint32_t(category), text});
}

void Debug_ResetLink() {
  DebugServer_Destroy();
  delete g_DebugLink.discovery;
  g_DebugLink.discovery = nullptr;
  ClearAllBreakpoints();
  // A std::mutex cannot be taken twice by one thread, so nothing added below may call
  // Debug_AppendOutput or Debug_LogEvent.
  std::lock_guard<std::mutex> hold(g_DebugLink.lock);
  g_DebugLink.port = 0;
  g_DebugLink.destroyed = g_DebugLink.connected = g_DebugLink.paused = g_DebugLink.startWait = false;
  g_DebugLink.breakpointsReceived = g_DebugLink.breakpointsSuspended = g_DebugLink.quitRequested = false;
  g_DebugLink.lastPump = g_DebugLink.lastPing = 0;
  g_DebugLink.discoverySocket = -1;
  g_DebugLink.fps.clear();
  g_DebugLink.output.clear();
  g_DebugLink.events.clear();
  g_DebugLink.eventsOverflow = false;
  g_WaitingForDebugger = false;
  g_DebuggerConnected.store(false);
}
