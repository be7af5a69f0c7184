/*
 * Turns the shell's tree of menu nodes into a GTK menu bar and later swaps out parts of it in
 * place. Creation walks the tree recursively, one widget per node, then finds among the built
 * widgets the ones that change later and holds references to them. Item handlers carry a bare
 * pointer to the menu object, read what they need from data hung on the item, and call the
 * matching action when it is set. Later calls drop a section's widgets and build new ones through
 * the same path, so those widgets report the same way. Teardown destroys the widgets before it
 * releases the references held on them.
 */
#include "platform/menu_bar.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/app_icon.hpp"
#include "runtime/c_edge.hpp"
#include "shell/core/maker_links.hpp"

namespace tessellon::platform {
namespace {

// Names of the data hung on menu items: kIdKey holds a copied string freed with the item, kEditKey
// a pointer to constant text that is not freed, and kCheckedKey the number 0 or 1 packed into the
// pointer itself.
constexpr const char* kIdKey = "tessellon-menu-id";
constexpr const char* kEditKey = "tessellon-edit-command";
constexpr const char* kCheckedKey = "tessellon-checked";
constexpr std::string_view kCmdOrCtrl = "CmdOrCtrl+";

struct PredefinedSpec {
  // Used only when the node brings no label of its own.
  const char* label;
  const char* accelerator;  // shown; bound only for Quit
  // Null for About and Quit, which have handlers of their own in build.
  const char* edit_command;
};

PredefinedSpec predefined_spec(shell::PredefinedItem kind) {
  using K = shell::PredefinedItem;
  switch (kind) {
    case K::About:
      return {"About", nullptr, nullptr};
    case K::Undo:
      return {"Undo", "CmdOrCtrl+Z", WEBKIT_EDITING_COMMAND_UNDO};
    case K::Redo:
      return {"Redo", "CmdOrCtrl+Shift+Z", WEBKIT_EDITING_COMMAND_REDO};
    case K::Cut:
      return {"Cut", "CmdOrCtrl+X", WEBKIT_EDITING_COMMAND_CUT};
    case K::Copy:
      return {"Copy", "CmdOrCtrl+C", WEBKIT_EDITING_COMMAND_COPY};
    case K::Paste:
      return {"Paste", "CmdOrCtrl+V", WEBKIT_EDITING_COMMAND_PASTE};
    case K::SelectAll:
      return {"Select All", "CmdOrCtrl+A", WEBKIT_EDITING_COMMAND_SELECT_ALL};
    case K::Quit:
      return {"Quit", "CmdOrCtrl+Q", nullptr};
  }
  // Reached only by a value that no case names; the item then gets an empty label unless its node
  // has one, and does nothing when activated.
  return {"", nullptr, nullptr};
}

// Shows the dialog without running a nested main loop, so the call returns at once and the
// response handler is what destroys the dialog later.
void show_about(GtkWidget* item, const std::string& version) {
  GtkWidget* about = gtk_about_dialog_new();
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about);
  gtk_about_dialog_set_program_name(dialog, "Tessellon");
  gtk_about_dialog_set_version(dialog, version.c_str());
  gtk_about_dialog_set_website(dialog, std::string(shell::kMakerSite).c_str());
  gtk_about_dialog_set_website_label(dialog, std::string(shell::kMakerSiteLabel).c_str());
  show_app_logo(dialog);
  GtkWidget* top = gtk_widget_get_toplevel(item);
  // A menu's own toplevel is its popup window; its attach widget leads to `main`.
  if (GTK_IS_MENU(gtk_widget_get_parent(item))) {
    GtkWidget* attach = gtk_menu_get_attach_widget(GTK_MENU(gtk_widget_get_parent(item)));
    if (attach) top = gtk_widget_get_toplevel(attach);
  }
  // gtk_widget_get_toplevel returns the topmost ancestor even when that is no window, so both
  // checks are needed before the cast; without a real window the dialog simply has no parent.
  if (GTK_IS_WINDOW(top) && gtk_widget_is_toplevel(top)) {
    gtk_window_set_transient_for(GTK_WINDOW(about), GTK_WINDOW(top));
  }
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(about);
}

}  // namespace

// Accepts "CmdOrCtrl+", then optionally "Shift+", then exactly one character, in that order and
// case. "CmdOrCtrl+Shift+Z" leaves "Z", which becomes the key z with Control and Shift.
// "CmdOrCtrl+F5" leaves two characters and yields the empty result, whose key of 0 build takes as
// no shortcut.
Accelerator parse_accelerator(std::string_view accelerator) {
  if (!accelerator.starts_with(kCmdOrCtrl)) return {};
  std::string_view rest = accelerator.substr(kCmdOrCtrl.size());
  auto mods = GDK_CONTROL_MASK;
  if (rest.starts_with("Shift+")) {
    mods = GdkModifierType(mods | GDK_SHIFT_MASK);
    rest.remove_prefix(6);
  }
  if (rest.size() != 1) return {};
  const guint key = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(rest.front())));
  return {key, mods};
}

