/*
 * Keeps a table of on-screen rectangles and turns the touches that land in them into the key and
 * mouse-button state of the input step. The table must exist before keys can be added;
 * VirtualKey_Update then builds a bit mask of touched entries and compares it with the previous
 * one to tell a press from a hold and a release. The script built-ins change the same global table
 * through handles that are the slot index plus one. Saving and loading pass the table through a
 * buffer in a fixed field order, and drawing maps the rectangles from GUI space to the window.
 */
#include "io/VirtualKey.h"

#include <cstring>

#include "builtins/BuiltinResult.h"
#include "debug/DebugOverlay.h"
#include "graphics/Batch.h"
#include "graphics/GuiState.h"
#include "io/Buffer.h"
#include "io/IO_Main.h"
#include "runner/HostState.h"
#include "runner/RunnerSeam.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "foundation/system/ErrorHook.h"
#include "vm/Variable_Services.h"
#include "foundation/values/RealToInt.h"

VirtualKeyTable g_VirtualKeys = {nullptr, 0, 0};

namespace {

// An entry with flags 0 is a free slot. The two bits are independent: hiding a key leaves it in
// use, so it still reacts to touches.
constexpr uint16_t kInUse = 1, kShown = 2;
constexpr int kMaskBits = 32;  // the touched mask has one bit per entry for the first 32 only

}  // namespace

// Also serves as a reset: an existing allocation is kept and wiped, so the entries pointer stays
// the same. Clearing previousMask makes a finger already resting on a key count as a new press at
// the next update.
void VirtualKey_CreateTable() {
  if (!g_VirtualKeys.entries) g_VirtualKeys.entries = new VirtualKey[kVirtualKeyCount];
  memset(g_VirtualKeys.entries, 0, sizeof(VirtualKey) * kVirtualKeyCount);
  for (int i = 0; i < kVirtualKeyCount; ++i) g_VirtualKeys.entries[i].index = uint16_t(i);
  g_VirtualKeys.count = kVirtualKeyCount;
  g_VirtualKeys.previousMask = 0;
}

void VirtualKey_FreeTable() {
  delete[] g_VirtualKeys.entries;
  g_VirtualKeys = {nullptr, 0, 0};
}

// Takes the first slot whose flags are 0, so a deleted key's handle can be given out again. The
// right and bottom edges are stored once here and are exclusive: x 10 with width 50 gives right
// 60, so column 59 hits and column 60 misses.
int32_t VirtualKey_Add(int32_t x, int32_t y, int32_t width, int32_t height, int32_t key) {
  if (!g_VirtualKeys.entries) return -1;
  for (int i = 0; i < g_VirtualKeys.count; ++i) {
    VirtualKey& k = g_VirtualKeys.entries[i];
    if (k.flags) continue;
    k.x = x;
    k.y = y;
    k.right = x + width;
    k.bottom = y + height;
    k.width = width;
    k.height = height;
    k.reserved[0] = k.reserved[1] = 0;
    k.key = key;
    k.button = 0;
    k.flags = kInUse;
    return i + 1;
  }
  return -1;
}

