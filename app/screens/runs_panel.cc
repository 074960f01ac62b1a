/*
 * Shows one list-box row per run from the PanelRun values handed to render, keeping each row's
 * widgets by run id so a render with the same runs in the same order only refreshes text and
 * classes in place. When the set or order changes, render keeps the rows of runs still listed,
 * builds rows for new ones, destroys the rest and moves rows to their new index. While any run is
 * live a half-second timer calls tick to refresh live rows between renders. Activating a row opens
 * a non-modal RunningDialog viewer on a live run, replacing any earlier viewer, or passes a
 * finished run's record id to openRecord.
 */
#include "screens/runs_panel.h"

#include "screens/dialogs.h"
#include "screens/run_output_view.h"

namespace kicklet {
namespace {

// Between renders only the elapsed time and last output line of live rows change, so this sets how
// often they are redrawn.
constexpr auto kTick = std::chrono::milliseconds(500);

std::string elapsedText(std::chrono::steady_clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - since);
  return formatRunDuration(ms.count());
}

// For example, a run that exited with code 2 reads "mã 2 · " followed by its formatted duration;
// an outcome outside the three cases leaves only " · " and the duration.
std::string resultText(const PanelRun& run) {
  std::string text;
  switch (run.outcome) {
    case RunRecord::Outcome::stopped:
      text = "đã dừng";
      break;
    case RunRecord::Outcome::notStarted:
      text = "không khởi chạy được";
      break;
    case RunRecord::Outcome::exited:
      text = "mã " + std::to_string(run.exitCode);
      break;
  }
  return text + " · " + formatRunDuration(run.duration.count());
}

}  // namespace

struct RunsPanel::Row {
  PanelRun run;
  GtkWidget* row = nullptr;
  GtkWidget* spinner = nullptr;
  GtkWidget* title = nullptr;
  GtkWidget* lastLine = nullptr;
  GtkWidget* time = nullptr;
  GtkWidget* stop = nullptr;
  GtkWidget* again = nullptr;
  GtkWidget* close = nullptr;
  // Starting at UINT64_MAX makes the first update take the last line.
  std::uint64_t shownTotal = UINT64_MAX;  // the output's total when its last line was taken
};

RunsPanel::RunsPanel(Actions actions) : _actions(std::move(actions)) {
  _root.reset(gtk::box(GTK_ORIENTATION_VERTICAL));
  gtk::addClass(_root, "runs-panel");
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_widget_set_vexpand(scroller, TRUE);
  _list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(_list), GTK_SELECTION_NONE);
  gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(_list), TRUE);
  setAccessibleName(_list, "Lệnh đang chạy");
  gtk_container_add(GTK_CONTAINER(scroller), _list);
  gtk_box_pack_start(GTK_BOX(_root.get()), scroller, TRUE, TRUE, 0);
  _signals.add(_list, "row-activated", [this](GtkListBoxRow* row) {
    open(static_cast<std::size_t>(gtk_list_box_row_get_index(row)));
  });
  gtk_widget_show_all(_root);
  gtk_widget_hide(_root);  // until it has runs to show
}

RunsPanel::~RunsPanel() = default;

