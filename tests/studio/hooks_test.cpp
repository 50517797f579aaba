/*
 * Checks that the studio's shell app, built over a default editor state, reports an autosave
 * interval of five seconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "studio/studio.h"

namespace quorl {
namespace {

TEST(StudioShellApp, SavesAtTheEditorsAutosaveInterval) {
  StudioShellApp shell_app(std::make_unique<StudioApp>(default_studio_app(MonotonicClock::now())));
  EXPECT_EQ(shell_app.autosave_interval(), std::chrono::milliseconds(5000));
}

}  // namespace
}  // namespace quorl