void VirtualKey_Update() {
  VirtualKeyTable& t = g_VirtualKeys;
  if (!t.entries) {
    t.previousMask = 0;
    return;
  }
  // Shifting a 32-bit one by 32 or more is undefined, so the loops that build and read the mask
  // stop at entry 31.
  const int tested = t.count < kMaskBits ? t.count : kMaskBits;
  uint32_t mask = 0;
  for (TouchExportRecord& touch : g_IOInputState.touches) {
    // A negative flags value marks a touch that still has to be tested. It is set to 0 after the
    // test below, so a key stays held only while its touch is flagged again before each update.
    if (touch.flags >= 0) continue;
    float fx, fy;
    WindowToGUI(float(touch.x), float(touch.y), &fx, &fy);
    // The cast drops the fraction towards zero before the edge tests, so 59.9 becomes 59 and still
    // hits a key whose right edge is 60.
    const int32_t gx = int32_t(fx), gy = int32_t(fy);
    for (int i = 0; i < tested; ++i) {
      const VirtualKey& k = t.entries[i];
      // The scan goes on after a hit, so one touch presses every overlapping key it lies in, and
      // two touches on one key set the same bit once.
      if ((k.flags & kInUse) && gx >= k.x && gx < k.right && gy >= k.y && gy < k.bottom) mask |= 1u << i;
    }
    touch.flags = 0;
  }
  IOKeyState& io = g_IOKeys;
  // A bit set here means the touch state differs from the last update. With previous 0101 and now
  // 0110 the result is 0011: entry 0 was released, entry 1 was pressed, and entry 2 is still held.
  const uint32_t changedMask = t.previousMask ^ mask;
  for (int i = 0; i < tested; ++i) {
    const VirtualKey& k = t.entries[i];
    if (!(k.flags & kInUse)) continue;
    const bool touched = mask & (1u << i), changed = changedMask & (1u << i);
    if (k.key != 0) {
      // A key code outside the tables (a script's or a saved game's) drives nothing.
      if (k.key < 1 || k.key >= kIOKeys) continue;
      // The held state is written again on each touched update but cleared only on the update
      // where the touch ends. An idle virtual key therefore does not wipe out the same key held by
      // another source.
      if (touched) {
        io.held[k.key] = 1;
        if (changed) io.pressed[k.key] = 1;
      } else if (changed) {
        io.held[k.key] = 0;
        io.released[k.key] = 1;
      }
    } else if (k.button >= 1 && k.button <= kIOButtons) {
      // Buttons count from 1 and the state arrays from 0. Unlike keys, the update that reports the
      // press does not also set mouseHeld; that starts with the next update.
      const int b = k.button - 1;
      if (changed && touched) io.mousePressed[0][b] = 1;
      if (touched && !changed) io.mouseHeld[0][b] = 1;
      if (changed && !touched) io.mouseReleased[0][b] = 1;
    }
  }
  t.previousMask = mask;
}

// Two passes over the flags: the first counts the shown entries so that one batch of 6 vertices
// per rectangle can be asked for, the second fills it. Both must use the same test, or the fill
// would not match the allocation.
void VirtualKey_Draw() {
  const VirtualKeyTable& t = g_VirtualKeys;
  if (!t.entries) return;
  int shown = 0;
  for (int i = 0; i < t.count; ++i) shown += (t.entries[i].flags & kShown) != 0;
  if (!shown) return;
  DebugOverlay_BeginScreenDraw();
  // Position and colour only: with no texture bound, a textured vertex would sample black.
  auto* v = static_cast<VertexPosColour*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, sizeof(VertexPosColour), 6 * shown));
  float rect[4];
  GR_Window_GetAppSurfaceRect(rect);
  const float ax = rect[0], ay = rect[1];
  const float W = float(g_DeviceSize[0].width), H = float(g_DeviceSize[0].height);
  // A GUI size of -1 means none is set, and the device size stands in for it.
  const float gw = g_GuiSize.width != -1 ? float(g_GuiSize.width) : W;
  const float gh = g_GuiSize.height != -1 ? float(g_GuiSize.height) : H;
  // Maps a GUI column into the area left between equal margins of ax on both sides. With W 1000,
  // ax 100 and gw 400, column 200 lands at 100 + 800 * 200 / 400 = 500.
  auto X = [&](int32_t x) { return ax + (W - 2 * ax) * float(x) / gw; };
  auto Y = [&](int32_t y) { return ay + (H - 2 * ay) * float(y) / gh; };
  // With no vertex memory the loop is skipped, but the screen draw begun above is still ended.
  for (int i = 0; i < t.count && v; ++i) {
    const VirtualKey& k = t.entries[i];
    if (!(k.flags & kShown)) continue;
    const float x0 = X(k.x), y0 = Y(k.y), x1 = X(k.right), y1 = Y(k.bottom);
    // Two triangles that share the diagonal from the top left to the bottom right corner.
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x1, y1}, {x0, y1}, {x0, y0}};
    for (const auto& c : corners) *v++ = {c[0], c[1], 0.5f, 0xFFFFFFFFu};
  }
  DebugOverlay_EndScreenDraw();
}

