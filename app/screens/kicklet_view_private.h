#pragma once

// The view's internal steps, for tests that open its menus and dialogs directly.

#include "screens/kicklet_view.h"

namespace kicklet {

struct KickletViewPrivate {
  static void _showCommandDialog(KickletView& view, std::optional<std::size_t> index) {
    view._showCommandDialog(index);
  }
  static void _showHistoryMenu(KickletView& view, GdkEvent* event, const HistoryEntry& entry) {
    view._showHistoryMenu(event, entry);
  }
};

}  // namespace kicklet
