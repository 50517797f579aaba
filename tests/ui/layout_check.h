// The layout check over what the panels noted in one frame: every control and
// line of text lies within the visible part of its window (unless the window
// scrolls, which shows the rest on the way), and no two of one window overlap
// in part. One lying wholly on another is a label on its own control.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/recorder.h"
#include "ui/style/style.h"

namespace quorl::test {

inline constexpr float LAYOUT_TOLERANCE = 0.5f;

inline bool rect_within(const ImRect& inner, const ImRect& outer) {
  return inner.Min.x >= outer.Min.x - LAYOUT_TOLERANCE &&
         inner.Min.y >= outer.Min.y - LAYOUT_TOLERANCE &&
         inner.Max.x <= outer.Max.x + LAYOUT_TOLERANCE &&
         inner.Max.y <= outer.Max.y + LAYOUT_TOLERANCE;
}

inline bool rects_overlap(const ImRect& a, const ImRect& b) {
  return std::min(a.Max.x, b.Max.x) - std::max(a.Min.x, b.Min.x) > LAYOUT_TOLERANCE &&
         std::min(a.Max.y, b.Max.y) - std::max(a.Min.y, b.Min.y) > LAYOUT_TOLERANCE;
}

inline std::string describe(const toolkit::NotedWidget& w) {
  char where[96];
  std::snprintf(where, sizeof where, " at (%.1f, %.1f)-(%.1f, %.1f)", w.Min.x, w.Min.y, w.Max.x,
                w.Max.y);
  return (w.text ? "text \"" : "control \"") + w.name + "\"" + where + " in " + w.window;
}

// One sentence per fault; none for a sound frame. Groups, noted for their
// state, empty rectangles (items the toolkit skipped) and what a window
// drew while it was measured, hidden, are left out.
inline std::vector<std::string> layout_faults(const std::vector<toolkit::NotedWidget>& drawn) {
  std::vector<std::string> faults;
  std::vector<const toolkit::NotedWidget*> shown;
  for (const toolkit::NotedWidget& w : drawn) {
    if (w.group || !w.shown || w.GetWidth() <= 0.0f || w.GetHeight() <= 0.0f) continue;
    shown.push_back(&w);
    if (!w.scrolls && !rect_within(w, w.visible)) {
      char visible[96];
      std::snprintf(visible, sizeof visible, " (%.1f, %.1f)-(%.1f, %.1f)", w.visible.Min.x,
                    w.visible.Min.y, w.visible.Max.x, w.visible.Max.y);
      faults.push_back(describe(w) + " reaches out of the window's visible area" + visible);
    }
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      const toolkit::NotedWidget& a = *shown[i];
      const toolkit::NotedWidget& b = *shown[j];
      if (a.window != b.window || !rects_overlap(a, b)) continue;
      if (rect_within(a, b) || rect_within(b, a)) continue;
      faults.push_back(describe(a) + " overlaps " + describe(b));
    }
  }
  return faults;
}

// The lines of text noted in window `window` in the latest frame, in
// drawing order.
inline std::vector<toolkit::NotedWidget> noted_lines(const toolkit::WidgetRects& probe,
                                                     const std::string& window) {
  std::vector<toolkit::NotedWidget> lines;
  for (const toolkit::NotedWidget& noted : probe.drawn) {
    if (noted.text && noted.window == window) lines.push_back(noted);
  }
  return lines;
}

// `shown` is `full`, or the start of it cut short with "…".
inline bool whole_or_cut(const std::string& shown, const std::string& full) {
  const std::string ellipsis = "\xE2\x80\xA6";
  if (shown == full) return true;
  return shown.size() > ellipsis.size() && shown.ends_with(ellipsis) &&
         full.starts_with(shown.substr(0, shown.size() - ellipsis.size()));
}

}  // namespace quorl::test
