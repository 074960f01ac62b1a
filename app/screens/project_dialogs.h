#pragma once

// The dialogs of a launch file's richer commands: the tasks found in the project, the
// questions asked before a run, and the command dialog's "Nâng cao" part.

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kicklet_file/command_options.h"
#include "screens/command_options_fields.h"
#include "screens/page_screens.h"
#include "support/main_loop.h"

namespace kicklet {

// "Thêm từ dự án…": one row per task (name, command line, where it was found) with a check
// box; new tasks ticked, those the file holds marked "đã có" and unticked. Completes with the
// ticked indexes for "Thêm", none for "Hủy" or a dismissal.
Completion<std::optional<std::vector<std::size_t>>> chooseProjectTasks(
    GtkWindow* parent, const std::vector<ProjectTaskChoice>& choices);

// The questions of the command `commandName`, one field each filled with `initial`: Enter
// runs ("Chạy"), Escape cancels. Completes with the answers as typed, none for cancelling.
Completion<std::optional<std::vector<std::string>>> askCommandQuestions(
    GtkWindow* parent, const std::string& commandName,
    const std::vector<CommandQuestion>& questions, const std::vector<std::string>& initial);

// The command dialog's "Nâng cao" expander, filled from `options` and open when any is set.
struct AdvancedFields {
  GtkWidget* expander = nullptr;
  // The fields read; shows each field's problem under it.
  std::function<ReadOptionsFields()> read;
};
AdvancedFields advancedFields(const CommandOptions& options);

}  // namespace kicklet
