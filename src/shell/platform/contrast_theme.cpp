#include "shell/platform/contrast_theme.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace quorvel {
namespace {

struct ContrastTheme {
  WebKitWebView* view;
  WebKitUserScript* script = nullptr;  // the one of ours in the view's content manager
};

std::string current_theme() {
  if (const char* forced = g_getenv("GTK_THEME"); forced && *forced) return forced;
  g_autofree char* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  return name ? name : "";
}

// True for GTK's inverse high-contrast theme, given GTK_THEME ("name" or "name:variant") when
// set, else the gtk-theme-name setting.
bool is_inverse_contrast_theme(std::string_view theme) {
  return theme.substr(0, theme.find(':')) == "HighContrastInverse";
}

std::string class_script(bool inverse) {
  return std::string("document.documentElement.classList.toggle('hc-inverse', ") +
         (inverse ? "true" : "false") + ");";
}

void apply(ContrastTheme& state, bool in_shown_page) {
  const bool inverse = is_inverse_contrast_theme(current_theme());
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(state.view);
  if (state.script) {
    webkit_user_content_manager_remove_script(content, state.script);
    webkit_user_script_unref(state.script);
  }
  const std::string source = class_script(inverse);
  const char* allow[] = {"quorvel://app/*", nullptr};
  state.script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, state.script);
  if (!in_shown_page) return;
  webkit_web_view_evaluate_javascript(state.view, source.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void on_theme_changed(GObject*, GParamSpec*, void* state) {
  apply(*static_cast<ContrastTheme*>(state), true);
}

}  // namespace

void follow_contrast_theme(WebKitWebView* view) {
  // Lives as long as the view, which lives as long as the application.
  auto* state = new ContrastTheme{view};
  apply(*state, false);
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name",
                   G_CALLBACK(on_theme_changed), state);
}

}  // namespace quorvel
