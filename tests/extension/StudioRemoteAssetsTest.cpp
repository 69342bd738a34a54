// kv_rmc: checking, downloading with 8 workers across servers, verifying, the local manifest,
// busy, error and cancel, and the folder listing.
#include <filesystem>

#include "StudioPeripheryFixture.h"

namespace {

// These tests drive a kv_rmc object through its selectors and compare its JSON answers, its status
// events, the URLs fetched and the files left under Documents. Configure writes the bundled
// configuration and publishes the file bytes, and it has to run before MakeRmc, since an object
// made without a configuration answers "not_found". A download answers at once and goes on in
// worker threads, so a test waits for _active_workers to reach zero before it judges the result.
// Where the moment matters, HoldFetches and Release stop the workers inside a fetch.
class RemoteAssets : public StudioPeriphery {
 protected:
  struct File {
    std::string path, bytes;
  };

  // A configuration of the files, each published on `server` by its hash.
  void Configure(const std::vector<File>& files, const std::string& server = "s1.test/adt") {
    // The time is in Unix seconds: 1700000000 is the 2023-11-14 22:13:20Z that the first test
    // looks for in the log. Two braces stay open here and are closed by the "}}" added when the
    // file is written.
    std::string json = R"({"id":"cfg7","project":"proj","time":1700000000,"files":{)";
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string hash = Studio_Sha256Hex(files[i].bytes);
      json += (i ? "," : "") + std::string("\"") + files[i].path + "\":{\"h\":\"" + hash + "\",\"s\":" +
              std::to_string(files[i].bytes.size()) + "}";
      // With an empty server nothing is published, so a test can list files in the configuration
      // and decide by itself which of them can be fetched.
      if (!server.empty()) Publish(Url(server, files[i].bytes), files[i].bytes);
    }
    m_bundle.Write("games/rasc_config.json", json + "}}");
  }
  // The address depends on the bytes and not on the path. The "proj" part has to match the project
  // named in Configure, or no fetch would find its file.
  static std::string Url(const std::string& server, const std::string& bytes) {
    return "https://" + server + "/proj/content/" + Studio_Sha256Hex(bytes);
  }
  // The servers are one comma-separated text, and their order is the order in which they are
  // tried.
  PlatformObject* MakeRmc(const char* servers = "s1.test/adt") {
    PlatformObject* rmc = Make("kv_rmc");
    Call(rmc, "remote_assets_set_servers:", {servers});
    return rmc;
  }
  int64_t Active(PlatformObject* rmc) {
    PlatformInvocation inv;
    inv.target = rmc;
    inv.method = PlatformClass_FindMethod(rmc->GetClass(), "_active_workers");
    PlatformInvocation_Invoke(inv);
    return inv.answer.i;
  }
  // Zero workers is also the state before a download, so this says something only after a download
  // has answered "start".
  bool Finished(PlatformObject* rmc) {
    return WaitFor([&] { return Active(rmc) == 0; });
  }
  // A nil answer becomes "<nil>", which keeps it apart from the empty text that several tests
  // expect.
  std::string Text(PlatformObject* o, const char* selector, std::vector<StudioArg> args = {}) {
    return Call(o, selector, std::move(args)).text.value_or("<nil>");
  }
  std::string Stored(const std::string& path) {
    std::string bytes;
    return Studio_ReadFile(m_data.Path() + "/Documents/" + path, &bytes) ? bytes : "<none>";
  }
  std::string Manifest() { return Stored("rasc_local.json"); }

  // The sizes 3, 4 and 5 differ, so a total shows which files were matched: "a" gives 3 + 4 = 7,
  // and "a,e" gives 12.
  const std::vector<File> m_files = {{"a/b/c.png", "ccc"}, {"a/d.png", "dddd"}, {"e.png", "eeeee"}};
};

TEST_F(RemoteAssets, ChecksMatchPrefixesAndCountMissingFiles) {
  Configure(m_files);
  PlatformObject* rmc = MakeRmc();
  EXPECT_TRUE(m_log.Contains("Downloaded list not found or corrupted."));
  EXPECT_TRUE(m_log.Contains("Config id: cfg7"));
  EXPECT_TRUE(m_log.Contains("Config date: 2023-11-14 22:13:20Z"));
  EXPECT_EQ(Text(rmc, "remote_assets_config_id"), "cfg7");
  // The local id stays empty until a download or a scan has recorded something.
  EXPECT_EQ(Text(rmc, "remote_assets_local_config_id"), "");
  struct Case {
    const char* prefixes;
    const char* answer;
  };
  // Sizes add up per prefix: in "a,a/d.png" the first prefix gives 3 + 4 and the second adds 4
  // again, so 11 bytes in 3 files. One prefix without a match, as in "a,zz", turns the whole
  // answer into "not_found".
  const Case cases[] = {
      {"a", R"({"r":"not_ready","size":7,"count":2})"},
      {"a\\b", R"({"r":"not_ready","size":3,"count":1})"},  // "\" reads as "/"
      {"a/b", R"({"r":"not_ready","size":3,"count":1})"},
      {"a,a/d.png", R"({"r":"not_ready","size":11,"count":3})"},  // matched twice, counted twice
      {"a,zz", R"({"r":"not_found"})"},
      {"", R"({"r":"not_found"})"},  // an empty prefix matches nothing
  };
  for (const Case& c : cases) EXPECT_EQ(Text(rmc, "remote_assets_check:", {c.prefixes}), c.answer) << c.prefixes;
}

