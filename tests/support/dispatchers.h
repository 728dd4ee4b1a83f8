#pragma once
// Every main-thread dispatcher this platform has, for tests that must hold for each.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tasks/dispatcher.h"

namespace quor::test {

struct TDispatcherKind {
  std::string Name;
  std::function<std::unique_ptr<TMainThreadDispatcher>()> Make;
};

std::vector<TDispatcherKind> AllDispatchers();

inline void PrintTo(const TDispatcherKind& kind, std::ostream* out) {
  *out << kind.Name;
}

}  // namespace quor::test
