// What the instance and game built-ins share with the rest of the engine: destroying with the
// rollback rules, the two cached instance lists that the (de)activation built-ins walk, the
// managed-object lock that rollback sessions raise, and the game's exit code.
#pragma once
#include <cstdint>
#include <vector>

class CInstance;
class CObjectBase;

// While above 0 (a rollback session draws or replays frames) managed objects may be neither
// destroyed nor changed; the reason is what instance_change reports.
extern int32_t g_ManagedObjectLock;
extern const char* g_pManagedObjectLockReason;
// game_end's exit code (the last one given).
extern int32_t g_GameExitCode;

// Destroys the instance now (with its Destroy event when `executeEvent`, else Clean Up only), or,
// for a managed instance of a running rollback game without `force`, leaves the destroy to the
// deferred-destroy pass.
void Instance_DestroyOrDefer(CInstance* instance, bool executeEvent, bool force);
// Every instance of the target, as instance_destroy does.
void Instance_DestroyTarget(CObjectBase* self, CObjectBase* other, int32_t target, bool executeEvent, bool force);

// Live instances of the current room in the collision space (3: every space), those re-activated
// this frame included. Cached until a destruction or (de)activation, or another space is asked
// for. With a visitor each instance is handed to it instead and the list is left empty.
using InstanceVisitor = void (*)(CInstance*);
const std::vector<CInstance*>& Instance_GetActiveList(int32_t space, InstanceVisitor visitor = nullptr);
// Deactivated instances of the current room in the space, those deactivated this frame first.
// A visitor sees each one, and the list is kept as well.
const std::vector<CInstance*>& Instance_GetDeactivatedList(int32_t space, InstanceVisitor visitor = nullptr);
// Activates what the target names: all (-3) and objects among the deactivated list of the space,
// self (-1) and other (-2) as they are, an instance id when that instance is deactivated.
void Instance_ActivateTarget(CObjectBase* self, CObjectBase* other, int32_t target, int32_t space);

// The collision space a built-in works in: the caller's, else the running script's instance's,
// else 0.
int32_t Instance_CallerSpace(CObjectBase* self);
// The live instance of all (-3) or of an object nearest to (furthest from) the point; null for
// other targets and without a room. The first found wins a tie.
CInstance* Instance_Nearest(int32_t target, float x, float y);
CInstance* Instance_Furthest(int32_t target, float x, float y);

// The microseconds sleep(milliseconds) asks for: the product as a 32-bit integer, wrapping as
// the game's 32-bit arithmetic does.
int32_t Game_SleepMicroseconds(int32_t milliseconds);
