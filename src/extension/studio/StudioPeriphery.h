// What the studio's periphery classes (promotion, offer wall, playable ads, remote assets,
// sign-in, text images) share: the app's Caches and Documents folders, atomic file writes,
// SHA-256, the studio's content settings, and the game service the sign-in class talks to.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The app's Caches and Documents folders, without a trailing "/" (created when missing).
std::string Studio_CachesFolder();
std::string Studio_DocumentsFolder();
// Writes the bytes to a temporary file beside `path` and moves it into place, so a reader never
// sees half a file; the parent folders are created. False when any step failed (nothing changed).
bool Studio_WriteFileAtomic(const std::string& path, const std::string& bytes);
bool Studio_ReadFile(const std::string& path, std::string* bytes);
// Lower-case hexadecimal SHA-256.
std::string Studio_Sha256Hex(const std::string& bytes);
// True when a script- or file-given relative path is absolute or climbs out of its folder.
bool Studio_PathEscapes(const std::string& relative);

// The studio's content settings (hosts, prefixes, store tables) from the app's property list;
// tests set them there. A list setting is comma-separated; a table's entries are "key=value".
std::string Studio_Setting(const char* key, const char* fallback = "");
std::vector<std::string> Studio_SettingList(const char* key);
std::optional<std::string> Studio_TableLookup(const char* key, const std::string& entry);
// The studio-apps list the delegate saved under "delegate_bundles".
bool Studio_IsStudioApp(const std::string& bundle);

// At the end of the process: the remote-asset download workers are told to stop, and those
// still inside a fetch are let go (the process is ending), so no worker thread is left joinable.
void RemoteAssets_StopWorkers();

// Setting keys.
constexpr const char* kPromoFeedHostKey = "KVPromoFeedHost";
constexpr const char* kPromoPlaceholderKey = "KVPromoPlaceholderLink";
constexpr const char* kStudioPrefixesKey = "KVStudioPrefixes";
constexpr const char* kStoreIdsKey = "KVStoreIds";
constexpr const char* kOfferFeedHostKey = "KVOfferFeedHost";
constexpr const char* kStoreLinksKey = "KVStoreLinks";
constexpr const char* kDefaultStoreLinkKey = "KVDefaultStoreLink";
constexpr const char* kAssetServersKey = "KVRemoteAssetServers";

// ---- The game service (sign-in) ----

// The local player of the platform's game service. The stand-in answers what a test sets; the
// authentication handler is called at once when installed and again on every Change.
struct GameServiceState {
  bool authenticated = false;
  std::string playerId = "P:0001";
  bool offersForm = true;        // not signed in: the service offers its sign-in form
  std::string error;             // not signed in and no form: the error it reports
  int formsPresented = 0;        // record
};
GameServiceState& GameService_State();
using GameServiceHandler = std::function<void(bool hasForm, const std::string& error)>;
void GameService_SetHandler(GameServiceHandler handler);
// The sign-in state changed (the player signed in or out): the installed handler runs again.
void GameService_Changed();
void GameService_Reset();
