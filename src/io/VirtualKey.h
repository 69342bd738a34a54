// Virtual keys: screen rectangles (GUI coordinates) that act as keyboard keys, or as a mouse
// button of device 0, while a touch lands in them. The input step tests the frame's touches
// against them; the end of the frame draws the shown ones as white rectangles for debugging; a
// saved game carries the table.
#pragma once
#include <cstdint>

class IBuffer;

constexpr int kVirtualKeyCount = 128;
constexpr int32_t kVirtualKeyStateMarker = 854;

struct VirtualKey {
  uint16_t flags;  // bit 0 in use (tested), bit 1 shown (drawn)
  uint16_t index;
  int32_t x, y, right, bottom;  // right and bottom are exclusive
  int32_t width, height;
  int32_t reserved[2];
  int32_t key;     // engine key code; 0 = act as a mouse button
  int32_t button;  // device 0's mouse button (1..5) when key is 0
};

struct VirtualKeyTable {
  VirtualKey* entries;  // kVirtualKeyCount of them, or null before IO_Init
  int32_t count;        // entries taking part (128, or what a loaded game had)
  uint32_t previousMask;
};
extern VirtualKeyTable g_VirtualKeys;

void VirtualKey_CreateTable();
void VirtualKey_FreeTable();
// The handle (index + 1) of a new key, or -1 when the table is full.
int32_t VirtualKey_Add(int32_t x, int32_t y, int32_t width, int32_t height, int32_t key);
void VirtualKey_Update();
void VirtualKey_Draw();
void VirtualKey_DeleteAll();
void VirtualKey_SaveState(IBuffer* buffer);
bool VirtualKey_LoadState(IBuffer* buffer);

// virtual_key_add, virtual_key_delete, virtual_key_show, virtual_key_hide.
void RegisterFunctions_VirtualKeys();
// device_mouse_check_button, device_mouse_check_button_pressed, device_mouse_check_button_released,
// device_mouse_x, device_mouse_y.
void RegisterFunctions_DeviceMouseButtons();
