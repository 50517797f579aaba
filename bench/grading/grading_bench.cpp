// The settings record is copied and compared every frame and the curve table
// is rebuilt on every curve drag: these figures show what that costs.
#include <benchmark/benchmark.h>

#include "grading/grading.h"

namespace {

// Each benchmark prepares these settings before its loop starts, so the timed part holds only the
// copy and comparison, the validation, the table build or the crop transform. DoNotOptimize keeps
// the compiler from dropping results that nothing else reads.
quorl::Adjustments busy_settings() {
  quorl::Adjustments a;
  a.exposure = 0.7f;
  a.crop = {5.0f, 0.1f, 0.1f, 0.8f, 0.8f};
  for (auto& curve : a.curves) {
    const quorl::CurvePoint points[] = {{0, 0.05f}, {0.25f, 0.2f}, {0.5f, 0.55f}, {0.75f, 0.8f}, {1, 0.95f}};
    // The result is dereferenced without a check, so the points above must remain ones that
    // curve_from_points accepts.
    curve = *quorl::curve_from_points(points);
  }
  return a;
}

void BM_CopyAndCompare(benchmark::State& state) {
  const quorl::Adjustments a = busy_settings();
  for (auto _ : state) {
    quorl::Adjustments copy = a;
    benchmark::DoNotOptimize(copy);
    // The copy equals its source, so the comparison meets no difference it could stop at and has
    // to cover the whole record.
    benchmark::DoNotOptimize(quorl::adjustments_equal(a, copy));
  }
  state.counters["bytes"] = sizeof(quorl::Adjustments);
}
BENCHMARK(BM_CopyAndCompare);

void BM_Validate(benchmark::State& state) {
  const quorl::Adjustments a = busy_settings();
  for (auto _ : state) benchmark::DoNotOptimize(quorl::validate_adjustments(a));
}
BENCHMARK(BM_Validate);

void BM_BuildCurveLut(benchmark::State& state) {
  const quorl::Adjustments a = busy_settings();
  for (auto _ : state) benchmark::DoNotOptimize(quorl::build_curve_lut(a.curves));
}
BENCHMARK(BM_BuildCurveLut);

void BM_CropFrameTransform(benchmark::State& state) {
  const quorl::Adjustments a = busy_settings();
  for (auto _ : state) benchmark::DoNotOptimize(quorl::crop_frame_transform(a, 6000, 4000));
}
BENCHMARK(BM_CropFrameTransform);

}  // namespace

BENCHMARK_MAIN();