// The text belongs to the item, so the pointer must not be used after the item is gone; null for
// no item or for one without an id, such as a separator.
const char* menu_item_id(GtkWidget* item) {
  return item ? static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey)) : nullptr;
}

MenuBar::MenuBar(MenuBarActions actions) : actions_(std::move(actions)) {}

std::shared_ptr<MenuBar> MenuBar::create(const shell::MenuState& state, MenuBarActions actions) {
  std::shared_ptr<MenuBar> menu(new MenuBar(std::move(actions)));
  MenuBar& m = *menu;
  // Must exist before the first build_menu call, which hands it to each menu and to the shortcuts
  // of the items.
  m.accel_ = gtk_accel_group_new();
  m.bar_ = m.keep(gtk_menu_bar_new());
  const auto tree = shell::application_menu(state);
  for (const auto& top : tree) {
    // Only the fixed top-level labels get a mnemonic; no other text is read for underscores.
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(fmt::format("_{}", top.label).c_str());
    GtkWidget* sub = m.build_menu(top.children);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(m.bar_), item);
    // The first top-level menu is the one that later changes go to, which is why tree.front()
    // below describes the same menu.
    if (m.app_menu_ == nullptr) m.app_menu_ = m.keep(sub);
  }

  // Which of the built items are the changing sections.
  const auto& app_nodes = tree.front().children;
  const auto account_nodes = shell::account_menu_nodes(state.organisations);
  GList* children = gtk_container_get_children(GTK_CONTAINER(m.app_menu_));
  // Finds the account nodes as one unbroken run in the first menu. Nodes and GTK children share
  // their indexes because build_menu appends one widget per node: a run of two nodes starting at
  // index 4 means children 4 and 5. An empty run has to be ruled out, since it marks no place.
  auto start = std::ranges::search(app_nodes, account_nodes);
  if (!account_nodes.empty() && !start.empty()) {
    auto at = static_cast<guint>(start.begin() - app_nodes.begin());
    for (std::size_t i = 0; i < account_nodes.size(); ++i) {
      auto* w = GTK_WIDGET(g_list_nth_data(children, at + static_cast<guint>(i)));
      // One reference of our own per section item, which drop_items or the destructor gives back.
      m.account_items_.push_back(GTK_WIDGET(g_object_ref(w)));
    }
  }
  g_list_free(children);
  if (m.connection_menu_) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(m.connection_menu_));
    for (GList* l = items; l; l = l->next) {
      m.connection_items_.push_back(GTK_WIDGET(g_object_ref(l->data)));
    }
    g_list_free(items);
  }
  // The id map was filled while the tree was built; keep takes a reference, so these two items
  // outlast the clearing of the map.
  if (auto it = m.by_id_.find(shell::menu_id::kCliCommand); it != m.by_id_.end()) {
    m.cli_item_ = m.keep(it->second);
  }
  if (auto it = m.by_id_.find(shell::menu_id::kRestartToUpdate); it != m.by_id_.end()) {
    m.restart_item_ = m.keep(it->second);
    m.restart_item_added = true;
  } else {
    // The tree had no restart item, so one is built now and held without a parent until
    // insert_restart_item puts it into the menu.
    m.restart_item_ = m.keep(m.build({shell::restart_item()}));
  }
  // The map holds bare pointers, and section items are replaced later, so it is emptied and
  // connect_id stops adding to it.
  m.by_id_.clear();
  m.building_ = false;
  gtk_widget_show_all(m.bar_);
  // A restart item without a parent is not reached by showing the bar, and insert_restart_item
  // does not show it.
  gtk_widget_show_all(m.restart_item_);
  return menu;
}

MenuBar::~MenuBar() {
  for (auto* section : {&account_items_, &connection_items_}) {
    for (GtkWidget* w : *section) g_object_unref(w);
    section->clear();
  }
  // Destroying the bar would not reach an item that was never inserted, so it is destroyed by
  // itself.
  if (restart_item_ && gtk_widget_get_parent(restart_item_) == nullptr) {
    gtk_widget_destroy(restart_item_);
  }
  // No item reports to this object any more.
  if (bar_) gtk_widget_destroy(bar_);
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) g_object_unref(*it);
  if (accel_) g_object_unref(accel_);
}

