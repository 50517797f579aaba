// The window's "draw another frame soon" hook, callable from any thread.
//
// Workers answer the UI thread through channels that it drains once per
// frame; after sending an answer a worker calls request_repaint so that an
// idle window wakes up and runs the frame that picks the answer up. The
// window implements it; tests count the calls. Implementations must be
// thread-safe and must not block.
#pragma once

namespace quorl {

class RepaintHook {
 public:
  virtual ~RepaintHook() = default;
  virtual void request_repaint() = 0;
};

}  // namespace quorl
