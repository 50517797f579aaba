/*
 * Runs the native shell with a real window and GPU, then checks what reached the screen, the
 * storage file and the app's frames. Where a test gets as far as drawing, the function it gives to
 * run_native returns a ScriptedApp whose step acts by frame number and copies what it sees into
 * the test's own locals. Those locals are judged only after run_native returns, so a script must
 * end its session by closing the window. The loop sleeps when idle, so a script that counts frames
 * has to request each next one.
 */
#include <SDL.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "shell/shell.h"
#include "tests/support/programs.h"
#include "tests/support/scratch.h"
#include "toolkit/toolkit.h"

namespace quorl::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Clears leftovers of an earlier run before handing out the path. The -wal and -shm files are
// SQLite's companions to the database and go with it, since an old log beside a new database could
// bring old data back. Removing a file that does not exist is no error.
fs::path temp_storage(const char* name) {
  const auto file = test::program_scratch("quorl-shell") / (std::string(name) + ".sqlite3");
  fs::remove(file);
  fs::remove(file.string() + "-wal");
  fs::remove(file.string() + "-shm");
  return file;
}

// Calling this deletes the storage of that name, so a test that reopens its storage must build the
// options once and keep them. The 1440 by 960 inner size is what the pixel probes and the saved
// window text are checked against.
NativeOptions test_options(const char* name) {
  NativeOptions options;
  options.inner_width = 1440;
  options.inner_height = 960;
  options.min_width = 1000;
  options.min_height = 640;
  options.storage_file = temp_storage(name);
  return options;
}

struct Pixel {
  int r, g, b;
  bool operator==(const Pixel&) const = default;
};
// Lets a failed expectation print the colours rather than raw bytes.
std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "(" << p.r << "," << p.g << "," << p.b << ")";
}
// Rows are packed without padding, four bytes a pixel, and the alpha byte is left out. In a 1440
// wide image, (150, 150) starts at byte (150 * 1440 + 150) * 4 = 864600. The caller keeps x and y
// inside the image.
Pixel pixel_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t(y) * image.width + x) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

// A paint callback that fills its viewport with one colour through the GPU,
// and records what the renderer handed it.
class FillCallback : public PaintCallback {
 public:
  explicit FillCallback(VkClearColorValue color) : color_(color) {}
  Result<std::vector<VkCommandBuffer>> prepare(PrepareContext& context) override {
    ++prepared;
    paint_seen_before_prepare = painted > 0 && prepared == 1;
    // The creator puts an int into the shared resources before the first frame; finding it here
    // shows that callbacks are given that same store.
    resources_seen = context.resources.get<int>() != nullptr;
    // An empty list, since the fill is recorded wholly in paint and needs no command buffers of
    // its own.
    return std::vector<VkCommandBuffer>{};
  }
  void paint(PaintContext& context) override {
    ++painted;
    viewport = context.viewport;
    // A clear inside the render pass already in progress needs no pipeline, shader or vertex data,
    // so the test depends only on the viewport it is handed. The 0 picks the first colour
    // attachment.
    VkClearAttachment clear{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
    clear.clearValue.color = color_;
    VkClearRect rect{};
    // A clear takes its area from this rectangle alone and not from the current viewport, so the
    // viewport is copied into it, its floats cut to whole pixels.
    rect.rect = {{std::int32_t(context.viewport.x), std::int32_t(context.viewport.y)},
                 {std::uint32_t(context.viewport.width), std::uint32_t(context.viewport.height)}};
    // Zero initialisation would leave no layers here, which Vulkan does not allow for a clear.
    rect.layerCount = 1;
    vkCmdClearAttachments(context.command, 1, &clear, 1, &rect);
  }
  int prepared = 0;
  int painted = 0;
  bool paint_seen_before_prepare = false;
  bool resources_seen = false;
  VkViewport viewport{};

 private:
  VkClearColorValue color_;
};

// Drives one scripted session: `step` runs every frame with the frame number.
class ScriptedApp : public App {
 public:
  // Must be set before the first frame, because update calls it unchecked and an empty
  // std::function throws. The on_save hook may stay empty.
  std::function<void(Frame&, int)> step;
  std::function<void(storage::Storage&)> on_save;
  // Long enough that no autosave falls inside a test that does not ask for one.
  std::chrono::milliseconds interval = 1h;
  int frames = 0;
  int saves = 0;
  std::vector<Clock::time_point> frame_times;

