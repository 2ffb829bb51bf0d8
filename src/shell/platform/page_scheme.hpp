// The page's own address space: quorvel://app/<file> served from the compiled-in /page/
// files, each answer carrying the content security policy as a header.
#pragma once

#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace quorvel {

inline constexpr const char* kPageScheme = "quorvel";
inline constexpr const char* kPageHost = "app";
inline constexpr const char* kPageUrl = "quorvel://app/index.html";

// The MIME type for a file name by its extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

// The resource path for a request, or empty when the request is not for a page file.
std::string page_resource_path(std::string_view host, std::string_view path);

void register_page_scheme(WebKitWebContext* context, std::string content_security_policy);

}  // namespace quorvel
