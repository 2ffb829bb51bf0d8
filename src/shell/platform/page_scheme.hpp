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

// The MIME type of a kind of file that the page loads (its document, script, style sheet and
// fonts), by the name's extension; empty for any other file, which is then not served: the
// fonts' licence and notes are compiled in but are no page of the app's.
std::string_view page_file_type(std::string_view path);

// The resource path for a request, or empty when the request is not for a page file.
std::string page_resource_path(std::string_view host, std::string_view path);

void register_page_scheme(WebKitWebContext* context, std::string content_security_policy);

}  // namespace quorvel
