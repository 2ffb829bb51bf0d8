// The tray menu as a GtkMenu: shown by the XEmbed icon on a right click, and when a
// StatusNotifierItem host asks the item to show its own menu. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "shell/tray/menu.hpp"

typedef struct _GtkWidget GtkWidget;

namespace quorvel {

// A new menu (a floating reference: sink it) holding `entries`. `handlers` must outlive it.
// Check entries keep their state when chosen, as in the dbusmenu tree.
GtkWidget* build_gtk_menu(const std::vector<MenuEntry>& entries, const MenuHandlers* handlers);

// Relabels the entry with this id, in the menu or its submenus. No such entry: nothing happens.
void set_gtk_menu_label(GtkWidget* menu, const std::string& id, const std::string& label);

// Pops the menu up at the pointer, in answer to the click that is being handled.
void popup_gtk_menu(GtkWidget* menu);

// Pops the menu up at a point of the screen, with no click to answer (a host's request).
void popup_gtk_menu_at(GtkWidget* menu, int x, int y);

}  // namespace quorvel
