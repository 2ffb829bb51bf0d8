/*
 * Builds a hidden GTK window around a WebKit view of the page, with the view's and window's
 * signals routed to static handlers that receive `this`, and shows it on request. show_when_loaded
 * defers a show until the first of two things happens: the load finishes or a timeout fires. Both
 * paths meet in show_pending, which cancels whichever has not happened yet. page_state asks the
 * page's script for its state and hands the text back through a heap-held callback.
 */
#include "shell/platform/web_window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <memory>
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
  // Rendering stays in software, so the web process never sets up GPU compositing.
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
  // Each hint is set only when its limits are positive. For example, min 360x0 with max_width 0
  // sets just GDK_HINT_MIN_SIZE, with a minimum height of 0.
  if (config.min_width > 0 || config.min_height > 0) mask |= GDK_HINT_MIN_SIZE;
  if (config.max_width > 0) mask |= GDK_HINT_MAX_SIZE;
  gtk_window_set_geometry_hints(window, nullptr, &limits, static_cast<GdkWindowHints>(mask));
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

// Best effort: an image that does not load is left out, and a window without an icon still works.
void apply_icons(GtkWindow* window, const std::vector<std::string>& resources) {
  // Images that fail to load are skipped. When none loads, the list stays null and the window
  // keeps its default icon.
  GList* icons = nullptr;
  for (const std::string& resource : resources) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_resource(resource.c_str(), nullptr);
    if (icon) icons = g_list_append(icons, icon);
  }
  if (icons) gtk_window_set_icon_list(window, icons);
  // Drops this list and the references created here; the window keeps its own copies of what it
  // was given.
  g_list_free_full(icons, g_object_unref);
}

// The window process sees none of the clicks that show it (they reach the tray or the desktop):
// on X11 the server's time now stands for that click, so that the window manager gives the
// window the focus.
guint32 user_time(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_X11
  // Only X11 has a server time to ask for; other backends fall back to GDK_CURRENT_TIME.
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
#endif
  (void)gdk_window;
  return GDK_CURRENT_TIME;
}

// The theme's window background, as GTK draws it.
bool theme_background(GtkWindow* window, GdkRGBA& colour) {
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
  // Save and restore bracket the added class, so the widget's style context is left as it was.
  gtk_style_context_save(style);
  gtk_style_context_add_class(style, GTK_STYLE_CLASS_BACKGROUND);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_style_context_get_background_color(style, GTK_STATE_FLAG_NORMAL, &colour);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_style_context_restore(style);
  // A fully transparent result counts as no colour, and the view then keeps its own default
  // background.
  return colour.alpha > 0;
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

  // The bridge goes into the content manager before the view is built with it. The view holds its
  // own references, so the local ones are dropped just after.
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
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  // Until the page paints, the view shows this: the theme's own background, so a dark theme
  // never flashes white.
  GdkRGBA background{};
  if (theme_background(window_, background))
    webkit_web_view_set_background_color(view_, &background);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // With a null `app`, the window stays outside any GtkApplication's window list.
  if (app) gtk_application_add_window(app, window_);
  // Realized but not mapped: the window exists from start-up, hidden, and its page runs.
  gtk_widget_realize(GTK_WIDGET(window_));
  // Loading starts at once while the window is hidden; on_load_changed later sets loaded_.
  webkit_web_view_load_uri(view_, config_.page_url.c_str());
}

void WebWindow::show_and_focus(const std::string& startup_id) {
  // reload_page runs before the show, so the window comes up on a fresh load instead of the dead
  // page.
  if (page_gone_) reload_page();  // one more try, asked for by the person who opens it
  gtk_widget_show(GTK_WIDGET(window_));
  if (startup_id.empty()) {
    gtk_window_present_with_time(window_, user_time(window_));
  } else {
    // The launch's own token or timestamp: what the desktop checks before it gives the focus.
    gtk_window_set_startup_id(window_, startup_id.c_str());
    gtk_window_present(window_);
  }
  // Deiconify comes after presenting, so a minimized window is restored as well as focused.
  gtk_window_deiconify(window_);
}

void WebWindow::show_when_loaded(std::string startup_id, std::chrono::milliseconds at_most) {
  if (loaded_) {
    show_and_focus(startup_id);
    return;
  }
  show_waiting_ = true;
  waiting_startup_id_ = std::move(startup_id);
  // Only the first waiting call arms a timer. For example, ("a", 500 ms) then ("b", 2000 ms) gives
  // one timer at 500 ms, and it shows with "b".
  if (show_deadline_ == 0) {
    show_deadline_ = g_timeout_add(static_cast<guint>(at_most.count()), on_show_deadline, this);
  }
}

void WebWindow::show_pending() {
  // The load finished first, so the pending deadline is removed here to keep it from firing later.
  if (show_deadline_ != 0) g_source_remove(std::exchange(show_deadline_, 0));
  // Nothing was waiting, as when a later reload finishes. The show happens only once per request.
  if (!std::exchange(show_waiting_, false)) return;
  show_and_focus(std::exchange(waiting_startup_id_, {}));
}

int WebWindow::on_show_deadline(void* self) {
  auto* window = static_cast<WebWindow*>(self);
  // Cleared before show_pending, so the source now being dispatched is not removed a second time.
  window->show_deadline_ = 0;
  run_guarded([&] { window->show_pending(); });
  return G_SOURCE_REMOVE;
}

void WebWindow::on_load_changed(WebKitWebView*, int event, void* self) {
  // Other load stages are ignored; only a finished load counts as loaded.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* window = static_cast<WebWindow*>(self);
  window->loaded_ = true;
  run_guarded([&] { window->show_pending(); });
}

void WebWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

bool WebWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

void WebWindow::page_state(std::function<void(std::string)> done) {
  // Another page is shown, so `done` gets an empty string at once and no script runs.
  if (!shows_own_page()) {
    done({});
    return;
  }
  // The completion lambda takes ownership back into a unique_ptr, so the callback is freed once,
  // when evaluation ends.
  auto* callback = new std::function<void(std::string)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_, "JSON.stringify(window.__QUORVEL_PAGE_STATE__?.() ?? null)", -1, nullptr, nullptr,
      nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> finish(
            static_cast<std::function<void(std::string)>*>(data));
        std::string state;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                         result, nullptr)) {
          if (jsc_value_is_string(value)) {
            g_autofree char* text = jsc_value_to_string(value);
            // A page without the state function yields "null", which is turned into an empty
            // string, the same as a failed evaluation.
            if (text && std::string_view(text) != "null") state = text;
          }
          g_object_unref(value);
        }
        run_guarded([&] { (*finish)(std::move(state)); });
      },
      callback);
}

int WebWindow::on_delete_event(GtkWidget*, GdkEvent*, void* self) {
  auto* window = static_cast<WebWindow*>(self);
  // With no hook, or a false answer, GTK goes on to its default handling of the close; TRUE stops
  // it.
  bool veto = false;
  run_guarded([&] {
    if (window->hooks_.on_event)
      veto = window->hooks_.on_event(*window, WindowEvent::CloseRequested);
  });
  return veto ? TRUE : FALSE;
}

}  // namespace quorvel
