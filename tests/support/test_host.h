/*
 * Each callback either appends to a list or overwrites the latest value, and tests read these
 * public members directly. Answers and the two hooks are the inputs: a test fills them to steer
 * the run while it is under way. Nothing here takes a lock.
 */
#pragma once
// An update host for tests: records what the run shows and answers its questions from a
// script (Cancel once the script is used up).

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/update_host.h"

namespace quor::test {

class TTestHost : public TUpdateHost {
 public:
  void SetStatus(const std::string& text) override {
    Statuses.push_back(text);
    // Called after the text is stored, so the hook already sees it through LastStatus().
    if (OnStatus) OnStatus(text);
  }
  void SetFileBar(int position) override { FileBar = position; }
  void SetTotalBar(int position) override { TotalBar = position; }
  TRetryAnswer AskRetryCancel(const std::string& text, int timeout_ms) override {
    Questions.push_back(text);
    QuestionTimeouts.push_back(timeout_ms);
    // Runs before Answers is looked at, so the hook can still queue the reply to this very
    // question.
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
  void ButtonsChanged(bool check, bool start) override {
    CheckEnabled = check;
    StartEnabled = start;
  }
  void CloseWindow() override { ++CloseRequests; }
  void ProcessPendingMessages() override {}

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
  // Used up from the front, one for each question.
  std::deque<TRetryAnswer> Answers;
  std::function<void(const std::string&)> OnQuestion;
  std::function<void(const std::string&)> OnStatus;
  std::vector<std::string> Notifications;
  std::vector<std::string> NewsUrls;
  int FileBar = 0;
  int TotalBar = 0;
  bool CheckEnabled = false;
  bool StartEnabled = false;
  int CloseRequests = 0;
};

}  // namespace quor::test