  void update(Frame& frame) override {
    frame_times.push_back(Clock::now());
    // The step gets the count before it is raised, so the first frame is number 0.
    step(frame, frames++);
  }
  void save(storage::Storage& storage) override {
    ++saves;
    if (on_save) on_save(storage);
  }
  int* closing_saves = nullptr;  // counts the saves made as the window closes
  // Goes through save, so a closing save raises both counters and also runs on_save. A test can
  // thus tell the closing save from the timed ones by comparing the two.
  void save_before_close(storage::Storage& storage) override {
    if (closing_saves) ++*closing_saves;
    save(storage);
  }
  std::chrono::milliseconds autosave_interval() const override { return interval; }
};

// Scripts are not handed the SDL window, so this tries the ids upwards from 1 and takes the first
// that exists. It relies on one window being open at a time, and gives null when no id below 1000
// matches.
SDL_Window* find_window() {
  for (Uint32 id = 1; id < 1000; ++id) {
    if (SDL_Window* window = SDL_GetWindowFromID(id)) return window;
  }
  return nullptr;
}

TEST(Window, OpensAtItsSizeAndDrawsTexturesAndPaintCallbacksWhereAsked) {
  const std::string import = quorl::test::needed_program("import");
  ASSERT_FALSE(import.empty());
  const auto options = test_options("draw");
  const std::string title = "Quorl · GPU image lab";
  // Two layers tell two failures apart: an empty optional means the capture never arrived, an
  // error inside means it was tried and failed.
  std::optional<Result<RgbaImage>> captured;
  std::string window_title;
  int window_w = 0, window_h = 0;
  auto fill = std::make_shared<FillCallback>(VkClearColorValue{{0.0f, 1.0f, 0.0f, 1.0f}});
  TextureHandle texture;
  std::string screenshot_error;
  std::vector<std::uint8_t> screenshot;

  auto result = run_native(title, options, [&](CreationContext& context) {
    {
      // The lock is held just for the insert and let go at the end of this block, before the app
      // is built.
      auto lock = context.render->resources->lock();
      context.render->resources->insert(std::make_shared<int>(7));
    }
    auto scripted = std::make_unique<ScriptedApp>();
    scripted->step = [&](Frame& frame, int n) {
      if (n == 0) {
        // Four texels: red, green / blue, white, drawn 200 × 200 points.
        const std::uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255,
                                       0, 0, 255, 255, 255, 255, 255, 255};
        // Nearest filtering keeps each texel a solid square of 100 by 100 points once stretched,
        // so (150, 150) is pure red and (250, 150) pure green. Linear filtering would blend the
        // colours between texel centres and could spoil exact comparison.
        auto made = frame.create_texture(2, 2, texels, TextureFilter::Nearest, "quadrants");
        ASSERT_TRUE(made.has_value()) << made.error();
        texture = *made;
        EXPECT_EQ(texture.width(), 2u);
        // The title and size are asked of SDL itself, while the window is open, to check them
        // independently of the shell.
        if (SDL_Window* window = find_window()) {
          window_title = SDL_GetWindowTitle(window);
          SDL_GetWindowSize(window, &window_w, &window_h);
        }
      }
      ImDrawList* background = ImGui::GetBackgroundDrawList();
      // Draw lists start empty each frame, so the image and the callback are added again every
      // time.
      background->AddImage(texture.id(), ImVec2(100, 100), ImVec2(300, 300));
      frame.add_paint_callback(background, ImVec2(400, 200), ImVec2(600, 260), fill);
      frame.request_repaint();
      if (n == 2) {
        // The image arrives through the callback later on; the frames left until the close at
        // frame 6 give it time to do so.
        frame.capture([&](Result<RgbaImage> image) { captured = std::move(image); });
      }
      if (n == 6) {
        // What the X server shows of the window, as another program sees it.
        // The title is found in a UTF-8 locale whatever the caller's: in
        // the C locale it cannot be converted, and no window has it.
        const auto file = fs::temp_directory_path() / ("quorl-shot-" + std::to_string(getpid()));
        // The rgb: output is headerless, three bytes a pixel at depth 8, which is the layout the
        // shot lambda below reads. The program runs while frame 6 is still being built, so it sees
        // an earlier frame; that works because each frame draws the same picture.
        const std::string command = "LC_ALL=C.UTF-8 " + import + " -window '" + title +
                                    "' -depth 8 rgb:" + file.string() + " 2>&1";
        if (std::system(command.c_str()) != 0) screenshot_error = "import failed";
        std::ifstream in(file, std::ios::binary);
        screenshot.assign(std::istreambuf_iterator<char>(in), {});
        fs::remove(file);
        frame.close();
      }
    };
    return Result<std::unique_ptr<App>>(std::move(scripted));
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(window_title, title);
  EXPECT_EQ(window_w, 1440);
  EXPECT_EQ(window_h, 960);

  ASSERT_TRUE(captured.has_value());
  ASSERT_TRUE(captured->has_value()) << captured->error();
  const RgbaImage& image = **captured;
  ASSERT_EQ(image.width, 1440u);
  ASSERT_EQ(image.height, 960u);
  struct Probe {
    std::uint32_t x, y;
    Pixel expected;
  };
  // The image covers 100 to 300 both ways, the fill 400 to 600 by 200 to 260. The points (401,
  // 201) and (598, 258) lie just inside the fill's corners, (399, 230) and (500, 262) just outside
  // its edges, so a shift of a few pixels fails. The value 8, 8, 8 is the bare background. Points
  // are taken to equal pixels.
  const Probe probes[] = {
      {150, 150, {255, 0, 0}},     {250, 150, {0, 255, 0}}, {150, 250, {0, 0, 255}},
      {250, 250, {255, 255, 255}}, {500, 230, {0, 255, 0}}, {401, 201, {0, 255, 0}},
      {598, 258, {0, 255, 0}},     {500, 262, {8, 8, 8}},   {399, 230, {8, 8, 8}},
      {1430, 950, {8, 8, 8}},      {50, 50, {8, 8, 8}},
  };
  for (const Probe& probe : probes) {
    EXPECT_EQ(pixel_at(image, probe.x, probe.y), probe.expected) << probe.x << "," << probe.y;
  }
  EXPECT_EQ(fill->viewport.x, 400.0f);
  EXPECT_EQ(fill->viewport.y, 200.0f);
  EXPECT_EQ(fill->viewport.width, 200.0f);
  EXPECT_EQ(fill->viewport.height, 60.0f);
  // Each paint is matched by one prepare. The bound below allows frames 0 to 5 and leaves open
  // whether the closing frame is painted.
  EXPECT_EQ(fill->prepared, fill->painted);
  EXPECT_GE(fill->painted, 6);
  EXPECT_FALSE(fill->paint_seen_before_prepare);
  EXPECT_TRUE(fill->resources_seen);

  ASSERT_TRUE(screenshot_error.empty()) << screenshot_error;
  // Checked before indexing, since a short or empty file would put the probes outside the buffer:
  // 1440 * 960 * 3 is 4147200 bytes.
  ASSERT_EQ(screenshot.size(), 1440u * 960u * 3u);
  auto shot = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t(y) * 1440 + x) * 3;
    return Pixel{screenshot[i], screenshot[i + 1], screenshot[i + 2]};
  };
  for (const Probe& probe : probes) {
    EXPECT_EQ(shot(probe.x, probe.y), probe.expected) << "screen " << probe.x << "," << probe.y;
  }
}

