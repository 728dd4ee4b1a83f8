/*
 * Feeds small XML documents from memory into a TOptions object and checks what the object holds
 * afterwards. The usual path is that Load runs LoadFromStream on the text, StateOf copies the
 * result into an OptionsState, and one comparison with an expected state catches both wrong values
 * and unwanted side effects. Failing documents go through ErrorOf, which returns the message and
 * leaves the object as the failure left it. Two kinds of failure are kept apart: a document
 * refused as a whole changes nothing, while a bad value inside a readable one stops the load with
 * earlier values already applied.
 */
#include "config/options.h"

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shell/stream.h"

namespace quor {
namespace {

// Everything a document can change, in a form that compares and prints as a whole.
struct OptionsState {
  std::string uid{};
  std::string title{};
  std::string options_url{};
  std::string news_url{};
  std::string patch_list_url{};
  std::string updater_url{};
  std::vector<std::string> hard{};
  std::vector<std::string> soft{};
  // Days and flags start at the values a new TOptions has, so OptionsState{} stands for an object
  // that no document has changed. StartsWithDefaults checks that the two agree.
  int32_t full_check_days = 7;
  // 4 is the kFlagCloseUpdater bit, which is on from the start. Expected values must therefore
  // include it beside the bits a document adds, as in 4 | 8.
  int flags = 4;
  std::string run_program{};
  std::string run_params{};

