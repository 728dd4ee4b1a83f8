#pragma once
// What a fuzz target does when an invariant fails: report it and stop, so libFuzzer keeps
// the input as a finding.

#include <cstdio>
#include <cstdlib>

#define QUOR_FUZZ_CHECK(condition)                                                           \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)
