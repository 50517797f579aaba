// An assistant host driving the editor end to end: the editor's window runs
// its real frames on a virtual X server with two imported sample photos,
// whose previews its media worker loads; the host takes the MCP client configuration the editor hands out, starts
// the real quorl-mcp with its command and environment, and works through the
// tools over the real bridge, while the window sleeps between calls and is
// woken by each one.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "automation/bridge/bridge.h"
#include "automation/protocol/wire.h"
#include "fixtures.h"
#include "grading/adjustments_serial.h"
#include "image_data.h"
#include "mcp_process.h"
#include "serial/json_reader.h"
#include "serial/json_writer.h"
#include "shell/shell.h"
#include "studio/studio.h"
#include "tests/support/display.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"
#include "ui/assistant/assistant.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using serial::JsonObject;
using serial::JsonValue;

const fs::path kSamples = fs::path(QUORL_TESTDATA) / "jpeg";

JsonValue parse(const std::string& text) {
  auto value = serial::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : JsonValue();
}

// An answer that lacks what the host reads next ends the host's script with
// a failure that shows the answer, as a refused or missing answer must not
// take the whole run down with it.
struct MissingInAnswer : std::runtime_error {
  using std::runtime_error::runtime_error;
};
const JsonValue& member(const JsonValue& value, std::string_view key) {
  if (const JsonValue* found = value.find(key)) return *found;
  throw MissingInAnswer("no \"" + std::string(key) + "\" in " + serial::write_json(value));
}
const serial::JsonArray& items(const JsonValue& value) {
  if (const serial::JsonArray* array = value.as_array()) return *array;
  throw MissingInAnswer("not an array: " + serial::write_json(value));
}
const std::string& text(const JsonValue& value) {
  if (const std::string* string = value.as_string()) return *string;
  throw MissingInAnswer("not a string: " + serial::write_json(value));
}

// Long enough for the editor's frames on a machine loaded many times over;
// it only ends a run whose editor never gets there.
constexpr std::chrono::seconds kEditorLimit{120};

// One MCP session as the host sees it.
class Host {
 public:
  Host(const std::string& command, const std::map<std::string, std::string>& env)
      : mcp_(command, env) {}

  JsonValue rpc(const std::string& method, const std::string& params) {
    const std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(++id_) +
                             R"(,"method":")" + method + R"(","params":)" + params + "}";
    auto answer = mcp_.call(line);
    EXPECT_TRUE(answer) << line;
    if (!answer) return JsonValue();
    JsonValue value = parse(*answer);
    EXPECT_EQ(member(value, "id"), JsonValue(id_));
    return value.find("result") ? *value.find("result") : value;
  }
  // A tools/call result.
  JsonValue call(const std::string& tool, const JsonValue& arguments) {
    return rpc("tools/call",
               R"({"name":")" + tool + R"(","arguments":)" + serial::write_json(arguments) + "}");
  }
  // The structured content of a successful call.
  JsonValue ok(const std::string& tool, const JsonValue& arguments) {
    JsonValue result = call(tool, arguments);
    EXPECT_EQ(result.find("isError") ? *result.find("isError") : JsonValue(), JsonValue(false))
        << tool << ": " << serial::write_json(result);
    return result.find("structuredContent") ? *result.find("structuredContent") : JsonValue();
  }
  // The message of a refused call.
  std::string refused(const std::string& tool, const JsonValue& arguments) {
    JsonValue result = call(tool, arguments);
    EXPECT_EQ(result.find("isError") ? *result.find("isError") : JsonValue(), JsonValue(true))
        << tool;
    return text(member(items(member(result, "content")).at(0), "text"));
  }
  // The photo's state once the editor holds its preview: the frames load the
  // active photo's preview on the media worker, and a preview asked for
  // earlier is refused as still loading.
  JsonValue state_when_loaded(PhotoId id) {
    const auto deadline = std::chrono::steady_clock::now() + kEditorLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      JsonObject arguments;
      arguments.set("photo_id", JsonValue(id));
      const JsonValue state = member(ok("get_editor_state", arguments), "photo");
      if (member(state, "preview_ready") == JsonValue(true)) return state;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw MissingInAnswer("photo " + std::to_string(id) + " never loaded");
  }
  mcp::testing::Exit finish() { return mcp_.finish(); }

 private:
  mcp::testing::McpProcess mcp_;
  int id_ = 0;
};