TEST(Window, IdleLoopDrawsNothingUntilARepaintFromAnotherThreadWakesIt) {
  Repainter repainter;
  std::thread waker;
  Clock::time_point asked{};
  std::vector<Clock::time_point> times;
  auto result = run_native("idle", test_options("idle"), [&](CreationContext& context) {
    // Copied out of the context so that the waker thread can use it from outside the frame loop.
    repainter = context.repainter;
    auto scripted = std::make_unique<ScriptedApp>();
    scripted->step = [&](Frame& frame, int n) {
      times.push_back(Clock::now());
      if (n == 0) {
        waker = std::thread([&] {
          std::this_thread::sleep_for(700ms);
          // Stamped before the request is made, so the frame it wakes already finds the time set
          // and can compare itself with it.
          asked = Clock::now();
          // Through the hook a worker is given.
          repainter.hook()->request_repaint();
        });
      }
      // A stray early frame finds no request time and does not close, so the loop goes back to
      // sleep. The first frame at or after the request ends the session.
      if (n > 0 && asked != Clock::time_point{} && times.back() >= asked) frame.close();
    };
    return Result<std::unique_ptr<App>>(std::move(scripted));
  });
  // Joined before any assertion can return, because destroying a thread that is still joinable
  // ends the process.
  if (waker.joinable()) waker.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_NE(asked, Clock::time_point{});
  // The frame that closed came after the request: nothing else could wake
  // the loop, which otherwise sleeps until its hour-long autosave.
  ASSERT_GE(times.size(), 2u);
  EXPECT_GE(times.back(), asked);
  // Between the start-up frames and the request the loop slept: no frame in
  // the 400 ms before the request.
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    // With the request at about 700 ms, start-up frames have roughly the first 300 ms to
    // themselves. The last frame is left out of the loop, as it is the one the request woke.
    EXPECT_FALSE(times[i] > asked - 400ms && times[i] < asked) << "frame " << i;
  }
}

