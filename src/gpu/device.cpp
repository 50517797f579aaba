// Instance and device selection, the submission timeline and deferred release.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "gpu/detail/host_memory.h"
#include "gpu/gpu.h"

namespace quorl::gpu {

namespace {

// The macro makes each listed constant a case that returns its own spelling. Codes outside the
// list share one generic name.
const char* vk_result_name(VkResult result) {
  switch (result) {
#define QUORL_VK_CASE(name) \
  case name:                \
    return #name;
    QUORL_VK_CASE(VK_SUCCESS)
    QUORL_VK_CASE(VK_NOT_READY)
    QUORL_VK_CASE(VK_TIMEOUT)
    QUORL_VK_CASE(VK_INCOMPLETE)
    QUORL_VK_CASE(VK_ERROR_OUT_OF_HOST_MEMORY)
    QUORL_VK_CASE(VK_ERROR_OUT_OF_DEVICE_MEMORY)
    QUORL_VK_CASE(VK_ERROR_INITIALIZATION_FAILED)
    QUORL_VK_CASE(VK_ERROR_DEVICE_LOST)
    QUORL_VK_CASE(VK_ERROR_MEMORY_MAP_FAILED)
    QUORL_VK_CASE(VK_ERROR_LAYER_NOT_PRESENT)
    QUORL_VK_CASE(VK_ERROR_EXTENSION_NOT_PRESENT)
    QUORL_VK_CASE(VK_ERROR_FEATURE_NOT_PRESENT)
    QUORL_VK_CASE(VK_ERROR_INCOMPATIBLE_DRIVER)
    QUORL_VK_CASE(VK_ERROR_TOO_MANY_OBJECTS)
    QUORL_VK_CASE(VK_ERROR_FORMAT_NOT_SUPPORTED)
    QUORL_VK_CASE(VK_ERROR_FRAGMENTED_POOL)
    QUORL_VK_CASE(VK_ERROR_OUT_OF_POOL_MEMORY)
    QUORL_VK_CASE(VK_ERROR_SURFACE_LOST_KHR)
    QUORL_VK_CASE(VK_ERROR_NATIVE_WINDOW_IN_USE_KHR)
    QUORL_VK_CASE(VK_SUBOPTIMAL_KHR)
    QUORL_VK_CASE(VK_ERROR_OUT_OF_DATE_KHR)
#undef QUORL_VK_CASE
    default:
      return "VkResult";
  }
}

// Uses Vulkan's two-call pattern: the first call gives the count, the second fills an array of
// that size. With no layers installed the array is empty and the answer is false.
bool has_layer(const char* name) {
  std::uint32_t count = 0;
  vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  return std::any_of(layers.begin(), layers.end(), [&](const VkLayerProperties& l) {
    return std::strcmp(l.layerName, name) == 0;
  });
}

std::vector<std::string> instance_extension_names() {
  std::uint32_t count = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> props(count);
  vkEnumerateInstanceExtensionProperties(nullptr, &count, props.data());
  std::vector<std::string> names;
  for (const auto& p : props) names.emplace_back(p.extensionName);
  return names;
}

std::vector<std::string> device_extension_names(VkPhysicalDevice physical) {
  std::uint32_t count = 0;
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> props(count);
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, props.data());
  std::vector<std::string> names;
  for (const auto& p : props) names.emplace_back(p.extensionName);
  return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

VKAPI_ATTR VkBool32 VKAPI_CALL report_validation(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                 VkDebugUtilsMessageTypeFlagsEXT,
                                                 const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                 void*) {
  std::fprintf(stderr, "vulkan: %s\n", data->pMessage);
  // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would make it fail.
  return VK_FALSE;
}

// Lower is better: create_device sorts by this number and takes the front.
int device_rank(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return 3;
    default:
      return 4;
  }
}

// A GPU that passed the tests in create_device, together with the queue family chosen on it.
struct Candidate {
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  std::uint32_t family = 0;
  bool family_timestamps = false;
};

}  // namespace

std::string vk_error_text(const char* call, VkResult result) {
  return std::string("Vulkan call ") + call + " failed (" + vk_result_name(result) + ")";
}

// Accepts VK_SUCCESS alone, so positive codes such as VK_INCOMPLETE count as failures too. Where
// another code is a normal outcome, as VK_TIMEOUT is in Device::wait, the caller has to look at
// the result itself.
Result<void> vk_check(const char* call, VkResult result) {
  if (result == VK_SUCCESS) return {};
  return fail(vk_error_text(call, result));
}

