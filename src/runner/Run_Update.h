// The two halves of the simulation step. Update runs the game's stages in a fixed order, applies
// the instance changes a stage made before the next stage starts, and stops at the first stage
// boundary after a room change was asked for; Draw destroys what is due and draws the room.
#pragma once
#include <cstdint>

class CInstance;

extern uint8_t g_DrawEventsEnabled;  // draw_enable_drawevent; on at start
extern int32_t g_DrawCounter;        // one per Draw; reset when the game is prepared

void Run_Update();
void Run_Draw();

// Applies the queued instance changes: activations, object changes, layer moves, particle
// systems and layer elements to remove, pending audio changes.
void Run_FlushInstanceChanges();
// Takes a departing instance out of every pending list.
void Run_ForgetInstance(CInstance* instance);
void Run_ClearPendingLists();

// ---- Stages ----
void Run_AdvanceAnimation(CInstance* instance);
// A sprite played by its own sequence: the playhead position of an image index on the sprite's
// frame track; and the playhead's move to `head` (wrapped by the loop mode, the image following
// it, broadcast messages passed queued unless `jump`, Animation End when an end is passed).
float Run_SequenceFrameToHead(CInstance* instance, float imageIndex);
void Run_SetSequenceHead(CInstance* instance, bool jump, float head);
void Run_ProcessAlarms();
void Run_PerformStepEvents(int32_t kind);
void Run_ProcessTimelines();
void Run_ProcessTimeSources();
// True when the room has a physics world (which then reports collisions itself).
bool Run_ProcessMotion(bool anyOnPath);
void Run_ProcessBoundaryEvents();