JsonValue arguments(std::initializer_list<std::pair<std::string, JsonValue>> members) {
  JsonObject object;
  for (const auto& [key, value] : members) object.set(key, value);
  return object;
}

std::string revision_of(const JsonValue& state) {
  return text(member(state, "revision"));
}

// What the editor showed at the end, read on its own thread.
struct Outcome {
  std::vector<std::string> labels_of_photo_2;
  float exposure_of_photo_2 = 0.0f;
  std::optional<PhotoId> active;
  std::optional<std::string> status;
};

class Driver final : public shell::App {
 public:
  Driver(std::unique_ptr<StudioShellApp> studio, std::atomic<bool>& hold, std::atomic<int>& held,
         std::atomic<bool>& done, Outcome& outcome)
      : studio_(std::move(studio)), hold_(hold), held_(held), done_(done), outcome_(outcome) {}

  void update(shell::Frame& frame) override {
    // The user's pointer pressed and held, as the toolkit reports it.
    if (hold_) ImGui::GetIO().MouseDown[0] = true;
    studio_->update(frame);
    if (hold_) ++held_;
    if (done_) {
      const StudioApp& app = studio_->app();
      if (const Photo* photo = find_photo(app.library, 2)) {
        for (const Step& step : photo->history.steps)
          outcome_.labels_of_photo_2.push_back(step.label);
        outcome_.exposure_of_photo_2 = photo->edits.exposure;
      }
      outcome_.active = app.library.active;
      outcome_.status = app.status;
      frame.close();
    }
  }

 private:
  std::unique_ptr<StudioShellApp> studio_;
  std::atomic<bool>& hold_;
  std::atomic<int>& held_;
  std::atomic<bool>& done_;
  Outcome& outcome_;
};

// The editor's window with two loaded sample photos, its bridge switched on,
// and `host` run on a thread of its own with the client configuration the
// editor handed out; the window closes when the host is done.
struct HostControls {
  const JsonValue& configuration;
  const shell::Repainter& repaint;
  std::atomic<bool>& hold;  // the user's pointer held down while set
  std::atomic<int>& held;   // frames run with it held
};
using HostScript = std::function<void(HostControls&)>;

Outcome run_editor_with(const HostScript& host, JsonValue& configuration) {
  shell::NativeOptions options;
  options.inner_width = 1000;
  options.inner_height = 700;
  // In the program's own folder: the storage leaves its lock file beside it.
  options.storage_file = test::program_scratch("quorl-assistant-e2e") / "storage.sqlite3";
  std::atomic<bool> hold{false}, done{false};
  std::atomic<int> held{0};
  Outcome outcome;
  std::thread host_thread;
  auto result = shell::run_native(
      "quorl", options,
      [&](shell::CreationContext& context) -> Result<std::unique_ptr<shell::App>> {
        QUORL_TRY(app, new_studio_app(context, LaunchOptions{}));
        // Imported as a dropped pair of files, with the user in Develop, where
        // the frames load the active photo's preview.
        import_files(*app,
                     {kSamples / "orient_Landscape_1.jpg", kSamples / "orient_Portrait_6.jpg"});
        set_workspace(*app, false);
        QUORL_TRY(connection, prepare_mcp_connection(*app, context.render->device));
        if (!connection.server.present) {
          ADD_FAILURE() << connection.server.path << " is not there, the quorl-mcp the tests use";
        }
        configuration = connection.configuration;
        host_thread = std::thread([&, repaint = context.repainter] {
          // However the session ends, the window closes.
          struct CloseWindow {
            std::atomic<bool>& done;
            const shell::Repainter& repaint;
            ~CloseWindow() {
              done = true;
              repaint.request_repaint();
            }
          } close_window{done, repaint};
          HostControls controls{configuration, repaint, hold, held};
          try {
            host(controls);
          } catch (const std::exception& error) {
            ADD_FAILURE() << "the host stopped: " << error.what();
          }
        });
        auto studio = std::make_unique<StudioShellApp>(std::move(app));
        return std::unique_ptr<shell::App>(
            std::make_unique<Driver>(std::move(studio), hold, held, done, outcome));
      });
  if (host_thread.joinable()) host_thread.join();
  EXPECT_TRUE(result) << (result ? "" : result.error());
  fs::remove(*options.storage_file);
  return outcome;
}

std::map<std::string, std::string> server_env(const JsonValue& configuration) {
  std::map<std::string, std::string> env;
  for (const auto& entry :
       *member(member(member(configuration, "mcpServers"), "quorl"), "env").as_object()) {
    env[entry.key] = text(entry.value);
  }
  return env;
}