// A frame that drew a text before its font had the glyphs: the atlas grows
// after it, between frames, its texture is made again, and the next frame,
// drawn at once with nothing else to wake the loop, draws with it. Without
// that frame the window would rest showing the text as it was drawn first.
bool text_lacks_glyphs = false;
TEST(Window, AFrameDrawnBeforeItsGlyphsIsDrawnAgainAtOnceWithTheGrownAtlas) {
  // The watch is global to the toolkit, so Unwatch takes it off again however the test leaves, a
  // failed ASSERT included; later tests would otherwise still run it.
  toolkit::set_text_watch([](const ImFont&, std::string_view) { return text_lacks_glyphs; });
  struct Unwatch {
    ~Unwatch() { toolkit::set_text_watch(nullptr); }
  } unwatch;
  NativeOptions options = test_options("glyphs");
  int grown = 0;
  bool grown_inside_a_frame = false;
  options.grow_fonts = [&](ImFontAtlas& atlas) -> Result<bool> {
    // ImGui locks the atlas while a frame is being built, and changing it then is not allowed. The
    // |= keeps a single bad call on record through the later good ones.
    grown_inside_a_frame |= atlas.Locked;
    // Reads and clears the flag in one step, so one lacking text causes one build and later calls
    // report that nothing grew.
    if (!std::exchange(text_lacks_glyphs, false)) return false;
    ++grown;
    return atlas.Build();
  };
  Repainter repainter;
  std::thread waker;
  std::atomic<int> wakes{0};
  int lacking_frame = -1;     // drew the text before its glyphs
  int wakes_after_it = -1;    // seen by the frame after it
  std::vector<ImTextureID> textures;
  auto result = run_native("glyphs", options, [&](CreationContext& context) {
    repainter = context.repainter;
    auto scripted = std::make_unique<ScriptedApp>();
    scripted->step = [&](Frame& frame, int n) {
      if (n == 0) {
        // A wake once the window has settled and rests, which draws the text
        // first; another later, which ends the test whatever happens.
        waker = std::thread([&] {
          // The waits add up: the wakes come about 1 s and 4 s after the first frame.
          for (const auto wait : {1s, 3s}) {
            std::this_thread::sleep_for(wait);
            ++wakes;
            repainter.request_repaint();
          }
        });
      }
      textures.push_back(ImGui::GetIO().Fonts->TexID);
      // Keyed to the first wake and not to a frame number, since the number of start-up frames is
      // not fixed. The flag is raised before the text is drawn in this same frame.
      if (lacking_frame < 0 && wakes >= 1) {
        lacking_frame = n;
        text_lacks_glyphs = true;
      }
      ImGui::Begin("text");
      ImGui::TextUnformatted(lacking_frame < 0 ? "Zheludj" : "Жёлудь");
      ImGui::End();
      if (lacking_frame >= 0 && n > lacking_frame) {
        // This frame should follow by itself, with the count still at 1. Had it needed the second
        // wake, some three seconds later, the count would be 2 and the check below would fail.
        wakes_after_it = wakes;
        frame.close();
      }
    };
    return Result<std::unique_ptr<App>>(std::move(scripted));
  });
  if (waker.joinable()) waker.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(grown_inside_a_frame);
  EXPECT_EQ(grown, 1);
  ASSERT_GE(lacking_frame, 0);
  // Guards the index lacking_frame + 1 used below.
  ASSERT_GT(textures.size(), std::size_t(lacking_frame) + 1);
  EXPECT_EQ(wakes_after_it, 1) << "the next frame waited for another wake";
  // A build leaves the atlas without a texture until one is made of it.
  EXPECT_TRUE(textures[lacking_frame + 1] != ImTextureID{} &&
              textures[lacking_frame + 1] != textures[lacking_frame])
      << "the grown atlas's texture was not made again";
}

