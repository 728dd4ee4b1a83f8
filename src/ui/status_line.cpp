#include "ui/status_line.h"

#include <algorithm>

namespace quor {

TStatusLine LayoutStatusLine(const TRect& area, std::string_view status,
                             const std::vector<std::string>& progress, int gap,
                             const TTextMeasure& measure) {
  TStatusLine line;
  line.StatusArea = area;
  line.ProgressArea = {area.Right(), area.Top, 0, area.Height};
  if (!progress.empty()) {
    const int most = std::max(0, area.Width - gap - area.Width / 4);
    line.Progress = FitText(progress.back(), most, measure, TEllipsisAt::End);
    for (const std::string& form : progress) {
      if (measure(form) <= most) {
        line.Progress = form;
        break;
      }
    }
    const int width = std::min(most, measure(line.Progress));
    line.ProgressArea = {area.Right() - width, area.Top, width, area.Height};
    line.StatusArea.Width = std::max(0, line.ProgressArea.Left - gap - area.Left);
  }
  line.Status = FitText(status, line.StatusArea.Width, measure, TEllipsisAt::Middle);
  return line;
}

}  // namespace quor
