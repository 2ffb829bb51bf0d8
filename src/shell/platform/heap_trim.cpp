/*
 * note_activity stamps the time and starts at most one timer; trim_when_quiet trims the heap and
 * clears that timer only once 10 quiet seconds have passed.
 */
#include "shell/platform/heap_trim.hpp"

#include <glib.h>
#include <malloc.h>

namespace quorvel {
namespace {

constexpr guint kQuietSeconds = 10;

gint64 last_activity_us = 0;
guint timer = 0;

gboolean trim_when_quiet(gpointer) {
  if (g_get_monotonic_time() - last_activity_us < gint64{kQuietSeconds} * G_USEC_PER_SEC) {
    return G_SOURCE_CONTINUE;
  }
  timer = 0;
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

void note_activity() {
  last_activity_us = g_get_monotonic_time();
  if (timer == 0) timer = g_timeout_add_seconds(kQuietSeconds, trim_when_quiet, nullptr);
}

}  // namespace quorvel