TEST_F(RemoteAssets, DownloadVerifiesStoresRecordsAndCompletes) {
  Configure(m_files);
  PlatformObject* rmc = MakeRmc();
  EXPECT_EQ(Text(rmc, "remote_assets_download:", {"a,e"}), R"({"r":"start","size":12,"count":3})");
  ASSERT_TRUE(Finished(rmc));
  // The event can arrive after the last worker has ended, so it gets a wait of its own.
  ASSERT_TRUE(WaitFor([&] { return EventCount("status", "complete") == 1; }));
  EXPECT_EQ(EventCount("status", "download"), 3u);
  EXPECT_EQ(EventCount("status", "error"), 0u);
  const std::vector<DrainedEvents::Event> downloads = m_events->With("status", "download");
  // The counters in a download event are cumulative, so the last one holds the totals: 3 files and
  // 3 + 4 + 5 = 12 bytes.
  EXPECT_EQ(downloads.back().Get("downloaded"), "3");
  EXPECT_EQ(downloads.back().Get("total_size"), "12");
  EXPECT_EQ(downloads.back().Get("downloaded_size"), "12");
  EXPECT_EQ(Stored("a/b/c.png"), "ccc");
  EXPECT_EQ(Stored("e.png"), "eeeee");
  EXPECT_NE(Manifest().find("\"a/b/c.png\":{\"h\":\"" + Studio_Sha256Hex("ccc") + "\",\"s\":3}"), std::string::npos) << Manifest();
  EXPECT_EQ(Text(rmc, "remote_assets_check:", {"a,e"}), R"({"r":"ready"})");
  // With every file recorded, a download answers "ready" and starts nothing; the fetch count below
  // would rise above 3 otherwise.
  EXPECT_EQ(Text(rmc, "remote_assets_download:", {"a"}), R"({"r":"ready"})");
  // Only the three files were fetched; the next object reads the manifest back.
  EXPECT_EQ(Fetched().size(), 3u);
  PlatformObject* again = MakeRmc();
  EXPECT_EQ(Text(again, "remote_assets_local_config_id"), "cfg7");
  EXPECT_EQ(Text(again, "remote_assets_check:", {"a,e"}), R"({"r":"ready"})");
}

TEST_F(RemoteAssets, AFileOnDiskCountsOnlyAfterAScan) {
  Configure(m_files);
  m_data.Write("Documents/a/d.png", "dddd");
  // "wrong" has five bytes like the configured "eeeee", so a size comparison would accept it and
  // only the hash can reject it.
  m_data.Write("Documents/e.png", "wrong");
  PlatformObject* rmc = MakeRmc();
  EXPECT_EQ(Text(rmc, "remote_assets_check:", {"a/d"}), R"({"r":"not_ready","size":4,"count":1})");
  Call(rmc, "remote_assets_scan");
  EXPECT_TRUE(m_log.Contains("FOUND FOR a/d.png"));
  EXPECT_EQ(Text(rmc, "remote_assets_check:", {"a/d"}), R"({"r":"ready"})");
  EXPECT_EQ(Text(rmc, "remote_assets_check:", {"e"}), R"({"r":"not_ready","size":5,"count":1})");  // wrong hash
  // The scan records the configuration id even though e.png did not match.
  EXPECT_EQ(Text(rmc, "remote_assets_local_config_id"), "cfg7");
}

