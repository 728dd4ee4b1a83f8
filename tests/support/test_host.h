#pragma once
// An update host for tests: records what the run shows and answers its questions from a
// script (Cancel once the script is used up). It shows progress and buttons as the window
// does, through the window's own rules, so a test reads what the window would show.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "config/updater_options.h"
#include "engine/update_engine.h"
#include "engine/update_host.h"
#include "ui/button_rules.h"
#include "ui/layout.h"
#include "ui/progress_bars.h"

namespace quor::test {

class TTestHost : public TUpdateHost {
 public:
  // The options and the engine the buttons' rule reads; without them the buttons stay
  // disabled.
  void Attach(const TUpdaterOptions& options, const TUpdateEngine& engine) {
    options_ = &options;
    engine_ = &engine;
  }

  void SetStatus(const std::string& text) override {
    Statuses.push_back(text);
    if (OnStatus) OnStatus(text);
  }
  int ProgressSteps() const override { return Steps; }
  void SetFileProgress(const TProgressCount& file) override {
    File = file;
    FileReports.push_back(file);
    FileBar = FileBarPosition(file, kProgressBar.Bounds.Width);
  }
  void SetRunProgress(const TRunProgress& run) override {
    RunProgress = run;
    TotalBar = TotalBarPosition(run, kProgressBarTotal.Bounds.Width);
    if (OnRunProgress) OnRunProgress(run);
  }
  TRetryAnswer AskRetryCancel(const std::string& text, int timeout_ms) override {
    Questions.push_back(text);
    QuestionTimeouts.push_back(timeout_ms);
    if (OnQuestion) OnQuestion(text);
    if (Answers.empty()) return TRetryAnswer::Cancel;
    const TRetryAnswer answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  void NotifyHidden(const std::string& title, const std::string& text) override {
    Notifications.push_back(title + ": " + text);
  }
  void NavigateNews(const std::string& url) override { NewsUrls.push_back(url); }
  void PlanReady(const TRunPlan& plan) override {
    Plans.push_back(plan);
    if (OnPlan) OnPlan(plan);
  }
  void RunStarted() override {
    ++RunsStarted;
    UpdateButtons();
  }
  void RunEnded(TRunEnd end) override {
    Ends.push_back(end);
    UpdateButtons();
  }
  void CloseWindow() override { ++CloseRequests; }
  void ProcessPendingMessages() override {}

  // The buttons as the window's rule decides them now.
  void UpdateButtons() {
    if (!options_ || !engine_) return;
    const TButtonStates states =
        DecideButtons(ButtonFacts(*options_, engine_->Busy(), engine_->Updated()));
    CheckEnabled = states.CheckEnabled;
    StartEnabled = states.StartEnabled;
  }

  std::string LastStatus() const { return Statuses.empty() ? "" : Statuses.back(); }
  // Searches the whole history for an exact match, not just the latest status or a part of one.
  bool Showed(const std::string& text) const {
    for (const std::string& status : Statuses) {
      if (status == text) return true;
    }
    return false;
  }

  std::vector<std::string> Statuses;
  std::vector<std::string> Questions;
  std::vector<int> QuestionTimeouts;
  std::deque<TRetryAnswer> Answers;
  std::function<void(const std::string&)> OnQuestion;
  std::function<void(const std::string&)> OnStatus;
  std::vector<std::string> Notifications;
  std::vector<std::string> NewsUrls;
  std::vector<TRunPlan> Plans;
  std::function<void(const TRunPlan&)> OnPlan;
  std::function<void(const TRunProgress&)> OnRunProgress;
  // As finely as the window's file bar.
  int Steps = kProgressBar.Bounds.Width;
  // The last of each, and every file report in the order it came.
  TProgressCount File;
  std::vector<TProgressCount> FileReports;
  TRunProgress RunProgress;
  // The bars' positions, in the window's pixels.
  int FileBar = 0;
  int TotalBar = 0;
  bool CheckEnabled = false;
  bool StartEnabled = false;
  int RunsStarted = 0;
  std::vector<TRunEnd> Ends;
  int CloseRequests = 0;

 private:
  const TUpdaterOptions* options_ = nullptr;
  const TUpdateEngine* engine_ = nullptr;
};

}  // namespace quor::test