// Takes over a new widget's floating reference, or adds one to a widget that already has an owner;
// either way the destructor gives back exactly one per call.
GtkWidget* MenuBar::keep(GtkWidget* widget) {
  kept_.push_back(GTK_WIDGET(g_object_ref_sink(widget)));
  return widget;
}

// Copies the id onto the item and reports it through the activate action. The handler reads the id
// back from the item, so it does not depend on the caller's string staying alive.
void MenuBar::connect_id(GtkWidget* item, const std::string& id) {
  g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(id.c_str()), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                     auto* menu = static_cast<MenuBar*>(data);
                     const char* activated = menu_item_id(GTK_WIDGET(self));
                     if (activated && menu->actions_.activate) {
                       guard_c_edge("a menu item",
                                    [&] { menu->actions_.activate(activated); });
                     }
                   }),
                   this);
  if (building_) by_id_.insert_or_assign(id, item);
}

// Calls build for each node, which calls back here for a submenu; the nesting ends where a menu
// has no submenus.
GtkWidget* MenuBar::build_menu(const std::vector<shell::MenuNode>& nodes) {
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accel_);
  for (const auto& node : nodes) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build(node));
  return menu;
}

// Returns a widget without a parent: the caller has to put it into a menu or pass it to keep.
GtkWidget* MenuBar::build(const shell::MenuNode& node) {
  namespace n = shell::menu_node;
  return std::visit(
      [this](const auto& spec) -> GtkWidget* {
        using S = std::decay_t<decltype(spec)>;
        if constexpr (std::is_same_v<S, n::Item>) {
          GtkWidget* item = gtk_menu_item_new_with_label(spec.label.c_str());
          gtk_widget_set_sensitive(item, spec.enabled);
          if (spec.accelerator) {
            const Accelerator acc = parse_accelerator(*spec.accelerator);
            // A shortcut that cannot be parsed is left out, and the item still works by click.
            if (acc.key != 0) {
              gtk_widget_add_accelerator(item, "activate", accel_, acc.key, acc.mods,
                                         GTK_ACCEL_VISIBLE);
            }
          }
          connect_id(item, spec.id);
          return item;
        } else if constexpr (std::is_same_v<S, n::Check>) {
          GtkWidget* item = gtk_check_menu_item_new_with_label(spec.label.c_str());
          // Set before the handler is connected: changing the mark activates the item.
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), spec.checked);
          gtk_widget_set_sensitive(item, spec.enabled);
          connect_id(item, spec.id);
          // A click only asks; the mark shows the state (the next rebuild moves it), so GTK's own
          // toggle is undone at once, without reporting the item a second time.
          g_object_set_data(G_OBJECT(item), kCheckedKey, GINT_TO_POINTER(spec.checked ? 1 : 0));
          // Connected after connect_id's handler, so the id is reported first. With a stored mark
          // of 1, a click makes GTK clear the mark, the id goes out, and this handler finds 0
          // against 1 and sets it again. Setting it activates the item once more, so both
          // handlers, matched by their shared data pointer, are blocked meanwhile.
          g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                             auto* check = GTK_CHECK_MENU_ITEM(self);
                             const bool want = GPOINTER_TO_INT(
                                 g_object_get_data(G_OBJECT(self), kCheckedKey));
                             if (static_cast<bool>(gtk_check_menu_item_get_active(check)) == want) {
                               return;
                             }
                             g_signal_handlers_block_matched(self, G_SIGNAL_MATCH_DATA, 0, 0,
                                                             nullptr, nullptr, data);
                             gtk_check_menu_item_set_active(check, want);
                             g_signal_handlers_unblock_matched(self, G_SIGNAL_MATCH_DATA, 0, 0,
                                                               nullptr, nullptr, data);
                           }),
                           this);
          return item;
        } else if constexpr (std::is_same_v<S, n::Predefined>) {
          const PredefinedSpec pre = predefined_spec(spec.kind);
          GtkWidget* item =
              gtk_menu_item_new_with_label(spec.label ? spec.label->c_str() : pre.label);
          if (pre.accelerator) {
            // The result is not tested for key 0 because each shortcut in predefined_spec has the
            // form parse_accelerator accepts.
            const Accelerator acc = parse_accelerator(pre.accelerator);
            if (spec.kind == shell::PredefinedItem::Quit) {
              gtk_widget_add_accelerator(item, "activate", accel_, acc.key, acc.mods,
                                         GTK_ACCEL_VISIBLE);
            } else {
              // Shown only: the page handles its own editing keys.
              gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), acc.key,
                                        acc.mods);
            }
          }
          if (pre.edit_command) {
            g_object_set_data(G_OBJECT(item), kEditKey, const_cast<char*>(pre.edit_command));
          }
          switch (spec.kind) {
            case shell::PredefinedItem::About:
              g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                                 show_about(GTK_WIDGET(self),
                                            static_cast<MenuBar*>(data)->actions_.version);
                               }),
                               this);
              break;
            case shell::PredefinedItem::Quit:
              g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                 auto* menu = static_cast<MenuBar*>(data);
                                 if (menu->actions_.quit) {
                                   guard_c_edge("Quit", [menu] { menu->actions_.quit(); });
                                 }
                               }),
                               this);
              break;
            default:
              g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                                 auto* menu = static_cast<MenuBar*>(data);
                                 const auto* command = static_cast<const char*>(
                                     g_object_get_data(G_OBJECT(self), kEditKey));
                                 if (command && menu->actions_.edit) {
                                   guard_c_edge("an edit command",
                                                [&] { menu->actions_.edit(command); });
                                 }
                               }),
                               this);
              break;
          }
          return item;
        } else if constexpr (std::is_same_v<S, n::Submenu>) {
          GtkWidget* item = gtk_menu_item_new_with_label(spec.label.c_str());
          GtkWidget* sub = build_menu(spec.children);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
          gtk_widget_set_sensitive(item, spec.enabled);
          // Recognised by its exact label, first match only. If the label in the tree changes,
          // connection_menu_ stays null and replace_connection_items returns an error.
          if (spec.label == "Connection" && connection_menu_ == nullptr) {
            connection_menu_ = keep(sub);
          }
          return item;
        } else {
          return gtk_separator_menu_item_new();
        }
      },
      node.node);
}

