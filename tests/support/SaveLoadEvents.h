// The save-load events that asynchronous jobs post (zip and unzip), recorded as (id, status), and
// a job manager of four workers to run the jobs. Fixtures call Start in SetUp and Stop in TearDown.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"
#include "foundation/threads/JobManager.h"
#include "foundation/system/Time.h"
#include "io/Zip.h"
#include "runner/Run_Async.h"

struct SaveLoadEvents {
  struct Event {
    double id, status;
  };
  static std::vector<Event>& Events() {
    static std::vector<Event> events;
    return events;
  }
  // A number of the map, or -999 when the key is missing.
  static double MapNumber(int32_t map, const char* key) {
    RValue k{};
    String_New(&k, key);
    k.kind = VALUE_STRING;
    const DsMapPair* pair = DsMap_Get(map)->Find(&k);
    RValue_Free(&k);
    return pair ? pair->value.val : -999;
  }
  static void Start() {
    g_pJobManager = new JobManager;
    g_pJobManager->Init(4);
    Events().clear();
    SetAsyncPostDsMapHook([](int32_t map, int32_t code) -> void* {
      if (code == kAsyncEventSaveLoad) Events().push_back({MapNumber(map, "id"), MapNumber(map, "status")});
      DestroyDsMap(map, true);
      return nullptr;
    });
  }
  static void Stop() {
    SetAsyncPostDsMapHook(nullptr);
    delete g_pJobManager;
    g_pJobManager = nullptr;
  }
  // Runs the frame's main-thread jobs and asynchronous step until an event arrives (at most
  // 10 s); the latest, or null.
  static const Event* WaitForEvent() {
    const int64_t end = Time_GetMicroseconds() + 10'000'000;
    while (Events().empty() && Time_GetMicroseconds() < end) {
      g_pJobManager->RunMainThreadJobs(1000);
      Run_ProcessAsyncEvents();
      if (Events().empty()) Time_SleepMicroseconds(200);
    }
    return Events().empty() ? nullptr : &Events().back();
  }
};
