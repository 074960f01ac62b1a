#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/gtk_layer.h"
#include "screens/panel_run.h"
#include "screens/running_dialog.h"
#include "support/main_loop.h"

namespace kicklet {

// The runs panel docked under the main view: one row per run, live ones with a spinner, their
// elapsed time and last output line, finished ones with their result until dismissed. Built
// on the first run that goes to it; hidden while it holds none. Rows are updated in place, so
// focus stays on the row it was on. UI thread.
class RunsPanel {
 public:
  struct Actions {
    std::function<void(std::uint64_t)> stop;
    std::function<void(std::uint64_t)> again;
    std::function<void(std::uint64_t)> dismiss;
    // A finished run's output, read from its record.
    std::function<void(std::int64_t)> openRecord;
  };
  explicit RunsPanel(Actions actions);
  ~RunsPanel();
  RunsPanel(const RunsPanel&) = delete;
  RunsPanel& operator=(const RunsPanel&) = delete;

  GtkWidget* widget() const { return _root; }
  GtkListBox* list() const { return GTK_LIST_BOX(_list); }
  void render(const std::vector<PanelRun>& runs);
  // The live viewer of the run shown in the row at `index`, or its record once finished.
  void open(std::size_t index);
  // The viewer open on a live run, if any (for tests).
  RunningDialog* viewer() const { return _viewer.get(); }

 private:
  struct Row;
  GtkWidget* buildRow(Row& row);
  void update(Row& row);
  // Elapsed times and last lines of live runs, twice a second while any is live.
  void tick();

  Actions _actions;
  gtk::Owned<> _root;
  GtkWidget* _list = nullptr;
  std::vector<std::unique_ptr<Row>> _rows;
  Timer _ticker;
  std::unique_ptr<RunningDialog> _viewer;
  std::uint64_t _viewed = 0;  // the run the viewer shows
  gtk::Connections _signals;
};

// "“<name>” đang chạy.": "Chạy lại", "Chạy thêm", "Hủy" (the default, also Escape).
Completion<SameCommandAnswer> askSameCommandQuestion(GtkWindow* parent, const std::string& name);
// "<N> lệnh đang chạy. Dừng tất cả và thoát?": "Dừng và thoát" or "Hủy" (the default).
Completion<bool> askQuitQuestion(GtkWindow* parent, std::size_t live);

}  // namespace kicklet
