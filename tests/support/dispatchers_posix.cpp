/*
 * Offers the portable dispatcher alone, the one POSIX builds have.
 */
#include "support/dispatchers.h"

namespace quor::test {

std::vector<TDispatcherKind> AllDispatchers() {
  return {{"portable", &MakePortableDispatcher}};
}

}  // namespace quor::test
