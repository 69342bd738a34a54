// Input services that the platform built-ins call, in their least forms until the input
// subsystem is built: recording and playback keep nothing, no virtual key exists and no mouse
// button is ever down.
#pragma once
#include <cstdint>

void InputRecord_Start(int32_t flags);
void InputRecord_Save(const char* fileName);
bool InputPlayback_Load(const char* fileName);
void InputPlayback_Start();

// virtual_key_add, virtual_key_delete, virtual_key_show, virtual_key_hide.
void RegisterFunctions_VirtualKeys();
// device_mouse_check_button, device_mouse_check_button_pressed, device_mouse_check_button_released,
// device_mouse_x, device_mouse_y.
void RegisterFunctions_DeviceMouseButtons();
