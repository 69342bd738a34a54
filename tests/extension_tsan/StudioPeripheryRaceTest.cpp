// The periphery classes' shared state under ThreadSanitizer: remote assets' 8 workers against the
// game's check, listing and cancel calls; the promotion loader against the game's getters; the
// offer-wall worker against the installation checks. The host's folders and settings are stubs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "extension/PlatformRuntime.h"
#include "extension/studio/StudioCore.h"
#include "extension/studio/StudioHost.h"
#include "extension/studio/StudioPeriphery.h"
#include "extension/studio/UserDefaults.h"
#include "runner/HostState.h"

// Three periphery classes run here with their real worker threads while the test thread keeps
// calling them, so that ThreadSanitizer sees both sides touch the shared state. The host functions
// they need are replaced by stubs over a temporary folder, a settings map and a map of web
// answers. Each test fills the web map first, then creates its object, polls it while the work
// runs, and waits for the work to end before it deletes the object.
void Studio_RegisterRemoteAssets();
void Studio_RegisterPromotion();
void Studio_RegisterOfferWall();

// ---- Stubs for the host state the classes read ----

namespace {
std::string g_Root = [] {
  // mkdtemp writes the final name over the X characters, so it needs a buffer of its own that can
  // be changed.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kvtsan.XXXXXX").string();
  return std::string(mkdtemp(tmpl.data()));
}();
// The folder goes with the program.
struct RemoveRoot {
  // Globals of one file are destroyed in reverse order, so g_Root still exists here. The
  // error_code overload keeps the destructor from throwing.
  ~RemoveRoot() {
    std::error_code error;
    std::filesystem::remove_all(g_Root, error);
  }
} g_RemoveRoot;
// These are built from g_Root and therefore have to be defined after it.
std::string g_Bundle = g_Root + "/bundle/", g_Documents = g_Root + "/Documents/", g_Caches = g_Root + "/Caches/";
std::map<std::string, std::string> g_Settings = {{"KVPromoFeedHost", "feed.test"}, {"KVOfferFeedHost", "offers.test"},
                                                 {"KVStoreIds", "1=com.s.a,2=com.s.b"}};
}  // namespace

PropertyList g_AppPropertyList;
std::optional<std::string> Platform_GetConfigValue(const char* key) {
  auto it = g_Settings.find(key);
  // A key that is not in the map answers nullopt, the same as a setting the host does not have.
  return it == g_Settings.end() ? std::nullopt : std::optional<std::string>(it->second);
}
const std::string& Host_GetBundlePath() { return g_Bundle; }
const char* Platform_GetSaveDirectory() { return g_Documents.c_str(); }
const char* Platform_GetCacheDirectory() { return g_Caches.c_str(); }
const char* Platform_GetTempDirectory() { return "/tmp/"; }

