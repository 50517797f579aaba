// A library at its limits: 10,000 photos, 4,096 removable history steps and
// every setting away from its default. The journal checkpoint and the history
// commit run on the UI thread in every frame that edits, so they must stay far
// below a frame; the stored form is written twice by every autosave (alone and
// inside the session); normalizing runs once per start-up or project open.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "journal/journal.h"
#include "library/library.h"
#include "library/library_serial.h"

namespace {

using namespace quorl;

// Times journal checkpoints, undo and redo, history commits, normalizing and both serialised forms
// on one synthetic library. The library and its presets are built outside the timed loops, and the
// journal benchmarks call reset_journal first, so that later checkpoints have a state to compare
// with. Benchmarks that edit or undo work on the same library and journal in all their iterations,
// while the readers parse text that the matching writer made beforehand.
std::vector<Preset> bench_presets(std::size_t count) {
  std::vector<Preset> presets;
  for (std::size_t i = 0; i < count; ++i) {
    presets.push_back(new_preset("Look " + std::to_string(i), Adjustments{}, false));
  }
  return presets;
}

// Derives the settings from the seed alone, so every run builds the same library. f is the seed's
// remainder by 97, scaled to stay below 1: seed 0 gives f = 0, black and white on and exposure
// 0.5; seed 98 gives f = 1/97, exposure about 0.51 and rotation 2. The constants added to f keep
// exposure and highlights away from zero even when f is 0.
Adjustments busy_settings(std::size_t seed) {
  const float f = static_cast<float>(seed % 97) / 97.0f;
  Adjustments a;
  a.black_and_white = seed % 2 == 0;
  a.exposure = 0.5f + f;
  a.contrast = 1.1f + f * 0.5f;
  a.highlights = -0.3f * f - 0.01f;
  a.shadows = 0.2f + 0.1f * f;
  a.whites = 0.1f;
  a.blacks = -0.1f;
  a.temperature = 0.25f;
  a.tint = -0.15f;
  a.channel_balance = {0.1f, -0.2f, 0.3f};
  a.saturation = 1.2f;
  a.vibrance = 0.3f;
  a.crop = {3.5f, 0.05f, 0.06f, 0.8f, 0.85f};
  for (std::size_t w = 0; w < 4; ++w)
    a.grading.wheels[w] = {30.0f * static_cast<float>(w + 1), 0.2f, 0.05f};
  a.grading.blending = 0.6f;
  a.grading.balance = 0.1f;
  for (Curve& curve : a.curves) {
    const CurvePoint points[] = {
        {0, 0.02f}, {0.25f, 0.22f}, {0.5f, 0.52f + f * 0.1f}, {0.75f, 0.8f}, {1, 0.97f}};
    // Only the middle point moves with the seed, from 0.52 to just under 0.62, so it stays between
    // its neighbours at 0.22 and 0.8. The dereference relies on the points being accepted.
    curve = *curve_from_points(points);
  }
  for (std::size_t b = 0; b < MIXER_BANDS; ++b) a.mixer[b] = {0.02f, 0.1f, -0.05f};
  a.rotation = static_cast<std::uint8_t>(seed % 4);
  a.negative = {true, {0.9f, 0.7f, 0.5f}, 0.02f, 0.95f, 1.1f};
  return a;
}

// Gives each photo a first and a last step, and the first MAX_LIBRARY_HISTORY_STEPS photos one
// more between them. With 10,000 photos and 4,096 such steps that makes 24,096 steps in all.
Library full_budget_library() {
  Library library;
  library.photos.reserve(MAX_LIBRARY_PHOTOS);
  // Advances by one for each step, so no two steps share a time and the earliest ones belong to
  // the first photos.
  std::uint64_t clock = 1'700'000'000'000;
  for (std::size_t i = 0; i < MAX_LIBRARY_PHOTOS; ++i) {
    Photo p;
    p.id = i + 1;
    p.path = "/home/user/Pictures/2026/Roll " + std::to_string(i / 36) + "/scan_" +
             std::to_string(i) + ".dng";
    p.flag = static_cast<Flag>(i % 3);
    p.rating = static_cast<std::uint8_t>(i % 6);
    p.revision = i;
    p.history.steps.push_back(Step{"Original", clock++, Adjustments{}});
    // The first 4,096 photos carry one older edit each: the removable budget.
    if (i < MAX_LIBRARY_HISTORY_STEPS)
      p.history.steps.push_back(Step{"Exposure +0.25 EV", clock++, busy_settings(i + 1)});
    // The step between used seed i + 1, this one uses i. Their parity differs, so black_and_white
    // differs too and the two steps never hold equal settings.
    p.edits = busy_settings(i);
    // The last step repeats the photo's current settings and the cursor points at it, so the
    // history has nothing left to record. BM_HistoryCommitWithoutEdits depends on this.
    p.history.steps.push_back(Step{"Assistant: lift the shadows", clock++, p.edits});
    p.history.cursor = p.history.steps.size() - 1;
    library.photos.push_back(std::move(p));
  }
  library.active = 1;
  library.selection = {1};
  library.anchor = 1;
  // The ids run from 1 to MAX_LIBRARY_PHOTOS, so this is the first free one.
  library.next_id = MAX_LIBRARY_PHOTOS + 1;
  return library;
}

void BM_JournalCheckpointAfterOneEdit(benchmark::State& state) {
  Library library = full_budget_library();
  std::vector<Preset> presets = bench_presets(50);
  Journal journal;
  reset_journal(journal, library, presets);
  std::size_t n = 0;
  for (auto _ : state) {
    // 7919 has no factor in common with 10,000, so the index jumps about (0, 7919, 5838, 3757) and
    // reaches every photo once before it repeats.
    Photo& photo = library.photos[(n * 7919) % library.photos.size()];
    photo.edits.exposure = n % 2 ? 1.0f : -1.0f;
    ++n;
    benchmark::DoNotOptimize(checkpoint_journal(journal, library, presets));
  }
  // The journal lives through the whole loop, so this shows how many undo entries it held at the
  // end.
  state.counters["entries"] = static_cast<double>(journal.undo_entries.size());
}
BENCHMARK(BM_JournalCheckpointAfterOneEdit)->Unit(benchmark::kMicrosecond);

void BM_JournalCheckpointWithoutEdits(benchmark::State& state) {
  Library library = full_budget_library();
  std::vector<Preset> presets = bench_presets(50);
  Journal journal;
  reset_journal(journal, library, presets);
  for (auto _ : state) benchmark::DoNotOptimize(checkpoint_journal(journal, library, presets));
}
BENCHMARK(BM_JournalCheckpointWithoutEdits)->Unit(benchmark::kMicrosecond);

// What the end of an editing frame adds on top: one step and the budget trim.
void BM_HistoryCommitAfterOneEdit(benchmark::State& state) {
  Library library = full_budget_library();
  std::size_t n = 0;
  for (auto _ : state) {
    Photo& photo = library.photos[(n * 7919) % library.photos.size()];
    photo.edits.exposure = n % 2 ? 1.0f : -1.0f;
    ++n;
    benchmark::DoNotOptimize(record_history_step(photo.history, photo.edits));
    // Trimming in the same iteration keeps the recorded steps from piling up, which would make
    // later iterations work on a larger library than earlier ones.
    trim_history_budget(library);
  }
}
BENCHMARK(BM_HistoryCommitAfterOneEdit)->Unit(benchmark::kMicrosecond);

// The end of every frame offers each photo's settings to its history; in a
// frame without edits every offer must be refused quickly.
void BM_HistoryCommitWithoutEdits(benchmark::State& state) {
  Library library = full_budget_library();
  for (auto _ : state) {
    bool any = false;
    // The |= operator evaluates its right side every time, so all photos are offered; a
    // short-circuiting || would stop calling after the first true.
    for (Photo& photo : library.photos) any |= record_history_step(photo.history, photo.edits);
    benchmark::DoNotOptimize(any);
  }
}
BENCHMARK(BM_HistoryCommitWithoutEdits)->Unit(benchmark::kMicrosecond);

void BM_UndoRedoPair(benchmark::State& state) {
  Library library = full_budget_library();
  std::vector<Preset> presets = bench_presets(50);
  Journal journal;
  reset_journal(journal, library, presets);
  library.photos[10].edits.exposure = 2.0f;
  commit_all_edits(library);
  // The edit and its history step are both in place by now, so this checkpoint gives the loop its
  // entry to undo and redo.
  checkpoint_journal(journal, library, presets);
  for (auto _ : state) {
    // Undo comes first and redo second, which brings the library back to where the iteration
    // began; the reported time covers both.
    benchmark::DoNotOptimize(apply_journal_entry(journal, false, library, presets));
    benchmark::DoNotOptimize(apply_journal_entry(journal, true, library, presets));
  }
}
BENCHMARK(BM_UndoRedoPair)->Unit(benchmark::kMillisecond);

// Undoing and redoing the import of a whole library at once.
void BM_UndoRedoImportOfAllPhotos(benchmark::State& state) {
  Library library;
  std::vector<Preset> presets;
  Journal journal;
  // The journal starts from the empty library, so the checkpoint below sees all photos arrive as
  // one change.
  reset_journal(journal, library, presets);
  library = full_budget_library();
  checkpoint_journal(journal, library, presets);
  for (auto _ : state) {
    benchmark::DoNotOptimize(undo_redo_library(journal, false, library, presets));
    benchmark::DoNotOptimize(undo_redo_library(journal, true, library, presets));
  }
  // The loop ends on a redo, so this counts the photos after they have been brought back.
  state.counters["photos"] = static_cast<double>(library.photos.size());
}
BENCHMARK(BM_UndoRedoImportOfAllPhotos)->Unit(benchmark::kMillisecond);

void BM_NormalizeLibrary(benchmark::State& state) {
  const Library stored = full_budget_library();
  for (auto _ : state) benchmark::DoNotOptimize(normalize_library(stored));
}
BENCHMARK(BM_NormalizeLibrary)->Unit(benchmark::kMillisecond);

// The library is written as a keyed member, which needs an object around it. BM_ReadJson has to
// step over that same wrapping.
std::string json_text(const Library& library) {
  serial::JsonWriter writer;
  writer.begin_object();
  write_library_json(writer, "library", library);
  writer.end_object();
  return writer.take();
}

void BM_WriteStoredForm(benchmark::State& state) {
  const Library library = full_budget_library();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new string in each iteration puts the growth of its buffer inside the measured time,
    // unlike in BM_WriteStoredFormIntoKeptBuffer.
    std::string text;
    benchmark::DoNotOptimize(write_library_store(library, text));
    bytes = text.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteStoredForm)->Unit(benchmark::kMillisecond);

// The save hook keeps its buffer between autosaves: the steady state.
void BM_WriteStoredFormIntoKeptBuffer(benchmark::State& state) {
  const Library library = full_budget_library();
  std::string text;
  (void)write_library_store(library, text);
  for (auto _ : state) {
    // The untimed write before the loop has already grown the buffer, and clearing empties it
    // without giving up its capacity in the common standard libraries.
    text.clear();
    benchmark::DoNotOptimize(write_library_store(library, text));
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_WriteStoredFormIntoKeptBuffer)->Unit(benchmark::kMillisecond);

void BM_ReadStoredForm(benchmark::State& state) {
  std::string text;
  (void)write_library_store(full_budget_library(), text);
  for (auto _ : state) {
    auto library = read_library_store_text(text);
    // Text that cannot be read marks the benchmark as failed with the reader's message, so an
    // early error does not pass for a fast read.
    if (!library) state.SkipWithError(library.error().render().c_str());
    benchmark::DoNotOptimize(library);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadStoredForm)->Unit(benchmark::kMillisecond);

void BM_WriteJson(benchmark::State& state) {
  const Library library = full_budget_library();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json_text(library);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteJson)->Unit(benchmark::kMillisecond);

void BM_ReadJson(benchmark::State& state) {
  const std::string text = json_text(full_budget_library());
  for (auto _ : state) {
    // A reader moves through its text once, so each iteration needs its own. It is led past the
    // brace, the key and the colon by hand because read_library_json takes over at the value.
    serial::JsonReader reader(text);
    reader.advance();  // the enclosing object's brace
    std::string key;
    (void)reader.next_key(true, key);
    (void)reader.read_colon();
    auto library = read_library_json(reader);
    if (!library) state.SkipWithError(library.error().render().c_str());
    benchmark::DoNotOptimize(library);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
