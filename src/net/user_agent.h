#pragma once
// The product's name and version as every request of the updater gives it, the news
// pane's browser included.

namespace quor {

inline constexpr const char* kProductAgent = "QuorUpdater/1.0";

}  // namespace quor