// ---- Timeline state ---------------------------------------------------------------------

struct Device::Pending {
  // The timeline value that the GPU signals when this submission is done.
  std::uint64_t serial = 0;
  // Held purely for their lifetime: the references are dropped after the submission has completed.
  std::vector<std::shared_ptr<const void>> kept;
  // Called with true after completion, or with false when the submission did not reach the queue.
  std::vector<std::function<void(bool)>> callbacks;
};

struct Device::State {
  mutable std::mutex mutex;  // guards the queue and everything below
  // Serial of the last submission the queue accepted. 0 means none yet and equals the timeline's
  // initial value.
  std::uint64_t submitted = 0;
  std::vector<Pending> pending;  // in serial order
  // Releases that must wait, each with the serial that has to complete first.
  std::vector<std::pair<std::uint64_t, std::function<void()>>> deferred;
};

// Builds the device step by step, storing each handle in the object as soon as it exists. On an
// early return the shared pointer drops the half-built device and ~Device destroys what was made
// so far, which is why the destructor tests the handles for null. The state and the allocation
// counters come first because that destructor uses them.
Result<std::shared_ptr<Device>> create_device(const DeviceOptions& options) {
  std::shared_ptr<Device> device(new Device());
  device->state_ = std::make_unique<Device::State>();
  device->host_memory_ = std::make_unique<detail::HostMemory>();

  std::uint32_t loader_version = VK_API_VERSION_1_0;
  vkEnumerateInstanceVersion(&loader_version);
  if (loader_version < VK_API_VERSION_1_2)
    return fail("Vulkan 1.2 or newer is required, but the Vulkan loader offers only " +
                std::to_string(VK_API_VERSION_MAJOR(loader_version)) + "." +
                std::to_string(VK_API_VERSION_MINOR(loader_version)));

  const auto available = instance_extension_names();
  std::vector<const char*> extensions;
  for (const auto& name : options.instance_extensions) {
    // A requested extension is mandatory, unlike the validation layer below.
    if (!contains(available, name)) return fail("The Vulkan instance lacks the extension " + name);
    extensions.push_back(name.c_str());
  }
  std::vector<const char*> layers;
  // Validation is optional: if the layer is not installed, creation goes on without it.
  const bool validation = options.validation && has_layer("VK_LAYER_KHRONOS_validation");
  const bool debug_utils = validation && contains(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  if (validation) layers.push_back("VK_LAYER_KHRONOS_validation");
  // Added only if the caller has not asked for it already, so that the name is not listed twice.
  if (debug_utils && !contains(options.instance_extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME))
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = options.application_name.c_str();
  app.pEngineName = "quorl";
  app.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  instance_info.pApplicationInfo = &app;
  instance_info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  instance_info.ppEnabledExtensionNames = extensions.data();
  instance_info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  instance_info.ppEnabledLayerNames = layers.data();
  QUORL_CHECK(vk_check(
      "vkCreateInstance",
      vkCreateInstance(&instance_info, device->host_memory_->callbacks(), &device->instance_)));

  if (debug_utils) {
    // Entry points of this extension are looked up through the instance, and the lookup can return
    // null.
    auto create_messenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(device->instance_, "vkCreateDebugUtilsMessengerEXT"));
    if (create_messenger) {
      VkDebugUtilsMessengerCreateInfoEXT info{
          VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
      info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                             VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
      info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                         VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                         VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
      info.pfnUserCallback = report_validation;
      create_messenger(device->instance_, &info, nullptr, &device->messenger_);
    }
    device->set_debug_name_ = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
        vkGetInstanceProcAddr(device->instance_, "vkSetDebugUtilsObjectNameEXT"));
  }

  // The surface has to exist before a GPU is chosen, because the queue families are tested for
  // presenting to it.
  if (options.create_surface) {
    QUORL_TRY(surface, options.create_surface(device->instance_));
    device->surface_ = surface;
  }

  std::uint32_t count = 0;
  QUORL_CHECK(vk_check("vkEnumeratePhysicalDevices",
                       vkEnumeratePhysicalDevices(device->instance_, &count, nullptr)));
  std::vector<VkPhysicalDevice> physicals(count);
  QUORL_CHECK(vk_check("vkEnumeratePhysicalDevices",
                       vkEnumeratePhysicalDevices(device->instance_, &count, physicals.data())));

  std::vector<Candidate> candidates;
  for (VkPhysicalDevice physical : physicals) {
    Candidate c;
    c.physical = physical;
    vkGetPhysicalDeviceProperties(physical, &c.properties);
    // The version is a property of each GPU, so a loader that offers 1.2 does not settle it. This
    // test also comes before the feature query, whose structure belongs to Vulkan 1.2.
    if (c.properties.apiVersion < VK_API_VERSION_1_2) continue;
    const auto device_extensions = device_extension_names(physical);
    if (!std::all_of(options.device_extensions.begin(), options.device_extensions.end(),
                     [&](const std::string& e) { return contains(device_extensions, e); }))
      continue;
    VkPhysicalDeviceVulkan12Features features12{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features.pNext = &features12;
    vkGetPhysicalDeviceFeatures2(physical, &features);
    // The serials of submit_locked are values of a timeline semaphore, so a GPU without that
    // feature cannot be used.
    if (!features12.timelineSemaphore) continue;

    std::uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
    std::vector<VkQueueFamilyProperties> family_props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, family_props.data());
    bool found = false;
    // Takes the first family that does graphics and, if there is a surface, can present to it. If
    // family 0 only transfers, family 1 draws and family 2 draws and presents, the choice is 2
    // with a surface and 1 without.
    for (std::uint32_t i = 0; i < families && !found; ++i) {
      if (!(family_props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
      if (device->surface_ != VK_NULL_HANDLE) {
        VkBool32 present = VK_FALSE;
        vkGetPhysicalDeviceSurfaceSupportKHR(physical, i, device->surface_, &present);
        if (!present) continue;
      }
      c.family = i;
      // Zero valid bits means that this queue family cannot write timestamps.
      c.family_timestamps = family_props[i].timestampValidBits > 0;
      found = true;
    }
    if (found) candidates.push_back(c);
  }
  if (candidates.empty()) {
    std::string wanted = "Vulkan 1.2, a graphics queue";
    if (device->surface_ != VK_NULL_HANDLE) wanted += ", presentation to the window";
    for (const auto& e : options.device_extensions) wanted += ", " + e;
    return fail("No GPU with " + wanted + " was found");
  }
  // The stable sort keeps the order of enumeration among equals: an integrated GPU followed by
  // discrete A and discrete B becomes A, B, integrated, and A is chosen.
  std::stable_sort(
      candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return device_rank(a.properties.deviceType) < device_rank(b.properties.deviceType);
      });
  const Candidate& chosen = candidates.front();
  device->physical_ = chosen.physical;
  device->properties_ = chosen.properties;
  device->name_ = chosen.properties.deviceName;
  device->queue_family_ = chosen.family;
  device->api_version_ = chosen.properties.apiVersion;
  // Timestamps written inside render passes need the graphics queue to count.
  device->timestamps_ = options.allow_timestamps && chosen.family_timestamps &&
                        chosen.properties.limits.timestampComputeAndGraphics &&
                        chosen.properties.limits.timestampPeriod > 0.0f;

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue_info.queueFamilyIndex = chosen.family;
  // All work goes through one queue. Vulkan leaves it to the program to keep threads from using a
  // queue at the same time, which the mutex in State does.
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkPhysicalDeviceVulkan12Features enable12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  // Support alone is not enough: a feature has to be enabled when the device is created.
  enable12.timelineSemaphore = VK_TRUE;
  VkPhysicalDeviceFeatures2 enable{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  enable.pNext = &enable12;
  std::vector<const char*> device_extensions;
  for (const auto& e : options.device_extensions) device_extensions.push_back(e.c_str());
  VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  device_info.pNext = &enable;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.enabledExtensionCount = static_cast<std::uint32_t>(device_extensions.size());
  device_info.ppEnabledExtensionNames = device_extensions.data();
  QUORL_CHECK(vk_check("vkCreateDevice",
                       vkCreateDevice(chosen.physical, &device_info,
                                      device->host_memory_->callbacks(), &device->device_)));
  vkGetDeviceQueue(device->device_, chosen.family, 0, &device->queue_);

  VkSemaphoreTypeCreateInfo type_info{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type_info.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  // Matches the initial State::submitted, so nothing counts as outstanding and the first
  // submission signals 1.
  type_info.initialValue = 0;
  VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  semaphore_info.pNext = &type_info;
  QUORL_CHECK(vk_check("vkCreateSemaphore", vkCreateSemaphore(device->device_, &semaphore_info,
                                                              nullptr, &device->timeline_)));
  device->allocator_ = std::make_unique<Allocator>(*device);
  return device;
}

// Tears down in dependency order: finished work and its releases, the allocator, the timeline and
// the device, then the surface and the messenger, and the instance last. If create_device failed
// before the logical device existed, the first part is skipped.
Device::~Device() {
  std::uint64_t unreleased = 0;
  if (device_ != VK_NULL_HANDLE) {
    vkDeviceWaitIdle(device_);
    // Everything submitted has completed; nothing else can still use a handle.
    std::vector<Pending> pending;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> deferred;
    {
      // The lists are swapped out under the lock and run without it, because a callback or a
      // dropped object may call defer, which takes the same non-recursive mutex.
      std::lock_guard lock(state_->mutex);
      pending.swap(state_->pending);
      deferred.swap(state_->deferred);
    }
    for (auto& p : pending)
      for (auto& callback : p.callbacks) callback(true);
    pending.clear();
    for (auto& d : deferred) d.second();
    // Releases queued by the callbacks and kept objects above.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> late;
    {
      std::lock_guard lock(state_->mutex);
      late.swap(state_->deferred);
    }
    for (auto& d : late) d.second();
    // Read after all the releases above have run and before the allocator goes, so what is still
    // counted was never released.
    if (allocator_) unreleased = allocator_->stats().allocations;
    allocator_.reset();
    // Created without callbacks of its own, so destroyed without them: Vulkan requires the two to
    // match.
    if (timeline_ != VK_NULL_HANDLE) vkDestroySemaphore(device_, timeline_, nullptr);
    vkDestroyDevice(device_, host_memory_->callbacks());
  }
  if (surface_ != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance_, surface_, nullptr);
  if (messenger_ != VK_NULL_HANDLE) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance_, messenger_, nullptr);
  }
  if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, host_memory_->callbacks());
  // Comes after the instance is destroyed, since until then the driver still holds memory that it
  // is going to free.
  report_forgotten(unreleased);
}

