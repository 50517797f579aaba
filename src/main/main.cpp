// The quorl executable: instance lock, command line, the window with its
// device request, the application object, and the one failure path.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/studio_app.h"
#include "main/instance_lock.h"
#include "main/launch_options.h"
#include "main/startup_failure.h"
#include "shell/shell.h"
#include "studio/studio.h"
#include "ui/style/style.h"

namespace {

constexpr const char* kAppName = "Quorl · GPU image lab";

// The device request: timestamps only where the adapter offers them, and the
// adapter's own largest texture size (a Vulkan device may always use it).
quorl::gpu::DeviceOptions make_device_descriptor() {
  quorl::gpu::DeviceOptions options;
  options.application_name = "Quorl device";
  options.allow_timestamps = true;
  return options;
}

quorl::shell::NativeOptions window_options(const quorl::LaunchOptions& launch) {
  quorl::shell::NativeOptions options;
  options.inner_width = 1440;
  options.inner_height = 960;
  options.min_width = 1000;
  options.min_height = 640;
  options.decorated = true;
  options.device_options = make_device_descriptor;
  options.max_frames_in_flight = 2;
  options.load_fonts = quorl::ui::load_interface_fonts;
  options.grow_fonts = quorl::ui::grow_interface_fonts;
  // A benchmark saves nothing, so it owns nothing: a copy beside it saves.
  options.write_storage = !launch.benchmark_seconds;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto lock = quorl::create_instance_mutex();
  if (!lock) quorl::report_startup_failure(lock.error());

  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = quorl::parse_launch_options(args);
  if (!options) {
    lock->release();
    quorl::report_startup_failure(options.error());
  }

  // Set when the window closed although its last save failed: the user was
  // asked and chose to close, so this is no failed start.
  std::optional<std::string> unsaved;
  const quorl::shell::NativeOptions native = window_options(*options);
  auto app_creator = [launch = std::move(*options), &unsaved](
                         quorl::shell::CreationContext& context) mutable
      -> quorl::Result<std::unique_ptr<quorl::shell::App>> {
    quorl::StudioServices services;
    services.window_unseen = !quorl::display_available();
    QUORL_TRY(app, quorl::new_studio_app(context, std::move(launch), std::move(services)));
    return std::unique_ptr<quorl::shell::App>(std::make_unique<quorl::StudioShellApp>(
        std::move(app), [&unsaved](const std::string& error) { unsaved = error; }));
  };
  auto outcome = quorl::shell::run_native(kAppName, native, std::move(app_creator));
  lock->release();
  if (!outcome) quorl::report_startup_failure(outcome.error());
  if (unsaved) {
    std::fprintf(stderr, "Quorl closed without saving its last changes: %s\n", unsaved->c_str());
    return quorl::shell::EXIT_LAST_CHANGES_UNSAVED;
  }
  return 0;
}
