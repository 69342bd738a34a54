// A stand-in for the runner behind the host seam: it records what the host asks of it and
// lets a test decide what a frame tick does (draw a colour, end the game, ...).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "runner/RunnerSeam.h"

// Installs itself as the current runner for its lifetime and puts the previous one back when
// destroyed, so nested fakes must go in reverse order of creation. A test sets the public inputs
// (options, startRunning, onTick) first, lets the host make its calls, then reads the counters and
// lists they filled. The running flag follows Start, Shutdown and EndGame.
class FakeRunner : public RunnerSeam {
 public:
  struct Event {
    int number;
    std::map<std::string, std::string> values;  // numbers in their %g text
    std::string Get(const char* key) const {
      auto it = values.find(key);
      // The marker keeps an absent key distinct from one whose value is empty.
      return it == values.end() ? "<missing>" : it->second;
    }
  };

  FakeRunner() : m_previous(Runner_Install(this)) {}
  ~FakeRunner() override { Runner_Install(m_previous); }

  void SetArguments(int argc, char** argv) override { arguments.assign(argv, argv + argc); }
  void Start() override {
    ++starts;
    m_running = startRunning;
  }
  int Tick() override {
    // Counted before the callback, so onTick sees 1 during the first tick and can act on a chosen
    // frame.
    ++ticks;
    if (onTick) onTick();
    return 0;
  }
  void Shutdown() override {
    ++shutdowns;
    m_running = false;
  }
  void ClearFirstRun() override { ++firstRunClears; }
  void RegisterPauseEvent() override { ++pauses; }
  void PostAsyncEvent(const AsyncEventEntry* entries, int count, int number) override {
    Event e{number, {}};
    for (int i = 0; i < count; ++i) {
      char text[64];
      snprintf(text, sizeof text, "%g", entries[i].number);
      // Text wins over the number when an entry has both. %g keeps six significant digits, so
      // 1234567 is recorded as 1.23457e+06; a repeated key keeps its last value.
      e.values[entries[i].key] = entries[i].text ? entries[i].text : text;
    }
    events.push_back(e);
  }
  const char* GetOption(const char* section, const char* key) override {
    auto it = options.find(std::string(section ? section : "") + "." + key);
    // The pointer refers to the string held in the map, so it goes stale if the test changes or
    // erases that option.
    return it == options.end() ? nullptr : it->second.c_str();
  }
  void QueueKeyEvent(int kind, int key, uint32_t character) override { keys.emplace_back(kind, key, character); }
  void SetKeyboardString(const uint32_t* cps, int count) override { keyboardString.assign(cps, cps + count); }
  void SetInputQueryResult(int id, int status, const char* text) override { queryResults.emplace_back(id, status, text); }
  // Copies the list and replaces the one before, so later changes by the host do not show here.
  void SetControllers(const PlatformController* list, int count) override { controllers.assign(list, list + count); }
  void ArcadeButton(int bit, bool down) override { arcade.emplace_back(bit, down); }
  void SetTilt(float x, float y, float z) override {
    tilt = {x, y, z};
    ++tiltHandOvers;
  }

  void EndGame() { m_running = false; }
  // The events posted under `number` whose `key` has `value`.
  std::vector<Event> EventsWith(const char* key, const char* value) const {
    // Events of every number are searched, and passing "<missing>" as the value also finds those
    // without the key.
    std::vector<Event> found;
    for (const Event& e : events)
      if (e.Get(key) == value) found.push_back(e);
    return found;
  }

  bool startRunning = true;
  int starts = 0, ticks = 0, shutdowns = 0, firstRunClears = 0, pauses = 0;
  std::function<void()> onTick;
  std::vector<std::string> arguments;
  std::vector<Event> events;
  std::map<std::string, std::string> options;  // "section.key" -> value
  std::vector<std::tuple<int, int, uint32_t>> keys;
  std::vector<PlatformController> controllers;  // the last hand-over
  std::vector<uint32_t> keyboardString;
  std::vector<std::tuple<int, int, std::string>> queryResults;
  std::vector<std::pair<int, bool>> arcade;  // the reader's bits, in order
  std::array<float, 3> tilt = {-1, -1, -1};  // the last hand-over
  // Tells a hand-over of -1, -1, -1 from none at all, which tilt alone cannot.
  int tiltHandOvers = 0;

 private:
  RunnerSeam* m_previous;
};