// Stays silent when both counts are zero; otherwise it logs one sentence that names whichever of
// the two is not. The counters are absent only if creation stopped before making them, and then
// count as zero.
void Device::report_forgotten(std::uint64_t unreleased) {
  const std::uint64_t held = host_memory_ ? host_memory_->allocations() : 0;
  if (held == 0 && unreleased == 0) return;
  std::string message = "The GPU device " + name_ + " was closed with";
  if (held > 0)
    message += " " + std::to_string(held) + " allocations of its driver (" +
               std::to_string(host_memory_->bytes()) +
               " bytes) still held for Vulkan objects never destroyed";
  if (held > 0 && unreleased > 0) message += " and";
  if (unreleased > 0)
    message += " " + std::to_string(unreleased) + " sub-allocations of its memory never released";
  log_error(message);
  // Test runs set this, so that what was forgotten fails the program there.
  if (const char* fatal = std::getenv("QUORL_GPU_LEAKS_FATAL"); fatal && *fatal) std::abort();
  // Whatever the driver frees of it later still goes through the counts.
  if (held > 0) static_cast<void>(host_memory_.release());
}

// Does nothing unless create_device set up the debug extension, so callers may label objects
// unconditionally.
void Device::set_name(VkObjectType type, std::uint64_t handle, const char* label) const {
  if (!set_debug_name_ || !label) return;
  VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = label;
  set_debug_name_(device_, &info);
}

