// The toolkit's internal header, for this module's sources only, pinned to
// the release whose structures they read.
#pragma once

#include <imgui_internal.h>

static_assert(IMGUI_VERSION_NUM == 18600,
              "quorl's toolkit module reads Dear ImGui 1.86's internal structures: read each use "
              "again against the new release before moving this pin");
