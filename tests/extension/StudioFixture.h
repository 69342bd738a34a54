// A fixture for the studio classes: the classes registered, fresh stand-ins and host answers,
// an empty user-defaults store with no file, the audio hooks counted, the system log captured
// and the posted code-70 events drained as the game would see them. Objects are made and called
// by selector the way the bridge calls them.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "extension/PlatformRuntime.h"
#include "extension/studio/StudioClasses.h"
#include "extension/studio/StudioCore.h"
#include "extension/studio/StudioHost.h"
#include "extension/studio/StudioSdks.h"
#include "extension/studio/UserDefaults.h"
#include "runner/HostState.h"
#include "runner/MessageBox.h"
#include "support/DrainedEvents.h"
#include "support/LogCapture.h"

// A call argument: a number or a text, set as the method's parameter code asks.
struct StudioArg {
  double number = 0;
  const char* text = nullptr;
  StudioArg(double n) : number(n) {}
  StudioArg(int n) : number(n) {}
  StudioArg(const char* t) : text(t) {}
};

struct StudioAnswer {
  double number = 0;
  std::optional<std::string> text;
};

class StudioTest : public ::testing::Test {
 protected:
  static inline std::atomic<int> s_pauses{0}, s_resumes{0};

  void SetUp() override {
    Studio_RegisterClasses();
    StandIns_Reset();
    StudioHost_Install(nullptr);
    StudioHost_Answers() = StudioHostAnswers();
    UserDefaults::Standard().Open("");
    m_savedHooks = g_AudioHooks;
    g_AudioHooks.devicePause = [] { ++s_pauses; };
    g_AudioHooks.deviceResume = [] { ++s_resumes; };
    s_pauses = 0, s_resumes = 0;
    m_events = std::make_unique<DrainedEvents>();
    LogCapture::Text().clear();
  }

  void TearDown() override {
    Dispatch_RunUntilIdle();
    m_objects.clear();
    Dispatch_Shutdown();
    StandIns_Reset();
    if (Firebase_InterceptionActive()) Firebase_ExchangeImplementations();
    g_AudioHooks = m_savedHooks;
    m_events.reset();
  }

  PlatformObject* Make(const char* className) {
    PlatformObject* object = PlatformClass_CreateObject(PlatformRuntime_FindClass(className));
    EXPECT_NE(object, nullptr) << className;
    m_objects.emplace_back(object);
    return object;
  }

  // Calls the object's method by its full selector.
  StudioAnswer Call(PlatformObject* object, const char* selector, std::vector<StudioArg> args = {}) {
    const PlatformMethod* m = PlatformClass_FindMethod(object->GetClass(), selector);
    EXPECT_NE(m, nullptr) << selector;
    StudioAnswer out;
    if (!m) return out;
    EXPECT_EQ(m->argCodes.size(), args.size()) << selector;
    PlatformInvocation inv;
    inv.target = object;
    inv.method = m;
    inv.args.resize(m->argCodes.size());
    for (size_t k = 0; k < args.size() && k < inv.args.size(); ++k) {
      const std::string& code = m->argCodes[k];
      PlatformValue& v = inv.args[k];
      if (code == "*") v.text = args[k].text;
      else if (code == "@") v.isNil = !args[k].text, v.object = args[k].text ? args[k].text : "";
      else if (code == "i") v.i = int64_t(args[k].number);
      else v.d = args[k].number;
    }
    PlatformInvocation_Invoke(inv);
    const std::string& r = m->returnCode;
    if (r == "d") out.number = inv.answer.d;
    else if (r == "i") out.number = double(int32_t(inv.answer.i));
    else if (r == "@" && !inv.answer.isNil) out.text = inv.answer.object;
    return out;
  }

  // Every event posted so far, as "key=value" texts joined in key order.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (const DrainedEvents::Event& e : m_events->Drain()) {
      std::string line;
      for (const auto& [k, v] : e.values) line += (line.empty() ? "" : " ") + k + "=" + v;
      out.push_back(line);
    }
    return out;
  }
  // The iron_source events as "type action sta".
  std::vector<std::string> AdEvents() {
    std::vector<std::string> out;
    for (const DrainedEvents::Event& e : m_events->Drain())
      if (e.Get("id") == "iron_source") out.push_back(e.Get("type") + " " + e.Get("action") + " " + e.Get("sta"));
    return out;
  }
  std::vector<std::string> Calls() { return StandIns_Record().calls; }
  void Settle() { Dispatch_RunUntilIdle(); }
  void Advance(double seconds) { Dispatch_AdvanceAndSettle(int64_t(seconds * 1000)); }

  LogCapture m_log;
  std::unique_ptr<DrainedEvents> m_events;
  std::vector<std::unique_ptr<PlatformObject>> m_objects;
  AudioLifecycleHooks m_savedHooks{};
};