std::uint64_t Device::submitted_serial() const {
  std::lock_guard lock(state_->mutex);
  return state_->submitted;
}

// Reads the counter of the timeline semaphore without waiting. It takes no lock, which lets defer
// call it while holding the mutex.
std::uint64_t Device::completed_serial() const {
  std::uint64_t value = 0;
  vkGetSemaphoreCounterValue(device_, timeline_, &value);
  return value;
}

// The caller must hold the state mutex. The new serial is recorded only after vkQueueSubmit
// succeeds, so a failed attempt leaves no gap in the timeline, and pending stays with the caller,
// who still has to answer its callbacks.
Result<std::uint64_t> Device::submit_locked(std::span<const VkCommandBuffer> commands,
                                            const SubmitSync& sync, Pending& pending) {
  const std::uint64_t serial = state_->submitted + 1;
  std::vector<VkSemaphore> signals = sync.signal_semaphores;
  signals.push_back(timeline_);
  // Values run parallel to the semaphores, and Vulkan ignores them for binary ones. If submission
  // 8 also signals one binary semaphore, the values are 0 and 8, the last being the timeline's.
  std::vector<std::uint64_t> signal_values(signals.size(), 0);
  signal_values.back() = serial;
  std::vector<std::uint64_t> wait_values(sync.wait_semaphores.size(), 0);
  // Without explicit values the waits get zeros, which suits binary semaphores. Once values are
  // given, there must be one for each semaphore.
  if (!sync.wait_values.empty()) {
    if (sync.wait_values.size() != wait_values.size())
      return fail("Every semaphore a submission waits for needs its value");
    wait_values = sync.wait_values;
  }

  VkTimelineSemaphoreSubmitInfo timeline{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  timeline.waitSemaphoreValueCount = static_cast<std::uint32_t>(wait_values.size());
  timeline.pWaitSemaphoreValues = wait_values.data();
  timeline.signalSemaphoreValueCount = static_cast<std::uint32_t>(signal_values.size());
  timeline.pSignalSemaphoreValues = signal_values.data();
  VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  info.pNext = &timeline;
  info.waitSemaphoreCount = static_cast<std::uint32_t>(sync.wait_semaphores.size());
  info.pWaitSemaphores = sync.wait_semaphores.data();
  info.pWaitDstStageMask = sync.wait_stages.data();
  info.commandBufferCount = static_cast<std::uint32_t>(commands.size());
  info.pCommandBuffers = commands.data();
  info.signalSemaphoreCount = static_cast<std::uint32_t>(signals.size());
  info.pSignalSemaphores = signals.data();
  if (sync.wait_stages.size() != sync.wait_semaphores.size())
    return fail("Every semaphore a submission waits for needs its stage");
  QUORL_CHECK(vk_check("vkQueueSubmit", vkQueueSubmit(queue_, 1, &info, sync.fence)));
  state_->submitted = serial;
  pending.serial = serial;
  // A submission with nothing to keep or call is not stored, though its serial still counts.
  // Appending under the lock keeps the list in serial order, which finish_completed relies on.
  if (!pending.kept.empty() || !pending.callbacks.empty())
    state_->pending.push_back(std::move(pending));
  return serial;
}

// Keeps nothing alive, so the caller must preserve the command buffers and what they use until the
// returned serial has completed.
Result<std::uint64_t> Device::submit(std::span<const VkCommandBuffer> commands,
                                     const SubmitSync& sync) {
  std::lock_guard lock(state_->mutex);
  Pending none;
  return submit_locked(commands, sync, none);
}

// Ends the encoder's recording, submits it and hands its kept objects and callbacks to the pending
// list. On each failure after the first check the callbacks are called with false, so whoever
// waits for one gets an answer.
Result<std::uint64_t> Device::submit(Encoder& encoder, const SubmitSync& sync) {
  if (encoder.command_ == VK_NULL_HANDLE || encoder.submitted_)
    return fail("A command encoder was submitted twice");
  // Set before anything can fail, so an encoder whose submission failed cannot be submitted again.
  encoder.submitted_ = true;
  auto fail_callbacks = [&] {
    auto callbacks = std::move(encoder.callbacks_);
    for (auto& c : callbacks) c(false);
  };
  // If the recording cannot be ended, nothing reached the queue. The slot's serial goes back to 0,
  // a value the timeline has from the start, so the slot does not point at work that will never
  // complete.
  if (auto ended = vk_check("vkEndCommandBuffer", vkEndCommandBuffer(encoder.command_)); !ended) {
    (*encoder.slots_)[encoder.slot_].serial = 0;
    fail_callbacks();
    return fail(ended.error());
  }
  Pending pending;
  pending.kept = std::move(encoder.kept_);
  pending.callbacks = std::move(encoder.callbacks_);
  const VkCommandBuffer command = encoder.command_;
  // The lambda limits the lock to the submission itself; the failure callbacks below run without
  // it and may use the device.
  Result<std::uint64_t> serial = [&]() -> Result<std::uint64_t> {
    std::lock_guard lock(state_->mutex);
    return submit_locked(std::span<const VkCommandBuffer>(&command, 1), sync, pending);
  }();
  if (!serial) {
    (*encoder.slots_)[encoder.slot_].serial = 0;
    // These are still here because submit_locked moves pending away only on success.
    for (auto& c : pending.callbacks) c(false);
    return serial;
  }
  (*encoder.slots_)[encoder.slot_].serial = *serial;
  return serial;
}

// For queue operations other than submit, run under the same lock. The operation must not call
// submit, defer or poll on this device, as the mutex is not recursive and the thread would block
// itself.
VkResult Device::with_queue(const std::function<VkResult(VkQueue)>& operation) {
  std::lock_guard lock(state_->mutex);
  return operation(queue_);
}

// Settles what the GPU has finished up to the given serial: callbacks first, then the kept
// objects, then the deferred releases. With 5 completed and submissions 3, 5 and 6 pending, 3 and
// 5 are settled and 6 stays.
void Device::finish_completed(std::uint64_t completed) {
  std::vector<Pending> done;
  std::vector<std::function<void()>> releases;
  {
    std::lock_guard lock(state_->mutex);
    auto& pending = state_->pending;
    // The list is in serial order, so the first entry beyond the completed serial separates
    // finished from unfinished work.
    auto split = std::find_if(pending.begin(), pending.end(),
                              [&](const Pending& p) { return p.serial > completed; });
    std::move(pending.begin(), split, std::back_inserter(done));
    pending.erase(pending.begin(), split);
    auto& deferred = state_->deferred;
    // Moves the entries that must wait to the front and the due ones behind them, both in their
    // old order. With 5 completed, the tags 4, 5, 7 become 7, 4, 5, and the last two are run.
    auto keep = std::stable_partition(deferred.begin(), deferred.end(),
                                      [&](const auto& d) { return d.first > completed; });
    for (auto it = keep; it != deferred.end(); ++it) releases.push_back(std::move(it->second));
    deferred.erase(keep, deferred.end());
  }
  // Runs after the lock is released, so callbacks may submit or defer. The kept objects are still
  // alive at this point.
  for (auto& p : done)
    for (auto& callback : p.callbacks) callback(true);
  done.clear();  // drops kept objects, which may defer more releases
  for (auto& r : releases) r();
}

// Does not wait for the GPU. Callbacks and deferred releases run on the thread that calls this, so
// they stay queued until someone polls or waits.
void Device::poll() {
  finish_completed(completed_serial());
}

// Returns true once the serial is reached and false if the deadline passes first; running out of
// time is not an error. Waiting without a deadline for a serial that is never submitted does not
// return.
Result<bool> Device::wait(std::uint64_t serial, Deadline deadline) {
  std::uint64_t timeout = UINT64_MAX;
  if (!deadline.is_infinite()) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.remaining());
    timeout = static_cast<std::uint64_t>(left.count());
  }
  VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  info.semaphoreCount = 1;
  info.pSemaphores = &timeline_;
  info.pValues = &serial;
  const VkResult result = vkWaitSemaphores(device_, &info, timeout);
  if (result != VK_SUCCESS && result != VK_TIMEOUT)
    return fail(vk_error_text("vkWaitSemaphores", result));
  // Also done after a timeout, since earlier submissions may have finished in the meantime.
  poll();
  return result == VK_SUCCESS;
}

Result<void> Device::wait_idle() {
  {
    // vkQueueWaitIdle counts as a use of the queue, so submissions from other threads block until
    // it returns.
    std::lock_guard lock(state_->mutex);
    QUORL_CHECK(vk_check("vkQueueWaitIdle", vkQueueWaitIdle(queue_)));
  }
  // Must come after the lock is released, because finish_completed takes it again.
  poll();
  return {};
}

// Runs the release once no submission made so far can still use the resource. With 9 submitted and
// 7 completed it is queued under 9; with 9 completed, or nothing submitted yet, it runs at once.
void Device::defer(std::function<void()> release) {
  std::uint64_t tag = 0;
  {
    std::lock_guard lock(state_->mutex);
    tag = state_->submitted;
    // Checked and queued under one lock, so no submission can slip in between reading the tag and
    // storing the release.
    if (tag > 0 && completed_serial() < tag) {
      state_->deferred.emplace_back(tag, std::move(release));
      return;
    }
  }
  // Called without the lock, because a release may itself drop objects that call defer.
  release();
}

}  // namespace quorl::gpu
