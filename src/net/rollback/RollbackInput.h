// Rollback inputs: the game's input definition (labels bound to key codes), the packing of the
// local devices into a few bytes per player following it, the decoding of one player's bytes
// into a struct with a value and pressed and released flags per label, and the mock definitions
// that drive other players from local keys in a sync test.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CObjectBase;

struct RollbackInputDef {
  std::string label;
  int32_t key;
};

// Key codes with a width other than one bit.
constexpr int32_t kRollbackKeyTriggerL = 32775, kRollbackKeyTriggerR = 32776;
constexpr int32_t kRollbackKeyAxisFirst = 32785, kRollbackKeyAxisLast = 32788;
constexpr int32_t kRollbackKeyRoomX = 40960, kRollbackKeyRoomY = 40961;
constexpr int32_t kRollbackKeyWindowX = 40962, kRollbackKeyWindowY = 40963;
constexpr int32_t kRollbackKeyWheelUp = 40964, kRollbackKeyWheelDown = 40965;
// The input of one player fits one session input record.
constexpr int32_t kRollbackMaxInputBytes = 30;

int32_t RollbackInput_Width(int32_t key);

// Replaces the definition from the struct's members; false when nothing changed (an error was
// raised first).
bool RollbackInput_Define(CObjectBase* definition);
void RollbackInput_DefineMock(int32_t player, CObjectBase* definition);
void RollbackInput_DefineDefault();
const uint8_t* RollbackInput_SampleLocal();
// The decoded input of the player from the current and previous bytes (playerCount players).
CObjectBase* RollbackInput_BuildStruct(int32_t player, bool applyMock);

// Packs a value of width bits at bit position p, most significant bit first; and reads it back.
void RollbackInput_PackBits(uint8_t* bytes, int32_t position, int32_t width, uint32_t value);
uint32_t RollbackInput_UnpackBits(const uint8_t* bytes, int32_t position, int32_t width);

struct RollbackInputState {
  std::vector<RollbackInputDef> definition;
  int32_t bytesPerPlayer = 0;
  int32_t totalBits = 0;
  std::map<int32_t, std::vector<RollbackInputDef>> mocks;
  std::vector<uint8_t> local;
};
extern RollbackInputState g_RollbackInput;
