// The http_* built-ins and the request layer against a client double: the URL check, the
// time-out, the three result maps, http_request's header passes and body lengths, failures, and
// the progress of a download.
#include <fstream>

#include "NetFixture.h"
#include "io/LoadSave.h"
#include "net/HTTP.h"
#include "support/TempFolder.h"

namespace {

using namespace std::string_literals;

// One recorded client call, in a shape shared by all three entry points. The recorders below fill
// it by position, so the field order must match their brace lists. hasBody tells a null body from
// an empty one, which the body string alone cannot do.
struct Sent {
  std::string kind, url, method, headers, body;
  int32_t id, timeout;
  bool hasBody;
};

// Records calls and never answers them. A test plays the server itself by passing the recorded or
// returned id to HTTP_ReceivedBytes, HTTP_CompleteRequest or HTTP_RequestFailed. The arguments are
// copied into strings, so they can be examined after the call has returned.
struct Client : HTTPRequestHandler {
  std::vector<Sent> sent;
  void httpGet(const char* url, int32_t id, int32_t timeout) override {
    sent.push_back({"get", url, "GET", "", "", id, timeout, false});
  }
  void httpPost(const char* url, const char* body, int32_t id, int32_t timeout) override {
    sent.push_back({"post", url, "POST", "", body, id, timeout, true});
  }
  void httpRequest(const char* url, const char* method, const char* headers, const uint8_t* body, int64_t length,
                   int32_t id, int32_t timeout) override {
    // The body is copied by its length, not up to a NUL, so a binary body is kept whole. A null
    // body is stored as an empty string with hasBody false.
    sent.push_back({"request", url, method, headers,
                    body ? std::string(reinterpret_cast<const char*>(body), size_t(length)) : "", id, timeout,
                    body != nullptr});
  }
  void Poll() override {}
};

// Event 62 maps as the scripts see them.
struct HttpEvents {
  // Static because the dispatch hook is a plain function with no object to write to. The lists
  // therefore outlive one test, and the constructor has to clear them.
  static inline std::vector<std::map<std::string, std::string>> events, progress;
  HttpEvents() {
    events.clear();
    progress.clear();
    SetAsyncDispatchHook(Record);
  }
  // The hook goes first, so nothing dispatched from here on can reach Record.
  ~HttpEvents() {
    SetAsyncDispatchHook(nullptr);
    AsyncRequest_AbandonAll();
  }
  // Copies the map while the event is being dispatched, since g_AsyncLoad names it then. Without a
  // map the entry has no status and is still counted among the events, not the progress reports.
  static void Record(int32_t code) {
    if (code != 62) return;
    std::map<std::string, std::string> e;
    if (const DsMap* map = DsMap_Get(g_AsyncLoad))
      map->ForEach([&](const DsMapPair* p) {
        char number[64];
        // %g prints whole numbers plainly, so 200 becomes "200", but it keeps six significant
        // digits: 1234567 would read "1.23457e+06".
        snprintf(number, sizeof number, "%g", p->value.val);
        e[p->key.pRefString->m_Text] = RValue_Kind(&p->value) == VALUE_STRING ? p->value.pRefString->m_Text : number;
      });
    // Progress reports (status 1) apart from the answers.
    (e["status"] == "1" ? progress : events).push_back(e);
  }
  // Runs one asynchronous pass and returns every answer since construction, not just the new ones.
  // The reference is to the shared list, so a later pass changes what an earlier caller sees.
  const std::vector<std::map<std::string, std::string>>& Drain() {
    Run_ProcessAsyncEvents();
    return events;
  }
};

class Http : public Net {
 public:
  void SetUp() override {
    Net::SetUp();
    RegisterFunctions_Http();
    HTTPRequestHandler::Install(&client);
    LoadSave_SetSaveDirectory((save.Path() + "/").c_str());
  }
  // The client is a member of the fixture, so it is uninstalled before it is destroyed. The
  // time-out is a global that tests change, and it returns to the 60000 that the time-out test
  // expects at its start.
  void TearDown() override {
    HTTPRequestHandler::Install(nullptr);
    AsyncRequest_AbandonAll();
    g_http_connect_timeout = 60000;
    LoadSave_SetSaveDirectory(nullptr);
    Net::TearDown();
  }
  // Returns the bare map index; callers wrap it in a REFID_DS_MAP reference before passing it to a
  // built-in.
  double Map(std::vector<std::pair<const char*, RValue>> entries) {
    const double map = R("ds_map_create");
    for (auto& [key, value] : entries) Call("ds_map_add", {Ref(REFID_DS_MAP, int32_t(map)), S(key), value});
    return map;
  }
  Client client;
  TempFolder save;
};

TEST_F(Http, OtherSchemesGiveMinusOneAndNoRequest) {
  HttpEvents events;
  for (const char* url : {"ftp://host/file", "file:///etc/passwd", "HTTP://upper", "http:/x", ""}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(R("http_get", {S(url)}), -1);
    EXPECT_EQ(R("http_get_file", {S(url), S("f.txt")}), -1);
    EXPECT_EQ(R("http_post_string", {S(url), S("a=1")}), -1);
    EXPECT_EQ(R("http_request", {S(url), S("GET"), Num(-1), S("")}), -1);
  }
  EXPECT_TRUE(client.sent.empty());
  EXPECT_TRUE(events.Drain().empty());
  EXPECT_EQ(HttpList_Head(), nullptr);
}

// The setting is in milliseconds, kept within 1 to 600000, and the client gets seconds rounded up:
// 1500 is handed over as 2, and 0 is stored as 1 and handed over as 1, never as 0.
TEST_F(Http, TimeOutIsClampedAndHandedOverInWholeSeconds) {
  EXPECT_EQ(R("http_get_connect_timeout"), 60000);
  const struct {
    double set;
    int32_t stored, seconds;
  } cases[] = {{0, 1, 1}, {10000000, 600000, 600}, {1500, 1500, 2}, {2000, 2000, 2}, {-5, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    Call("http_set_connect_timeout", {Num(c.set)});
    EXPECT_EQ(R("http_get_connect_timeout"), c.stored);
    R("http_get", {S("http://h/")});
    EXPECT_EQ(client.sent.back().timeout, c.seconds);
  }
  // Uses Call because R converts the result to a real and would hide its kind.
  EXPECT_EQ(RValue_Kind(&Keep(Call("http_get_connect_timeout"))), uint32_t(VALUE_INT32));
  const RValue origin = Call("http_get_request_crossorigin");
  EXPECT_STREQ(RValue_GetString(&origin), "");
  Call("http_set_request_crossorigin", {S("use-credentials")});
}

TEST_F(Http, GetAndPostAnswerWithTheStringMap) {
  HttpEvents events;
  const double get = R("http_get", {S("https://example.test/a")});
  const double post = R("http_post_string", {S("http://example.test/b"), S("x=1&y=2")});
  ASSERT_EQ(client.sent.size(), 2u);
  EXPECT_EQ(client.sent[0].id, get);
  EXPECT_EQ(client.sent[1].body, "x=1&y=2");
  EXPECT_TRUE(events.Drain().empty());  // nothing before the answer
  // Any progress report from this goes to the separate progress list, so the count of two answers
  // below is not affected.
  HTTP_ReceivedBytes(int32_t(get), 3, 5);
  HTTP_CompleteRequest(reinterpret_cast<const uint8_t*>("hello"), 5, true, 200,
                       "Content-Type: text/plain\r\nX-Two: 2\r\n", int32_t(get), "https://example.test/a");
  HTTP_RequestFailed(int32_t(post), 0, "Could not connect", nullptr, nullptr);
  const auto& got = events.Drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at("id"), std::to_string(int(get)));
  EXPECT_EQ(got[0].at("result"), "hello");
  EXPECT_EQ(got[0].at("http_status"), "200");
  EXPECT_EQ(got[0].at("status"), "0");
  EXPECT_EQ(got[0].at("url"), "https://example.test/a");
  // The answer carries its headers as the index of a second map, printed as a number by Record;
  // the header block given above has been split into that map's entries.
  const int32_t headers = std::stoi(got[0].at("response_headers"));
  RValue key = S("Content-Type");
  ASSERT_NE(DsMap_Get(headers), nullptr);
  EXPECT_NE(DsMap_Get(headers)->Find(&key), nullptr);
  EXPECT_EQ(got[1].at("status"), "-1");
  EXPECT_EQ(got[1].at("result"), "Could not connect");
  EXPECT_EQ(HTTP_PendingCount(), 0);
}

// A failure may arrive with a success code, for example when the time runs out after the headers
// came. It is reported as 500, so a script that looks only at http_status does not take it for a
// success.
TEST_F(Http, FailureWithStatus200Becomes500) {
  HttpEvents events;
  LogCapture log;
  const double id = R("http_get", {S("http://example.test/")});
  HTTP_RequestFailed(int32_t(id), 200, "timed out", nullptr, nullptr);
  const auto& got = events.Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("http_status"), "500");
  EXPECT_EQ(got[0].at("status"), "-1");
  EXPECT_TRUE(log.Contains("http request failed yet has success response code"));
  EXPECT_TRUE(log.Contains("Download Error : timed out"));
}

