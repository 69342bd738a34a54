// The studio fixture with what the periphery classes need: a bundle, Documents and Caches folder
// of their own, the studio's content settings in the app's property list, and a web of URLs the
// synchronous fetches reach (thread-safe: download workers fetch in parallel), with a gate that
// lets a test hold fetches and release them one at a time.
#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "StudioFixture.h"
#include "extension/studio/StudioPeriphery.h"
#include "io/LoadSave.h"
#include "runner/HostState.h"
#include "runner/PropertyList.h"
#include "support/TempFolder.h"

void SignIn_Reset();

class StudioPeriphery : public StudioTest {
 protected:
  void SetUp() override {
    StudioTest::SetUp();
    m_savedBundle = Host_GetBundlePath();
    Host_SetBundlePath(m_bundle.Path().c_str());
    LoadSave_SetSaveDirectory((m_data.Path() + "/Documents/").c_str());
    LoadSave_SetCacheDirectory((m_data.Path() + "/Caches/").c_str());
    StudioHost_Answers().bundleIdentifier = "com.studio.game";
    SetSettings("");
    StudioHost_Answers().fetch = [this](const std::string& url, std::string* body) { return Serve(url, body); };
    GameService_Reset();
    SignIn_Reset();
  }
  void TearDown() override {
    Release(1 << 30);
    StudioTest::TearDown();
    StudioHost_Answers().fetch = nullptr;
    Host_SetBundlePath(m_savedBundle.c_str());
    const std::string empty = "<plist><dict></dict></plist>";
    g_AppPropertyList.Parse(empty.c_str(), empty.size());
  }

  // The property list's settings: "<key>K</key><string>V</string>" entries.
  void SetSettings(const std::string& entries) {
    const std::string plist = "<plist><dict>" + entries + "</dict></plist>";
    ASSERT_TRUE(g_AppPropertyList.Parse(plist.c_str(), plist.size()));
  }
  static std::string Setting(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key><string>" + value + "</string>";
  }

  void Publish(const std::string& url, const std::string& body) {
    std::lock_guard<std::mutex> hold(m_webLock);
    m_web[url] = body;
  }
  void Unpublish(const std::string& url) {
    std::lock_guard<std::mutex> hold(m_webLock);
    m_web.erase(url);
  }
  std::vector<std::string> Fetched() {
    std::lock_guard<std::mutex> hold(m_webLock);
    return m_fetched;
  }
  // From now on fetches wait at the gate until released.
  void HoldFetches() {
    std::lock_guard<std::mutex> hold(m_webLock);
    m_allowed = m_passed;
  }
  void Release(int count) {
    {
      std::lock_guard<std::mutex> hold(m_webLock);
      m_allowed = count >= (1 << 30) ? (1 << 30) : m_allowed + count;
    }
    m_gate.notify_all();
  }
  int Waiting() {
    std::lock_guard<std::mutex> hold(m_webLock);
    return m_waiting;
  }

  // Waits (at most 10 s) until the condition holds, running the asynchronous step meanwhile.
  template <typename F>
  bool WaitFor(F condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      m_events->Drain();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  size_t EventCount(const char* key, const char* value) { return m_events->With(key, value).size(); }

  TempFolder m_bundle, m_data;

 private:
  bool Serve(const std::string& url, std::string* body) {
    std::unique_lock<std::mutex> hold(m_webLock);
    m_fetched.push_back(url);
    ++m_waiting;
    m_gate.wait(hold, [this] { return m_passed < m_allowed; });
    --m_waiting;
    ++m_passed;
    auto it = m_web.find(url);
    if (it == m_web.end()) return false;
    *body = it->second;
    return true;
  }

  std::string m_savedBundle;
  std::mutex m_webLock;
  std::condition_variable m_gate;
  std::map<std::string, std::string> m_web;
  std::vector<std::string> m_fetched;
  int m_allowed = 1 << 30, m_passed = 0, m_waiting = 0;
};
