// The http_* built-ins and the process callbacks that turn a finished request into its
// asynchronous event (code 62).
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "builtins/BuiltinResult.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/RValue.h"
#include "foundation/values/RealToInt.h"
#include "io/Buffer.h"
#include "io/LoadSave.h"
#include "net/HTTP.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"

namespace {

using builtins::Real;

// The process callbacks return this code to name the event their map belongs to.
constexpr int32_t kHttpEvent = 62;

bool IsHttpURL(const char* url) {
  return url && (strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0);
}

// The body is copied by its size first, as the received bytes need not end in a zero. The map
// takes it as a C string, though, so a body with a zero byte inside shows up to that byte.
// CreateDsMap's leading number is how many key, number, text triples follow and must change with
// them.
int32_t ProcessStringResult(HTTP_REQ_CONTEXT* c, void*, int32_t* map) {
  std::string text(reinterpret_cast<const char*>(c->data ? c->data : reinterpret_cast<const uint8_t*>("")),
                   c->data ? size_t(c->dataSize) : 0);
  *map = CreateDsMap(6, "id", double(c->id), nullptr, "url", 0.0, c->url ? c->url : "", "result", 0.0, text.c_str(),
                     "http_status", double(c->status), nullptr, "response_headers", double(c->headerMap), nullptr,
                     "status", c->succeeded ? 0.0 : -1.0, nullptr);
  c->headerMap = -1;  // the event's map names it now
  return kHttpEvent;
}

// The buffer index travels inside the userData pointer itself, so there is nothing to free. The
// event's result is the buffer position after the write, or -1 when the buffer no longer exists.
int32_t ProcessBufferResult(HTTP_REQ_CONTEXT* c, void* userData, int32_t* map) {
  const int32_t index = int32_t(reinterpret_cast<intptr_t>(userData));
  double position = -1;
  if (IBuffer* b = Buffer_Get(index)) {
    const int64_t end = int64_t(b->m_Position) + c->dataSize;
    // The buffer is only ever grown: at position 0 with size 1, an answer of 500 bytes asks for
    // 500. The size is tested again before writing, so a resize that did not take effect skips the
    // write instead of running past the end.
    if (end > b->m_Size) b->Resize(end);
    if (end <= b->m_Size && c->dataSize > 0) b->WriteBytes(c->data, 1, c->dataSize);
    position = b->m_Position;
  }
  // Gives back the count F_HttpRequest raised before sending. It must happen whether or not
  // anything was written.
  Buffer_DecRef(index);
  *map = CreateDsMap(8, "id", double(c->id), nullptr, "url", 0.0, c->url ? c->url : "", "result", position, nullptr,
                     "http_status", double(c->status), nullptr, "response_headers", double(c->headerMap), nullptr,
                     "contentLength", double(c->dataSize), nullptr, "sizeDownloaded", double(c->dataSize), nullptr,
                     "status", c->succeeded ? 0.0 : -1.0, nullptr);
  c->headerMap = -1;
  return kHttpEvent;
}

int32_t ProcessFileResult(HTTP_REQ_CONTEXT* c, void* userData, int32_t* map) {
  const char* path = static_cast<const char*>(userData);
  bool written = false;
  if (FILE* f = fopen(path, "wb")) {
    // An empty answer counts as written and leaves an empty file.
    written = (c->dataSize <= 0 || fwrite(c->data, 1, size_t(c->dataSize), f) == size_t(c->dataSize));
    // fclose stands first in the condition so that the file is closed even after a short write.
    // Its result matters too, because buffered bytes may fail to reach the disk only at that
    // point.
    written = fclose(f) == 0 && written;
  }
  *map = CreateDsMap(6, "id", double(c->id), nullptr, "url", 0.0, c->url ? c->url : "", "result", 0.0, path,
                     "http_status", double(c->status), nullptr, "response_headers", double(c->headerMap), nullptr,
                     "status", written ? 0.0 : -1.0, nullptr);
  c->headerMap = -1;
  return kHttpEvent;
}

// Cleanup for the path that F_HttpGetFile copied with strdup. Clearing the pointer makes a second
// call harmless, as free accepts null.
void FreePath(HTTP_REQ_CONTEXT* c) {
  free(c->userData);
  c->userData = nullptr;
}

// Returns what HTTP_Get gives for the request, or -1 straight away for another kind of address, in
// which case no request is made.
void F_HttpGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* url = QZGS(args, 0);
  if (!IsHttpURL(url)) return Real(result, -1);
  Real(result, HTTP_Get(url, ProcessStringResult, nullptr, nullptr, g_http_connect_timeout));
}