// Clears all 128 slots rather than count of them, because a loaded game may have lowered count
// while later slots still carry flags.
void VirtualKey_DeleteAll() {
  if (!g_VirtualKeys.entries) return;
  for (int i = 0; i < kVirtualKeyCount; ++i) g_VirtualKeys.entries[i].flags = 0;
}

// ---- Saved games ----

namespace {

// The value travels as a double, which holds any 32-bit integer exactly.
void WriteInt(IBuffer* b, int32_t type, int32_t n) {
  RValue v = {{.val = double(n)}, 0, VALUE_REAL};
  b->Write(type, &v);
}

// A read may hand back a 32-bit integer or a real, so both are accepted. On failure the output is
// left as it was.
bool ReadInt(IBuffer* b, int32_t type, int32_t* out) {
  RValue v{};
  if (b->Read(type, &v) != 0) return false;
  *out = RValue_Kind(&v) == VALUE_INT32 ? v.v32 : Real_ToInt32(v.val);
  return true;
}

// Two 16-bit fields and ten 32-bit ones, 44 bytes. It must follow the fields SaveState writes, as
// LoadState uses it to bound the entry count.
constexpr int32_t kEntryBytes = 2 + 2 + 10 * 4;

}  // namespace

// Writes the marker, the count and all 128 entries, free ones included. Without a table it writes
// blank entries instead, so the layout is the same either way. The field order is the one
// LoadState reads back.
void VirtualKey_SaveState(IBuffer* buffer) {
  WriteInt(buffer, eBuffer_S32, kVirtualKeyStateMarker);
  WriteInt(buffer, eBuffer_S32, kVirtualKeyCount);
  for (int i = 0; i < kVirtualKeyCount; ++i) {
    const VirtualKey k = g_VirtualKeys.entries ? g_VirtualKeys.entries[i] : VirtualKey{0, uint16_t(i), 0, 0, 0, 0, 0, 0, {0, 0}, 0, 0};
    WriteInt(buffer, eBuffer_S16, int16_t(k.flags));
    WriteInt(buffer, eBuffer_S16, int16_t(k.index));
    for (int32_t n : {k.x, k.y, k.right, k.bottom, k.width, k.height, k.reserved[0], k.reserved[1], k.key, k.button})
      WriteInt(buffer, eBuffer_S32, n);
  }
}

// A wrong marker or unreadable count leaves the table alone, but the buffer position has already
// moved. A failure inside an entry returns false with the entries before it already replaced and
// the table's count unchanged.
bool VirtualKey_LoadState(IBuffer* buffer) {
  int32_t marker = 0, count = 0;
  if (!ReadInt(buffer, eBuffer_S32, &marker) || marker != kVirtualKeyStateMarker) return false;
  if (!ReadInt(buffer, eBuffer_S32, &count)) return false;
  if (count < 0) count = 0;
  // The count comes from the file: no more entries than the bytes left can hold.
  const int64_t left = int64_t(buffer->m_Size) - buffer->m_Position;
  if (left < 0) count = 0;
  else if (int64_t(count) * kEntryBytes > left) count = int32_t(left / kEntryBytes);
  if (!g_VirtualKeys.entries) VirtualKey_CreateTable();
  // Entries beyond the table's 128 are read past and dropped.
  for (int32_t i = 0; i < count; ++i) {
    int32_t f[12];
    bool ok = ReadInt(buffer, eBuffer_S16, &f[0]) && ReadInt(buffer, eBuffer_S16, &f[1]);
    for (int j = 2; j < 12 && ok; ++j) ok = ReadInt(buffer, eBuffer_S32, &f[j]);
    if (!ok) return false;
    // The entry has been read by now, so the position still ends up behind the whole table.
    if (i >= kVirtualKeyCount) continue;
    VirtualKey& k = g_VirtualKeys.entries[i];
    k.flags = uint16_t(f[0]);
    k.index = uint16_t(f[1]);
    k.x = f[2], k.y = f[3], k.right = f[4], k.bottom = f[5], k.width = f[6], k.height = f[7];
    k.reserved[0] = f[8], k.reserved[1] = f[9], k.key = f[10], k.button = f[11];
  }
  // Slots from count upwards keep their old contents but take no part in adding, testing or
  // drawing.
  g_VirtualKeys.count = count < kVirtualKeyCount ? count : kVirtualKeyCount;
  return true;
}

