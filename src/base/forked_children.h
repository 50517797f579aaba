// What a forked copy of the editor must not keep. A fork without exec (the
// window system's message box runs in one) inherits every descriptor: a
// lock held there would outlive the editor and keep the next start from
// owning its storage. Descriptors named here are closed in every forked
// child, and such a child ends with the editor, however the editor ends.
//
// Any thread; the child side runs inside fork and only closes descriptors
// and sets the parent-death signal. Children made by posix_spawn (dialogs,
// the installer) do not run it: their descriptors close on exec, and the
// installer must outlive the editor.
#pragma once

namespace quorl {

// `fd` is closed in every child forked from now on, until it is forgotten.
void close_in_forked_children(int fd);
// Before the descriptor is closed in this process.
void forget_in_forked_children(int fd);

}  // namespace quorl