// The address and the save path are both checked before any folder is made, so a refused call
// leaves the disk alone.
void F_HttpGetFile(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* url = QZGS(args, 0);
  const char* name = QZGS(args, 1);
  if (!IsHttpURL(url)) return Real(result, -1);
  char path[1025];
  if (LoadSave_MakeSavePath(path, sizeof path, name) != 0 || !path[0]) return Real(result, -1);
  // The folders up to the last separator.
  for (char* p = path + 1; *p; ++p) {
    if (*p != '/' && *p != '\\') continue;
    const char keep = *p;
    *p = '\0';
    mkdir(path, 0755);
    *p = keep;
  }
  // The path array ends with this call while the request finishes later, so the callback gets a
  // heap copy that FreePath releases.
  Real(result, HTTP_Get(url, ProcessFileResult, FreePath, strdup(path), g_http_connect_timeout));
}

void F_HttpPostString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* url = QZGS(args, 0);
  const char* body = QZGS(args, 1);
  if (!IsHttpURL(url)) return Real(result, -1);
  Real(result, HTTP_Post(url, body, ProcessStringResult, nullptr, nullptr, g_http_connect_timeout));
}

// The text of any value.
std::string ValueText(const RValue* v) {
  // The text is copied out before the TextBuffer is freed. A value that produces no text gives an
  // empty string.
  TextBuffer text = {nullptr, nullptr, 0};
  RValue_ToString(&text, v);
  std::string out = text.start ? text.start : "";
  TextBuffer_Free(&text);
  return out;
}

