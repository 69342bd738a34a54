// The asynchronous events that reached the real pending list, as the game sees them: the frame's
// asynchronous step drains the list and every dispatched event is recorded with its code and the
// entries of its async_load map (numbers in their %g text). Runner tests only.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsMap.h"
#include "foundation/values/RValue.h"
#include "foundation/values/RefString.h"
#include "io/AsyncRequest.h"
#include "runner/Run_Async.h"

class DrainedEvents {
 public:
  struct Event {
    int code;
    std::map<std::string, std::string> values;
    std::string Get(const char* key) const {
      auto it = values.find(key);
      return it == values.end() ? "<missing>" : it->second;
    }
  };

  DrainedEvents() {
    s_current = this;
    SetAsyncDispatchHook(Record);
  }
  ~DrainedEvents() {
    SetAsyncDispatchHook(nullptr);
    s_current = nullptr;
    // Events a test left undrained go without running.
    for (HTTP_REQ_CONTEXT* c = HttpList_TakeAll(); c;) {
      HTTP_REQ_CONTEXT* next = c->next;
      int32_t map = -1;
      if (c->process) c->process(c, c->userData, &map);
      if (map >= 0) DestroyDsMap(map, true);
      if (c->cleanup) c->cleanup(c);
      delete c;
      c = next;
    }
  }
  DrainedEvents(const DrainedEvents&) = delete;
  DrainedEvents& operator=(const DrainedEvents&) = delete;

  // One asynchronous step; every event dispatched so far.
  const std::vector<Event>& Drain() {
    Run_ProcessAsyncEvents();
    return m_events;
  }
  std::vector<Event> With(const char* key, const char* value) {
    std::vector<Event> found;
    for (const Event& e : Drain())
      if (e.Get(key) == value) found.push_back(e);
    return found;
  }

 private:
  static void Record(int32_t code) {
    Event e{code, {}};
    if (const DsMap* map = DsMap_Get(g_AsyncLoad)) {
      map->ForEach([&](const DsMapPair* pair) {
        char number[64];
        snprintf(number, sizeof number, "%g", pair->value.val);
        const bool text = RValue_Kind(&pair->value) == VALUE_STRING;
        e.values[pair->key.pRefString->m_Text] = text ? pair->value.pRefString->m_Text : number;
      });
    }
    s_current->m_events.push_back(std::move(e));
  }

  static inline DrainedEvents* s_current = nullptr;
  std::vector<Event> m_events;
};
