#include "support/dispatchers.h"
#include "tasks/dispatcher_win.h"

namespace quor::test {

std::vector<TDispatcherKind> AllDispatchers() {
  return {{"portable", &MakePortableDispatcher}, {"win32", &MakeWin32Dispatcher}};
}

}  // namespace quor::test
