#pragma once
// Ends this process at once, as an outside kill would: SIGKILL natively,
// TerminateProcess on Windows.

namespace quor::test {

[[noreturn]] void KillSelf();

}  // namespace quor::test
