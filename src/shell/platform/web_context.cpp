#include "shell/platform/web_context.hpp"

#include <webkit2/webkit2.h>

namespace quorvel {
namespace {

// The hidden page keeps about 30 MB private; the engine starts releasing at a third of the
// limit and tries harder at half of it. It is never killed for its size.
constexpr unsigned kPageMemoryLimitMb = 100;

}  // namespace

WebKitWebContext* new_web_context() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kPageMemoryLimitMb);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

}  // namespace quorvel
