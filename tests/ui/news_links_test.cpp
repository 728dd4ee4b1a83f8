#include "ui/news_links.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quor {
namespace {

TEST(IsExternalBrowsable, AcceptsHttpAndHttpsAddressesWithAHost) {
  constexpr std::string_view kAccepted[] = {
      "http://example.test",
      "http://example.test/",
      "https://example.test/news/item?id=5&lang=ru#top",
      "HTTPS://EXAMPLE.TEST/",
      "HtTp://example.test:8080/a/b.html",
      "http://user:secret@example.test/",
      "http://[::1]:8080/",
      "http://example.test/%22quoted%22%20and%20spaced",
      "http://example.test/a|b^c",
      "https://пример.испытание/новости",
  };
  for (const std::string_view url : kAccepted) {
    SCOPED_TRACE(std::string(url));
    EXPECT_TRUE(IsExternalBrowsable(url));
  }
}

TEST(IsExternalBrowsable, RefusesOtherSchemesPathsAndCommands) {
  constexpr std::string_view kRefused[] = {
      "",
      "file:///C:/Windows/System32/cmd.exe",
      "C:\\Windows\\System32\\cmd.exe",
      "\\\\server\\share\\setup.exe",
      "cmd.exe /c calc",
      "calc",
      "javascript:alert(1)",
      "about:blank",
      "mailto:someone@example.test",
      "ftp://example.test/file",
      "res://ieframe.dll/navcancl.htm",
      "ms-settings:",
      "search-ms:query=x",
      "httpx://example.test/",
      "http:example.test",
      "http:/example.test",
      "http:\\\\example.test\\",
      " http://example.test/",
      "shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}",
  };
  for (const std::string_view url : kRefused) {
    SCOPED_TRACE(std::string(url));
    EXPECT_FALSE(IsExternalBrowsable(url));
  }
}

TEST(IsExternalBrowsable, RefusesAnEmptyHost) {
  constexpr std::string_view kRefused[] = {
      "http://",     "https://",          "http:///path",        "http://?q=1",   "http://#frag",
      "http://:80/", "http://user@/path", "http://user:pw@:80/", "https:///C:/x",
  };
  for (const std::string_view url : kRefused) {
    SCOPED_TRACE(std::string(url));
    EXPECT_FALSE(IsExternalBrowsable(url));
  }
}

// A browser's URL handler starts it as `browser "%1"`; these would end the quoted argument
// or split it.
TEST(IsExternalBrowsable, RefusesCharactersThatCouldBreakTheBrowserCommandLine) {
  const std::string kRefused[] = {
      "http://example.test/\" --utility-cmd-prefix=calc.exe",
      "http://example.test/a b",
      "http://example.test/a\tb",
      "http://example.test/a\r\nb",
      std::string("http://example.test/a\0b", 23),
      "http://example.test/a\x7F",
      "http://example.test/<script>",
      "http://example.test\\..\\..\\Windows",
      "http://example.test/`calc`",
      "http://example.test/{x}",
  };
  for (const std::string& url : kRefused) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(IsExternalBrowsable(url));
  }
}

TEST(TNewsLinkRules, FollowsTheFirstRequestAndItsRedirectionsWhileHidden) {
  TNewsLinkRules rules;
  EXPECT_FALSE(rules.Shown());
  EXPECT_EQ(rules.BeforeNavigate(true, "http://news.test/"), TNewsNavigation::Proceed);
  EXPECT_EQ(rules.BeforeNavigate(true, "https://news.test/moved"), TNewsNavigation::Proceed);
  // Even what would never be handed to the shell may load inside the hidden pane: an
  // error page of the engine, say.
  EXPECT_EQ(rules.BeforeNavigate(true, "res://ieframe.dll/dnserror.htm"), TNewsNavigation::Proceed);
  EXPECT_FALSE(rules.Shown());
}

TEST(TNewsLinkRules, ShowsOnceOnTheFirstTopLevelCompletionOnly) {
  TNewsLinkRules rules;
  EXPECT_FALSE(rules.NavigationCompleted(false));
  EXPECT_FALSE(rules.Shown());
  EXPECT_TRUE(rules.NavigationCompleted(true));
  EXPECT_TRUE(rules.Shown());
  EXPECT_FALSE(rules.NavigationCompleted(true));
  EXPECT_FALSE(rules.NavigationCompleted(false));
  EXPECT_TRUE(rules.Shown());
}

TEST(TNewsLinkRules, HandsTopLevelNavigationsToTheSystemBrowserOnceShown) {
  TNewsLinkRules rules;
  ASSERT_TRUE(rules.NavigationCompleted(true));
  EXPECT_EQ(rules.BeforeNavigate(true, "http://other.test/article"),
            TNewsNavigation::OpenExternally);
  EXPECT_EQ(rules.BeforeNavigate(true, "HTTPS://other.test/"), TNewsNavigation::OpenExternally);
  // Never to the shell, and not inside the pane either.
  EXPECT_EQ(rules.BeforeNavigate(true, "file:///C:/Windows/System32/cmd.exe"),
            TNewsNavigation::Cancel);
  EXPECT_EQ(rules.BeforeNavigate(true, "javascript:void(0)"), TNewsNavigation::Cancel);
  EXPECT_EQ(rules.BeforeNavigate(true, "http://other.test/\" -x"), TNewsNavigation::Cancel);
}

TEST(TNewsLinkRules, FramesNavigateInsideThePaneBeforeAndAfterItShows) {
  TNewsLinkRules rules;
  EXPECT_EQ(rules.BeforeNavigate(false, "http://ads.test/frame"), TNewsNavigation::Proceed);
  ASSERT_TRUE(rules.NavigationCompleted(true));
  EXPECT_EQ(rules.BeforeNavigate(false, "http://ads.test/frame2"), TNewsNavigation::Proceed);
  EXPECT_EQ(rules.BeforeNavigate(false, "about:blank"), TNewsNavigation::Proceed);
}

TEST(TNewsLinkRules, NewWindowsNeverOpenInsideTheProgram) {
  TNewsLinkRules rules;
  EXPECT_EQ(rules.NewWindow("http://popup.test/"), TNewsNavigation::Cancel);
  ASSERT_TRUE(rules.NavigationCompleted(true));
  EXPECT_EQ(rules.NewWindow("http://popup.test/"), TNewsNavigation::OpenExternally);
  EXPECT_EQ(rules.NewWindow("https://popup.test/x?y"), TNewsNavigation::OpenExternally);
  EXPECT_EQ(rules.NewWindow("file:///C:/"), TNewsNavigation::Cancel);
  EXPECT_EQ(rules.NewWindow(""), TNewsNavigation::Cancel);
}

}  // namespace
}  // namespace quor