namespace {

// Several workers call Serve at once. The tests fill the map without the lock, which works because
// they do so before the object that fetches exists.
std::mutex g_WebLock;
std::map<std::string, std::string> g_Web;

bool Serve(const std::string& url, std::string* body) {
  std::lock_guard<std::mutex> hold(g_WebLock);
  auto it = g_Web.find(url);
  // An address without an entry counts as a failed fetch.
  if (it == g_Web.end()) return false;
  *body = it->second;
  return true;
}

PlatformObject* Make(const char* name) { return PlatformClass_CreateObject(PlatformRuntime_FindClass(name)); }

// Arguments are filled by their type code: "*" takes the text as it is, even null, "@" turns null
// into an empty text, and other codes take the number. Numeric answers come back as text, an
// integer as "0" but a double as "4.000000", so the tests compare with std::to_string.
std::string Call(PlatformObject* o, const char* selector, const char* text = nullptr, double number = 0) {
  const PlatformMethod* m = PlatformClass_FindMethod(o->GetClass(), selector);
  PlatformInvocation inv;
  inv.target = o;
  inv.method = m;
  inv.args.resize(m->argCodes.size());
  for (size_t k = 0; k < inv.args.size(); ++k) {
    if (m->argCodes[k] == "*") inv.args[k].text = text;
    else if (m->argCodes[k] == "@") inv.args[k].object = text ? text : "", inv.args[k].isNil = false;
    else inv.args[k].d = number;
  }
  PlatformInvocation_Invoke(inv);
  return m->returnCode == "@" ? inv.answer.object : m->returnCode == "q" ? std::to_string(inv.answer.i) : std::to_string(inv.answer.d);
}

class PeripheryRace : public ::testing::Test {
 protected:
  void SetUp() override {
    Studio_RegisterRemoteAssets();
    Studio_RegisterPromotion();
    Studio_RegisterOfferWall();
    StudioHost_Answers().fetch = Serve;
    UserDefaults::Standard().Open("");
  }
  void TearDown() override {
    // Queued work has to finish before the queues shut down, and the fetch stub goes last because
    // that work may still call it.
    Dispatch_RunUntilIdle();
    Dispatch_Shutdown();
    StudioHost_Answers().fetch = nullptr;
  }
};

TEST_F(PeripheryRace, RemoteAssetWorkersAgainstTheGamesCalls) {
  std::string config = R"({"id":"c","project":"p","time":0,"files":{)";
  for (int i = 0; i < 64; ++i) {
    // The letters repeat after 26 files, but the growing length keeps the contents apart: files 0
    // and 26 are both made of "a", with 3000 and 3026 bytes.
    const std::string bytes(3000 + i, char('a' + i % 26));
    const std::string hash = Studio_Sha256Hex(bytes);
    g_Web["https://s1/p/content/" + hash] = bytes;
    config += (i ? "," : "") + std::string("\"d/f") + std::to_string(i) + "\":{\"h\":\"" + hash + "\",\"s\":" + std::to_string(bytes.size()) + "}";
  }
  std::filesystem::create_directories(g_Bundle + "games");
  // The temporary stream closes at the end of this statement, so the file is complete before an
  // object reads it.
  std::ofstream(g_Bundle + "games/rasc_config.json") << config << "}}";
  for (int round = 0; round < 3; ++round) {
    // Files and manifest of the previous round have to go, or the download would answer "ready"
    // and start no workers.
    std::filesystem::remove_all(g_Documents);
    PlatformObject* rmc = Make("kv_rmc");
    // Nothing is published on s0, so each file fails there first and the workers also run the
    // change to the next server.
    Call(rmc, "remote_assets_set_servers:", "s0,s1");
    EXPECT_NE(Call(rmc, "remote_assets_download:", "d").find("start"), std::string::npos);
    for (int k = 0; Call(rmc, "_active_workers") != "0"; ++k) {
      Call(rmc, "remote_assets_check:", "d");
      Call(rmc, "remote_assets_download:", "d");
      Call(rmc, "remote_assets_local_config_id");
      Call(rmc, "remote_assets_find_start:", "d");
      // Only the second round cancels, and only once. A later download call in this loop may start
      // a new run, which the loop condition then waits for too.
      if (round == 1 && k == 5) Call(rmc, "remote_assets_cancel");
    }
    // The worker count has reached zero, so no worker uses the object any more.
    delete rmc;
  }
}

TEST_F(PeripheryRace, PromotionLoaderAgainstTheGetters) {
  // The address has to match the requested one to the letter, because Serve looks up the whole
  // text.
  g_Web["https://feed.test/zoreda/get_promo.php?name=Ext__ios"] =
      R"({"ads":[{"img":"https://i/0","link":"https://x/id1"},{"img":"https://i/1","link":"https://x/id2"}],"token":"t","pause":3,"sec":4})";
  g_Web["https://i/0"] = "zero";
  g_Web["https://i/1"] = "one";
  PlatformObject* z = Make("kv_ZOreda");
  Call(z, "zoreda_initialize:", nullptr, 0);
  // The loader started by the call above is still free to run during these rounds, so the getters
  // can meet its writes.
  for (int k = 0; k < 2000; ++k) {
    Call(z, "zoreda_get");
    Call(z, "zoreda_getLink");
    Call(z, "zoreda_getPause");
    Call(z, "zoreda_validate");
  }
  Dispatch_RunUntilIdle();
  // The expected 4 is the "sec" value of the feed, which shows that the loader really took the
  // answer in.
  EXPECT_EQ(Call(z, "zoreda_getLife"), std::to_string(4.0));
  delete z;
}

TEST_F(PeripheryRace, OfferWallWorkerAgainstTheChecks) {
  g_Web["https://offers.test/offerwoll/get_offer.php?bundle=_ios&country=en&type=RELEASE&ver="] =
      R"({"ver":3,"offer":[{"type":"Game","pack":"g1","link":"l1"},{"type":"Game","pack":"g2","link":"l2"}]})";
  // The language is set before the object and its worker exist, since changing the environment
  // while another thread reads it would be a race of its own.
  setenv("LANG", "en_US.UTF-8", 1);
  PlatformObject* w = Make("kv_offerwall");
  Call(w, "offerwall_init:Arg2:", nullptr, 5);
  for (int k = 0; k < 300; ++k) {
    Call(w, "onResume");
    Call(w, "offerwall_task_cnt");
    Call(w, "offerwall_check_tasks");
    // Blocks queued for the main thread run here, between the game's calls, as they would in a
    // frame loop.
    Dispatch_RunMainQueue();
  }
  Dispatch_RunUntilIdle();
  // The feed lists two offers, so a count of 2 shows that the worker's result arrived.
  EXPECT_EQ(Call(w, "offerwall_task_cnt"), std::to_string(2.0));
  delete w;
}

}  // namespace
