/*
 * Turns a click on the drawn photo into a colour sample and writes new settings from it. Starting
 * a picker stores the photo, the current view and the mode in `return_view`, and that value being
 * set is what makes a picker active. A click is mapped to a source point, sampled from the cached
 * preview and turned into a film base or a channel balance. Ending the picker clears `return_view`
 * and restores the view.
 */
#include "ui/sampling/sampling.h"

#include <algorithm>

#include "app/commands.h"

namespace quorl::ui {
namespace {

void end_picker(StudioApp& app) {
  if (!app.return_view) return;
  const ReturnView saved = *app.return_view;
  app.return_view.reset();
  // The saved view belongs to the photo it was taken from; if another photo is active now, the
  // default view is used.
  app.view = app.library.active == saved.photo ? saved.view : ViewTransform{};
}

// Works on a copy of the photo's edits and returns it, so a failure on the way changes no photo.
Result<Adjustments> sampled_settings(StudioApp& app, const ReturnView& picker,
                                     const ScreenRect& image, ImVec2 pointer) {
  const Photo* photo = find_photo(app.library, picker.photo);
  if (!photo) return fail("Photo changed");
  const PreviewImage* preview = touch_preview(app.preview_cache, photo->id);
  if (!preview) return fail("Preview was evicted; open this photo again");
  // Position as a fraction of the drawn image: with edges at 100 and 500, a pointer at 200 gives
  // 0.25. The rectangle must have a width and height above zero.
  const float u = (pointer.x - image.min_x) / (image.max_x - image.min_x);
  const float v = (pointer.y - image.min_y) / (image.max_y - image.min_y);
  std::array<float, 2> point;
  if (picker.mode == PickerMode::FilmBase) {
    // The film-base picker works on the whole scan, so only the rotation is undone; the neutral
    // picker goes through the crop transform.
    point = turned_scan_point(photo->edits.rotation, u, v);
  } else {
    const CropTransform m = crop_frame_transform(photo->edits, preview->info.source_size.width,
                                                 preview->info.source_size.height);
    point = {m.m00 * u + m.m01 * v + m.m02, m.m10 * u + m.m11 * v + m.m12};
  }
  const PixelView pixels{preview->info.preview_size.width, preview->info.preview_size.height,
                         preview->info.hdr,
                         preview->pixels ? std::span<const std::uint8_t>(*preview->pixels)
                                         : std::span<const std::uint8_t>()};
  QUORL_TRY(sample, sample_preview(pixels, point[0], point[1]));
  Adjustments settings = photo->edits;
  if (picker.mode == PickerMode::FilmBase) {
    settings.negative.film_base = film_base_from_sample(sample);
    settings.negative.enabled = true;
  } else {
    QUORL_TRY(balance, neutral_balance_from_sample(sample, photo->edits));
    settings.channel_balance = balance;
  }
  return settings;
}

}  // namespace

const PickerTexts& picker_texts(PickerMode mode) {
  static const PickerTexts neutral{
      "Pick a neutral midtone in the image · Esc cancels · balances input before creative "
      "grading",
      "Neutral RGB balance", "Input neutral balance applied · RGB fine controls remain editable"};
  static const PickerTexts film_base{"Original scan · pick an unexposed film border · Esc cancels",
                                     "Film-base sample",
                                     "Film base sampled · negative inversion enabled"};
  return mode == PickerMode::FilmBase ? film_base : neutral;
}

PickerMode active_picker(const StudioApp& app) {
  return app.return_view ? app.return_view->mode : PickerMode::None;
}

void cancel_picker(StudioApp& app) { end_picker(app); }

void toggle_picker(StudioApp& app, PickerMode mode) {
  // Read first, because end_picker clears the state this comes from.
  const PickerMode previous = active_picker(app);
  end_picker(app);
  if (previous == mode) return;
  if (app.crop_tool_active) toggle_crop_tool(app);
  app.curves_expanded = false;
  set_workspace(app, false);
  app.develop_tab = mode == PickerMode::Neutral ? 4 : 0;
  if (app.library.active && app.gpu_ready_photo == app.library.active) {
    // Any earlier picker has ended by now, so switching pickers does not save the first picker's
    // temporary view as the one to return to.
    app.return_view = ReturnView{*app.library.active, app.view, mode};
    if (mode == PickerMode::FilmBase) app.view = ViewTransform{};
    app.error.reset();
    app.status = std::string(picker_texts(mode).hint);
  } else {
    app.status = std::string(WAIT_FOR_PREVIEW);
  }
}

void apply_picker_sample(StudioApp& app, const ScreenRect& image, ImVec2 pointer,
                         const shell::Repainter& repainter) {
  if (active_picker(app) == PickerMode::None) return;
  // A copy, since end_picker resets the original while the mode is still needed for the texts.
  const ReturnView picker = *app.return_view;
  auto settings = sampled_settings(app, picker, image, pointer);
  if (!settings) {
    app.error = settings.error();
    // The picker stays active after a failure, so another click can try again.
    return;
  }
  write_to_active_and_selected(app, *settings);
  end_picker(app);
  // Undoing an older preset would put back settings from before this sample, so that undo is
  // dropped.
  app.preset_undo.clear();
  const PickerTexts& texts = picker_texts(picker.mode);
  app.pending_history_label = std::string(texts.history_label);
  app.error.reset();
  app.status = std::string(texts.applied);
  repainter.request_repaint();
}

std::array<float, 2> turned_scan_point(std::uint8_t rotation, float u, float v) {
  // One clockwise turn brings the source's bottom left to the top left: (0, 0) gives (0, 1). The
  // remainder makes 5 turns act as 1.
  switch (rotation % 4) {
    case 1: return {v, 1.0f - u};
    case 2: return {1.0f - u, 1.0f - v};
    case 3: return {1.0f - v, u};
    default: return {u, v};
  }
}

std::array<float, 3> film_base_from_sample(const LinearRgb& sample) {
  std::array<float, 3> base;
  for (std::size_t c = 0; c < 3; ++c) {
    // The inner clamp limits the linear value before encoding, the outer one keeps the result
    // above zero: 2.5 ends as 1, and 0 as 0.01.
    base[c] = std::clamp(srgb_encode(std::clamp(sample[c], 0.0f, 1.0f)), 0.01f, 1.0f);
  }
  return base;
}

}  // namespace quorl::ui
