// A desktop window hosting the page in a web view: created hidden, locked to the app's own
// page, with the page bridge installed. UI thread only.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform/bridge_reply.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;
typedef union _GdkEvent GdkEvent;
typedef struct _WebKitContextMenu WebKitContextMenu;
typedef struct _WebKitHitTestResult WebKitHitTestResult;

namespace quorvel {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  int max_width = 0;                        // no maximum height
  std::vector<std::string> icon_resources;  // one image per size; the window manager picks
  std::string page_url;
  std::string restored_state;  // what the page kept of itself last time, as JSON; may be empty
};

class WebWindow;

enum class WindowEvent { CloseRequested };

struct WindowHooks {
  // Returns true to veto the event's default action.
  std::function<bool(WebWindow&, WindowEvent)> on_event;
  // Returns false when the command is unknown; the bridge then rejects the call.
  std::function<bool(const Invocation&, const Reply&)> on_command;
};

class WebWindow {
 public:
  // `app` may be null: the window then belongs to no GtkApplication.
  WebWindow(GtkApplication* app, WebKitWebContext* context, WindowConfig config, WindowHooks hooks,
            bool controlled_by_automation);
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const { return config_.label; }
  WebKitWebView* view() const { return view_; }

  // Show, give the focus (which raises), restore if minimized: in that order, always.
  // `startup_id`: the launch's startup-notification id or activation token, which lets the
  // window take the focus from where the user asked for it; empty when there is none.
  void show_and_focus(const std::string& startup_id = {});
  // The same once the page has loaded (its kept state applied), or after `at_most` whatever
  // the page is doing, so that a window never shows a half-drawn page nor waits for a slow one.
  void show_when_loaded(std::string startup_id, std::chrono::milliseconds at_most);
  void hide();
  bool visible() const;

  // What the page says it holds now (view, open agent, scope, scroll, focus), as JSON; empty
  // when it cannot say. UI thread; `done` runs later on it.
  void page_state(std::function<void(std::string)> done);

  // Whether the view shows the app's own page; the bridge serves nothing otherwise.
  bool shows_own_page() const;

  // Delivers an event to the page's listeners; nothing happens while another page is shown.
  void emit(const std::string& event, const std::string& payload_json);

 private:
  void install_bridge(WebKitUserContentManager* content);
  void answer(JSCValue* message, WebKitScriptMessageReply* reply);
  bool decide(WebKitPolicyDecision* decision, int type);
  void open_externally(const std::string& uri);

  static int on_delete_event(GtkWidget* widget, GdkEvent* event, void* self);
  static int on_script_message(WebKitUserContentManager* content, JSCValue* message,
                               WebKitScriptMessageReply* reply, void* self);
  static int on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, int type,
                              void* self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, void* self);
  static int on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                             WebKitHitTestResult* hit, void* self);
  static void on_web_process_terminated(WebKitWebView* view, int reason, void* self);
  static void on_load_changed(WebKitWebView* view, int event, void* self);
  static int on_show_deadline(void* self);
  void show_pending();
  void page_process_ended(int reason);
  void reload_page();

  WindowConfig config_;
  WindowHooks hooks_;
  GtkWindow* window_ = nullptr;  // owned by GTK; lives as long as the application
  WebKitWebView* view_ = nullptr;
  // When the page process ended abnormally, most recent last; kept for a minute.
  std::deque<std::chrono::steady_clock::time_point> crashes_;
  bool page_gone_ = false;  // crashed too often: reloaded again only when the window is shown
  bool loaded_ = false;
  bool show_waiting_ = false;  // show_when_loaded asked, not yet shown
  std::string waiting_startup_id_;
  unsigned show_deadline_ = 0;  // GLib source of show_when_loaded's limit
};

// `text` as a JavaScript string literal that stays one piece of text whatever it holds.
std::string js_string_literal(std::string_view text);

// True when `uri` is the page itself: scheme "quorvel", host "app", path "/index.html". The
// only document that the view shows.
bool is_own_page_uri(const std::string& uri);

}  // namespace quorvel
