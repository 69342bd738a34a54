// A recorder in place of every GL entry point: each call becomes a line "Name(arg, ...)" in the
// log (integers in decimal, pointers as ptr or null), and the queries answer what the test sets. It shows
// the calls of contexts this machine does not have (ES 2 only, older versions, missing
// extensions) and the exact order of the calls.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "graphics/GLApi.h"

// Lives for the length of a test: the constructor swaps the whole g_GL table and the destructor
// puts the saved one back. The log and the prepared answers are static, because table entries are
// plain function pointers and cannot carry an object.
class GLRecorder {
 public:
  GLRecorder() : m_saved(g_GL) {
    // Static contents outlive a recorder, so each new one starts by emptying them; answers must
    // therefore be set after construction.
    Log().clear();
    Strings().clear();
    Integers().clear();
    Floats().clear();
    Errors().clear();
    // Must come before the assignments below, which replace some of the generic entries; run
    // later, it would overwrite them.
    InstallAll();
    g_GL.GetString = [](GLenum name) -> const GLubyte* {
      Log().push_back(Line("GetString", name));
      auto it = Strings().find(name);
      return it == Strings().end() ? nullptr : reinterpret_cast<const GLubyte*>(it->second.c_str());
    };
    g_GL.GetIntegerv = [](GLenum name, GLint* out) {
      Log().push_back(Line("GetIntegerv", name));
      auto it = Integers().find(name);
      // An unset name leaves the output untouched, so the caller keeps whatever it had initialised
      // the variable to.
      if (it != Integers().end()) *out = it->second;
    };
    g_GL.GetFloatv = [](GLenum name, GLfloat* out) {
      Log().push_back(Line("GetFloatv", name));
      auto it = Floats().find(name);
      if (it != Floats().end()) *out = it->second;
    };
    // Hands out the queued errors one per call, oldest first, then GL_NO_ERROR. These calls are
    // not logged, so error polling does not show up in expected sequences.
    g_GL.GetError = []() -> GLenum {
      if (Errors().empty()) return GL_NO_ERROR;
      const GLenum e = Errors().front();
      Errors().erase(Errors().begin());
      return e;
    };
    g_GL.GenTextures = [](GLsizei n, GLuint* out) {
      Log().push_back(Line("GenTextures", n));
      // Textures and buffers draw on one counter, so a name is never shared between them. The
      // constructor does not reset it: numbering goes on from one recorder to the next.
      for (GLsizei i = 0; i < n; ++i) out[i] = ++NextName();
    };
    g_GL.GenBuffers = [](GLsizei n, GLuint* out) {
      Log().push_back(Line("GenBuffers", n));
      for (GLsizei i = 0; i < n; ++i) out[i] = ++NextName();
    };
  }
  ~GLRecorder() { g_GL = m_saved; }
  // A copy would restore the table a second time when destroyed, possibly while another recorder
  // is in place.
  GLRecorder(const GLRecorder&) = delete;
  GLRecorder& operator=(const GLRecorder&) = delete;

  static std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
  }
  static std::map<GLenum, std::string>& Strings() {
    static std::map<GLenum, std::string> m;
    return m;
  }
  static std::map<GLenum, GLint>& Integers() {
    static std::map<GLenum, GLint> m;
    return m;
  }
  static std::map<GLenum, GLfloat>& Floats() {
    static std::map<GLenum, GLfloat> m;
    return m;
  }
  static std::vector<GLenum>& Errors() {
    static std::vector<GLenum> e;
    return e;
  }

  // The line a call with these arguments makes.
  template <class... A>
  static std::string Line(const char* name, A... args) {
    // The fold below puts a separator before every argument but the first: Line("BindTexture",
    // 3553, 101) gives "BindTexture(3553, 101)", and no arguments give "Name()".
    std::string s = std::string(name) + "(";
    bool first = true;
    ((s += (first ? "" : ", ") + Arg(args), first = false), ...);
    return s + ")";
  }
  // The lines of one name, in order.
  static std::vector<std::string> Calls(const std::string& name) {
    // The opening bracket is part of the match, so asking for "GetInteger" does not pick up
    // "GetIntegerv(...)".
    std::vector<std::string> out;
    for (const std::string& l : Log())
      if (l.compare(0, name.size() + 1, name + "(") == 0) out.push_back(l);
    return out;
  }
  static size_t Count(const std::string& name) { return Calls(name).size(); }
  // Where a line first appears, or -1.
  static int IndexOf(const std::string& line) {
    // Compares the whole line, arguments included; comparing two results checks the order of two
    // calls, provided neither is -1.
    for (size_t i = 0; i < Log().size(); ++i)
      if (Log()[i] == line) return int(i);
    return -1;
  }

 private:
  template <class T>
  static std::string Arg(T v) {
    char b[64];
    // Addresses vary between runs, so only null or not null is recorded. Byte-sized types fall to
    // the integer branches and print as numbers: GL_TRUE is "1".
    if constexpr (std::is_pointer_v<T>) {
      snprintf(b, sizeof b, "%s", v ? "ptr" : "null");
    } else if constexpr (std::is_floating_point_v<T>) {
      snprintf(b, sizeof b, "%g", double(v));
    } else if constexpr (std::is_signed_v<T>) {
      snprintf(b, sizeof b, "%lld", static_cast<long long>(v));
    } else {
      snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(v));
    }
    return b;
  }
  static GLuint& NextName() {
    static GLuint n = 100;
    return n;
  }

  template <class N, class F>
  struct Entry;
  template <class N, class R, class... A>
  struct Entry<N, R (*)(A...)> {
    static R Call(A... a) {
      Log().push_back(Line(N::Name(), a...));
      if constexpr (!std::is_void_v<R>) return R{};
    }
  };
  static void InstallAll() {
// Each entry point gets a type of its own carrying its name, so two functions with the same
// signature still have separate Call instantiations and log under the right name.
#define KV_GL_RECORD(name, ret, params)            \
  struct N_##name {                                \
    static const char* Name() { return #name; }    \
  };                                               \
  g_GL.name = &Entry<N_##name, decltype(GLApi::name)>::Call;
    KV_GL_ENTRY_POINTS(KV_GL_RECORD)
#undef KV_GL_RECORD
  }

  GLApi m_saved;
};