TEST_F(RemoteAssets, AFailingServerPassesTheFileToTheNext) {
  Configure(m_files, "s2.test/adt");
  Publish(Url("s1.test/adt", "ccc"), "not the bytes");  // wrong hash on the first server
  PlatformObject* rmc = MakeRmc("s1.test/adt,s2.test/adt");
  EXPECT_EQ(Text(rmc, "remote_assets_download:", {"a/b"}), R"({"r":"start","size":3,"count":1})");
  ASSERT_TRUE(Finished(rmc));
  ASSERT_TRUE(WaitFor([&] { return EventCount("status", "complete") == 1; }));
  // The full list in order proves one attempt per server: bytes with the wrong hash send the file
  // on to the next server, not back to the same one.
  EXPECT_EQ(Fetched(), (std::vector<std::string>{Url("s1.test/adt", "ccc"), Url("s2.test/adt", "ccc")}));
  EXPECT_EQ(Stored("a/b/c.png"), "ccc");
}

TEST_F(RemoteAssets, NoServerDeliveringEndsTheDownloadWithOneErrorAndKeepsTheGoodCopy) {
  Configure(m_files, "");
  Publish(Url("s1.test/adt", "ccc"), "ccc");
  // Of the three files, c.png is served correctly, e.png arrives with a wrong hash and d.png is
  // not served. Two files can fail, yet one error event is expected.
  Publish(Url("s1.test/adt", "eeeee"), "tampered");
  // An older good copy of e.png, not in the manifest: a failed fetch must not destroy it.
  m_data.Write("Documents/e.png", "older");
  PlatformObject* rmc = MakeRmc();
  EXPECT_EQ(Text(rmc, "remote_assets_download:", {"a,e"}).substr(0, 13), R"({"r":"start",)");
  ASSERT_TRUE(Finished(rmc));
  m_events->Drain();
  EXPECT_EQ(EventCount("status", "error"), 1u);
  EXPECT_EQ(EventCount("status", "complete"), 0u);
  EXPECT_EQ(EventCount("status", "cancel"), 0u);
  EXPECT_TRUE(m_log.Contains("DOWNLOAD ERROR!!!"));
  EXPECT_EQ(Stored("e.png"), "older");
  EXPECT_EQ(Stored("a/d.png"), "<none>");  // no unverified bytes where the game reads
  // Partly handled downloads must not leave temporary files behind, in any subfolder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(m_data.Path() + "/Documents"))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(RemoteAssets, ASecondDownloadWhileWorkersRunIsBusyAndCancelStopsAfterTheCurrentFile) {
  Configure(m_files);
  PlatformObject* rmc = MakeRmc();
  // The hold has to come before the download, or the small files could be finished before the busy
  // and cancel calls are made.
  HoldFetches();
  EXPECT_EQ(Text(rmc, "remote_assets_download:", {"a,e"}), R"({"r":"start","size":12,"count":3})");
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 3; }));
  EXPECT_TRUE(WaitFor([&] { return Active(rmc) == 3; }));  // the five workers without a file ended
  EXPECT_EQ(Text(rmc, "remote_assets_download:", {"a"}), R"({"r":"busy"})");
  Call(rmc, "remote_assets_cancel");
  // Three permits let the three waiting fetches return. Their files arrive after the cancel, so
  // they raise no download event.
  Release(3);
  ASSERT_TRUE(Finished(rmc));
  m_events->Drain();
  EXPECT_EQ(EventCount("status", "cancel"), 1u);
  EXPECT_EQ(EventCount("status", "complete"), 0u);
  EXPECT_EQ(EventCount("status", "download"), 0u);
  EXPECT_TRUE(m_log.Contains("Download cancel."));
  // A new download starts afresh.
  Release(1 << 30);
  // The same 12 bytes in 3 files as before show that the cancelled run recorded none of them.
  EXPECT_EQ(Text(rmc, "remote_assets_download:", {"a,e"}), R"({"r":"start","size":12,"count":3})");
  ASSERT_TRUE(Finished(rmc));
  ASSERT_TRUE(WaitFor([&] { return EventCount("status", "complete") == 1; }));
}

TEST_F(RemoteAssets, TheManifestIsWrittenPast300000BytesAndAtTheEnd) {
  std::vector<File> files;
  // Each file repeats a different letter, which gives it its own hash and address.
  for (int i = 0; i < 5; ++i) files.push_back({"big/" + std::to_string(i), std::string(100000, char('a' + i))});
  Configure(files);
  PlatformObject* rmc = MakeRmc();
  HoldFetches();
  EXPECT_EQ(Text(rmc, "remote_assets_download:", {"big"}), R"({"r":"start","size":500000,"count":5})");
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 5; }));
  // One release at a time keeps the number of stored bytes known at each look at the manifest.
  for (size_t done = 1; done <= 5; ++done) {
    Release(1);
    ASSERT_TRUE(WaitFor([&] { return EventCount("status", "download") == done; }));
    Text(rmc, "remote_assets_local_config_id");  // waits for the recording step to end
    const std::string manifest = Manifest();
    size_t entries = 0;
    // Each file entry has one "h" key, so counting the keys counts the recorded files.
    for (size_t at = manifest.find("\"h\""); at != std::string::npos; at = manifest.find("\"h\"", at + 1)) ++entries;
    // Nothing up to 300,000 bytes; at 400,000 the first write; the last file writes again.
    EXPECT_EQ(entries, done < 4 ? 0u : done) << done << " " << manifest;
  }
  ASSERT_TRUE(Finished(rmc));
}