GtkWidget* RunsPanel::buildRow(Row& row) {
  const std::uint64_t id = row.run.id;
  GtkWidget* line = gtk::box(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk::setMargins(line, 10, 6, 4, 4);
  row.spinner = gtk_spinner_new();
  gtk_box_pack_start(GTK_BOX(line), row.spinner, FALSE, FALSE, 0);
  GtkWidget* texts = gtk::box(GTK_ORIENTATION_VERTICAL);
  row.title = gtk::label("", "run-entry-title");
  row.lastLine = gtk::label("", "run-entry-line");
  for (GtkWidget* label : {row.title, row.lastLine}) {
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
    gtk_box_pack_start(GTK_BOX(texts), label, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(line), texts, TRUE, TRUE, 0);
  row.time = gtk::label("", "run-entry-time");
  gtk_box_pack_start(GTK_BOX(line), row.time, FALSE, FALSE, 0);
  row.stop = makeIconButton("media-playback-stop-symbolic", "Dừng");
  row.again = makeIconButton("view-refresh-symbolic", "Chạy lại");
  row.close = makeIconButton("window-close-symbolic", "Đóng");
  for (GtkWidget* button : {row.stop, row.again, row.close}) {
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(line), button, FALSE, FALSE, 0);
  }
  _signals.add(row.stop, "clicked", [this, id] { _actions.stop(id); });
  _signals.add(row.again, "clicked", [this, id] { _actions.again(id); });
  _signals.add(row.close, "clicked", [this, id] { _actions.dismiss(id); });
  row.row = gtk_list_box_row_new();
  gtk::addClass(row.row, "run-entry");
  gtk_container_add(GTK_CONTAINER(row.row), line);
  gtk_widget_show_all(row.row);
  return row.row;
}

void RunsPanel::update(Row& row) {
  const PanelRun& run = row.run;
  gtk_label_set_text(GTK_LABEL(row.title), (run.commandName + " — " + run.projectName).c_str());
  // Comparing totals means unchanged output costs no search of the tail for its last line on each
  // tick.
  if (run.output->total() != row.shownTotal) {
    row.shownTotal = run.output->total();
    gtk_label_set_text(GTK_LABEL(row.lastLine), lastOutputLine(run.output->appended()).c_str());
  }
  // A stopped spinner draws nothing but keeps its place, so the names stay in one column.
  if (run.live) {
    gtk_spinner_start(GTK_SPINNER(row.spinner));
  } else {
    gtk_spinner_stop(GTK_SPINNER(row.spinner));
  }
  gtk_label_set_text(GTK_LABEL(row.time),
                     (run.live ? elapsedText(run.startedAt) : resultText(run)).c_str());
  // Success is only a finished run that exited with 0; stopped, never-started and non-zero runs
  // are failures, and a live run has both classes removed.
  const bool success = !run.live && run.outcome == RunRecord::Outcome::exited && run.exitCode == 0;
  const bool failure = !run.live && !success;
  (success ? gtk::addClass : gtk::removeClass)(row.time, "run-entry-success");
  (failure ? gtk::addClass : gtk::removeClass)(row.time, "run-entry-failure");
  // The stop button shows only while live and the close button only once finished; the run-again
  // button is always shown.
  gtk_widget_set_visible(row.stop, run.live);
  gtk_widget_set_visible(row.close, !run.live);
  setAccessibleName(row.row, run.commandName + ", " + panelRunState(run) + ", " + run.projectName);
}

void RunsPanel::render(const std::vector<PanelRun>& runs) {
  // With the same ids in the same order no widget is moved, so keyboard focus stays on its row.
  bool sameOrder = runs.size() == _rows.size();
  for (std::size_t i = 0; sameOrder && i < runs.size(); ++i) {
    sameOrder = runs[i].id == _rows[i]->run.id;
  }
  if (!sameOrder) {
    // Rows of runs still shown are kept, in the new order; the others go.
    std::map<std::uint64_t, std::unique_ptr<Row>> kept;
    for (auto& row : _rows) kept.emplace(row->run.id, std::move(row));
    _rows.clear();
    for (const PanelRun& run : runs) {
      auto found = kept.find(run.id);
      if (found != kept.end()) {
        _rows.push_back(std::move(found->second));
        kept.erase(found);
      } else {
        auto row = std::make_unique<Row>();
        row->run = run;
        buildRow(*row);
        _rows.push_back(std::move(row));
      }
    }
    // Destroying a list-box row also takes it out of _list; the Row objects themselves go when
    // `kept` goes out of scope.
    for (auto& [id, row] : kept) gtk_widget_destroy(row->row);
    for (std::size_t i = 0; i < _rows.size(); ++i) {
      GtkWidget* widget = _rows[i]->row;
      // A new row has no parent yet; a kept row at the wrong index is taken out and inserted
      // again. Walking i upwards leaves every earlier position already right.
      if (gtk_widget_get_parent(widget) == nullptr) {
        gtk_list_box_insert(GTK_LIST_BOX(_list), widget, static_cast<gint>(i));
      } else if (gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(widget)) != static_cast<gint>(i)) {
        // The extra reference keeps the row alive while removed, as removing it drops the list
        // box's reference.
        g_object_ref(widget);
        gtk_container_remove(GTK_CONTAINER(_list), widget);
        gtk_list_box_insert(GTK_LIST_BOX(_list), widget, static_cast<gint>(i));
        g_object_unref(widget);
      }
    }
  }
  bool anyLive = false;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Past the reorder, _rows[i] holds the row of runs[i]'s id, so copying the run refreshes its
    // state before update.
    _rows[i]->run = runs[i];
    update(*_rows[i]);
    anyLive = anyLive || runs[i].live;
    // Runs on every render once the viewed run has finished, so the viewer takes the last output
    // and shows the result each time.
    if (_viewer && runs[i].id == _viewed && !runs[i].live) {
      _viewer->showEnded(resultText(runs[i]));
    }
  }
  // The timer is started only when inactive, so repeated renders never add a second one; it stops
  // once no run is live.
  if (anyLive && !_ticker.active()) {
    _ticker.every(kTick, [this] { tick(); });
  } else if (!anyLive) {
    _ticker.stop();
  }
  gtk_widget_set_visible(_root, !runs.empty());
}

