// The develop engine inside the window's renderer.
//
// The engine keeps its own typed resources (the ImageEngine among them);
// they live as one value of the renderer's shared callback resources, and
// EnginePaintCallback hands an engine paint callback to the renderer's
// prepare and paint steps. UI thread only, like the renderer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "shell/shell.h"

namespace quorl {

// Creates the shown photo's engine for the window's target format and keeps
// it in the renderer's resources (replacing an earlier one).
Result<void> install_engine(shell::RenderState& render);

// The engine in the renderer's resources, or null. Call with their lock held.
ImageEngine* find_engine(shell::CallbackResources& resources);

// The engine's figures of the frames already drawn, copied once per frame
// for the status bar, the image details and the benchmark.
struct EngineFigures {
  double prepare_cpu_ms = 0.0;
  std::optional<double> latest_delayed_gpu_ms;  // none: no timing on this GPU, or none yet
  std::uint64_t texture_uploads = 0;
  std::uint64_t lut_uploads = 0;
  double last_upload_ms = 0.0;
};
EngineFigures engine_figures(const ImageEngine& engine);

class EnginePaintCallback : public shell::PaintCallback {
 public:
  explicit EnginePaintCallback(std::shared_ptr<quorl::PaintCallback> inner)
      : inner_(std::move(inner)) {}
  Result<std::vector<VkCommandBuffer>> prepare(shell::PrepareContext& context) override;
  void paint(shell::PaintContext& context) override;

 private:
  std::shared_ptr<quorl::PaintCallback> inner_;  // the engine's
};

}  // namespace quorl
