// Files compiled into the program: the page under /page/, the images under /icons/ and the
// bridge script under /shell/.
#pragma once

#include <glib.h>

#include <memory>
#include <string>

namespace quorvel {

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// Makes the files visible to GLib's resource lookups (gdk_pixbuf_new_from_resource too).
// Idempotent and thread-safe; lookup_resource calls it itself.
void register_resources();

// The file at `path` ("/page/index.html"), or null when there is none.
BytesPtr lookup_resource(const std::string& path);

// The file as text; empty when there is none.
std::string resource_text(const std::string& path);

}  // namespace quorvel
