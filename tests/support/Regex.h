// <regex> for the tests. GCC 12 at -O1 (the sanitizer builds) reports the std::function inside the
// regex automaton's states as maybe used uninitialised when the compiler moves a state; the report
// is about the library's own code, so it is switched off for that header only.
#pragma once
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif
