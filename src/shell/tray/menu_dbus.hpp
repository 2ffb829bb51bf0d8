// The tray menu as a com.canonical.dbusmenu tree (libdbusmenu-glib), for StatusNotifierItem
// hosts. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "shell/tray/menu.hpp"

typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace quorvel {

// A new root item (owned by the caller) holding `entries`. `handlers` must outlive the tree.
// dbusmenu never flips a check mark on its own, so check entries keep their state.
DbusmenuMenuitem* build_dbusmenu(const std::vector<MenuEntry>& entries,
                                 const MenuHandlers* handlers);

// Relabels the entry with this id, wherever it is in the tree; hosts hear of it through
// dbusmenu's ItemsPropertiesUpdated. No such entry: nothing happens.
void set_dbusmenu_label(DbusmenuMenuitem* root, const std::string& id, const std::string& label);

}  // namespace quorvel
