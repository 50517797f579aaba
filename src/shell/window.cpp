// The event loop of the window shell. Sections: repaint state, the frame's
// methods, set-up helpers, start-up steps, the steps of a run, run_native.
#include <SDL.h>
#include <SDL_vulkan.h>
#include <backends/imgui_impl_sdl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <thread>
#include <utility>

#include "shell/display_loss.h"
#include "shell/renderer.h"
#include "shell/shell.h"
#include "toolkit/toolkit.h"

namespace quorl::shell {

// ---- Repaint state ---------------------------------------------------------------

using Clock = std::chrono::steady_clock;

struct Repainter::State {
  std::mutex mutex;
  std::optional<Clock::time_point> due;
  bool alive = true;
  Uint32 wake_event = 0;

  void wake() {
    // SDL_PushEvent is thread-safe; `alive` keeps it from running after SDL_Quit.
    if (!alive || wake_event == 0) return;
    SDL_Event event{};
    event.type = wake_event;
    SDL_PushEvent(&event);
  }
};

namespace {
class RepainterHook : public RepaintHook {
 public:
  explicit RepainterHook(Repainter repainter) : repainter_(std::move(repainter)) {}
  void request_repaint() override { repainter_.request_repaint(); }

 private:
  Repainter repainter_;
};
}  // namespace

std::shared_ptr<RepaintHook> Repainter::hook() const {
  return std::make_shared<RepainterHook>(*this);
}

void Repainter::request_repaint() const { request_repaint_after(std::chrono::milliseconds(0)); }

void Repainter::request_repaint_after(std::chrono::milliseconds delay) const {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  const auto when = Clock::now() + std::max(delay, std::chrono::milliseconds(0));
  if (state_->due && *state_->due <= when) return;
  state_->due = when;
  state_->wake();
}

// ---- The frame ---------------------------------------------------------------------

struct FrameState {
  storage::Storage* storage = nullptr;
  RenderState* render = nullptr;
  Renderer* renderer = nullptr;
  FrameInput input;
  Repainter repainter;
  bool close_requested = false;
  Cursor cursor = Cursor::Gui;
  bool fullscreen = false;
  std::optional<bool> fullscreen_request;
  std::optional<ImVec2> window_drag_request;
  std::vector<std::unique_ptr<PaintEntry>> paints;
  std::vector<std::function<void(Result<RgbaImage>)>> captures;
};

storage::Storage* Frame::storage() { return state_.storage; }
RenderState* Frame::render_state() { return state_.render; }
const FrameInput& Frame::input() const { return state_.input; }

void Frame::take_key_press(std::int32_t scancode) {
  std::erase_if(state_.input.keys,
                [&](const KeyEvent& key) { return key.pressed && key.scancode == scancode; });
  ImGuiIO& io = ImGui::GetIO();
  if (scancode < 0 || scancode >= IM_ARRAYSIZE(io.KeysDownDuration)) return;
  // The toolkit knows a press by a duration of 0 and repeats it past its
  // repeat delay; a key it has down gets the smallest duration instead, so it
  // stays held, and the next frames count on from there as for any held key.
  float& held_for = io.KeysDownDuration[scancode];
  if (held_for >= 0.0f) held_for = std::numeric_limits<float>::min();
}
Repainter Frame::repainter() const { return state_.repainter; }
void Frame::close() { state_.close_requested = true; }
void Frame::set_fullscreen(bool on) { state_.fullscreen_request = on; }
bool Frame::fullscreen() const { return state_.fullscreen; }
void Frame::start_window_drag(ImVec2 grab) { state_.window_drag_request = grab; }
void Frame::request_repaint() { state_.repainter.request_repaint(); }
void Frame::set_cursor(Cursor cursor) { state_.cursor = cursor; }
Cursor Frame::cursor() const { return state_.cursor; }
void Frame::request_repaint_after(std::chrono::milliseconds delay) {
  state_.repainter.request_repaint_after(delay);
}

Result<TextureHandle> Frame::create_texture(std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> rgba,
                                            TextureFilter filter, const char* label) {
  QUORL_TRY(texture, state_.renderer->create_texture(width, height, rgba, filter, label));
  return TextureHandle(std::move(texture));
}

void Frame::add_paint_callback(ImDrawList* list, ImVec2 min, ImVec2 max,
                               std::shared_ptr<PaintCallback> callback) {
  if (!list || !callback) return;
  auto entry = std::make_unique<PaintEntry>(PaintEntry{std::move(callback), min, max});
  list->AddCallback(&paint_callback_marker, entry.get());
  state_.paints.push_back(std::move(entry));
}

void Frame::capture(std::function<void(Result<RgbaImage>)> done) {
  state_.captures.push_back(std::move(done));
}

// ---- Set-up helpers ----------------------------------------------------------------

namespace {

constexpr const char* kWindowKey = "shell.window";
constexpr const char* kGuiKey = "shell.gui";

std::string sdl_error(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

struct SdlSession {
  bool active = false;
  ~SdlSession() {
    if (active) SDL_Quit();
  }
};

// A closed terminal or an ended login session hangs up: the editor closes
// and saves as it does when asked to quit. The window system's library turns
// SIGTERM into its quit event, so a hang-up raises SIGTERM, unless the editor
// was started to ignore hang-ups or that library left SIGTERM alone.
// Restored before the window system ends.
void hang_up_as_quit(int) { raise(SIGTERM); }

struct HangUpAsQuit {
  struct sigaction previous {};
  bool set = false;
  HangUpAsQuit() {
    struct sigaction quit {};
    if (sigaction(SIGTERM, nullptr, &quit) != 0 || quit.sa_handler == SIG_DFL ||
        quit.sa_handler == SIG_IGN) {
      return;
    }
    if (sigaction(SIGHUP, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) return;
    struct sigaction hang_up {};
    hang_up.sa_handler = hang_up_as_quit;
    sigemptyset(&hang_up.sa_mask);
    set = sigaction(SIGHUP, &hang_up, nullptr) == 0;
  }
  ~HangUpAsQuit() {
    if (set) sigaction(SIGHUP, &previous, nullptr);
  }
  HangUpAsQuit(const HangUpAsQuit&) = delete;
  HangUpAsQuit& operator=(const HangUpAsQuit&) = delete;
};

struct DisplayLossGuard {
  ~DisplayLossGuard() { forget_display_loss(); }
};

struct WindowOwner {
  SDL_Window* window = nullptr;
  ~WindowOwner() {
    if (window) SDL_DestroyWindow(window);
  }
};

// The system cursors behind Cursor, made once and freed with the window.
struct CursorSet {
  std::array<SDL_Cursor*, 6> cursors{};
  Cursor shown = Cursor::Gui;
  ~CursorSet() {
    for (SDL_Cursor* cursor : cursors) {
      if (cursor) SDL_FreeCursor(cursor);
    }
  }
  SDL_Cursor* get(Cursor cursor) {
    static constexpr SDL_SystemCursor system[6] = {
        SDL_SYSTEM_CURSOR_ARROW,   SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_HAND,
        SDL_SYSTEM_CURSOR_SIZEALL, SDL_SYSTEM_CURSOR_SIZENWSE,  SDL_SYSTEM_CURSOR_SIZENESW};
    const auto i = static_cast<std::size_t>(cursor);
    if (!cursors[i]) cursors[i] = SDL_CreateSystemCursor(system[i]);
    return cursors[i];
  }
  // After the app's frame: its own shape, or back to ImGui's, which then
  // sets the shape from the next frame on.
  void apply(Cursor wanted, ImGuiIO& io) {
    if (wanted == Cursor::Gui) {
      io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
      if (shown != Cursor::Gui) SDL_SetCursor(get(Cursor::Gui));
    } else {
      io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
      if (SDL_Cursor* cursor = get(wanted)) SDL_SetCursor(cursor);
    }
    shown = wanted;
  }
};

// A window moved by the pointer: the point of the window that stays under
// the pointer.
struct WindowDrag {
  bool active = false;
  int grab_x = 0, grab_y = 0;
};

// Puts the grabbed point under the pointer; false once every button is up
// (the drag is over).
bool follow_window_drag(SDL_Window* window, const WindowDrag& drag) {
  int x = 0, y = 0;
  if (SDL_GetGlobalMouseState(&x, &y) == 0) return false;
  SDL_SetWindowPosition(window, x - drag.grab_x, y - drag.grab_y);
  return true;
}

struct GuiOwner {
  ImGuiContext* context = nullptr;
  bool platform = false;
  ~GuiOwner() {
    if (platform) ImGui_ImplSDL2_Shutdown();
    if (context) ImGui::DestroyContext(context);
  }
};

void restore_window_size(const storage::Storage& storage, int& width, int& height) {
  const auto text = storage.get(kWindowKey);
  if (!text) return;
  int w = 0, h = 0;
  if (std::sscanf(text->c_str(), "(width:%d,height:%d)", &w, &h) == 2 && w > 0 && h > 0 &&
      w <= 16384 && h <= 16384) {
    width = w;
    height = h;
  }
}

void save_framework_memory(SDL_Window* window, storage::Storage& storage, bool fullscreen) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  // A fullscreen size is the screen's, not the user's window.
  if (!fullscreen && w > 0 && h > 0) {
    storage.set(kWindowKey, "(width:" + std::to_string(w) + ",height:" + std::to_string(h) + ")");
  }
  std::size_t size = 0;
  const char* ini = ImGui::SaveIniSettingsToMemory(&size);
  storage.set(kGuiKey, std::string(ini, size));
}

bool is_input_event(Uint32 type) {
  switch (type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_DROPFILE:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- Start-up steps ------------------------------------------------------------------

namespace {

// A test holds start-up here, after the storage was read and before the
// window opens, to put other copies' work between the two: the file named
// by QUORL_START_GATE is made, and start-up goes on once it is removed (or
// after a minute, should the test be gone).
void pass_start_gate() {
  const char* gate = std::getenv("QUORL_START_GATE");
  if (!gate || !*gate) return;
  std::FILE* mark = std::fopen(gate, "w");
  if (!mark) return;
  std::fclose(mark);
  const auto deadline = Clock::now() + std::chrono::minutes(1);
  std::error_code ec;
  while (std::filesystem::exists(gate, ec) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Step 1. The storage, claimed before it is read: a copy that read it while
// another owned it never writes what it read (the other's last save may
// come after that read). A run that saves nothing claims nothing. A broken
// file is reported before any window appears.
Result<storage::Storage> claim_and_read_storage(const NativeOptions& options) {
  std::filesystem::path file;
  if (options.storage_file) {
    file = *options.storage_file;
  } else {
    QUORL_TRY(found, storage::default_storage_file());
    file = found;
  }
  // Claimed beside the file that is really opened: two copies reaching one
  // database through a link know of each other.
  file = storage::resolve_storage_file(file);
  if (!options.write_storage) {
    QUORL_TRY(storage, storage::Storage::open(file));
    storage.keep_in_memory();
    pass_start_gate();
    return storage;
  }
  QUORL_TRY(owner, storage::claim_owner(file));
  if (!owner) {
    // Another copy writes it: this one makes nothing there.
    QUORL_TRY(storage, storage::Storage::read_beside_owner(file));
    pass_start_gate();
    return storage;
  }
  QUORL_TRY(storage, storage::Storage::open(file));
  storage.write_as_owner(std::move(*owner));
  pass_start_gate();
  return storage;
}

// The atlas's texture, made anew; the texture it replaces is released once
// the frames drawn with it are done.
Result<std::shared_ptr<ManagedTexture>> upload_font_atlas(Renderer& renderer, ImFontAtlas& atlas) {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  QUORL_TRY(texture, renderer.create_texture(
                         std::uint32_t(width), std::uint32_t(height),
                         std::span<const std::uint8_t>(pixels, std::size_t(width) * height * 4),
                         TextureFilter::Linear, "gui font"));
  atlas.SetTexID(reinterpret_cast<ImTextureID>(texture->set));
  return texture;
}

}  // namespace

// ---- The steps of a run --------------------------------------------------------------

namespace {

// Other threads may still ask for a repaint once the window system is gone.
struct WakeGuard {
  explicit WakeGuard(std::shared_ptr<Repainter::State> woken) : state(std::move(woken)) {}
  WakeGuard(const WakeGuard&) = delete;
  WakeGuard& operator=(const WakeGuard&) = delete;
  std::shared_ptr<Repainter::State> state;
  ~WakeGuard() {
    std::lock_guard lock(state->mutex);
    state->alive = false;
  }
};

// Everything one run holds, in the order it is made, so that it goes in the
// reverse order: the app first, the window system after the window, and the
// storage last, once nothing can set a text any more.
struct NativeRun {
  NativeRun(const NativeOptions& chosen, storage::Storage read)
      : options(chosen), storage(std::move(read)) {}
  NativeRun(const NativeRun&) = delete;
  NativeRun& operator=(const NativeRun&) = delete;

  const NativeOptions& options;
  storage::Storage storage;
  // Step 2.
  SdlSession sdl;
  std::optional<HangUpAsQuit> hang_up;  // after SDL_Init, which sets SIGTERM's handler
  std::shared_ptr<Repainter::State> repaint_state;
  std::optional<WakeGuard> wake_guard;
  Repainter repainter;
  // Step 3.
  WindowOwner window;
  std::shared_ptr<gpu::Device> device;
  std::unique_ptr<Renderer> renderer;
  int drawable_w = 0, drawable_h = 0;
  // Step 4.
  GuiOwner gui;
  CursorSet cursors;  // freed before the window and SDL
  std::shared_ptr<ManagedTexture> font;
  RenderState render;
  FrameState state;
  // Step 5.
  std::unique_ptr<App> app;
};

// Step 2. The window system, and the wake-up by which other threads ask
// for a frame.
Result<void> start_window_system(NativeRun& run) {
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    return fail(sdl_error("Cannot start the window system"));
  }
  run.sdl.active = true;
  run.hang_up.emplace();
  run.repaint_state = std::make_shared<Repainter::State>();
  run.repaint_state->wake_event = SDL_RegisterEvents(1);
  run.wake_guard.emplace(run.repaint_state);
  run.repainter = Repainter(run.repaint_state);
  // A write that starts or stops failing is shown by the next frame.
  run.storage.wake_on_write_state(run.repainter.hook());
  return {};
}

// Step 3. The window at its remembered size, the device that draws into it
// and the renderer.
Result<void> open_window(NativeRun& run, const std::string& app_name) {
  const NativeOptions& options = run.options;
  int width = options.inner_width;
  int height = options.inner_height;
  if (options.persist_gui_memory) restore_window_size(run.storage, width, height);
  width = std::max(width, options.min_width);
  height = std::max(height, options.min_height);
  Uint32 flags = SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (!options.decorated) flags |= SDL_WINDOW_BORDERLESS;
  run.window.window = SDL_CreateWindow(app_name.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                       SDL_WINDOWPOS_UNDEFINED, width, height, flags);
  SDL_Window* sdl_window = run.window.window;
  if (!sdl_window) return fail(sdl_error("Cannot open the window"));
  if (options.min_width > 0 || options.min_height > 0) {
    SDL_SetWindowMinimumSize(sdl_window, options.min_width, options.min_height);
  }

  gpu::DeviceOptions device_options =
      options.device_options ? options.device_options() : gpu::DeviceOptions{};
  unsigned extension_count = 0;
  if (!SDL_Vulkan_GetInstanceExtensions(sdl_window, &extension_count, nullptr)) {
    return fail(sdl_error("The window system offers no Vulkan surface"));
  }
  std::vector<const char*> names(extension_count);
  SDL_Vulkan_GetInstanceExtensions(sdl_window, &extension_count, names.data());
  for (const char* name : names) device_options.instance_extensions.emplace_back(name);
  device_options.device_extensions.emplace_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  device_options.create_surface = [sdl_window](VkInstance instance) -> Result<VkSurfaceKHR> {
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (!SDL_Vulkan_CreateSurface(sdl_window, instance, &surface)) {
      return fail(sdl_error("Cannot create the window's Vulkan surface"));
    }
    return surface;
  };
  QUORL_TRY(device, gpu::create_device(device_options));
  run.device = std::move(device);
  QUORL_TRY(renderer,
            Renderer::create(run.device, options.max_frames_in_flight, options.clear_color));
  run.renderer = std::move(renderer);
  SDL_Vulkan_GetDrawableSize(sdl_window, &run.drawable_w, &run.drawable_h);
  return run.renderer->resize(std::uint32_t(run.drawable_w), std::uint32_t(run.drawable_h));
}

// Step 4. The GUI with its remembered memory, its fonts and their texture;
// then the state every frame is handed.
Result<void> start_gui(NativeRun& run) {
  const NativeOptions& options = run.options;
  IMGUI_CHECKVERSION();
  run.gui.context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the storage keeps it
  io.BackendRendererName = "quorl-vulkan";
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  if (options.persist_gui_memory) {
    if (auto ini = run.storage.get(kGuiKey)) {
      ImGui::LoadIniSettingsFromMemory(ini->data(), ini->size());
    }
  }
  ImGui::StyleColorsDark();
  if (!ImGui_ImplSDL2_InitForVulkan(run.window.window)) {
    return fail("Cannot connect the window's input to the GUI");
  }
  run.gui.platform = true;
  if (options.load_fonts) {
    int window_w = 0, window_h = 0;
    SDL_GetWindowSize(run.window.window, &window_w, &window_h);
    const float pixels_per_point = window_w > 0 ? float(run.drawable_w) / float(window_w) : 1.0f;
    QUORL_CHECK(options.load_fonts(*io.Fonts, pixels_per_point));
  }
  QUORL_TRY(font, upload_font_atlas(*run.renderer, *io.Fonts));
  run.font = std::move(font);

  run.render = RenderState{run.device, run.renderer.get(), &run.renderer->resources(),
                           run.renderer->format()};
  run.state.storage = &run.storage;
  run.state.render = &run.render;
  run.state.renderer = run.renderer.get();
  run.state.repainter = run.repainter;
  return {};
}

// Step 5. The app, built once; a failure to build it is the run's.
Result<void> build_app(NativeRun& run, AppCreator& create) {
  CreationContext creation{run.gui.context, &run.render, &run.storage, run.repainter};
  try {
    QUORL_TRY(made, create(creation));
    run.app = std::move(made);
  } catch (const std::exception& error) {
    return fail(std::string("The editor could not be built: ") + error.what());
  }
  if (!run.app) return fail("The editor could not be built");
  return {};
}

// Autosaves hand the texts to the storage's writer thread; the last save
// (`wait`) waits until they are on disk.
Result<void> save_all(NativeRun& run, bool wait) {
  if (wait) {
    run.app->save_before_close(run.storage);
  } else {
    run.app->save(run.storage);
  }
  if (run.options.persist_gui_memory) {
    save_framework_memory(run.window.window, run.storage, run.state.fullscreen);
  }
  auto flushed = run.storage.flush();
  if (!wait) return flushed ? Result<void>() : Result<void>(fail(flushed.error()));
  // An earlier failure the flush reports goes out again with this write,
  // so what counts is how this one ends.
  return run.storage.wait_written();
}

// The close, and its last save. While that save fails the app says what to
// do: try again at once, close, fail, or ask in the window, whose answer
// comes after a later frame (`unsaved_close_answer`).
struct Closing {
  enum class Stage { Running, Holding, Closing, Asking, Done };
  Stage stage = Stage::Running;
  Result<void> outcome;
  std::string last_error;  // of the last save, while the question about it is up
};

Closing::Stage follow_answer(Closing& close, App::UnsavedClose answer) {
  switch (answer) {
    case App::UnsavedClose::TryAgain:
      return Closing::Stage::Closing;
    case App::UnsavedClose::Close:
      return Closing::Stage::Done;
    case App::UnsavedClose::Ask:
      return Closing::Stage::Asking;
    case App::UnsavedClose::KeepOpen:
      return Closing::Stage::Running;
    case App::UnsavedClose::Fail:
      close.outcome = fail(close.last_error);
      return Closing::Stage::Done;
  }
  return Closing::Stage::Done;
}

Closing::Stage save_at_close(NativeRun& run, Closing& close) {
  for (;;) {
    auto saved = save_all(run, true);
    if (saved) return Closing::Stage::Done;
    close.last_error = saved.error();
    const Closing::Stage next = follow_answer(close, run.app->final_save_failed(close.last_error));
    if (next != Closing::Stage::Closing) return next;
  }
}

// Step 6. Nothing can be drawn or asked once the display is gone: the last
// save is written and the process ends here, inside the window system's
// library.
void guard_display_loss(NativeRun& run) {
  on_display_loss([&run] {
    Result<void> saved = [&]() -> Result<void> {
      try {
        return save_all(run, true);
      } catch (const std::exception& error) {
        return fail(error.what());
      }
    }();
    if (!saved) {
      std::fprintf(stderr, "The display was lost; the last changes could not be saved: %s\n",
                   saved.error().c_str());
    }
    std::fflush(stderr);
    _exit(saved ? 0 : EXIT_LAST_CHANGES_UNSAVED);
  });
}

// What the loop carries from one pass to the next.
struct LoopState {
  std::vector<KeyEvent> held;  // across frames, until released
  WindowDrag window_drag;
  bool draw_now = true;  // the first frame
  bool woken = true;     // by more than the last frame's settling
  int settling = 0;      // frames drawn in a row only because the last had not settled
  bool resize_pending = false;
  // The interval is asked again after every pass, so an app may change it.
  Clock::time_point last_save = Clock::now();
};

// A close asked for while the question is up, or while the app holds an
// earlier one, waits for its answer; any other is carried out before the
// loop waits again, unless the app holds it.
void ask_to_close(NativeRun& run, LoopState& loop, Closing& close) {
  if (close.stage != Closing::Stage::Running) return;
  close.stage = run.app->hold_close() ? Closing::Stage::Holding : Closing::Stage::Closing;
  loop.draw_now = true;
}

void take_event(NativeRun& run, LoopState& loop, Closing& close, SDL_Event& event) {
  ImGui_ImplSDL2_ProcessEvent(&event);
  if (is_input_event(event.type)) {
    ++run.state.input.events;
    loop.draw_now = loop.woken = true;
  }
  switch (event.type) {
    case SDL_QUIT:
      ask_to_close(run, loop, close);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) ask_to_close(run, loop, close);
      // Keys let go while another window had the keyboard never report it.
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) loop.held.clear();
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
          event.window.event == SDL_WINDOWEVENT_RESIZED) {
        loop.resize_pending = true;
        loop.draw_now = loop.woken = true;
      }
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_RESTORED) {
        loop.draw_now = loop.woken = true;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const SDL_Keysym& sym = event.key.keysym;
      const KeyEvent key{sym.sym, sym.scancode, sym.mod, event.type == SDL_KEYDOWN,
                         event.key.repeat != 0};
      run.state.input.keys.push_back(key);
      std::erase_if(loop.held, [&](const KeyEvent& k) { return k.scancode == key.scancode; });
      if (key.pressed) loop.held.push_back(key);
      break;
    }
    case SDL_DROPFILE:
      if (event.drop.file) {
        run.state.input.dropped_files.emplace_back(event.drop.file);
        SDL_free(event.drop.file);
      }
      break;
    default:
      break;
  }
}

// Sleeps until an event, a requested repaint or the next autosave (not at
// all when a frame is due), then takes every event waiting.
void take_events(NativeRun& run, LoopState& loop, Closing& close) {
  const auto next_save = loop.last_save + run.app->autosave_interval();
  auto wake_at = next_save;
  {
    std::lock_guard lock(run.repaint_state->mutex);
    if (run.repaint_state->due) wake_at = std::min(wake_at, *run.repaint_state->due);
  }
  // The pointer moves the window without events of its own to wake on.
  constexpr auto kDragPoll = std::chrono::milliseconds(8);
  if (loop.window_drag.active) wake_at = std::min(wake_at, Clock::now() + kDragPoll);
  SDL_Event event;
  int got = 0;
  if (loop.draw_now) {
    got = SDL_PollEvent(&event);
  } else {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake_at - Clock::now());
    got = SDL_WaitEventTimeout(&event, int(std::clamp<long long>(wait.count(), 0, 1 << 30)));
  }
  while (got) {
    take_event(run, loop, close, event);
    got = SDL_PollEvent(&event);
  }
  if (loop.window_drag.active) {
    loop.window_drag.active = follow_window_drag(run.window.window, loop.window_drag);
  }
  std::lock_guard lock(run.repaint_state->mutex);
  if (run.repaint_state->due && *run.repaint_state->due <= Clock::now()) {
    run.repaint_state->due.reset();
    loop.draw_now = loop.woken = true;
  }
}

// One frame of the app, drawn and presented; then the window commands it
// gave, and the answer to the close's question, or to a held close, once
// there is one.
Result<void> draw_frame(NativeRun& run, LoopState& loop, Closing& close) {
  loop.draw_now = false;
  if (loop.woken) loop.settling = 0;
  loop.woken = false;
  Renderer& renderer = *run.renderer;
  if (loop.resize_pending || renderer.needs_resize()) {
    loop.resize_pending = false;
    SDL_Vulkan_GetDrawableSize(run.window.window, &run.drawable_w, &run.drawable_h);
    QUORL_CHECK(renderer.resize(std::uint32_t(run.drawable_w), std::uint32_t(run.drawable_h)));
  }
  ImGuiIO& io = ImGui::GetIO();
  ImGui_ImplSDL2_NewFrame();
  if (run.options.feed_input) run.options.feed_input(io);
  ImGui::NewFrame();
  FrameState& state = run.state;
  state.input.held = loop.held;
  state.input.modifiers = static_cast<std::uint16_t>(SDL_GetModState());
  Frame frame(state);
  run.app->update(frame);
  run.cursors.apply(state.cursor, io);
  state.cursor = Cursor::Gui;
  ImGui::Render();
  QUORL_CHECK(renderer.render(ImGui::GetDrawData(), state.paints, state.captures));
  state.paints.clear();
  // Glyphs the frame's texts lacked join the atlas now, between frames; such
  // a frame has not settled, so the next one, drawn at once, has them.
  if (run.options.grow_fonts) {
    QUORL_TRY(grew, run.options.grow_fonts(*io.Fonts));
    if (grew) {
      QUORL_TRY(font, upload_font_atlas(renderer, *io.Fonts));
      run.font = std::move(font);
    }
  }
  if (toolkit::draw_again_to_settle(*run.gui.context, loop.settling)) loop.draw_now = true;
  // A swapchain that went out of date skipped or spoiled this frame: draw
  // again at once on a new one.
  if (renderer.needs_resize()) loop.draw_now = loop.woken = true;
  state.input = FrameInput{};
  if (state.fullscreen_request && *state.fullscreen_request != state.fullscreen) {
    state.fullscreen = *state.fullscreen_request;
    SDL_SetWindowFullscreen(run.window.window,
                            state.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  state.fullscreen_request.reset();
  if (state.window_drag_request && !loop.window_drag.active && !state.fullscreen) {
    loop.window_drag = WindowDrag{true, int(state.window_drag_request->x),
                                  int(state.window_drag_request->y)};
  }
  state.window_drag_request.reset();
  if (std::exchange(state.close_requested, false)) ask_to_close(run, loop, close);
  if (close.stage == Closing::Stage::Asking) {
    if (const auto answer = run.app->unsaved_close_answer()) {
      close.stage = follow_answer(close, *answer);
      loop.draw_now = loop.woken = true;
    }
  }
  if (close.stage == Closing::Stage::Holding) {
    if (const auto go = run.app->held_close_answer()) {
      close.stage = *go ? Closing::Stage::Closing : Closing::Stage::Running;
      loop.draw_now = loop.woken = true;
    }
  }
  return {};
}

// Step 7. The loop, until the close is done: events, the last save once a
// close was asked for, a frame when one is due, an autosave when one is.
Result<void> run_loop(NativeRun& run, Closing& close) {
  LoopState loop;
  while (close.stage != Closing::Stage::Done) {
    take_events(run, loop, close);
    if (close.stage == Closing::Stage::Closing) {
      close.stage = save_at_close(run, close);
      if (close.stage == Closing::Stage::Asking) loop.draw_now = loop.woken = true;
    }
    if (close.stage == Closing::Stage::Done) break;
    if (loop.draw_now) QUORL_CHECK(draw_frame(run, loop, close));
    // A held close may wait long: the work goes on being saved meanwhile.
    if ((close.stage == Closing::Stage::Running || close.stage == Closing::Stage::Holding) &&
        Clock::now() >= loop.last_save + run.app->autosave_interval()) {
      if (auto saved = save_all(run, false); !saved) {
        std::fprintf(stderr, "%s\n", saved.error().c_str());
      }
      loop.last_save = Clock::now();
    }
  }
  return {};
}

}  // namespace

// ---- run_native ----------------------------------------------------------------------

// In order: the storage (claimed, then read); the window system and the
// repaint wake-up; the window, the device and the renderer; the GUI; the
// app; the guard of the last save (display loss); the loop; the last save,
// asked again in the window while it fails.
Result<void> run_native(const std::string& app_name, const NativeOptions& options,
                        AppCreator create) {
  QUORL_TRY(storage, claim_and_read_storage(options));
  NativeRun run(options, std::move(storage));
  QUORL_CHECK(start_window_system(run));
  QUORL_CHECK(open_window(run, app_name));
  QUORL_CHECK(start_gui(run));
  QUORL_CHECK(build_app(run, create));

  Closing close;
  DisplayLossGuard display_loss_guard;
  guard_display_loss(run);
  try {
    if (auto looped = run_loop(run, close); !looped) {
      look_for_display_loss(run.window.window);
      return looped;
    }
  } catch (const std::exception& error) {
    look_for_display_loss(run.window.window);
    close.outcome = fail(std::string("The editor stopped: ") + error.what());
  }

  forget_display_loss();  // the save it would run needs the app
  run.renderer->wait_idle();
  run.app.reset();
  run.font.reset();
  return close.outcome;
}

}  // namespace quorl::shell