// Picks one of four requests from the fourth argument: a text body, no body when the buffer does
// not exist, the contents of a filled buffer, or an empty buffer that receives the answer. In the
// first three cases the answer arrives as a string.
void F_HttpRequest(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* url = QZGS(args, 0);
  const char* method = QZGS(args, 1);
  const bool textBody = RValue_Kind(&args[3]) == VALUE_STRING;
  const char* text = textBody ? RValue_GetString(&args[3]) : nullptr;
  int32_t bufferIndex = -1;
  IBuffer* buffer = nullptr;
  // -1 stands for a length not known yet. A filled buffer sets it to its used size, and a text
  // body leaves it for the header map to decide.
  int64_t length = -1;
  if (!textBody) {
    bufferIndex = int32_t(QZGRef(args, 3, REFID_BUFFER, true));
    buffer = Buffer_Get(bufferIndex);
    if (buffer && buffer->m_UsedSize > 0) length = buffer->m_UsedSize;
  }
  // The header map, walked twice: a "Content-Length" entry (any case) sets the length (the
  // smaller when one is known), then one line per entry.
  std::string headers;
  {
    // The lock covers the lookup and both walks, so the map cannot be changed or destroyed by
    // another thread in between.
    DsMutexLock ds;
    const int32_t mapId = int32_t(QZGRef(args, 2, REFID_DS_MAP, true));
    if (const DsMap* map = DsMap_Get(mapId)) {
      map->ForEach([&](const DsMapPair* pair) {
        if (RValue_Kind(&pair->key) != VALUE_STRING) return;
        if (strcasecmp(RValue_GetString(&pair->key), "Content-Length") != 0) return;
        const int64_t value = int64_t(RValue_ToReal(&pair->value));
        // For a buffer with 100 used bytes, a header value of 40 gives 40 and one of 200 stays at
        // 100. For a text body the first value found is taken as it is and limited further down.
        length = length < 0 ? value : (value < length ? value : length);
      });
      // This needs a walk of its own: the entries come in no order to rely on, and the length must
      // be settled before its line is written.
      map->ForEach([&](const DsMapPair* pair) {
        const std::string key = ValueText(&pair->key);
        if (key == "Content-Length") headers += key + ": " + std::to_string(length) + "\r\n";
        else headers += key + ": " + ValueText(&pair->value) + "\r\n";
      });
    }
  }
  // Tested after the headers are built, but before a request is made or the buffer's count is
  // raised, so there is nothing to undo.
  if (!IsHttpURL(url)) return Real(result, -1);
  if (textBody) {
    // As many bytes as the length says, never past the text.
    const int64_t size = int64_t(strlen(text));
    // For a text of 10 bytes, a length of 4 sends 4, while 25 or an unknown length sends 10. The
    // size is in bytes, not characters.
    const int64_t send = length < 0 || length > size ? size : length;
    return Real(result, HTTP_Request(url, method, headers.c_str(), reinterpret_cast<const uint8_t*>(text),
                                     ProcessStringResult, nullptr, nullptr, g_http_connect_timeout, send));
  }
  if (!buffer) {
    return Real(result, HTTP_Request(url, method, headers.c_str(), nullptr, ProcessStringResult, nullptr, nullptr,
                                     g_http_connect_timeout, 0));
  }
  if (buffer->m_UsedSize > 0) {
    // A negative length (from the header map) would mean "the text length": bound it by the
    // used size and the first NUL so nothing past the buffer is read.
    const int64_t used = buffer->m_UsedSize;
    const void* nul = memchr(buffer->m_pData, 0, size_t(used));
    const int64_t textLength = nul ? static_cast<const uint8_t*>(nul) - buffer->m_pData : used;
    // With 100 used bytes and the first zero at byte 30, a header length of -5 sends 30 bytes and
    // a length of 40 sends 40.
    const int64_t send = length < 0 ? textLength : (length > used ? used : length);
    return Real(result, HTTP_Request(url, method, headers.c_str(), buffer->m_pData, ProcessStringResult, nullptr,
                                     nullptr, g_http_connect_timeout, send));
  }
  // An empty buffer receives the answer; it is held until then.
  Buffer_AddRef(bufferIndex);
  // The index is packed into the userData pointer, and ProcessBufferResult unpacks it. That
  // callback also lowers the count raised above, so the two must change together.
  Real(result, HTTP_Request(url, method, headers.c_str(), nullptr, ProcessBufferResult, nullptr,
                            reinterpret_cast<void*>(intptr_t(bufferIndex)), g_http_connect_timeout, 0));
}

void F_HttpGetRequestCrossOrigin(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetString(&result, ""); }
void F_HttpSetRequestCrossOrigin(RValue& result, CInstance*, CInstance*, int, RValue*) {
  result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
}
void F_HttpGetConnectTimeout(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // Clears all eight bytes of the value before the 32-bit half is set.
  result = {{.v64 = 0}, 0, VALUE_INT32};
  result.v32 = g_http_connect_timeout;
}
// Stores whole numbers from 1 to 600000, so 0 becomes 1. The request built-ins read the global
// when they are called, so a change affects later requests.
void F_HttpSetConnectTimeout(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const double ms = QZGR(args, 0);
  // NaN and huge values saturate before the clamp (NaN reads as 0, so it stores 1).
  g_http_connect_timeout = std::clamp(Real_ToInt32(ms), 1, 600000);
  result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
}

}  // namespace

// The number is how many arguments the handler reads. F_HttpRequest uses args[0] to args[3]
// without checking a count, so it has to be registered with 4.
void RegisterFunctions_Http() {
  Function_Add("http_get", F_HttpGet, 1);
  Function_Add("http_get_file", F_HttpGetFile, 2);
  Function_Add("http_post_string", F_HttpPostString, 2);
  Function_Add("http_request", F_HttpRequest, 4);
  Function_Add("http_get_request_crossorigin", F_HttpGetRequestCrossOrigin, 0);
  Function_Add("http_set_request_crossorigin", F_HttpSetRequestCrossOrigin, 1);
  Function_Add("http_get_connect_timeout", F_HttpGetConnectTimeout, 0);
  Function_Add("http_set_connect_timeout", F_HttpSetConnectTimeout, 1);
}