TEST_F(RemoteAssets, EightWorkersFetchAtOnceEachWithAFourSecondTimeOut) {
  std::vector<File> files;
  // "bytes 0" to "bytes 9" have 7 bytes and the last two have 8, so the total is 70 + 16 = 86.
  for (int i = 0; i < 12; ++i) files.push_back({"w/" + std::to_string(i), "bytes " + std::to_string(i)});
  Configure(files);
  // Static variables can be used in the lambda without a capture, and they are atomic because
  // several workers count at once. The next line resets them in case the test is repeated in one
  // process.
  static std::atomic<int> s_fourSeconds{0}, s_other{0};
  s_fourSeconds = 0, s_other = 0;
  StudioFetch_Install([](const char* url, double timeout, std::string* body) {
    ++(timeout == 4 ? s_fourSeconds : s_other);
    // Passing the call on to the usual answers keeps the published files and the hold working.
    return StudioHost_Answers().fetch(url, body);
  });
  PlatformObject* rmc = MakeRmc();
  HoldFetches();
  EXPECT_EQ(Text(rmc, "remote_assets_download:", {"w"}), R"({"r":"start","size":86,"count":12})");
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 8; }));
  // The pause gives a ninth fetch time to show itself; the wait above ends as soon as eight are
  // there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Waiting(), 8);  // never a ninth fetch at once
  Release(1 << 30);
  ASSERT_TRUE(Finished(rmc));
  // The counting fetch is taken out only after the workers have ended, so all twelve calls pass
  // through it.
  StudioFetch_Install(nullptr);
  ASSERT_TRUE(WaitFor([&] { return EventCount("status", "complete") == 1; }));
  EXPECT_EQ(s_fourSeconds, 12);
  EXPECT_EQ(s_other, 0);
}

TEST_F(RemoteAssets, FolderListingNamesEachChildOnce) {
  Configure({{"a/b/c.png", "1"}, {"a/b/x.png", "2"}, {"a/d.png", "3"}, {"e.png", "4"}});
  PlatformObject* rmc = MakeRmc();
  struct Case {
    const char* folder;
    std::vector<std::string> listing;
  };
  const Case cases[] = {
      {"a", {"b", "d.png"}},
      {"./", {"a", "e.png"}},
      {"a\\b", {"c.png", "x.png"}},
      {"zz", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> listing;
    // find_start gives the first name and find_next the following ones, with an empty text as the
    // end. A folder without children, such as "zz", ends the loop at once.
    for (std::string name = Text(rmc, "remote_assets_find_start:", {c.folder}); !name.empty();
         name = Text(rmc, "remote_assets_find_next"))
      listing.push_back(name);
    EXPECT_EQ(listing, c.listing) << c.folder;
  }
}

TEST_F(RemoteAssets, ConfigurationPathsThatClimbOutAreNeverFetched) {
  // The second path climbs out only when resolved: "a/.." is back at the root, and the next ".."
  // leaves it.
  Configure({{"../escape.png", "1"}, {"a/../../x.png", "2"}, {"ok.png", "3"}});
  PlatformObject* rmc = MakeRmc();
  // As plain text "." is a prefix of "../escape.png", so "not_found" shows that the check already
  // ignores such entries.
  EXPECT_EQ(Text(rmc, "remote_assets_check:", {"."}), R"({"r":"not_found"})");
  EXPECT_EQ(Text(rmc, "remote_assets_download:", {"ok"}), R"({"r":"start","size":1,"count":1})");
  ASSERT_TRUE(Finished(rmc));
  EXPECT_TRUE(m_log.Contains("Skipped remote file outside Documents: ../escape.png"));
  // Seen from Documents, "../escape.png" would land in the data folder itself.
  EXPECT_FALSE(std::filesystem::exists(m_data.Path() + "/escape.png"));
}

TEST_F(RemoteAssets, AMissingConfigurationLeavesTheObjectUninitialised) {
  // Configure is not called here, so the calls meet an object that has no file list.
  PlatformObject* rmc = MakeRmc();
  EXPECT_EQ(Text(rmc, "remote_assets_check:", {"a"}), R"({"r":"not_found"})");
  EXPECT_EQ(Text(rmc, "remote_assets_find_start:", {"a"}), "");
}

}  // namespace
