#include "shell/platform/web_window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "base/run_guarded.hpp"
#include "shell/platform/ui_thread.hpp"

namespace quorvel {
namespace {

// What the page needs (script) and nothing it does not, to keep the web process small.
WebKitSettings* page_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

void apply_geometry(GtkWindow* window, const WindowConfig& config) {
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  limits.max_width = config.max_width;
  limits.max_height = G_MAXSHORT;  // 0 or -1 would pin the height at the minimum
  int mask = 0;
  if (config.min_width > 0 || config.min_height > 0) mask |= GDK_HINT_MIN_SIZE;
  if (config.max_width > 0) mask |= GDK_HINT_MAX_SIZE;
  gtk_window_set_geometry_hints(window, nullptr, &limits, static_cast<GdkWindowHints>(mask));
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

// Best effort: an image that does not load is left out, and a window without an icon still works.
void apply_icons(GtkWindow* window, const std::vector<std::string>& resources) {
  GList* icons = nullptr;
  for (const std::string& resource : resources) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_resource(resource.c_str(), nullptr);
    if (icon) icons = g_list_append(icons, icon);
  }
  if (icons) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

WebWindow::WebWindow(GtkApplication* app, WebKitWebContext* context, WindowConfig config,
                     WindowHooks hooks, bool controlled_by_automation)
    : config_(std::move(config)), hooks_(std::move(hooks)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_role(window_, config_.label.c_str());
  apply_geometry(window_, config_);
  apply_icons(window_, config_.icon_resources);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_bridge(content);
  WebKitSettings* settings = page_settings();
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", controlled_by_automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_application_add_window(app, window_);
  // Realized but not mapped: the window exists from start-up, hidden, and its page runs.
  gtk_widget_realize(GTK_WIDGET(window_));
  webkit_web_view_load_uri(view_, config_.page_url.c_str());
}

void WebWindow::show_and_focus() {
  if (page_gone_) reload_page();  // one more try, asked for by the person who opens it
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
  gtk_window_deiconify(window_);
}

void WebWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

int WebWindow::on_delete_event(GtkWidget*, GdkEvent*, void* self) {
  auto* window = static_cast<WebWindow*>(self);
  bool veto = false;
  run_guarded([&] {
    if (window->hooks_.on_event)
      veto = window->hooks_.on_event(*window, WindowEvent::CloseRequested);
  });
  return veto ? TRUE : FALSE;
}

}  // namespace quorvel
