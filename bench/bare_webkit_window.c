/* A shown GTK 3 window with a WebKitWebView and a page loaded: the floor that the shown tray is
 * compared with in bench/window_memory.py. Usage: bare_webkit_window URL [default]. The window's
 * size and the hardware acceleration policy (never) are the tray's, unless "default" keeps
 * WebKit's defaults. Prints "loaded" once the page has loaded and the window is mapped. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean loaded, mapped, said;

static void say_when_ready(void) {
  if (loaded && mapped && !said) {
    said = TRUE;
    puts("loaded");
    fflush(stdout);
  }
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    loaded = TRUE;
    say_when_ready();
  }
}

static gboolean on_map(GtkWidget *widget, GdkEvent *event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  mapped = TRUE;
  say_when_ready();
  return FALSE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    fputs("usage: bare_webkit_window URL [default]\n", stderr);
    return 2;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 380, 600);
  GtkWidget *view = webkit_web_view_new();
  if (argc < 3 || strcmp(argv[2], "default") != 0) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
