// User_login: sign-in to the platform's game service (its local player), told to the game by
// code-70 events. Every call and the authentication handler run on the main thread.
#include "extension/PlatformRuntime.h"
#include "extension/studio/StudioCore.h"
#include "extension/studio/StudioPeriphery.h"

// Answers the game's sign-in calls with log lines and events whose id is UserLogin. userInit must
// come first: until it sets the shared flag, getStatusLogin and logIn only log a request to
// initialize. logIn installs an authentication handler through the main queue, and each time that
// handler finds the player signed in it posts the player id and then goes through the same status
// query the game can call itself.
void Studio_RegisterSignIn();

namespace {

bool g_HasLocalPlayer = false;  // process-wide: the local player, none until userInit

void Log(const std::string& line) { Studio_Log("", "UserLogin:  %s", line.c_str()); }

void PostUserId() {
  Studio_PostEvent({{"id", 0, "UserLogin"}, {"type", 0, "UserID"}, {"result", 0, GameService_State().playerId.c_str()}});
}

void GetStatusLogin() {
  if (!g_HasLocalPlayer) {
    Log("please initialize userlogin");
    return;
  }
  if (GameService_State().authenticated) {
    Log("user autorization successful");
    Log("userd id = " + GameService_State().playerId);
    PostUserId();
    Studio_PostEvent({{"id", 0, "UserLogin"}, {"type", 0, "StatusLogin"}, {"status", 1, nullptr}});
  } else {
    Studio_PostEvent({{"id", 0, "UserLogin"}, {"type", 0, "StatusLogin"}, {"status", 0, nullptr}});
    Log("user need autorization");
  }
}

void LogIn() {
  if (!g_HasLocalPlayer) {
    Log("please initialize userlogin");
    return;
  }
  Dispatch_Main([] {
    // Installed at the next drain of the main queue, so logIn returns before the handler has
    // reported anything.
    GameService_SetHandler([](bool hasForm, const std::string& error) {
      if (GameService_State().authenticated) {
        Log("user autorization successful");
        Log("userd id = " + GameService_State().playerId);
        PostUserId();
        // The query posts the id again before the status, so one successful run sends UserID,
        // UserID, then StatusLogin 1. It also checks the flag again: after SignIn_Reset a handler
        // still installed sends UserID but no StatusLogin.
        GetStatusLogin();
      } else if (hasForm) {
        Log("user need autorization show form");
        // No event goes out here; the game hears of the result only when the handler runs again.
        ++GameService_State().formsPresented;
      } else if (!error.empty()) {
        Log("error autorization " + error);
      }
    });
  });
}

}  // namespace

// Forgets the local player (a new run, or a test).
void SignIn_Reset() { g_HasLocalPlayer = false; }

void Studio_RegisterSignIn() {
  PlatformClass* c = PlatformRuntime_RegisterClass("User_login", nullptr, []() -> PlatformObject* { return new PlatformObject; });
  PlatformClass_AddMethod(c, "userInit", "v", {}, [](PlatformObject*, PlatformInvocation&) {
    // Calling userInit again is harmless to the flag but posts another initialize event.
    g_HasLocalPlayer = true;
    Studio_PostEvent({{"id", 0, "UserLogin"}, {"type", 0, "initialize"}, {"result", 1, nullptr}});
    Log("finish initialize");
  });
  PlatformClass_AddMethod(c, "getStatusLogin", "v", {}, [](PlatformObject*, PlatformInvocation&) { GetStatusLogin(); });
  PlatformClass_AddMethod(c, "logIn", "v", {}, [](PlatformObject*, PlatformInvocation&) { LogIn(); });
  PlatformClass_AddMethod(c, "gameCenterViewControllerDidFinish:", "v", {"@"},
                          [](PlatformObject*, PlatformInvocation&) { Log("Close login window"); });
  PlatformClass_AddMethod(c, "log:", "v", {"@"}, [](PlatformObject*, PlatformInvocation& inv) { Log(inv.args[0].object); });
}
