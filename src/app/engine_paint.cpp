#include "app/engine_paint.h"

namespace quorl {

Result<void> install_engine(shell::RenderState& render) {
  if (!render.device || !render.resources) return fail("The window has no GPU renderer");
  QUORL_TRY(engine, create_engine(render.device, render.target_format));
  CallbackResources engine_resources;
  engine_resources.insert(std::move(engine));
  auto lock = render.resources->lock();
  render.resources->insert(std::make_shared<CallbackResources>(std::move(engine_resources)));
  return {};
}

ImageEngine* find_engine(shell::CallbackResources& resources) {
  CallbackResources* engine_resources = resources.get<CallbackResources>();
  return engine_resources ? engine_resources->find<ImageEngine>() : nullptr;
}

EngineFigures engine_figures(const ImageEngine& engine) {
  const EngineStatus& status = engine.status;
  return EngineFigures{status.prepare_cpu_ms, status.latest_gpu_ms, status.texture_uploads,
                       status.lut_uploads, status.last_upload_total_ms};
}

Result<std::vector<VkCommandBuffer>> EnginePaintCallback::prepare(
    shell::PrepareContext& context) {
  CallbackResources* resources = context.resources.get<CallbackResources>();
  if (!resources) return std::vector<VkCommandBuffer>{};  // nothing to draw with
  auto buffers = inner_->prepare(context.encoder, *resources);
  inner_->finish_prepare(context.encoder, *resources);
  return buffers;
}

void EnginePaintCallback::paint(shell::PaintContext& context) {
  if (CallbackResources* resources = context.resources.get<CallbackResources>()) {
    inner_->paint(context.command, *resources);
  }
}

}  // namespace quorl