void RunsPanel::tick() {
  for (auto& row : _rows) {
    // Finished rows are skipped: their text changes only through render.
    if (row->run.live) update(*row);
  }
}

void RunsPanel::open(std::size_t index) {
  // The index comes from row activation; one past the rows is ignored.
  if (index >= _rows.size()) return;
  const PanelRun& run = _rows[index]->run;
  if (!run.live) {
    // A finished run without a record id opens nothing.
    if (run.recordId) _actions.openRecord(*run.recordId);
    return;
  }
  GtkWindow* parent = gtk::windowOf(_root);
  // A panel not yet placed in a window opens no viewer.
  if (parent == nullptr) return;
  // The earlier viewer, with its dialog and tick callback, goes before the new one is built.
  _viewer.reset();
  _viewed = run.id;
  RunningDialog::Options options{.commandName = run.commandName, .viewer = true};
  // Hidden, not destroyed, inside its own response; the next opening replaces it.
  options.onClose = [this] { gtk_widget_hide(_viewer->dialog()); };
  // The id is copied for the stop callback because `run` refers into a row that later renders
  // overwrite.
  const std::uint64_t id = run.id;
  _viewer = std::make_unique<RunningDialog>(
      parent, run.output, [this, id] { _actions.stop(id); }, run.linkFolder, LinkOpener{},
      std::move(options));
}

namespace {

GtkWidget* questionDialog(GtkWindow* parent, const std::string& title, const std::string& text) {
  GtkWidget* dialog = newModalDialog(parent, title);
  // An unanswered question is destroyed with its window instead of outliving it.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  addQuestion(dialogBody(dialog), text);
  return dialog;
}

}  // namespace

Completion<SameCommandAnswer> askSameCommandQuestion(GtkWindow* parent, const std::string& name) {
  GtkWidget* dialog = questionDialog(parent, "Lệnh đang chạy", "“" + name + "” đang chạy.");
  constexpr gint kRestart = 1;
  constexpr gint kAnother = 2;
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Hủy", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Chạy thêm", kAnother);
  gtk::addClass(gtk_dialog_add_button(GTK_DIALOG(dialog), "Chạy lại", kRestart),
                "suggested-action");
  Completion<SameCommandAnswer> answer;
  gtk::connectForever(
      dialog, "response",
      [dialog, answer](gint response) {
        // Any response besides the two named buttons, the close button and Escape included,
        // resolves to cancel.
        disposeLater(dialog);
        answer.resolve(response == kRestart   ? SameCommandAnswer::restart
                       : response == kAnother ? SameCommandAnswer::another
                                              : SameCommandAnswer::cancel);
      },
      true);
  gtk_widget_show_all(dialog);
  // Cancel takes the focus, so it is the default.
  focusResponse(dialog, GTK_RESPONSE_CANCEL);
  return answer;
}

Completion<bool> askQuitQuestion(GtkWindow* parent, std::size_t live) {
  GtkWidget* dialog = questionDialog(
      parent, "Kicklet", std::to_string(live) + " lệnh đang chạy. Dừng tất cả và thoát?");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Hủy", GTK_RESPONSE_CANCEL);
  gtk::addClass(gtk_dialog_add_button(GTK_DIALOG(dialog), "Dừng và thoát", GTK_RESPONSE_OK),
                "destructive-action");
  return answerYesNo(dialog);
}

}  // namespace kicklet
