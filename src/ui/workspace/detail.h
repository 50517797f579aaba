// What the menus share inside this module.
#pragma once

#include <string>
#include <string_view>

namespace quorl::ui {

// A menu command: true when clicked (its menu then closes); noted in the
// test probe under `probe_name`.
bool menu_command(const std::string& label, std::string_view probe_name);

// A note in the toolkit's small text style, line breaks kept.
void small_note(std::string_view text, unsigned colour = 0);

}  // namespace quorl::ui
