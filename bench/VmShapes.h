// The shapes of game code the interpreter is measured on, each written twice: as our bytecode,
// assembled with the builder the way a compiler of the language writes it, and as the same
// algorithm in Lua. bench_vm_lua runs both in one process; bench_vm_runner runs ours as games
// through the runner executable. Each main code takes argument 0 (the struct of the member and
// method shapes) and returns the shape's result.
#pragma once
#include <map>
#include <string>

#include "kvb/GameBuilder.h"

namespace vm_shapes {

constexpr int kFibN = 27;
constexpr int kFib = 196418;
constexpr int kLoopN = 10000000;
constexpr double kLoopSum = double(kLoopN) * double(kLoopN - 1);
constexpr int kPieces = 100000;
constexpr int kArrayN = 1000000;
constexpr int kMembersN = 1000000;
constexpr int kCallsN = 1000000;
constexpr int kWithN = 1000;  // instances, and rounds over them

const std::string N(int n) { return std::to_string(n); }

// Programs, by name. Each counting loop is `while (i < n) { sum += i * 2; i += 1 }` over
// variables of the given scope, written as the compiler writes them.
std::string CountingLoop(const std::string& push, const std::string& pop) {
  return "    push.i 0\n    conv.i.v\n    pop.v.v " + pop + "i\n"
         "    push.i 0\n    conv.i.v\n    pop.v.v " + pop + "sum\n"
         "top:\n"
         "    " + push + "i\n    push.i " + N(kLoopN) + "\n    cmp.i.v lt\n    bf done\n"
         "    " + push + "sum\n    " + push + "i\n    push.i 2\n    mul.i.v\n    add.v.v\n    pop.v.v " + pop + "sum\n"
         "    " + push + "i\n    push.i 1\n    add.i.v\n    pop.v.v " + pop + "i\n"
         "    b top\n"
         "done:\n"
         "    " + push + "sum\n    ret.v\n";
}

// `body` run n times, counted by the local `counter` from 0 up (its own labels: one loop a code).
std::string Repeat(const std::string& counter, int n, const std::string& body) {
  return "    push.i 0\n    conv.i.v\n    pop.v.v local." + counter + "\n"
         "top:\n"
         "    pushloc.v " + counter + "\n    push.i " + N(n) + "\n    cmp.i.v lt\n    bf done\n" + body +
         "    pushloc.v " + counter + "\n    push.i 1\n    add.i.v\n    pop.v.v local." + counter + "\n"
         "    b top\n"
         "done:\n";
}

// fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2); with `local`, n - 1 is kept in a local first.
std::string FibScript(bool local) {
  return std::string(local ? "    push.v arg.argument0\n    push.i 1\n    sub.i.v\n    pop.v.v local.m\n" : "") +
         "    push.v arg.argument0\n    push.i 2\n    cmp.i.v lt\n    bf recurse\n"
         "    push.v arg.argument0\n    ret.v\n"
         "recurse:\n" +
         (local ? "    pushloc.v m\n" : "    push.v arg.argument0\n    push.i 1\n    sub.i.v\n") +
         "    call.i $100000 1\n"
         "    push.v arg.argument0\n    push.i 2\n    sub.i.v\n    call.i $100000 1\n"
         "    add.v.v\n    ret.v\n";
}

// Adds the scripts the shape calls (script 0 on) to the builder and returns its main code's text.
inline std::string AddShape(kvb::GameBuilder& b, const std::string& name) {
  if (name == "fib" || name == "fib_local") {
    const bool local = name == "fib_local";
    b.AddScriptSource("fib", FibScript(local), {.locals = uint16_t(local ? 1 : 0), .args = 1});
    return ("push.i " + N(kFibN) + "\nconv.i.v\ncall.i $100000 1\nret.v");
  } else if (name == "loop_local") {
    return (".locals 2\n" + CountingLoop("pushloc.v ", "local."));
  } else if (name == "loop_self") {
    return (CountingLoop("push.v self.", "self."));
  } else if (name == "loop_global") {
    return (CountingLoop("push.v global.", "global."));
  } else if (name == "concat") {
    return (".locals 2\n    push.s \"\"\n    pop.v.s local.s\n" +
                           Repeat("i", kPieces, "    pushloc.v s\n    push.s \"x\"\n    add.s.v\n    pop.v.v local.s\n") +
                           "    pushloc.v s\n    ret.v\n");
  } else if (name == "array") {
    // a[i] = i for every i < n, filled upward as Lua fills its table, then the sum of a[i].
    return (".locals 3\n"
                       "    push.i 0\n    conv.i.v\n    pop.v.v local.i\n"
                       "fill:\n"
                       "    pushloc.v i\n    push.i " + N(kArrayN) + "\n    cmp.i.v lt\n    bf filled\n"
                       "    pushloc.v i\n    pushloc.v i\n    conv.v.i\n    pop.v.v local.a[]\n"
                       "    pushloc.v i\n    push.i 1\n    add.i.v\n    pop.v.v local.i\n"
                       "    b fill\n"
                       "filled:\n"
                       "    push.i 0\n    conv.i.v\n    pop.v.v local.sum\n" +
                       Repeat("i", kArrayN,
                              "    pushloc.v sum\n    pushloc.v i\n    conv.v.i\n    push.v local.a[]\n    add.v.v\n"
                              "    pop.v.v local.sum\n") +
                       "    pushloc.v sum\n    ret.v\n");
  } else if (name == "members") {
    // st.x += 1; st.y += st.x, n times, on the struct passed as argument 0.
    return (".locals 2\n    push.v arg.argument0\n    pop.v.v local.st\n" +
                             Repeat("i", kMembersN,
                                    "    pushloc.v st\n    push.v stack.x\n    push.i 1\n    add.i.v\n"
                                    "    pushloc.v st\n    pop.v.v stack.x\n"
                                    "    pushloc.v st\n    push.v stack.y\n    pushloc.v st\n    push.v stack.x\n"
                                    "    add.v.v\n    pushloc.v st\n    pop.v.v stack.y\n") +
                             "    pushloc.v st\n    push.v stack.y\n    ret.v\n");
  } else if (name == "method") {
    // The struct's method add(k): self.n += k, returning self.n; called n times with 1.
    b.AddScriptSource("add",
                      "    push.v self.n\n    push.v arg.argument0\n    add.v.v\n    pop.v.v self.n\n"
                      "    push.v self.n\n    ret.v\n",
                      {.args = 1});
    return (".locals 2\n    push.v arg.argument0\n    pop.v.v local.st\n" +
                            Repeat("i", kCallsN,
                                   "    push.i 1\n    conv.i.v\n    pushloc.v st\n    pushloc.v st\n"
                                   "    push.v stack.add\n    call.v 1\n    popz.v\n") +
                            "    pushloc.v st\n    push.v stack.n\n    ret.v\n");
  } else if (name == "with") {
    // Rounds of with (o_crowd) n += 1, then n of the first instance.
    return (".locals 1\n" +
                          Repeat("r", kWithN,
                                 "    push.i 1\n    with end\n"
                                 "body:\n"
                                 "    push.v self.n\n    push.i 1\n    add.i.v\n    pop.v.v self.n\n"
                                 "    endwith body\n"
                                 "end:\n") +
                          "    push.v 1.n\n    ret.v\n");
  }
  return "";
}

const char* const kShapes[] = {"fib",     "fib_local", "loop_local", "loop_self", "loop_global",
                               "concat",  "array",     "members",    "method",    "with"};

// What each shape's run answers.
double Expected(const std::string& name) {
  if (name == "fib" || name == "fib_local") return kFib;
  if (name == "concat") return kPieces;
  if (name == "array") return double(kArrayN) * double(kArrayN - 1) / 2;
  if (name == "members") return double(kMembersN) * double(kMembersN + 1) / 2;
  if (name == "method") return kCallsN;
  if (name == "with") return kWithN;
  return kLoopSum;
}

const std::map<std::string, std::string>& LuaSources() {
  static const std::map<std::string, std::string> sources = {
      {"fib", "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(" +
                  N(kFibN) + ")"},
      {"fib_local", "local function fib(n) local m = n - 1 if n < 2 then return n end return fib(m) + fib(n - 2) end "
                    "return fib(" + N(kFibN) + ")"},
      {"loop_local", "local i, sum = 0, 0 while i < " + N(kLoopN) + " do sum = sum + i * 2 i = i + 1 end return sum"},
      {"loop_self", "local self = {i = 0, sum = 0} while self.i < " + N(kLoopN) +
                        " do self.sum = self.sum + self.i * 2 self.i = self.i + 1 end return self.sum"},
      {"loop_global", "i, sum = 0, 0 while i < " + N(kLoopN) + " do sum = sum + i * 2 i = i + 1 end return sum"},
      {"concat", "local s, i = '', 0 while i < " + N(kPieces) + " do s = s .. 'x' i = i + 1 end return #s"},
      {"array", "local a, i = {}, 0 while i < " + N(kArrayN) + " do a[i + 1] = i i = i + 1 end "
                "local sum = 0 i = 0 while i < " + N(kArrayN) + " do sum = sum + a[i + 1] i = i + 1 end return sum"},
      {"members", "local st, i = {n = 0, x = 0, y = 0}, 0 while i < " + N(kMembersN) +
                      " do st.x = st.x + 1 st.y = st.y + st.x i = i + 1 end return st.y"},
      {"method", "local st = {n = 0, x = 0, y = 0} function st.add(self, k) self.n = self.n + k return self.n end "
                 "local i = 0 while i < " + N(kCallsN) + " do st:add(1) i = i + 1 end return st.n"},
      {"with", "local crowd = {} for k = 1, " + N(kWithN) + " do crowd[k] = {n = 0} end "
               "local r = 0 while r < " + N(kWithN) + " do local k = " + N(kWithN) +
               " while k >= 1 do local o = crowd[k] o.n = o.n + 1 k = k - 1 end r = r + 1 end return crowd[1].n"},
  };
  return sources;
}

}  // namespace vm_shapes