std::string server_command(const JsonValue& configuration) {
  return text(member(member(member(configuration, "mcpServers"), "quorl"), "command"));
}

TEST(AssistantEndToEnd, AHostWorksThroughTheToolsOfTheRunningEditor) {
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)";
  JsonValue configuration;
  const Outcome outcome = run_editor_with(
      [](HostControls& controls) {
        const std::string command = server_command(controls.configuration);
        const auto env = server_env(controls.configuration);
        auto& hold = controls.hold;
        auto& held = controls.held;
        const shell::Repainter& repaint = controls.repaint;
        Host host(command, env);
        host.rpc("initialize", R"({"protocolVersion":"2025-11-25"})");
        const JsonValue tools = host.rpc("tools/list", "{}");
        EXPECT_EQ(items(member(tools, "tools")).size(), 11u);

        // Read the state, list the photos, show the second one.
        JsonValue state = host.ok("get_editor_state", JsonObject());
        EXPECT_EQ(member(state, "photo_count"), JsonValue(2));
        EXPECT_EQ(member(state, "active_photo_id"), JsonValue(1));
        const JsonValue workspace = member(state, "workspace_id");
        const JsonValue listed = host.ok("list_photos", JsonObject());
        EXPECT_EQ(member(items(member(listed, "photos")).at(1), "name"),
                  JsonValue("orient_Portrait_6.jpg"));
        EXPECT_EQ(member(host.state_when_loaded(1), "source_dimensions"), parse("[1800,1200]"));
        EXPECT_EQ(host.refused("get_preview", arguments({{"photo_id", 2}})),
                  "Preview still loading or evicted; select this photo and retry");
        host.ok("select_photo", arguments({{"photo_id", 2}, {"workspace_id", workspace}}));
        JsonValue photo = host.state_when_loaded(2);
        EXPECT_EQ(member(photo, "source_dimensions"), parse("[1200,1800]"));
        EXPECT_EQ(member(photo, "preview_dimensions"), parse("[1200,1800]"));
        const std::string before_edit = revision_of(photo);

        // Edit it with a patch: a turned crop that fits inside the photo,
        // so the frame's crop repair leaves it alone.
        photo = host.ok(
            "apply_edits",
            arguments({{"photo_id", 2},
                       {"expected_revision", revision_of(photo)},
                       {"patch", parse(R"({"exposure":0.75,"crop":{"angle":2,"x":0.1,"y":0.1,)"
                                       R"("width":0.8,"height":0.8}})")},
                       {"label", "Brighter"}}));
        EXPECT_EQ(member(member(photo, "edits"), "exposure"), JsonValue(0.75));
        EXPECT_EQ(member(photo, "history_length"), JsonValue(2));
        const std::string after_edit = revision_of(photo);

        // Refusals, each leaving the editor as it was.
        EXPECT_EQ(host.refused("apply_edits", arguments({{"photo_id", 2},
                                                         {"expected_revision", before_edit},
                                                         {"patch", parse(R"({"exposure":1})")}})),
                  kRevisionConflict);
        EXPECT_EQ(host.refused("apply_edits",
                               arguments({{"photo_id", 2},
                                          {"expected_revision", after_edit},
                                          {"patch", parse(R"({"crop":{"x":0.5,"width":0.8}})")}})),
                  "Parameters exceed editor ranges or contain an invalid crop / curve");
        hold = true;
        repaint.request_repaint();
        const auto deadline = std::chrono::steady_clock::now() + kEditorLimit;
        while (held < 2) {
          if (std::chrono::steady_clock::now() >= deadline)
            throw MissingInAnswer("the editor never ran a frame with the pointer held");
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(
            host.refused("undo", arguments({{"photo_id", 2}, {"expected_revision", after_edit}})),
            kManualEditUnderWay);
        EXPECT_EQ(member(host.ok("get_history", arguments({{"photo_id", 2}})), "cursor"),
                  JsonValue(1))
            << "reading tools answer during the drag";
        hold = false;
        repaint.request_repaint();

        // Look at it: the develop view renders the crop, the source view the whole frame.
        JsonValue preview = host.call("get_preview", arguments({{"photo_id", 2}}));
        ASSERT_EQ(preview.find("isError") ? *preview.find("isError") : JsonValue(),
                  JsonValue(false))
            << serial::write_json(preview);
        const auto& content = items(member(preview, "content"));
        ASSERT_EQ(content.size(), 2u);
        const auto [width, height] = automation::testing::jpeg_size(
            automation::testing::decode_base64(text(member(content[1], "data"))));
        EXPECT_EQ(member(member(preview, "structuredContent"), "analysis_dimensions"),
                  JsonValue(serial::JsonArray{JsonValue(width), JsonValue(height)}));
        EXPECT_TRUE(width > 300 && width < 427 && height > 500 && height < 640)
            << width << " x " << height << ": the turned crop lies inside the 427 x 640 reduction";
        JsonValue source =
            host.call("get_preview", arguments({{"photo_id", 2}, {"view", "source"}}));
        EXPECT_EQ(member(member(source, "structuredContent"), "analysis_dimensions"),
                  parse("[427,640]"));
        EXPECT_EQ(member(member(source, "structuredContent"), "view"), JsonValue("source"));

        // Move in the history.
        photo = host.ok("undo", arguments({{"photo_id", 2}, {"expected_revision", after_edit}}));
        EXPECT_EQ(member(member(photo, "edits"), "exposure"), JsonValue(0.0));
        photo = host.ok("redo",
                        arguments({{"photo_id", 2}, {"expected_revision", revision_of(photo)}}));
        EXPECT_EQ(member(photo, "history_cursor"), JsonValue(1));
        const JsonValue history = host.ok("get_history", arguments({{"photo_id", 2}}));
        EXPECT_EQ(member(items(member(history, "steps")).at(1), "label"),
                  JsonValue("Assistant: Brighter"));

        const mcp::testing::Exit exit = host.finish();
        EXPECT_EQ(exit.status, 0) << exit.stderr_text;

        // A host holding the key of an earlier session is turned away.
        auto stale_env = env;
        stale_env["QUORL_BRIDGE_TOKEN"] = std::string(48, '0');
        Host stranger(command, stale_env);
        stranger.rpc("initialize", R"({"protocolVersion":"2025-11-25"})");
        EXPECT_EQ(stranger.refused("undo",
                                   arguments({{"photo_id", 2}, {"expected_revision", after_edit}})),
                  "Editor bridge authentication failed");
      },
      configuration);

  // The configuration named the quorl-mcp one folder above this test.
  // gtest reports what an answer lacks here as the case's exception.
  const JsonValue& server = member(member(configuration, "mcpServers"), "quorl");
  EXPECT_EQ(fs::path(text(member(server, "command"))),
            quorl::test::value_of(automation::current_executable()).parent_path().parent_path() /
                "quorl-mcp");
  EXPECT_EQ(member(server, "args"), JsonValue(serial::JsonArray{}));

  EXPECT_EQ(outcome.labels_of_photo_2,
            (std::vector<std::string>{"Original", "Assistant: Brighter"}));
  EXPECT_EQ(outcome.exposure_of_photo_2, 0.75f);
  EXPECT_EQ(outcome.active, PhotoId{2});
  EXPECT_EQ(outcome.status, "Assistant restored an edit history state");
}