  // Compares member by member, so a field added to the struct joins every comparison without
  // further work; it still has to be filled in StateOf and printed in PrintTo.
  bool operator==(const OptionsState&) const = default;
};

// GoogleTest finds this overload by its name and argument type and uses it to print both sides of
// a failed EXPECT_EQ. The brackets make empty texts and leading or trailing spaces visible.
void PrintTo(const OptionsState& s, std::ostream* out) {
  const auto list = [](const std::vector<std::string>& masks) {
    std::string text;
    for (const std::string& mask : masks) text += "[" + mask + "]";
    return text;
  };
  *out << "{uid=[" << s.uid << "] title=[" << s.title << "] options=[" << s.options_url
       << "] news=[" << s.news_url << "] patchlist=[" << s.patch_list_url << "] updater=["
       << s.updater_url << "] hard=" << list(s.hard) << " soft=" << list(s.soft)
       << " days=" << s.full_check_days << " flags=" << s.flags << " program=[" << s.run_program
       << "] params=[" << s.run_params << "]}";
}

// Reduces each mask to its source text, since that is what the expected lists hold. How a mask
// matches has to be checked separately through Matches.
std::vector<std::string> MaskTexts(const std::vector<TMaskPair>& masks) {
  std::vector<std::string> texts;
  for (const TMaskPair& pair : masks) texts.push_back(pair.MaskText);
  return texts;
}

// The initialisers are positional and must follow the member order of OptionsState: two swapped
// strings would still compile. PublicKeys, LocalUid and the delta memory budget are not copied, so
// the tests about them read TOptions directly.
OptionsState StateOf(const TOptions& o) {
  return {o.Uid,
          o.Title,
          o.OptionsUrl,
          o.NewsUrl,
          o.PatchListUrl,
          o.UpdaterUrl,
          MaskTexts(o.HardCheckMasks),
          MaskTexts(o.SoftCheckMasks),
          o.FullCheckDays,
          o.Flags,
          o.RunProgram,
          o.RunParams};
}

// Loads as the local document unless a caller says otherwise. The source matters for public keys
// and LocalUid, which a remote document must leave alone.
void Load(TOptions& options, std::string_view document,
          TOptionsSource source = TOptionsSource::Local) {
  TMemoryStream stream(document);
  options.LoadFromStream(stream, source);
}

// Returns the message of a failed load, or a fixed text when nothing was thrown. Changes made
// before the failure stay in options, which lets callers check how far the load got. An exception
// that is not a std::runtime_error passes through and fails the test.
std::string ErrorOf(TOptions& options, std::string_view document) {
  try {
    Load(options, document);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(Options, StartsWithDefaults) {
  const TOptions options;
  EXPECT_EQ(StateOf(options), OptionsState{});
  EXPECT_TRUE(options.CloseUpdater());
}

TEST(Options, EachFlagAccessorReadsItsOwnBit) {
  using Accessor = bool (TOptions::*)() const;
  struct FlagCase {
    uint8_t bit;
    Accessor accessor;
    const char* name;
  };
  const FlagCase kCases[] = {
      {TOptions::kFlagReloadPatchList, &TOptions::ReloadPatchList, "ReloadPatchList"},
      {TOptions::kFlagRestoreHomeDir, &TOptions::RestoreHomeDir, "RestoreHomeDir"},
      {TOptions::kFlagCloseUpdater, &TOptions::CloseUpdater, "CloseUpdater"},
      {TOptions::kFlagAllowMultipleRun, &TOptions::AllowMultipleRun, "AllowMultipleRun"},
      {TOptions::kFlagAllowRunAlways, &TOptions::AllowRunAlways, "AllowRunAlways"},
      {TOptions::kFlagUseLocalCache, &TOptions::UseLocalCache, "UseLocalCache"},
  };
  // The bit values are written out a second time as plain numbers, in the order of kCases, so
  // renumbering a constant fails here even if its accessor still agrees with it.
  const uint8_t kValues[] = {1, 2, 4, 8, 16, 32};
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    EXPECT_EQ(kCases[i].bit, kValues[i]);
    TOptions options;
    for (const FlagCase& other : kCases) {
      // With a single bit set, just the accessor of that bit may answer true; an accessor that
      // tests a wrong or wider mask shows up in one of the 36 pairs.
      options.Flags = kCases[i].bit;
      EXPECT_EQ((options.*other.accessor)(), other.bit == kCases[i].bit) << other.name;
      // The reverse check has every bit set but one. The complement is computed as an int, so it
      // is cast back to eight bits: for bit 4 the result is 251.
      options.Flags = static_cast<uint8_t>(~kCases[i].bit);
      EXPECT_EQ((options.*other.accessor)(), other.bit != kCases[i].bit) << other.name;
    }
  }
}

TEST(Options, LoadsEveryElementOfAFullDocument) {
  TOptions options;
  Load(options, R"(<?xml version="1.0" encoding="utf-8"?>
<options>
  <title>Velmora</title>
  <uid>velmora-live</uid>
  <options>http://example.test/more.xml</options>
  <news>http://example.test/news.html</news>
  <patchlist>http://example.test/patch/patchlist.xml</patchlist>
  <updater>http://example.test/QuorUpdater.exe</updater>
  <full_check days="3"><reload_patchlist/></full_check>
  <use_local_cache/>
  <restore_homedir/>
  <run>
    <program>system\game.exe</program>
    <params>-lang ru</params>
    <allow_multiple_run/>
    <allow_run_always/>
  </run>
  <hard_check><mask>system\*.*</mask><mask>*.ini</mask></hard_check>
  <soft_check><mask>music\*</mask></soft_check>
</options>)");
  // All six flag bits add up to 63. Bit 4 is the default one, as the document has no element for
  // it, and the other five each come from an element above.
  EXPECT_EQ(StateOf(options), (OptionsState{
                                  .uid = "velmora-live",
                                  .title = "Velmora",
                                  .options_url = "http://example.test/more.xml",
                                  .news_url = "http://example.test/news.html",
                                  .patch_list_url = "http://example.test/patch/patchlist.xml",
                                  .updater_url = "http://example.test/QuorUpdater.exe",
                                  .hard = {"system\\*.*", "*.ini"},
                                  .soft = {"music\\*"},
                                  .full_check_days = 3,
                                  .flags = 1 | 2 | 4 | 8 | 16 | 32,
                                  .run_program = "system\\game.exe",
                                  .run_params = "-lang ru",
                              }));
  ASSERT_EQ(options.HardCheckMasks.size(), 2u);
  // The mask system\*.* has to match without regard to case and reach into subdirectories. The
  // next check shows that the backslash counts: systemfile.dat shares the prefix but is not under
  // system.
  EXPECT_TRUE(options.HardCheckMasks[0].Matches("System\\sub\\a.dat"));
  EXPECT_FALSE(options.HardCheckMasks[0].Matches("systemfile.dat"));
}

// The element gives the budget in MiB and DeltaMemoryBytes returns bytes, so 256 becomes 256 << 20
// = 268435456. Values below 1, such as 0 and -5, are raised to 1 MiB, and 999999 is lowered to the
// maximum instead of being refused.
TEST(Options, TheDeltaMemoryBudgetIsReadAndKeptWithinItsBounds) {
  struct TCase {
    const char* document;
    // Expected values are widened to 64 bits before the shift, because 2048 MiB or more would not
    // fit in a 32-bit int.
    int64_t bytes;
  };
  const TCase kCases[] = {
      {"<options/>", int64_t{TOptions::kDefaultDeltaMemoryMiB} << 20},
      {"<options><delta_memory>256</delta_memory></options>", int64_t{256} << 20},
      {"<options><delta_memory>0</delta_memory></options>", int64_t{1} << 20},
      {"<options><delta_memory>-5</delta_memory></options>", int64_t{1} << 20},
      {"<options><delta_memory>999999</delta_memory></options>",
       int64_t{TOptions::kMaxDeltaMemoryMiB} << 20},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.document);
    TOptions options;
    Load(options, c.document);
    EXPECT_EQ(options.DeltaMemoryBytes(), c.bytes);
  }
}

// One row of the rules table. The state is compared once, after the last document, so a row with
// two documents shows what the second one keeps, replaces or clears.
struct DocumentCase {
  const char* what;
  std::vector<std::string> documents;  // loaded in turn into one object
  OptionsState expected;
};

TEST(Options, AppliesDocumentsByTheirRules) {
  // Fields not named in an expected state keep their defaults, so {} means that days stay 7, flags
  // stay 4 and the rest is empty. In the row about joined text, the news element yields "x y": the
  // line breaks between its children and the empty child add neither text nor an extra space. In
  // the row about signed days both elements are applied in turn, -2 and then +12, which leaves 12.
  const DocumentCase kCases[] = {
      {"options below another top-level element",
       {"<config><options><uid>x</uid><restore_homedir/></options></config>"},
       {}},
      // The reader accepts several top-level elements; the first options element counts.
      {"the first top-level options element only",
       {"<other><uid>o</uid></other><options><uid>a</uid></options>"
        "<options><uid>b</uid><title>t</title></options>"},
       {.uid = "a"}},
      {"options after comments and instructions at the top",
       {"<!-- c --><?pi x?><options><uid>x</uid></options>"},
       {.uid = "x"}},
      {"names are case-sensitive",
       {"<options><Uid>a</Uid><UID>b</UID><Title>t</Title><Restore_HomeDir/>"
        "<RUN><program>p</program></RUN></options>"},
       {}},
      {"the last occurrence wins", {"<options><uid>a</uid><uid>b</uid></options>"}, {.uid = "b"}},
      {"text is taken as written",
       {"<options><uid>  id 1  </uid><title>\tT\t</title></options>"},
       {.uid = "  id 1  ", .title = "\tT\t"}},
      {"entities are decoded",
       {"<options><uid>a&amp;b&lt;c&gt;&quot;&apos;&#x416;&#1046;</uid></options>"},
       {.uid = "a&b<c>\"'ЖЖ"}},
      {"parts of the text are joined with one space",
       {"<options><title>one<b>two</b><![CDATA[three]]></title>"
        "<news>\n  <a>x</a>\n  <a></a>\n  <a>y</a>\n</news></options>"},
       {.title = "one two three", .news_url = "x y"}},
      {"unknown elements, comments, text and attributes are ignored",
       {"<options>text<!-- c --><?pi x?><unknown>u</unknown><uid days='9' id='z'>u</uid>"
        "<days>5</days></options>"},
       {.uid = "u"}},
      {"sub-elements count only in their own element",
       {"<options><reload_patchlist/><program>p</program><params>q</params>"
        "<allow_multiple_run/><allow_run_always/><mask>*</mask>"
        "<full_check><allow_run_always/><program>p</program></full_check>"
        "<run><reload_patchlist/><use_local_cache/><uid>u</uid></run>"
        "<hard_check><uid>u</uid><soft_check><mask>*</mask></soft_check></hard_check>"
        "</options>"},
       {}},
      {"flags act by presence alone",
       {"<options><restore_homedir>0</restore_homedir><use_local_cache on='no'/>"
        "<full_check><reload_patchlist>false</reload_patchlist></full_check></options>"},
       {.flags = 4 | 2 | 32 | 1}},
      {"flags are only ever set",
       {"<options><run><allow_multiple_run/></run></options>",
        "<options><run><close_updater/></run></options>"},
       {.flags = 4 | 8}},
      {"an empty element sets its text to empty",
       {"<options><news>http://a/</news><title>T</title></options>",
        "<options><news/><title></title></options>"},
       {}},
      {"absent text elements stay",
       {"<options><uid>u</uid><run><program>p</program><params>x</params></run></options>",
        "<options><run><params>y</params></run></options>"},
       {.uid = "u", .run_program = "p", .run_params = "y"}},
      {"full_check without days keeps the default", {"<options><full_check/></options>"}, {}},
      {"full_check without days keeps an earlier value",
       {"<options><full_check days='3'/></options>", "<options><full_check/></options>"},
       {.full_check_days = 3}},
      {"days of 0 switches the full check off",
       {"<options><full_check days='0'/></options>"},
       {.full_check_days = 0}},
      {"signed days",
       {"<options><full_check days='-2'/><full_check days='+12'/></options>"},
       {.full_check_days = 12}},
      {"mask lists stay when their element is absent",
       {"<options><hard_check><mask>a</mask><mask>b</mask></hard_check>"
        "<soft_check><mask>s</mask></soft_check></options>",
        "<options><title>t</title></options>"},
       {.title = "t", .hard = {"a", "b"}, .soft = {"s"}}},
      {"an empty mask list element clears the list",
       {"<options><hard_check><mask>a</mask></hard_check>"
        "<soft_check><mask>s</mask></soft_check></options>",
        "<options><hard_check/><soft_check><!-- none --><other>x</other></soft_check></options>"},
       {}},
      {"a mask list element replaces the list",
       {"<options><hard_check><mask>a</mask><mask>b</mask></hard_check></options>",
        "<options><hard_check><mask>c</mask></hard_check></options>"},
       {.hard = {"c"}}},
      {"a second mask list element in one document replaces the first",
       {"<options><soft_check><mask>a</mask></soft_check>"
        "<soft_check><mask>b</mask><mask> c </mask></soft_check></options>"},
       {.soft = {"b", " c "}}},
  };
  for (const DocumentCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new object for each row keeps flags and lists of one row out of the next; within a row the
    // object is shared on purpose.
    TOptions options;
    for (const std::string& document : c.documents) {
      // A throwing document ends the whole test here, since the state comparison below would mean
      // little after a partial load.
      ASSERT_NO_THROW(Load(options, document)) << document;
    }
    EXPECT_EQ(StateOf(options), c.expected);
  }
}

TEST(Options, ReadsTheStreamFromItsStart) {
  TMemoryStream stream("<options><uid>u</uid></options>");
  // Moves the position to the end, where a plain read would find nothing. The load must go back to
  // the start by itself, so callers may pass a stream they have just written.
  stream.Seek(stream.Size());
  TOptions options;
  options.LoadFromStream(stream, TOptionsSource::Local);
  EXPECT_EQ(options.Uid, "u");
}

TEST(Options, OnlyTheLocalDocumentNamesPublicKeys) {
  constexpr std::string_view kKeys =
      "<options><public_key>key-a</public_key><uid>u</uid><public_key>key-b</public_key>"
      "</options>";
  TOptions options;
  Load(options, kKeys);
  // Keys collect in document order, even with another element between them, whereas a repeated uid
  // keeps its last value.
  EXPECT_EQ(options.PublicKeys, (std::vector<std::string>{"key-a", "key-b"}));

  // A fetched document can neither add a key, nor replace or remove those there are.
  Load(options, "<options><public_key>key-c</public_key><uid>v</uid></options>",
       TOptionsSource::Remote);
  EXPECT_EQ(options.Uid, "v");
  EXPECT_EQ(options.PublicKeys, (std::vector<std::string>{"key-a", "key-b"}));

  // Keys are taken before anything else, so a fault earlier in the document cannot leave
  // the updater without them (and so accepting unsigned publications).
  TOptions faulty;
  // The invalid mask comes before the key in the document, so a single pass in document order
  // would fail before reaching it.
  EXPECT_NE(ErrorOf(faulty,
                    "<options><hard_check><mask>[</mask></hard_check>"
                    "<public_key>key-a</public_key></options>"),
            "(no error)");
  EXPECT_EQ(faulty.PublicKeys, (std::vector<std::string>{"key-a"}));
}

// The trust anchor is named by the program's own document: a remote one changes the uid a
// run uses, never the one the anchor keeps.
TEST(Options, OnlyTheLocalDocumentNamesTheLocalUid) {
  TOptions options;
  Load(options, "<options><uid>game</uid></options>");
  EXPECT_EQ(options.LocalUid, "game");
  Load(options, "<options><uid>other</uid></options>", TOptionsSource::Remote);
  // The remote uid does take effect in Uid, which shows that the document was applied and that
  // LocalUid was left out deliberately.
  EXPECT_EQ(options.Uid, "other");
  EXPECT_EQ(options.LocalUid, "game");
  // Noted even when a later option of the document fails: the uid was applied.
  TOptions faulty;
  EXPECT_NE(ErrorOf(faulty, "<options><uid>u</uid><full_check days='x'/></options>"), "(no error)");
  EXPECT_EQ(faulty.LocalUid, "u");
}

// Gives the object values that differ from the defaults before a failing document is loaded. A
// load that resets the object is then as visible as one that applies too much.
constexpr char kEarlierDocument[] =
    "<options><uid>old</uid><title>Old</title><full_check days='5'/>"
    "<hard_check><mask>x</mask></hard_check></options>";

// The state after kEarlierDocument, with flags and soft masks still at their defaults. Both must
// be changed together, because the failure tests use this as their starting point.
OptionsState EarlierState() {
  return {.uid = "old", .title = "Old", .hard = {"x"}, .full_check_days = 5};
}

// The whole document has to parse before any of it is applied. Several of these start with a valid
// new uid and break later, the last one after the closing options tag, yet the old uid must
// remain.
TEST(Options, UnreadableDocumentChangesNothing) {
  const char* const kDocuments[] = {
      "",
      "not xml at all",
      "<options><uid>new</uid><title>New</title>",
      "<options><uid>new</uid><title>New</uid></options>",
      "<options><uid>new</uid><hard_check/><full_check days='1'/><bad attr></options>",
      "<options><uid>new</uid></options><",
  };
  for (const char* document : kDocuments) {
    SCOPED_TRACE(document);
    TOptions options;
    Load(options, kEarlierDocument);
    EXPECT_THROW(Load(options, document), std::runtime_error);
    EXPECT_EQ(StateOf(options), EarlierState());
  }
}

// Builds the oversized documents below; a count of 0 gives an empty string.
std::string Repeated(std::string_view part, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += part;
  return out;
}

TEST(Options, DocumentsPastTheirLimitsChangeNothing) {
  // Each of these is applied from its start (a new uid first) unless it is refused whole.
  const std::string start = "<options><uid>new</uid>";
  // The padding alone is as long as the cap, so the tags around it push the document over.
  const std::string padding(static_cast<size_t>(TOptions::kMaxDocumentBytes), ' ');
  // Nesting counts the outer elements too: options, title and 40 b elements make 42 levels against
  // a limit of 32. Tags are counted at both ends of an element, so 40000 masks make 80000 tags and
  // pass the limit of 65536, which 40000 opening tags alone would not.
  const struct {
    const char* what;
    std::string document;
    const char* error;
  } kCases[] = {
      {"larger than the size cap", start + "<title>" + padding + "</title></options>",
       "Options document larger than 1048576 bytes"},
      {"nested deeper than options are",
       start + "<title>" + Repeated("<b>", 40) + Repeated("</b>", 40) + "</title></options>",
       "XML error: document nested deeper than 32 levels"},
      {"thousands of levels inside a text",
       start + "<title>" + Repeated("<b>", 5000) + "x" + Repeated("</b>", 5000) +
           "</title></options>",
       "XML error: document nested deeper than 32 levels"},
      {"more masks than any list has",
       start + "<hard_check>" + Repeated("<mask>a</mask>", 40000) + "</hard_check></options>",
       "XML error: more than 65536 tags in the document"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TOptions options;
    Load(options, kEarlierDocument);
    // The exact message matters here: it shows that the intended limit refused the document and
    // not another one that happened to be hit first.
    EXPECT_EQ(ErrorOf(options, c.document), c.error);
    EXPECT_EQ(StateOf(options), EarlierState());
  }
}

// The cap itself is still allowed. Trailing spaces fill the document to exactly kMaxDocumentBytes:
// the head has 31 characters, so 1048576 - 31 = 1048545 spaces follow it.
TEST(Options, DocumentJustWithinTheSizeCapLoads) {
  const std::string head = "<options><uid>u</uid></options>";
  TOptions options;
  Load(options,
       head + std::string(static_cast<size_t>(TOptions::kMaxDocumentBytes) - head.size(), ' '));
  EXPECT_EQ(options.Uid, "u");
}

TEST(Options, BadDaysStopsAfterEarlierValues) {
  // The whole attribute must be a decimal integer that fits in 32 bits. A leading space or a
  // trailing letter is refused rather than skipped, and 2147483648 is one more than the largest
  // int32_t.
  const char* const kDays[] = {"", "3x", " 3", "3.5", "abc", "2147483648", "0x10"};
  for (const char* days : kDays) {
    SCOPED_TRACE(days);
    TOptions options;
    Load(options, kEarlierDocument);
    // The bad attribute has a neighbour on each side: uid before it, reload_patchlist inside the
    // same element and title after it. Together they show exactly where the load stops.
    const std::string document = std::string("<options><uid>new</uid><full_check days='") + days +
                                 "'><reload_patchlist/></full_check><title>New</title></options>";
    EXPECT_EQ(ErrorOf(options, document),
              std::string("'") + days + "' is not a valid integer value");
    OptionsState expected = EarlierState();
    // Of the new document just the uid arrives. Days stay 5, the title stays Old, and flags stay 4
    // because the attribute is read before the reload_patchlist child is applied.
    expected.uid = "new";
    EXPECT_EQ(StateOf(options), expected);
  }
}

TEST(Options, InvalidMaskKeepsThePairsBeforeIt) {
  TOptions options;
  Load(options, kEarlierDocument);
  EXPECT_EQ(ErrorOf(options,
                    "<options><uid>new</uid><hard_check><mask>a</mask><mask>b*</mask>"
                    "<mask>[c</mask><mask>d</mask></hard_check><title>New</title></options>"),
            "'[c' is an invalid mask at (1)");
  OptionsState expected = EarlierState();
  expected.uid = "new";
  // The hard_check element first clears the old list, which drops x, and then adds masks one at a
  // time. The third one fails, so a and b* remain, d is not reached and the title stays Old.
  expected.hard = {"a", "b*"};
  EXPECT_EQ(StateOf(options), expected);
}

TEST(Options, InvalidFirstMaskLeavesTheListCleared) {
  TOptions options;
  Load(options, kEarlierDocument);
  EXPECT_EQ(ErrorOf(options, "<options><hard_check><mask>[]</mask></hard_check></options>"),
            "'[]' is an invalid mask at (2)");
  OptionsState expected = EarlierState();
  // The old mask x is gone although no new one was accepted, because the list is cleared before
  // its first mask is parsed.
  expected.hard.clear();
  EXPECT_EQ(StateOf(options), expected);
}

TEST(Options, DecodesDocumentsToUtf8) {
  struct EncodingCase {
    const char* what;
    std::string document;
  };
  // "Привет" and the mask "Данные\*" in code page 1251 and in UTF-8.
  const std::string title_1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  const std::string mask_1251 = "\xC4\xE0\xED\xED\xFB\xE5\\*";
  const std::string body_1251 = "<options><title>" + title_1251 + "</title><hard_check><mask>" +
                                mask_1251 + "</mask></hard_check></options>";
  const std::string body_utf8 =
      "<options><title>Привет</title><hard_check><mask>Данные\\*</mask></hard_check></options>";
  const EncodingCase kCases[] = {
      {"declared windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + body_1251},
      {"declared in capitals", "<?xml version='1.0' encoding='WINDOWS-1251'?>" + body_1251},
      {"no declaration, not UTF-8", body_1251},
      {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body_utf8},
      {"UTF-8 without declaration", body_utf8},
      {"UTF-8 with byte order mark", "\xEF\xBB\xBF" + body_utf8},
  };
  for (const EncodingCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TOptions options;
    Load(options, c.document);
    EXPECT_EQ(options.Title, "Привет");
    ASSERT_EQ(options.HardCheckMasks.size(), 1u);
    EXPECT_EQ(options.HardCheckMasks[0].MaskText, "Данные\\*");
    // Matching a real path shows that the mask was built from the decoded text; a mask made from
    // the raw 1251 bytes would not match this UTF-8 name.
    EXPECT_TRUE(options.HardCheckMasks[0].Matches("Данные\\readme.txt"));
  }
}

// Every field that Reset restores is first given a value other than its default. Afterwards days
// are 7 again, flags are 4 and both lists are empty, while the uid stays.
TEST(Options, ResetRestoresListsDaysAndFlagsOnly) {
  TOptions options;
  Load(options,
       "<options><uid>u</uid><full_check days='1'><reload_patchlist/></full_check>"
       "<use_local_cache/><hard_check><mask>a</mask></hard_check>"
       "<soft_check><mask>b</mask></soft_check></options>");
  options.Reset();
  EXPECT_EQ(StateOf(options), OptionsState{.uid = "u"});
}

}  // namespace
}  // namespace quor
