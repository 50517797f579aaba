// Linked, in a leak-checked build, into every test program and into the
// editor that the window tests start. The Vulkan loader unloads the software
// device with each instance, and a leak report whose frames lie in an
// unloaded library names no library at all: it could not be told from a leak
// of ours, nor suppressed by the device's name. Held here (never unloaded),
// the device's frames keep their library's name.
#include <dlfcn.h>

namespace {

[[maybe_unused]] void* const kept_device =
    dlopen(QUORL_SOFTWARE_DEVICE_LIBRARY, RTLD_NOW | RTLD_NODELETE);

}  // namespace
