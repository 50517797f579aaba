// The window shell: an SDL2 window with a Vulkan swapchain, Dear ImGui with
// our own Vulkan renderer of its draw lists, managed textures, paint callbacks,
// typed shared callback resources, repaint requests from any thread, dropped
// files, window commands and the key-value storage with the save hook.
//
// Threads: `run_native` runs on the main thread and owns SDL, ImGui and
// presentation; every App hook and every Frame method runs there. A
// `Repainter` may be copied to and used from any thread, and so may dropping a
// `TextureHandle` or reaching `CallbackResources` under its lock.
//
// Ownership: the shell owns the window, the device it creates, the storage and
// the App; the App receives a Frame by reference for the duration of one
// update and must not keep it. Textures live as long as their last handle.
#pragma once

#include <imgui.h>
#include <vulkan/vulkan.h>

#include <any>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <vector>

#include "base/repaint.h"
#include "base/result.h"
#include "gpu/gpu.h"
#include "storage/storage.h"

namespace quorl::shell {

// ---- Options -------------------------------------------------------------------------

struct NativeOptions {
  int inner_width = 800;
  int inner_height = 600;
  int min_width = 0;
  int min_height = 0;
  bool decorated = true;
  // The device request, per adapter; the default asks for the GPU layer's
  // defaults (timestamps only where offered).
  std::function<gpu::DeviceOptions()> device_options;
  // FIFO presentation with at most this many frames queued.
  std::uint32_t max_frames_in_flight = 2;
  // Behind the panels; RGBA in 0..1.
  std::array<float, 4> clear_color = {8 / 255.0f, 8 / 255.0f, 8 / 255.0f, 180 / 255.0f};
  // Keep ImGui's own memory (window positions, ...) and the window size in the
  // storage.
  bool persist_gui_memory = true;
  // The storage file; absent: storage::default_storage_file().
  std::optional<std::filesystem::path> storage_file;
  // False for a run that saves nothing: it claims no ownership of the
  // storage, so a copy started beside it owns and saves, and every text set
  // stays in memory.
  bool write_storage = true;
  // Tests drive the pointer and keys here: called every frame after the
  // window system's input reached ImGui's IO and before the GUI frame starts.
  std::function<void(ImGuiIO&)> feed_input;
  // Bakes the interface's fonts into the atlas before its texture is made,
  // for a screen of this many pixels per point; absent: the toolkit's own
  // font. A failure ends the start with its sentence.
  std::function<Result<void>(ImFontAtlas&, float pixels_per_point)> load_fonts;
  // After each frame: adds to the atlas what the frame's texts lacked; true
  // when it rebuilt the atlas, whose texture is then made again before the
  // next frame. Absent: the atlas stays as loaded.
  std::function<Result<bool>(ImFontAtlas&)> grow_fonts;
};

// ---- Repaints from any thread --------------------------------------------------------

class Repainter {
 public:
  Repainter() = default;
  // The same wake-up as the hook workers are given.
  std::shared_ptr<RepaintHook> hook() const;
  // Wakes the event loop and draws a frame as soon as possible.
  void request_repaint() const;
  // Draws a frame no later than `delay` from now (earlier requests stand).
  void request_repaint_after(std::chrono::milliseconds delay) const;

