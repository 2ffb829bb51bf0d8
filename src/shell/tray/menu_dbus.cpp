/*
 * Turns the MenuEntry table into a libdbusmenu item tree. Each choosable entry becomes an item
 * that carries its id, and a quit marker, as object data, with activation wired to one shared
 * handler. That handler reads the data back and calls the quit or choice handler under
 * run_guarded. Relabeling searches the tree depth-first by the stored id.
 */
#include "shell/tray/menu_dbus.hpp"

#include <libdbusmenu-glib/menuitem.h>

#include "base/run_guarded.hpp"
#include "shell/platform/ui_thread.hpp"

namespace quorvel {
namespace {

// The id string is owned by its item and freed with it. The quit key only marks presence, with a
// non-null pointer.
constexpr const char* kIdKey = "quorvel-menu-id";
constexpr const char* kQuitKey = "quorvel-menu-quit";

// "item-activated" of every entry. Hosts do not send events for disabled entries; a client
// that does still gets nothing.
void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  const auto* handlers = static_cast<const MenuHandlers*>(data);
  if (!dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED)) return;
  const bool quit = g_object_get_data(G_OBJECT(item), kQuitKey) != nullptr;
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  run_guarded([&] {
    if (quit) {
      if (handlers->on_quit) handlers->on_quit();
    } else if (handlers->on_choice) {
      handlers->on_choice(id ? id : "");
    }
  });
}

// Declared ahead because new_item and append_children call each other for submenus.
DbusmenuMenuitem* new_item(const MenuEntry& entry, const MenuHandlers* handlers);

void append_children(DbusmenuMenuitem* parent, const std::vector<MenuEntry>& entries,
                     const MenuHandlers* handlers) {
  for (const MenuEntry& entry : entries) {
    DbusmenuMenuitem* child = new_item(entry, handlers);
    dbusmenu_menuitem_child_append(parent, child);
    g_object_unref(child);  // the parent holds it
  }
}

DbusmenuMenuitem* new_item(const MenuEntry& entry, const MenuHandlers* handlers) {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  // Separators get only the type property: no label, no enabled state, no id and no activation
  // handler.
  if (entry.kind == MenuEntry::Kind::Separator) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    return item;
  }
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
  dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
  switch (entry.kind) {
    case MenuEntry::Kind::Check:
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                     DBUSMENU_MENUITEM_TOGGLE_CHECK);
      dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                       : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      break;
    // Submenus return before an id or signal is attached, so find_item never matches them.
    case MenuEntry::Kind::Submenu:
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      append_children(item, entry.children, handlers);
      return item;  // opening a submenu is not a choice
    case MenuEntry::Kind::Quit:
      g_object_set_data(G_OBJECT(item), kQuitKey, GINT_TO_POINTER(1));
      break;
    default:
      break;
  }
  // Every other kind, Quit included, stores its id (possibly empty) and connects the shared
  // handler. handlers is passed as user data, which is why it must outlive the tree.
  g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
  g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                   const_cast<MenuHandlers*>(handlers));
  return item;
}

// Depth-first over the children, and the root itself is never checked. The first item whose stored
// id equals id wins, so with duplicate ids only that one is relabelled.
DbusmenuMenuitem* find_item(DbusmenuMenuitem* parent, const std::string& id) {
  for (GList* child = dbusmenu_menuitem_get_children(parent); child; child = child->next) {
    auto* item = static_cast<DbusmenuMenuitem*>(child->data);
    const auto* own = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
    if (own && id == own) return item;
    if (DbusmenuMenuitem* found = find_item(item, id)) return found;
  }
  return nullptr;
}

}  // namespace

void set_dbusmenu_label(DbusmenuMenuitem* root, const std::string& id, const std::string& label) {
  // An empty id would match any entry stored with an empty id, such as the quit entry, so it
  // changes nothing.
  if (id.empty()) return;
  DbusmenuMenuitem* item = find_item(root, id);
  if (item) dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
}

DbusmenuMenuitem* build_dbusmenu(const std::vector<MenuEntry>& entries,
                                 const MenuHandlers* handlers) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  append_children(root, entries, handlers);
  return root;
}

}  // namespace quorvel
