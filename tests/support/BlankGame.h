// A loaded game of one object ("obj") whose current room is blank and the room table's only live
// room: the world that programs without a test fixture (benchmarks, fuzz targets) save and load.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "kvb/GameBuilder.h"
#include "room/Room.h"
#include "room/Room_Instances.h"
#include "runner/Run_Room.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"
#include "vm/Variable_BuiltIn.h"

// False when the built game does not load.
inline bool BlankGame_Start() {
  MemoryManager::Init();
  MarkMainThread();
  VM_Init();
  Variable_Init();
  Code_Variable_InitTables(0, 0, 0);
  Run_InstallRoomState();
  Instance_InstallServices();
  Event_InstallServices();
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  kvb::ObjectRecord o;
  o.name = "obj";
  b.objects.push_back(o);
  const std::vector<uint8_t> image = b.Build();
  auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
  memcpy(block, image.data(), image.size());
  WAD_SetFile(block, image.size());
  if (!WAD_PrePass(g_pGameFile, g_GameFileSize) || !LoadGameData()) return false;
  Object_BuildEventLists();
  Room_StartEmpty(0);
  Run_LiveRooms().assign(1, Run_Room);
  g_CurrentRoomIndex = 0;
  return true;
}