  struct State;
  explicit Repainter(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// ---- Shared callback resources -------------------------------------------------------

// One value per type, shared by the paint callbacks of a renderer (the develop
// engine lives here). Reach it only under `lock()`.
class CallbackResources {
 public:
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

  // With the lock held:
  template <class T>
  T* get() {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::any_cast<std::shared_ptr<T>&>(it->second).get();
  }
  template <class T>
  T& insert(std::shared_ptr<T> value) {
    T& ref = *value;
    values_[std::type_index(typeid(T))] = std::move(value);
    return ref;
  }
  template <class T>
  void erase() {
    values_.erase(std::type_index(typeid(T)));
  }
  void clear() { values_.clear(); }

 private:
  std::mutex mutex_;
  std::map<std::type_index, std::any> values_;
};

// ---- Paint callbacks -----------------------------------------------------------------

// Before the render pass, once per frame in which the callback is drawn.
// `encoder` records the frame's own commands: what a callback records there
// runs before the pass, in the same submission.
struct PrepareContext {
  gpu::Device& device;
  gpu::Encoder& encoder;
  CallbackResources& resources;  // locked by the renderer during the call
  VkFormat target_format;
  float pixels_per_point;
};

// Inside the render pass; the viewport is the callback's rectangle in pixels
// and the scissor its clip rectangle. The renderer restores its own state
// afterwards.
struct PaintContext {
  VkCommandBuffer command;
  VkRenderPass render_pass;
  VkFormat target_format;
  VkViewport viewport;
  VkRect2D scissor;
  ImVec2 target_size;            // pixels
  CallbackResources& resources;  // locked by the renderer during the call
};

class PaintCallback {
 public:
  virtual ~PaintCallback() = default;
  // May record and return command buffers of its own; they are submitted
  // before the frame's commands and must stay valid until the frame's fence.
  virtual Result<std::vector<VkCommandBuffer>> prepare(PrepareContext&) {
    return std::vector<VkCommandBuffer>{};
  }
  virtual void paint(PaintContext& context) = 0;
};

// ---- Textures ------------------------------------------------------------------------

struct ManagedTexture;
// Drawable with ImGui::Image(handle.id(), ...). Dropping the last copy releases
// the GPU objects once the frames that used them have completed.
class TextureHandle {
 public:
  TextureHandle() = default;
  explicit TextureHandle(std::shared_ptr<ManagedTexture> texture) : texture_(std::move(texture)) {}
  ImTextureID id() const;
  std::uint32_t width() const;
  std::uint32_t height() const;
  explicit operator bool() const { return texture_ != nullptr; }

 private:
  std::shared_ptr<ManagedTexture> texture_;
};

enum class TextureFilter { Linear, Nearest };

// ---- The frame -----------------------------------------------------------------------

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA, rows top first
};

class Renderer;

// Pointer shapes the GUI toolkit has none of, for the frame that sets one.
enum class Cursor : std::uint8_t { Gui, Crosshair, Grab, Grabbing, ResizeNwSe, ResizeNeSw };

// The GPU side of the frame: the device, the renderer and its resources.
struct RenderState {
  std::shared_ptr<gpu::Device> device;
  Renderer* renderer = nullptr;
  CallbackResources* resources = nullptr;
  VkFormat target_format = VK_FORMAT_UNDEFINED;
};

// A key press or release as the window system reports it; the editor names
// keys by its own table (app/keys.h).
struct KeyEvent {
  std::int32_t keycode = 0;     // SDL_Keycode: the key as the keyboard layout names it
  std::int32_t scancode = 0;    // SDL_Scancode: the key's place on the keyboard
  std::uint16_t modifiers = 0;  // SDL_Keymod bits with the event
  bool pressed = false;         // false: released
  bool repeat = false;          // a press produced by holding the key down
};

struct FrameInput {
  std::vector<std::filesystem::path> dropped_files;  // since the previous frame
  std::size_t events = 0;                            // input events since then
  std::vector<KeyEvent> keys;                        // since the previous frame, in order
  std::vector<KeyEvent> held;   // keys down now, each as the press that started it
  std::uint16_t modifiers = 0;  // SDL_Keymod bits now
};

struct FrameState;

class Frame {
 public:
  explicit Frame(FrameState& state) : state_(state) {}

  storage::Storage* storage();
  RenderState* render_state();
  const FrameInput& input() const;
  Repainter repainter() const;
  // Takes this frame's presses of the key at `scancode` out of the frame's
  // input and out of the toolkit's, so that widgets drawn later in the frame
  // see the key held but not pressed (nor repeating). For a key the frame
  // acted on itself, such as a shortcut's.
  void take_key_press(std::int32_t scancode);