// A Content-Length between zero and the buffer's size cuts the body; 50 on 20 bytes sends 20 and
// rewrites the header to 20. A negative one sends the bytes up to the first NUL or the buffer's
// end, so "abc\0def" gives "abc", and the header keeps its -5.
TEST_F(Http, RequestHeaderPassesAndBodyLengths) {
  const std::string twenty = "0123456789abcdefghij";
  const struct {
    const char* name;
    double contentLength;  // NaN: no Content-Length entry
    std::string buffer;
    const char* text;
    std::string body;
    const char* lengthLine;
  } cases[] = {
      {"Content-Length 10 on a 20-byte buffer sends 10", 10, twenty, nullptr, "0123456789", "Content-Length: 10\r\n"},
      {"larger Content-Length keeps the buffer's size", 50, twenty, nullptr, twenty, "Content-Length: 20\r\n"},
      {"negative Content-Length never reads past the buffer", -5, twenty, nullptr, twenty, "Content-Length: -5\r\n"},
      {"negative Content-Length stops at a NUL", -5, "abc\0def"s, nullptr, "abc", nullptr},
      {"text body, no map", NAN, "", "plain text", "plain text", nullptr},
      {"text body cut by Content-Length", 5, "", "plain text", "plain", "Content-Length: 5\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.sent.clear();
    std::vector<std::pair<const char*, RValue>> entries = {{"X-Custom", S("yes")}};
    if (!std::isnan(c.contentLength)) entries.push_back({"Content-Length", Num(c.contentLength)});
    const double map = Map(entries);
    const RValue body = c.text ? S(c.text) : Buffer(c.buffer);
    // The Buffer helper copies straight into m_pData, which leaves the used size untouched, so it
    // is set by hand here.
    if (!c.text) Buffer_Get(ReferenceHandle_Index(body.v64))->m_UsedSize = int32_t(c.buffer.size());
    EXPECT_GE(R("http_request", {S("http://example.test/put"), S("PUT"), Ref(REFID_DS_MAP, int32_t(map)), body}), 0);
    ASSERT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(client.sent[0].method, "PUT");
    EXPECT_EQ(client.sent[0].body, c.body);
    EXPECT_NE(client.sent[0].headers.find("X-Custom: yes\r\n"), std::string::npos) << client.sent[0].headers;
    if (c.lengthLine) {
      EXPECT_NE(client.sent[0].headers.find(c.lengthLine), std::string::npos) << client.sent[0].headers;
    }
  }
}

// A buffer with nothing used is not sent as a body; it becomes the place where the answer is
// stored. The reference count keeps it for the request until the answer is processed, then drops
// back to 0.
TEST_F(Http, EmptyBufferReceivesTheAnswer) {
  HttpEvents events;
  const RValue buffer = Buffer("");
  const int32_t index = ReferenceHandle_Index(buffer.v64);
  Buffer_Get(index)->m_UsedSize = 0;
  const double id = R("http_request", {S("http://example.test/bin"), S("GET"), Num(-1), buffer});
  ASSERT_EQ(client.sent.size(), 1u);
  EXPECT_FALSE(client.sent[0].hasBody);
  EXPECT_EQ(Buffer_Get(index)->m_RefCount, 1);  // held until the answer is processed
  HTTP_ReceivedBytes(int32_t(id), 4, 6);
  events.Drain();
  ASSERT_EQ(events.progress.size(), 1u);
  EXPECT_EQ(events.progress[0].at("sizeDownloaded"), "4");
  EXPECT_EQ(events.progress[0].at("contentLength"), "6");
  HTTP_CompleteRequest(reinterpret_cast<const uint8_t*>("\x01\x02\x03\x04\x05\x06"), 6, true, 200, nullptr,
                       int32_t(id), nullptr);
  const auto& got = events.Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("sizeDownloaded"), "6");
  // The bytes went into the buffer, so result holds their count instead of text.
  EXPECT_EQ(got[0].at("result"), "6");
  EXPECT_EQ(got[0].at("status"), "0");
  EXPECT_EQ(Buffer_Get(index)->m_RefCount, 0);
  EXPECT_EQ(memcmp(Buffer_Get(index)->m_pData, "\x01\x02\x03\x04\x05\x06", 6), 0);
}

