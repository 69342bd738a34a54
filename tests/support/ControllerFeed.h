// A host double for game controllers: the list of connected controllers a test wants the pads
// to see, handed to the runner's seam as the platform layer hands it over before each tick.
#pragma once
#include <cstring>
#include <vector>

#include "runner/RunnerSeam.h"

class ControllerFeed {
 public:
  // A controller of that profile (2 extended, 1 standard, 0 not a gamepad); its index in the list.
  size_t Attach(int32_t profile, const char* name = "Test Controller") {
    PlatformController c{};
    c.id = ++m_nextId;
    c.profile = profile;
    strncpy(c.name, name, sizeof c.name - 1);
    m_list.push_back(c);
    return m_list.size() - 1;
  }
  void Detach(size_t index) { m_list.erase(m_list.begin() + long(index)); }
  PlatformController& operator[](size_t index) { return m_list[index]; }
  // What the host does once per frame: hand the list over (pause presses are one-shot).
  void Hand() {
    Runner().SetControllers(m_list.data(), int(m_list.size()));
    for (PlatformController& c : m_list) c.pausePressed = 0;
  }

 private:
  std::vector<PlatformController> m_list;
  uint64_t m_nextId = 0;
};
