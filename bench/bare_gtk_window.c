/* A GTK 3 window that is realized and never shown: the floor that the hidden tray is compared
 * with in bench/window_memory.py. Prints "ready" once realized. */
#include <gtk/gtk.h>
#include <stdio.h>

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_realize(window);
  puts("ready");
  fflush(stdout);
  gtk_main();
  return 0;
}
