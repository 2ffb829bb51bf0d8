/*
 * Builds a GtkMenu from the MenuEntry table. Items other than separators and submenu parents keep
 * a heap copy of their entry, freed with the item. Their activate signal goes to one handler,
 * which restores the check mark and calls the quit or choice handler under run_guarded. Relabeling
 * walks the menu and its submenus; popping up either answers the current click or makes one up.
 */
#include "shell/tray/menu_gtk.hpp"

#include <gtk/gtk.h>

#include "base/run_guarded.hpp"
#include "shell/platform/ui_thread.hpp"

namespace quorvel {
namespace {

constexpr const char* kEntryKey = "quorvel-menu-entry";

// "activate" of every entry but submenus. GTK never activates an insensitive item.
void on_activate(GtkMenuItem* item, gpointer data) {
  const auto* handlers = static_cast<const MenuHandlers*>(data);
  // This reads the copy made in new_item, so the entry outlives the table passed to
  // build_gtk_menu.
  const auto* entry = static_cast<const MenuEntry*>(g_object_get_data(G_OBJECT(item), kEntryKey));
  if (GTK_IS_CHECK_MENU_ITEM(item)) {
    // The check mark is informational: undo GTK's toggle, which ran before this handler.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry->checked);
  }
  run_guarded([&] {
    if (entry->kind == MenuEntry::Kind::Quit) {
      if (handlers->on_quit) handlers->on_quit();
    } else if (handlers->on_choice) {
      handlers->on_choice(entry->id);
    }
  });
}

GtkWidget* new_item(const MenuEntry& entry, const MenuHandlers* handlers) {
  // Separators get no entry data, so relabeling and activation pass them by.
  if (entry.kind == MenuEntry::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* item = entry.kind == MenuEntry::Kind::Check
                        ? gtk_check_menu_item_new_with_label(entry.label.c_str())
                        : gtk_menu_item_new_with_label(entry.label.c_str());
  gtk_widget_set_sensitive(item, entry.enabled);
  if (entry.kind == MenuEntry::Kind::Check) {
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
  }
  if (entry.kind == MenuEntry::Kind::Submenu) {
    // The nested menu is built recursively, and the item returns before entry data or a handler is
    // attached.
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_gtk_menu(entry.children, handlers));
    return item;
  }
  // The entry is copied because the table given to build_gtk_menu need not outlive the call; the
  // destroy notify deletes the copy with the item.
  g_object_set_data_full(G_OBJECT(item), kEntryKey, new MenuEntry(entry),
                         [](gpointer p) { delete static_cast<MenuEntry*>(p); });
  g_signal_connect(item, "activate", G_CALLBACK(on_activate), const_cast<MenuHandlers*>(handlers));
  return item;
}

}  // namespace

GtkWidget* build_gtk_menu(const std::vector<MenuEntry>& entries, const MenuHandlers* handlers) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuEntry& entry : entries) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), new_item(entry, handlers));
  }
  // Shows every item and nested submenu, so the menu is ready when it is popped up.
  gtk_widget_show_all(menu);
  return menu;
}

void set_gtk_menu_label(GtkWidget* menu, const std::string& id, const std::string& label) {
  if (id.empty()) return;
  // The list is new and freed below; the items in it are not owned by this function.
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = items; child; child = child->next) {
    auto* item = GTK_MENU_ITEM(child->data);
    const auto* entry = static_cast<const MenuEntry*>(g_object_get_data(G_OBJECT(item), kEntryKey));
    // Unlike the dbusmenu search, every matching item is relabelled.
    if (entry && entry->id == id) gtk_menu_item_set_label(item, label.c_str());
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(item)) {
      set_gtk_menu_label(submenu, id, label);
    }
  }
  g_list_free(items);
}

void popup_gtk_menu(GtkWidget* menu) { gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr); }

void popup_gtk_menu_at(GtkWidget* menu, int x, int y) {
  // GTK grabs the pointer for a menu on behalf of the click that opened it: make one up.
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
  // The event holds its own reference to the root window.
  click->button.window = GDK_WINDOW(g_object_ref(root));
  click->button.time = GDK_CURRENT_TIME;
  click->button.button = GDK_BUTTON_SECONDARY;
  click->button.x = click->button.x_root = x;
  click->button.y = click->button.y_root = y;
  // GTK needs a device on the event to grab the pointer, so the default seat's pointer is used.
  gdk_event_set_device(click, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  // A 1x1 rectangle at (x, y) with both gravities north-west anchors the menu's top-left corner at
  // that point, e.g. (100, 200).
  const GdkRectangle point{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), root, &point, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, click);
  gdk_event_free(click);  // also drops the window reference
}

}  // namespace quorvel
