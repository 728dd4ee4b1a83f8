#include "startup/command_line_modes.h"

#include <chrono>
#include <thread>

#include "config/stored_date.h"
#include "shell/file_utils.h"
#include "shell/process.h"
#include "shell/text_utils.h"
#include "startup/startup_texts.h"

namespace quor {
namespace {

std::string Argument(const TCommandLineContext& context, size_t index) {
  return index < context.Args.size() ? context.Args[index] : std::string();
}

// Trimmed (spaces, tabs and other control characters) and with A-Z lower-cased.
std::string ModeText(const std::string& text) {
  return AsciiLowerCopy(StripAsciiWhitespace(text));
}

// Tries an operation on an existing file until it succeeds or the budget is spent.
template <class Operation>
bool Retry(const TCommandLineContext& context, const std::string& path, Operation operation) {
  if (!FileExists(path)) return false;
  // Only the pauses count against the budget: 5000 with steps of 133 allows 38 attempts. The step
  // must be above zero, or a failing operation repeats forever.
  for (int budget = context.RetryBudgetMs;;) {
    if (operation()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(context.RetryStepMs));
    budget -= context.RetryStepMs;
    if (budget <= 0) return false;
  }
}

}  // namespace

bool IsHandOverStart(const std::vector<std::string>& args) {
  return args.size() > 1 && ModeText(args[1]) == "/delete";
}

std::string HelpText(TDateTime exe_date, TLanguage language) {
  const auto text = [language](TStartupText id) { return StartupText(id, language); };
  return std::string("QuorUpdater LT v1.0\r") +
         FormatText(text(TStartupText::HelpVersionDate), {StoredDateFormat.Format(exe_date)}) +
         "\r\r" + text(TStartupText::HelpShowOptions) + "\r" + text(TStartupText::HelpClean) +
         "\r\r" + text(TStartupText::HelpMaker) + "\r" + "http://www.velmora.example/";
}

bool RunCommandLineMode(const TCommandLineContext& context) {
  const std::string mode = ModeText(Argument(context, 1));
  const std::string own_path = Argument(context, 0);
  if (mode == "/?") {
    const TLanguage language = context.Options ? context.Options->Language : TLanguage::Ru;
    if (context.ShowHelp) context.ShowHelp(HelpText(context.ExeDate, language));
    return true;
  }
  if (mode == "/update") {
    const std::string target = Argument(context, 2);
    if (Retry(context, target, [&] { return CopyFileReplacing(own_path, target); })) {
      StartProcess(target, "/delete \"" + own_path + "\" " + Argument(context, 3),
                   ExtractFileDir(target));
    }
    return true;
  }
  if (mode == "/delete") {
    const std::string path = Argument(context, 2);
    Retry(context, path, [&] { return RemoveFile(path); });
    return ModeText(Argument(context, 3)) == "/exit";
  }
  if (mode == "/clean") {
    if (context.Options) context.Options->ClearState();
    return true;
  }
  return false;
}

}  // namespace quor
