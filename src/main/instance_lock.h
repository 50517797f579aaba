// The instance lock: a lock file that every running copy of the editor holds
// for the whole life of its window.
//
// It is never tested: a second copy takes its own shared lock and runs side by
// side with the first. Main thread only; the handle is move-only and releases
// the lock when dropped. No forked child keeps it (base/forked_children.h).
#pragma once

#include <filesystem>

#include "base/result.h"

namespace quorl {

inline constexpr const char* INSTANCE_MUTEX_NAME = "Quorl.Studio.Main";

class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(int fd);
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock() { release(); }

  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
};

// The folder of the lock file: the user's runtime folder when the session has
// one, otherwise the editor's data folder.
Result<std::filesystem::path> instance_lock_directory();

// Opens (creating when missing) "<folder>/Quorl.Studio.Main.lock" and takes a
// shared lock on it without waiting. Errors name the folder and carry the
// system's message and "(os error N)".
Result<InstanceLock> create_instance_mutex(const std::filesystem::path& folder);
Result<InstanceLock> create_instance_mutex();

}  // namespace quorl
