// Names for worker threads as the user sees them in a debugger or `top`.
//
// Linux keeps at most 15 characters of a thread name; the full name stays in
// the code and the kernel gets its first 15. Call from the thread itself.
#pragma once

#include <string_view>

namespace quorl {

void set_current_thread_name(std::string_view name);

}  // namespace quorl