// ---- Built-ins ----

namespace {

void Add(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  builtins::Real(result, VirtualKey_Add(QZGI32(args, 0), QZGI32(args, 1), QZGI32(args, 2), QZGI32(args, 3), QZGI32(args, 4)));
}

// Handles 1 to 128 map to slots 0 to 127. Null comes back both for a bad handle, after raising the
// error, and for a missing table, without one; callers then do nothing.
VirtualKey* Handle(RValue* args) {
  const int32_t handle = QZGI32(args, 0);
  if (handle < 1 || handle > kVirtualKeyCount) {
    Foundation_RaiseError("Illegal virtual key handle");
    return nullptr;
  }
  return g_VirtualKeys.entries ? &g_VirtualKeys.entries[handle - 1] : nullptr;
}

void Delete(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (VirtualKey* k = Handle(args)) k->flags = 0;
}
void Show(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (VirtualKey* k = Handle(args)) k->flags |= kShown;
}
void Hide(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (VirtualKey* k = Handle(args)) k->flags &= uint16_t(~kShown);
}

// Button 0 asks whether none is held, -1 whether any is.
template <bool (*Test)(int32_t, int32_t)>
void CheckButton(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Scripts pass the device first and the button second, while the tests take them the other way
  // round. A button outside -1 to 5 answers 0 without calling a test.
  const int32_t device = QZGI32(args, 0), button = QZGI32(args, 1);
  bool answer = false;
  if (button >= 1 && button <= kIOButtons) {
    answer = Test(button, device);
  } else if (button == 0 || button == -1) {
    bool any = false;
    for (int b = 1; b <= kIOButtons; ++b) any = any || Test(b, device);
    answer = button == 0 ? !any : any;
  }
  builtins::Real(result, answer ? 1 : 0);
}

void MouseX(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  builtins::Real(result, g_InputServices.mouseX(QZGI32(args, 0)));
}
void MouseY(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  builtins::Real(result, g_InputServices.mouseY(QZGI32(args, 0)));
}

}  // namespace

// The number is how many arguments the handler reads. The handlers ignore the count passed to
// them, so the two must be kept in step.
void RegisterFunctions_VirtualKeys() {
  Function_Add("virtual_key_add", Add, 5);
  Function_Add("virtual_key_delete", Delete, 1);
  Function_Add("virtual_key_show", Show, 1);
  Function_Add("virtual_key_hide", Hide, 1);
}

void RegisterFunctions_DeviceMouseButtons() {
  Function_Add("device_mouse_check_button", CheckButton<IO_MouseButtonDown>, 2);
  Function_Add("device_mouse_check_button_pressed", CheckButton<IO_MouseButtonPressed>, 2);
  Function_Add("device_mouse_check_button_released", CheckButton<IO_MouseButtonReleased>, 2);
  Function_Add("device_mouse_x", MouseX, 1);
  Function_Add("device_mouse_y", MouseY, 1);
}
