// A small file system of its own, mounted over a folder for a test that
// fills it to the last byte as a disk that runs full (root only).
//
// The mounts live in a mount namespace of the test program's own: a run
// interrupted while one is mounted (Ctrl-C, a ctest time-out) takes it
// along, instead of leaving it in the build's temporary folder where no
// later run can remove it.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace quorl::test {

namespace small_disk_detail {

// A mount namespace is a thread's own: entered as the program starts, before
// its first thread, every thread and process it starts is in it and sees the
// mounts. No mount made here reaches the caller's namespace (slave: the
// caller's still reach here). Without the right to mount, the program stays
// where it was.
inline bool enter_own_mount_namespace() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
}
inline const bool in_own_mount_namespace = enter_own_mount_namespace();

}  // namespace small_disk_detail

// Mounts a file system of `kilobytes` over the folder `path`, which exists;
// false without the right to (not root).
inline bool mount_small_disk(const std::filesystem::path& path, int kilobytes) {
  if (!small_disk_detail::in_own_mount_namespace) return false;
  const std::string options = "size=" + std::to_string(kilobytes) + "k";
  return ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

// Lazily when a process left behind by a failed test still works in it (a
// box of an editor that was killed).
inline void unmount_small_disk(const std::filesystem::path& path) {
  if (::umount2(path.c_str(), 0) != 0) ::umount2(path.c_str(), MNT_DETACH);
}

}  // namespace quorl::test