void MenuBar::drop_items(GtkWidget* menu, std::vector<GtkWidget*>& items) {
  for (GtkWidget* w : items) {
    // Removal drops the menu's reference, while ours keeps the widget valid until the unref below.
    // An item that is no longer in this menu only loses our reference.
    if (gtk_widget_get_parent(w) == menu) gtk_container_remove(GTK_CONTAINER(menu), w);
    g_object_unref(w);
  }
  items.clear();
}

void MenuBar::add_items(GtkWidget* menu, std::vector<GtkWidget*>& items,
                        const std::vector<shell::MenuNode>& nodes, gint position) {
  for (const auto& node : nodes) {
    GtkWidget* w = build(node);
    gtk_widget_show_all(w);
    // A position of 3 with two nodes puts them at 3 and 4, in order, and pushes the old third item
    // to 5; a negative position appends each one.
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu), w, position < 0 ? -1 : position++);
    items.push_back(GTK_WIDGET(g_object_ref(w)));
  }
}

std::expected<void, std::string> MenuBar::replace_account_section(
    const std::vector<shell::MenuNode>& nodes) {
  // Has to come before the index is looked up, since the old items would still count in it.
  drop_items(app_menu_, account_items_);
  // Right before the separator that precedes the command-line item.
  GList* children = gtk_container_get_children(GTK_CONTAINER(app_menu_));
  const gint at = cli_item_ ? g_list_index(children, cli_item_) : -1;
  g_list_free(children);
  // With the command-line item at index 5 its separator is at 4, so the new items start at 4 and
  // the separator follows them. Without that item, or with it at index 0, they go to the top of
  // the menu.
  add_items(app_menu_, account_items_, nodes, at > 0 ? at - 1 : 0);
  return {};
}

std::expected<void, std::string> MenuBar::replace_connection_items(
    const std::vector<shell::MenuNode>& nodes) {
  if (connection_menu_ == nullptr)
    return std::unexpected(std::string("there is no Connection menu"));
  drop_items(connection_menu_, connection_items_);
  // The whole menu is the changing section, so it is empty by now and appending keeps the order of
  // the nodes.
  add_items(connection_menu_, connection_items_, nodes, -1);
  return {};
}

// Changes the existing widget instead of rebuilding it, so its id, its handler and its role as the
// place mark for the account section stay as they are.
void MenuBar::set_cli_command_item(const shell::menu_node::Item& item) {
  if (cli_item_ == nullptr) return;
  gtk_menu_item_set_label(GTK_MENU_ITEM(cli_item_), item.label.c_str());
  gtk_widget_set_sensitive(cli_item_, item.enabled);
}

std::expected<void, std::string> MenuBar::insert_restart_item() {
  if (restart_item_ == nullptr) return std::unexpected(std::string("there is no Restart item"));
  // Already in the menu, from the first build or an earlier call: a repeat succeeds and changes
  // nothing.
  if (gtk_widget_get_parent(restart_item_) != nullptr) return {};
  gtk_menu_shell_insert(GTK_MENU_SHELL(app_menu_), restart_item_, 3);
  return {};
}

}  // namespace tessellon::platform
