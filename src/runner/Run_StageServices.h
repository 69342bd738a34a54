// What the Update and Draw stages call in other subsystems under the names the stages use: input
// dispatch, layer effects, texture loading, the live-wallpaper switch and the physics step. Each
// is defined by its owner.
#pragma once
#include <cstdint>

// ---- Input (frame input dispatch) ----
void Input_DispatchKeyboardEvents();
void Input_DispatchMouseEvents();

// ---- Rendering ----
void FXObject_StepRoomLayers();
void TextureLoadManager_Update();

// ---- Networking ----
// Set by -wallpaper: the live-wallpaper link runs (net/NetworkManager.h).
extern bool g_LiveWallpaperMode;


// ---- Physics ----
// Steps the room's world for one game frame; it reports its collisions itself (the physics
// subsystem defines it).
void PhysicsWorld_Step(void* world, float fps, bool anyOnPath);
