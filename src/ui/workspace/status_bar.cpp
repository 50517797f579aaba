#include <algorithm>
#include <cstdio>

#include "toolkit/toolkit.h"
#include "ui/style/style.h"
#include "ui/workspace/workspace_ui.h"

namespace quorl::ui {
namespace {

// Fixed-point text with `digits` after the point, as the readouts show it.
std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

}  // namespace

std::string frame_readout_text(const std::deque<double>& intervals) {
  double sum = 0.0;
  for (double interval : intervals) sum += interval;
  const double mean = intervals.empty() ? 0.0 : sum / double(intervals.size());
  const double fps = 1000.0 / std::max(mean, 0.001);
  return fixed(mean, 1) + " ms · " + fixed(fps, 0) + " FPS";
}

std::string cpu_readout_text(double ui_cpu_ms, double prepare_cpu_ms) {
  return "CPU UI " + fixed(ui_cpu_ms, 2) + " · prepare " + fixed(prepare_cpu_ms, 2) + " ms";
}

std::string gpu_readout_text(std::optional<double> latest_delayed_gpu_ms) {
  if (!latest_delayed_gpu_ms) return "GPU timing unavailable / pending";
  return "GPU " + fixed(*latest_delayed_gpu_ms, 3) + " ms · delayed";
}

void show_status_bar(ExportWorker* export_worker, const std::deque<double>& frame_intervals,
                     double ui_cpu_ms, const EngineFigures& engine) {
  // The row is as high as the bar leaves inside its margin: the toolkit's
  // interactive height would not fit, and "Cancel export" would be cut off.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float room = ImGui::GetContentRegionAvail().y;
  const float padding = std::clamp(std::floor((room - ImGui::GetTextLineHeight()) / 2.0f), 0.0f,
                                   style.FramePadding.y);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, padding));
  ImGui::AlignTextToFramePadding();
  show_frame_timing(export_worker, frame_intervals, ui_cpu_ms, engine);
  ImGui::PopStyleVar();
}

void show_frame_timing(ExportWorker* export_worker, const std::deque<double>& frame_intervals,
                       double ui_cpu_ms, const EngineFigures& engine) {
  const auto label = [](std::string_view name, const std::string& text) {
    ImGui::TextUnformatted(text.c_str());
    toolkit::note_widget(name, text);
  };
  label("status/frames", frame_readout_text(frame_intervals));
  ImGui::SameLine();
  toolkit::vertical_separator();
  ImGui::SameLine();
  label("status/cpu", cpu_readout_text(ui_cpu_ms, engine.prepare_cpu_ms));
  ImGui::SameLine();
  label("status/gpu", gpu_readout_text(engine.latest_delayed_gpu_ms));
  if (export_worker && export_worker->busy) {
    ImGui::SameLine();
    // Only ever a plain store of true: starting the next export clears it.
    if (ImGui::Button("Cancel export") && export_worker->progress) {
      export_worker->progress->cancel.store(true);
    }
    toolkit::note_widget("status/Cancel export");
  }
}

}  // namespace quorl::ui