// The save folder starts empty, so sub/dir has to be made on the way. The result entry is the full
// path of the written file, which the test then opens directly.
TEST_F(Http, GetFileWritesUnderTheSaveArea) {
  HttpEvents events;
  const double id = R("http_get_file", {S("http://example.test/f"), S("sub/dir/file.txt")});
  ASSERT_GE(id, 0);
  HTTP_CompleteRequest(reinterpret_cast<const uint8_t*>("file body"), 9, true, 200, nullptr, int32_t(id), nullptr);
  const auto& got = events.Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("status"), "0");
  const std::string path = got[0].at("result");
  EXPECT_EQ(path.rfind(save.Path(), 0), 0u) << path;
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "file body");
  // A name that climbs out of the save area starts nothing.
  EXPECT_EQ(R("http_get_file", {S("http://example.test/f"), S("/etc/kv-nope")}), -1);
}

TEST_F(Http, WithoutAClientRequestsEndAtOnceWithStatusZero) {
  // Replaces the client that SetUp installed. The request still ends through the usual event, as a
  // failure, so a waiting script gets its answer.
  HTTPRequestHandler::Install(nullptr);
  HttpEvents events;
  R("http_get", {S("http://example.test/")});
  const auto& got = events.Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("http_status"), "0");
  EXPECT_EQ(got[0].at("status"), "-1");
}

}  // namespace