  void close();
  void set_fullscreen(bool on);
  bool fullscreen() const;
  // After this frame the window follows the pointer until its buttons are
  // released, as when a title bar is dragged: the window's point `grab`
  // (where the drag was pressed, in points) stays under the pointer.
  void start_window_drag(ImVec2 grab);
  void request_repaint();
  void request_repaint_after(std::chrono::milliseconds delay);
  // The pointer's shape after this frame; Cursor::Gui leaves it to ImGui.
  void set_cursor(Cursor cursor);
  Cursor cursor() const;

  // A texture from tightly packed RGBA bytes (width × height × 4).
  Result<TextureHandle> create_texture(std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> rgba,
                                       TextureFilter filter = TextureFilter::Linear,
                                       const char* label = "gui texture");
  // Draws `callback` over [min, max] (points) in the draw list's order.
  void add_paint_callback(ImDrawList* list, ImVec2 min, ImVec2 max,
                          std::shared_ptr<PaintCallback> callback);
  // Reads back this frame's rendered image after it is drawn.
  void capture(std::function<void(Result<RgbaImage>)> done);

 private:
  FrameState& state_;
};

// ---- The application interface ------------------------------------------------------

class App {
 public:
  virtual ~App() = default;
  virtual void update(Frame& frame) = 0;
  // At most once per autosave interval while the window runs, and once more
  // when it closes; the shell writes the storage out afterwards.
  virtual void save(storage::Storage&) {}
  // The save when the window closes, after which the storage is written out
  // and waited for; by default the same as any other.
  virtual void save_before_close(storage::Storage& storage) { save(storage); }
  // That last save could not be written (`error`). The window is still
  // there: TryAgain saves again, Close ends the run as a normal close (the
  // app has told the user what was lost), Fail ends it with the error, Ask
  // keeps the window running while the app asks in it: frames go on, a
  // further close waits, and `unsaved_close_answer` is asked after each
  // frame. KeepOpen (an answer) ends the close: the window runs on, and a
  // later close saves and asks again.
  enum class UnsavedClose { Fail, TryAgain, Close, Ask, KeepOpen };
  virtual UnsavedClose final_save_failed(const std::string& error) {
    (void)error;
    return UnsavedClose::Fail;
  }
  // While asking: nothing until the user has answered, then TryAgain, Close,
  // KeepOpen or Fail.
  virtual std::optional<UnsavedClose> unsaved_close_answer() { return UnsavedClose::Close; }
  // A close asked for while the app's own work runs that a close would cut
  // off: true holds it, before the last save. Frames go on, the app shows
  // in the window what the close waits for, a further close waits too, and
  // `held_close_answer` is asked after each frame.
  virtual bool hold_close() { return false; }
  // While held: nothing until the work is over or the user has answered,
  // then true to go on closing or false when the close was taken back.
  virtual std::optional<bool> held_close_answer() { return true; }
  virtual std::chrono::milliseconds autosave_interval() const { return std::chrono::seconds(30); }
};

struct CreationContext {
  ImGuiContext* gui = nullptr;
  RenderState* render = nullptr;
  storage::Storage* storage = nullptr;
  Repainter repainter;
};

// The exit status of a run whose window closed without its last changes
// saved: not a failed start, and not a clean end either.
inline constexpr int EXIT_LAST_CHANGES_UNSAVED = 2;

using AppCreator = std::function<Result<std::unique_ptr<App>>(CreationContext&)>;

// Opens the window titled `app_name`, creates the device, calls `create` once
// and runs the event loop until the window closes. Errors are sentences: the
// window, the device, the storage, the app's construction or the loop.
//
// The window closes and saves when the window system asks, on SIGINT, SIGTERM
// and SIGHUP (each of them first held while the app holds it, App::hold_close),
// and when the connection to the display is lost: then the last
// save is written and the process ends at once, with status 0, or with
// EXIT_LAST_CHANGES_UNSAVED when that save failed (there is no display left
// to ask on). The storage is claimed before it is read and written only by
// the one process that owns it (storage::claim_owner); in any other, and in
// a run that does not write it, it is kept in memory.
Result<void> run_native(const std::string& app_name, const NativeOptions& options,
                        AppCreator create);

}  // namespace quorl::shell