TEST(AssistantEndToEnd, AnSdkHostWorksThroughTheRunningEditor) {
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)";
  const fs::path script = QUORL_SDK_HOST;
  if (std::string(QUORL_NODE).empty() ||
      !fs::exists(script.parent_path() / "node_modules" / "@modelcontextprotocol" / "sdk")) {
    GTEST_SKIP() << "needs node and the MCP SDK installed by mcp_sdk_install";
  }
  JsonValue configuration;
  int status = -1;
  const Outcome outcome = run_editor_with(
      [&](HostControls& controls) {
        const std::string text = serial::write_json(controls.configuration);
        std::vector<std::string> argv_text = {QUORL_NODE, script.string(), text};
        std::vector<char*> argv;
        for (auto& arg : argv_text) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, QUORL_NODE, nullptr, nullptr, argv.data(), environ), 0);
        const auto raw = test::wait_for_child(pid, std::chrono::minutes(2));
        ASSERT_TRUE(raw) << "the SDK host did not end within two minutes; it was killed";
        status = WIFEXITED(*raw) ? WEXITSTATUS(*raw) : -1;
      },
      configuration);
  EXPECT_EQ(status, 0) << "the SDK host's own assertions failed; its output says which";
  EXPECT_EQ(outcome.labels_of_photo_2,
            (std::vector<std::string>{"Original", "Assistant: Punchier"}));
}

}  // namespace
}  // namespace quorl