TEST(Window, DroppedFilesArriveInTheNextFramesInputOnce) {
  std::vector<std::vector<fs::path>> seen;
  auto result = run_native("drop", test_options("drop"), [&](CreationContext&) {
    auto scripted = std::make_unique<ScriptedApp>();
    scripted->step = [&](Frame& frame, int n) {
      seen.push_back(frame.input().dropped_files);
      if (n == 0) {
        for (const char* path : {"/photos/a b.jpg", "/photos/ünïcode.png"}) {
          SDL_Event event{};
          event.type = SDL_DROPFILE;
          // SDL expects a dropped file's name to be on its own heap, where the receiver frees it
          // with SDL_free; a string literal here would be freed too.
          event.drop.file = SDL_strdup(path);
          SDL_PushEvent(&event);
        }
      }
      if (n == 3) frame.close();
      // Keeps frames coming without other input, so frame 2 can show that the paths were not
      // delivered twice.
      frame.request_repaint();
    };
    return Result<std::unique_ptr<App>>(std::move(scripted));
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_TRUE(seen[0].empty());
  EXPECT_EQ(seen[1], (std::vector<fs::path>{"/photos/a b.jpg", "/photos/ünïcode.png"}));
  EXPECT_TRUE(seen[2].empty());
}

TEST(Window, SaveHookRunsOnTheIntervalAndOnceOnCloseAndItsTextsSurvive) {
  // Built once, outside the loop, so the second case opens the storage the first one left. That is
  // how it finds app.text and writes "second run".
  const auto options = test_options("save");
  struct Case {
    const char* name;
    bool quit_event;  // closed by the window system rather than by the app
  };
  for (const Case c : {Case{"frame close", false}, Case{"window system quit", true}}) {
    SCOPED_TRACE(c.name);
    int saves = 0;
    int saves_at_close = -1;
    int closing_saves = 0;
    int frames_drawn = 0;
    int idle_extensions = 0;
    auto result = run_native("save", options, [&](CreationContext& context) {
      auto scripted = std::make_unique<ScriptedApp>();
      ScriptedApp* app = scripted.get();
      app->interval = 150ms;
      app->closing_saves = &closing_saves;
      const bool restarted = context.storage->get("app.text").has_value();
      // The hook outlives the creator function, so the creator's local restarted is copied in,
      // while saves belongs to the test and can be referred to.
      app->on_save = [&saves, restarted](storage::Storage& storage) {
        ++saves;
        storage.set("app.text", restarted ? "second run" : "first run");
      };
      // Shared pointers because the step runs long after the creator's locals are gone.
      auto first_frame = std::make_shared<Clock::time_point>();
      auto idle_until = std::make_shared<Clock::duration>(800ms);
      app->step = [&, app, first_frame, idle_until](Frame& frame, int n) {
        ++frames_drawn;
        if (n == 0) *first_frame = Clock::now();
        // Stay idle for a while: autosaves happen without frames. A stray
        // window-system event may draw a frame early; it changes nothing.
        // A loaded machine may run fewer autosaves in the first 800 ms than
        // the interval allows: stay idle a little longer, a frame a time.
        const auto idle = Clock::now() - *first_frame;
        // If 830 ms have passed with only 2 saves, the limit moves to 1630 ms and one more frame
        // is allowed for in the final count. After 10 s it gives up, and the check for 3 saves
        // then fails instead of the test hanging.
        if (idle >= *idle_until && saves < 3 && idle < 10s) {
          *idle_until = idle + 800ms;
          ++idle_extensions;
        }
        if (idle < *idle_until) {
          // Rounded up, so a remainder of 0.4 ms waits 1 ms. Rounding down would ask for a frame
          // at once and inflate the frame count this test limits.
          frame.request_repaint_after(
              std::chrono::ceil<std::chrono::milliseconds>(*idle_until - idle));
          return;
        }
        // Taken before the close is asked for, so the difference after the run is the closing save
        // alone.
        saves_at_close = saves;
        app->interval = 1h;  // no autosave may blur the count from here on
        if (c.quit_event) {
          SDL_Event quit{};
          quit.type = SDL_QUIT;
          SDL_PushEvent(&quit);
          frame.request_repaint();
        } else {
          frame.close();
        }
      };
      return Result<std::unique_ptr<App>>(std::move(scripted));
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_GE(saves_at_close, 3);
    // The last save, and only that one, is the closing save.
    EXPECT_EQ(saves, saves_at_close + 1);
    EXPECT_EQ(closing_saves, 1);
    // The allowance is small on purpose: a loop that drew a frame for each autosave, or kept
    // spinning while idle, would soon pass it.
    EXPECT_LE(frames_drawn, 6 + idle_extensions);
  }
  auto storage = storage::Storage::open(*options.storage_file);
  ASSERT_TRUE(storage.has_value()) << storage.error();
  EXPECT_EQ(storage->get("app.text"), "second run");
  EXPECT_EQ(storage->get("shell.window"), "(width:1440,height:960)");
  EXPECT_TRUE(storage->get("shell.gui").has_value());
}

TEST(Window, TexturesAreReleasedOnceTheirLastHandleIsDropped) {
  std::uint64_t before = 0, with_textures = 0, after = 0;
  auto result = run_native("textures", test_options("textures"), [&](CreationContext& context) {
    auto device = context.render->device;
    auto scripted = std::make_unique<ScriptedApp>();
    auto held = std::make_shared<std::vector<TextureHandle>>();
    scripted->step = [device, held, &before, &with_textures, &after](Frame& frame, int n) {
      frame.request_repaint();
      if (n == 1) {
        // Measured in frame 1, so that what the shell allocated before its first frame is not
        // counted as textures.
        before = device->allocator().stats().allocations;
        const std::vector<std::uint8_t> texels(64 * 64 * 4, 200);
        for (int i = 0; i < 8; ++i) {
          auto made = frame.create_texture(64, 64, texels);
          ASSERT_TRUE(made.has_value()) << made.error();
          held->push_back(*made);
        }
      }
      // The textures are really drawn for three frames, so the GPU has work that refers to them
      // when the handles go.
      if (n >= 1 && n <= 3) {
        for (const auto& t : *held) {
          ImGui::GetBackgroundDrawList()->AddImage(t.id(), ImVec2(0, 0), ImVec2(64, 64));
        }
      }
      if (n == 3) {
        with_textures = device->allocator().stats().allocations;
        held->clear();  // dropped while the last frame using them may still be in flight
      }
      // Release may have to wait until the GPU has finished with the frames that used the
      // textures; five more frames give it that time.
      if (n == 8) {
        after = device->allocator().stats().allocations;
        frame.close();
      }
    };
    return Result<std::unique_ptr<App>>(std::move(scripted));
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  // Each of the 8 textures needs at least one allocation, and at least 8 must be gone at the end.
  // Inequalities leave room for allocations the shell makes itself.
  EXPECT_GE(with_textures, before + 8);
  EXPECT_LE(after + 8, with_textures);
}

TEST(Window, ResizeFullscreenAndKeyboardInputReachTheFrame) {
  std::optional<Result<RgbaImage>> resized;
  bool fullscreen_reported = false;
  Uint32 window_flags = 0;
  std::size_t events_seen = 0;
  ImWchar typed = 0;
  bool key_down = false;
  std::vector<KeyEvent> pressed, released, held_after_press, held_after_release;
  auto result = run_native("input", test_options("input"), [&](CreationContext&) {
    auto scripted = std::make_unique<ScriptedApp>();
    scripted->step = [&](Frame& frame, int n) {
      frame.request_repaint();
      if (n == 1) SDL_SetWindowSize(find_window(), 1100, 700);
      // Five frames after the resize, to let the new size reach the drawn image before it is
      // captured.
      if (n == 6) frame.capture([&](Result<RgbaImage> image) { resized = std::move(image); });
      if (n == 7) frame.set_fullscreen(true);
      if (n == 12) {
        fullscreen_reported = frame.fullscreen();
        window_flags = SDL_GetWindowFlags(find_window());
      }
      // Events pushed during one frame show up in the next one's input, so the press is sent in 13
      // and read in 14, and the release is sent in 14 and read in 15.
      if (n == 13) {
        SDL_Event text{};
        text.type = SDL_TEXTINPUT;
        std::strcpy(text.text.text, "q");
        SDL_PushEvent(&text);
        SDL_Event key{};
        key.type = SDL_KEYDOWN;
        key.key.windowID = SDL_GetWindowID(find_window());
        key.key.keysym.scancode = SDL_SCANCODE_A;
        key.key.keysym.sym = SDLK_a;
        SDL_PushEvent(&key);
      }
      if (n == 14) {
        events_seen = frame.input().events;
        const ImGuiIO& io = ImGui::GetIO();
        if (!io.InputQueueCharacters.empty()) typed = io.InputQueueCharacters[0];
        key_down = io.KeysDown[SDL_SCANCODE_A];
        pressed = frame.input().keys;
        held_after_press = frame.input().held;
        SDL_Event key{};
        key.type = SDL_KEYUP;
        key.key.windowID = SDL_GetWindowID(find_window());
        key.key.keysym.scancode = SDL_SCANCODE_A;
        key.key.keysym.sym = SDLK_a;
        // Only the release carries a modifier, which shows that the modifiers reported come from
        // the event itself.
        key.key.keysym.mod = KMOD_LSHIFT;
        SDL_PushEvent(&key);
      }
      if (n == 15) {
        released = frame.input().keys;
        held_after_release = frame.input().held;
        frame.close();
      }
    };
    return Result<std::unique_ptr<App>>(std::move(scripted));
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(resized.has_value() && resized->has_value());
  EXPECT_EQ((*resized)->width, 1100u);
  EXPECT_EQ((*resized)->height, 700u);
  // Without a window manager the screen cannot be taken over; the command
  // reaches the window all the same.
  EXPECT_TRUE(fullscreen_reported);
  EXPECT_TRUE(window_flags & SDL_WINDOW_FULLSCREEN_DESKTOP);
  // One text event and one key press; they are counted apart from the key list, which holds the
  // press alone.
  EXPECT_EQ(events_seen, 2u);
  EXPECT_EQ(typed, ImWchar('q'));
  EXPECT_TRUE(key_down);
  // The frame's own key events, and the keys held across frames.
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0].keycode, SDLK_a);
  EXPECT_EQ(pressed[0].scancode, SDL_SCANCODE_A);
  EXPECT_TRUE(pressed[0].pressed);
  EXPECT_FALSE(pressed[0].repeat);
  ASSERT_EQ(held_after_press.size(), 1u);
  EXPECT_EQ(held_after_press[0].keycode, SDLK_a);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_FALSE(released[0].pressed);
  EXPECT_EQ(released[0].modifiers, KMOD_LSHIFT);
  EXPECT_TRUE(held_after_release.empty());
}

// What the toolkit tells widgets of keys A and B, each on its own.
struct ToolkitKey {
  bool pressed = false;
  bool repeating = false;  // pressed again by holding
  bool down = false;
};
// Must be called within a frame. The second argument asks whether repeats count, and that form is
// also true for the first press, so a fresh press sets both flags.
ToolkitKey toolkit_key(SDL_Scancode key) {
  return {ImGui::IsKeyPressed(key, false), ImGui::IsKeyPressed(key, true), ImGui::IsKeyDown(key)};
}

// Only queues the event: the frame that calls this does not see the key change, the following one
// does.
void push_key(SDL_Scancode scancode, SDL_Keycode keycode, bool down) {
  SDL_Event key{};
  key.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  key.key.windowID = SDL_GetWindowID(find_window());
  key.key.keysym.scancode = scancode;
  key.key.keysym.sym = keycode;
  SDL_PushEvent(&key);
}

TEST(Window, AKeyPressTheFrameTakesReachesNoLaterWidgetWhileTheKeyStaysHeld) {
  std::optional<ToolkitKey> a_before, a_taken, a_next, b_next, b_repeat_taken;
  bool a_left_in_input = true, b_left_in_input = false;
  auto result = run_native("taken-keys", test_options("taken-keys"), [&](CreationContext&) {
    auto scripted = std::make_unique<ScriptedApp>();
    scripted->step = [&](Frame& frame, int n) {
      frame.request_repaint();
      // Counts presses only, so a release of the same key would not pass for a press that was left
      // in the input.
      const auto presses_of = [&](SDL_Scancode key) {
        return std::count_if(frame.input().keys.begin(), frame.input().keys.end(),
                             [&](const KeyEvent& e) { return e.pressed && e.scancode == key; });
      };
      if (n == 1) {
        push_key(SDL_SCANCODE_A, SDLK_a, true);
        push_key(SDL_SCANCODE_B, SDLK_b, true);
      } else if (n == 2) {
        // The order matters: the state is read before and after the take within one frame, which
        // shows that the take itself removed the press.
        a_before = toolkit_key(SDL_SCANCODE_A);
        frame.take_key_press(SDL_SCANCODE_A);
        a_taken = toolkit_key(SDL_SCANCODE_A);
        a_left_in_input = presses_of(SDL_SCANCODE_A) > 0;
        b_left_in_input = presses_of(SDL_SCANCODE_B) > 0;
      } else if (n == 3) {
        a_next = toolkit_key(SDL_SCANCODE_A);
        b_next = toolkit_key(SDL_SCANCODE_B);
      } else if (!b_repeat_taken && n < 5000) {
        // B is held untouched until the toolkit repeats it; that press is taken.
        if (!ImGui::IsKeyPressed(SDL_SCANCODE_B, true)) return;
        frame.take_key_press(SDL_SCANCODE_B);
        b_repeat_taken = toolkit_key(SDL_SCANCODE_B);
      } else {
        push_key(SDL_SCANCODE_A, SDLK_a, false);
        push_key(SDL_SCANCODE_B, SDLK_b, false);
        frame.close();
      }
    };
    return Result<std::unique_ptr<App>>(std::move(scripted));
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(a_before && a_taken && a_next && b_next);
  EXPECT_TRUE(a_before->pressed) << "the press reached the toolkit";
  EXPECT_FALSE(a_taken->pressed);
  EXPECT_FALSE(a_taken->repeating);
  EXPECT_TRUE(a_taken->down) << "a taken press leaves the key held";
  EXPECT_FALSE(a_left_in_input);
  EXPECT_TRUE(b_left_in_input) << "only the taken key's presses go";
  EXPECT_FALSE(a_next->pressed) << "the taken press does not come back in the next frame";
  EXPECT_TRUE(a_next->down);
  EXPECT_FALSE(b_next->pressed);
  EXPECT_TRUE(b_next->down);
  ASSERT_TRUE(b_repeat_taken) << "the toolkit never repeated a held key";
  EXPECT_FALSE(b_repeat_taken->repeating) << "a taken repeat reaches no widget either";
  EXPECT_TRUE(b_repeat_taken->down);
}

TEST(Window, UnusableStorageStopsStartUpBeforeAWindowOpensAndKeepsTheFile) {
  auto options = test_options("broken");
  { std::ofstream(*options.storage_file) << "not a database at all, my notes"; }
  // Stays false only if the storage is opened, and refused, before the app is constructed.
  bool created = false;
  auto result = run_native("broken", options, [&](CreationContext&) {
    created = true;
    return Result<std::unique_ptr<App>>(fail("unreachable"));
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("file is not a database"), std::string::npos) << result.error();
  EXPECT_FALSE(created);
  std::ifstream in(*options.storage_file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // An exact comparison, so neither a replaced nor an appended file would pass: the user's data
  // must survive the refused start.
  EXPECT_EQ(text, "not a database at all, my notes");
}

// The creator's error text must come back from run_native unchanged, with no frame needed to
// report it.
TEST(Window, AFailedConstructionIsTheRunsError) {
  auto result = run_native("fails", test_options("fails"), [](CreationContext&) {
    return Result<std::unique_ptr<App>>(fail("The GPU renderer is required"));
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The GPU renderer is required");
}

}  // namespace
}  // namespace quorl::shell
