// Counting what a piece of work allocates, for tests that its memory follows
// what it keeps rather than what it reads.
//
// Linking this replaces the program's operator new and delete (every form)
// with ones over malloc and free that count, on the calling thread only,
// while an AllocationCounter lives there. Counters nest; each counts what
// was allocated during its own life.
#pragma once

#include <cstddef>

namespace quorl::test {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Bytes asked for, and allocations made, on this thread so far.
  std::size_t bytes() const;
  std::size_t count() const;

 private:
  std::size_t bytes_at_start_;
  std::size_t count_at_start_;
  bool was_on_;
};

}  // namespace quorl::test
