#pragma once
// What the news pane does with the navigations of the page it shows. Kept apart from the
// browser host so the rules are plain code, tested on every platform.

#include <string>
#include <string_view>

namespace quor {

// True only for an absolute http:// or https:// address (scheme in any letter case) with a
// host, and without the characters that could break out of the quoted argument a browser
// is started with (controls, space, '"', '<', '>', '\', '`', '{', '}'). Anything else (a
// file path, "file:", "javascript:", a command) must never reach the shell, because the
// program runs elevated.
bool IsExternalBrowsable(std::string_view url);

enum class TNewsNavigation {
  Proceed,         // let the browser go on
  Cancel,          // stop it, and hand nothing over
  OpenExternally,  // stop it and open the address in the system browser
};

// The pane's state: hidden until its first top-level document, then a display only.
class TNewsLinkRules {
 public:
  // A navigation of the top-level page or of a frame completed. True exactly once: for the
  // first top-level one, the moment the pane shows.
  bool NavigationCompleted(bool top_level);
  bool Shown() const { return shown_; }

  // A navigation is about to start. Before the pane shows (the first request and its
  // redirections) and in frames it proceeds; a top-level one after that leaves the pane.
  TNewsNavigation BeforeNavigate(bool top_level, std::string_view url) const;
  // The page asks for a new window. It never gets one of the embedded browser; once the
  // pane shows, the address goes to the system browser.
  TNewsNavigation NewWindow(std::string_view url) const;

 private:
  TNewsNavigation HandOver(std::string_view url) const;

  bool shown_ = false;
};

}  // namespace quor
