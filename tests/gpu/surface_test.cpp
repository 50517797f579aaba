// The device opened for a window: SDL's surface extensions on the instance,
// the swapchain extension on the device, and a queue that presents to the
// window's surface. Runs under Xvfb.
// Vulkan's own header first, so that SDL does not define its handles.
#include "gpu/gpu.h"
// clang-format off
#include <SDL.h>
#include <SDL_vulkan.h>
// clang-format on
#include <gtest/gtest.h>

namespace quorl::gpu {
namespace {

TEST(GpuSurface, DeviceChosenForTheWindowCanPresent) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("quorl surface test", 0, 0, 320, 200,
                                        SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  unsigned count = 0;
  ASSERT_TRUE(SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr));
  std::vector<const char*> names(count);
  ASSERT_TRUE(SDL_Vulkan_GetInstanceExtensions(window, &count, names.data()));

  DeviceOptions options;
  options.instance_extensions.assign(names.begin(), names.end());
  options.device_extensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  int surface_calls = 0;
  options.create_surface = [&](VkInstance instance) -> Result<VkSurfaceKHR> {
    ++surface_calls;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (!SDL_Vulkan_CreateSurface(window, instance, &surface))
      return fail(std::string("The window has no Vulkan surface: ") + SDL_GetError());
    return surface;
  };
  {
    auto device = create_device(options);
    ASSERT_TRUE(device) << device.error();
    EXPECT_EQ(surface_calls, 1);
    ASSERT_NE((*device)->surface(), VK_NULL_HANDLE);
    VkBool32 present = VK_FALSE;
    ASSERT_EQ(vkGetPhysicalDeviceSurfaceSupportKHR((*device)->physical_device(),
                                                   (*device)->queue_family(),
                                                   (*device)->surface(), &present),
              VK_SUCCESS);
    EXPECT_TRUE(present);
    VkSurfaceCapabilitiesKHR caps{};
    EXPECT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR((*device)->physical_device(),
                                                        (*device)->surface(), &caps),
              VK_SUCCESS);
    EXPECT_GE(caps.maxImageExtent.width, 1u);
    // The swapchain entry points exist on the device created with it.
    EXPECT_TRUE(vkGetDeviceProcAddr((*device)->handle(), "vkCreateSwapchainKHR") != nullptr);
  }
  // The device, and with it the surface, goes before the window.
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
}  // namespace quorl::gpu
