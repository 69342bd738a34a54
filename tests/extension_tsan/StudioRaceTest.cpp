// kv_iron_source's flow under ThreadSanitizer: the game's calls on the main thread meet the
// consent queue, the init queue and the SDK's callback thread in the order the flow runs them,
// and every shared field they touch must be read whole. The engine's event queue and system log
// are replaced by counting stubs, so only the studio code is instrumented.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "extension/PlatformRuntime.h"
#include "extension/studio/StudioAds.h"
#include "extension/studio/StudioCore.h"
#include "extension/studio/StudioSdks.h"
#include "extension/studio/UserDefaults.h"
#include "runner/HostState.h"

struct HTTP_REQ_CONTEXT;
void Studio_RegisterAds();

// ---- Stubs for the engine services the studio code calls ----

namespace {
std::atomic<int32_t> g_Maps{0}, g_Posted{0}, g_AudioPauses{0}, g_AudioResumes{0};
}  // namespace

AudioLifecycleHooks g_AudioHooks = {};
void Platform_Log(const char*) {}
int32_t CreateDsMap(int32_t, ...) { return g_Maps++; }
int32_t DsMap_AddStringUnchecked(int32_t, const char*, const char*) { return 1; }
int32_t DsMap_AddRealUnchecked(int32_t, const char*, double) { return 1; }
HTTP_REQ_CONTEXT* AsyncEvent_PostDsMap(int32_t, int32_t) {
  ++g_Posted;
  return nullptr;
}

namespace {

double Call(PlatformObject* object, const char* selector, std::vector<const char*> texts = {},
            std::vector<double> numbers = {}) {
  const PlatformMethod* m = PlatformClass_FindMethod(object->GetClass(), selector);
  if (!m) return -1;
  PlatformInvocation inv;
  inv.target = object;
  inv.method = m;
  inv.args.resize(m->argCodes.size());
  size_t t = 0, n = 0;
  for (size_t k = 0; k < inv.args.size(); ++k) {
    const std::string& code = m->argCodes[k];
    if (code == "@") inv.args[k].object = texts[t++], inv.args[k].isNil = false;
    else if (code == "i") inv.args[k].i = int64_t(numbers[n++]);
    else inv.args[k].d = numbers[n++];
  }
  PlatformInvocation_Invoke(inv);
  return m->returnCode == "d" ? inv.answer.d : m->returnCode == "i" ? double(inv.answer.i) : 0;
}

// The game's side: every call the flow's state answers, again and again, while the queues run.
void Poll(PlatformObject* ads, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    Call(ads, "IronSource_LoadInterstitial");
    Call(ads, "IronSource_ShowInterstitial:", {""});
    Call(ads, "IronSource_RewardVideo_show:", {"bonus"});
    Call(ads, "IronSource_getBanner");
    Call(ads, "IronSource_getVisibility");
    Call(ads, "IronSource_BannerOnDisplay");
    Call(ads, "IronSource_readConsent");
    if (r % 8 == 0) Call(ads, "IronSource_AddBanner:", {"menu"});
    if (r % 8 == 3) Call(ads, "IronSource_SetBannerVisibility:", {}, {1});
    Dispatch_RunMainQueue();
  }
}

class StudioRace : public ::testing::Test {
 protected:
  void SetUp() override {
    Studio_RegisterAds();
    StandIns_Reset();
    UserDefaults::Standard().Open("");
    g_AudioHooks.devicePause = [] { ++g_AudioPauses; };
    g_AudioHooks.deviceResume = [] { ++g_AudioResumes; };
    ads.reset(PlatformClass_CreateObject(PlatformRuntime_FindClass("kv_iron_source")));
    ASSERT_TRUE(ads);
  }
  void TearDown() override {
    Dispatch_RunUntilIdle();
    ads.reset();
    Dispatch_Shutdown();
    StandIns_Reset();
  }
  std::unique_ptr<PlatformObject> ads;
};

TEST_F(StudioRace, ChildFlowWithAgeGateAndFormAgainstTheGamesCalls) {
  StandIns_Settings().consentStatus = ConsentSdk::kRequired;
  Call(ads.get(), "IronSource_Init:Arg2:Arg3:Arg4:Arg5:", {"key", "inter", "banner", "reward"}, {0});
  Poll(ads.get(), 50);
  Call(ads.get(), "IronSource_setAge:", {}, {16});
  StudioClock_Advance(1000);
  Poll(ads.get(), 400);
  Dispatch_AdvanceAndSettle(50000);
  Poll(ads.get(), 100);
  Dispatch_RunUntilIdle();
  EXPECT_TRUE(IronSource_Initialized(ads.get()));
  EXPECT_GT(g_Posted.load(), 2);
  EXPECT_EQ(g_AudioPauses.load(), g_AudioResumes.load());
}

TEST_F(StudioRace, AdultFlowWithTrackingPromptFailuresAndReset) {
  StandIns_Settings().trackingStatus = 0;
  StandIns_Settings().trackingAnswer = 3;
  StandIns_Settings().consentStatus = ConsentSdk::kUnknown;
  StandIns_Settings().updateFailures = 1;
  StandIns_Settings().failingUnits = {"reward"};
  Call(ads.get(), "IronSource_Init:Arg2:Arg3:Arg4:Arg5:", {"key", "inter", "banner", "reward"}, {1});
  Poll(ads.get(), 100);
  Dispatch_RunUntilIdle();     // the failed update has booked its retry
  StudioClock_Advance(30000);  // the consent update's retry
  Poll(ads.get(), 400);
  Dispatch_RunUntilIdle();
  ASSERT_TRUE(IronSource_Initialized(ads.get()));
  Call(ads.get(), "IronSource_resetConsent");
  StudioClock_Advance(3000);
  Poll(ads.get(), 100);
  Dispatch_RunUntilIdle();
  StudioClock_Advance(50000);  // the rewarded ad's load, failing, and its reload
  Poll(ads.get(), 400);
  Dispatch_RunUntilIdle();
  StudioClock_Advance(50000);
  Poll(ads.get(), 200);
  Dispatch_RunUntilIdle();
  EXPECT_EQ(g_AudioPauses.load(), g_AudioResumes.load());
}

}  // namespace
