"""Photographs every screen and dialog of the real program, light and dark.

Run through tools/screenshots.sh, which gives it a virtual display with a window manager.
Each scenario starts the program on launch files made for it (long names, many commands, a
multi-line command, Git states), walks to a screen the way a person would, and writes one PNG
of the program's windows into the output folder. A scenario that cannot reach its screen fails.
"""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

from kicklet_driver import (INSTALL_QUESTION, Atspi, KickletTestCase, Role, State,  # noqa: E402
                            dialog_of, safe, walk)

OUT = os.environ.get("KICKLET_SCREENSHOTS", os.path.join(os.getcwd(), "screenshots"))
LONG = ("Một tên dự án rất dài để xem cửa sổ có giữ được độ rộng hay không " * 5).strip()


def launch_file(name, commands):
    return json.dumps({"name": name, "launch": [{"name": n, "cmd": c} for n, c in commands]},
                      ensure_ascii=False, indent=2) + "\n"


DEMO = launch_file("Rocket Shop", [
    ("Build", "make -j"),
    ("Test", "make test"),
    ("Serve", "python3 -m http.server 8000"),
    ("Deploy", "set -e\nmake release\nrsync -av dist/ server:/srv/rocket/\necho \"deployed\""),
])
MANY = launch_file("Many commands", [("Command %d" % i, "echo %d" % i) for i in range(1, 61)])
LONG_NAMES = launch_file(LONG, [
    (LONG, "echo " + "zzzz" * 80),
    ("Short", "true"),
])
UNBROKEN = "W" * 300
LONG_UNBROKEN = launch_file(UNBROKEN, [
    (UNBROKEN, "echo /" + "very-long-folder-name/" * 20 + UNBROKEN),
    ("Short", "true"),
])
DIALOGS = launch_file("Dialogs", [
    ("Build", "make -j"),
    ("Triển khai bản phát hành lên máy chủ chính với đầy đủ các bước kiểm tra trước và sau",
     "\n".join("echo step %d && ./scripts/deploy-step.sh --target production --verbose" % i
                for i in range(1, 9))),
])
# Lines of a new 24-bit colour per character.
RAINBOW = ("awk 'BEGIN { for (l = 0; l < 12; l++) { for (i = 0; i < 70; i++) "
           "printf \"\\033[38;2;%d;%d;%dm#\", (i * 7) % 256, (l * 20) % 256, 255 - (i * 3) % 256; "
           "printf \"\\033[0m\\n\" } }'; ")
RUNS = launch_file("Colour Shop", [
    ("Build", "printf '\\033[1mBuilding\\033[0m rocket-shop v2.3\\n'; "
              "for i in 1 2 3 4 5; do printf '\\033[32m  ok\\033[0m  step %d of 5\\n' $i; done; "
              "printf 'progress 10%%\\rprogress 50%%\\rprogress 100%%\\n'; "
              "printf '\\033[33mwarning:\\033[0m unused variable in src/cart.c:12:5\\n'; "
              "printf '\\033[1;31merror:\\033[0m undefined reference to checkout()\\n'; "
              "printf 'see https://example.org/docs/linking\\n'; exit 2"),
    ("Test", "echo all passed"),
    ("Lint", "echo lint >&2; exit 1"),
    ("Huge", "yes 'compiling module of the rocket shop' | head -c 3600000; "
             "printf '\\033]0;a title that never ends\\n'; "
             "printf 'name\\033[30000Gstatus\\n'; " + RAINBOW +
             "printf '\\033[1;31merror:\\033[0m the build failed\\n'; exit 2"),
])
RUNNING = launch_file("Output", [
    ("Count", "for i in $(seq 1 80); do echo line $i; done; echo 'waiting...'; "
              "until [ -e release ]; do sleep 0.05; done"),
    ("Fail", "echo oops >&2; exit 3"),
    ("Flood", "seq 1 20000; for i in 1 2 3; do printf 'word%.0s' $(seq 1 120); echo; done; "
              "echo 'the end'; until [ -e release ]; do sleep 0.05; done"),
    ("Stubborn", "trap '' TERM; echo 'ignores SIGTERM'; "
                 "until [ -e release ]; do sleep 0.05; done"),
    ("Links", "echo note > notes.txt; "
              "printf 'see \\033]8;;https://evil.example/start\\033\\\\"
              "https://docs.example.org/help\\033]8;;\\033\\\\ and notes.txt:1\\n'; "
              "until [ -e release ]; do sleep 0.05; done"),
    ("Colours", "f=notes; echo note > $f.txt; echo; "
                "printf '\\033[1;32mOK\\033[0m build \\033[33mwarning\\033[0m "
                "\\033[31merror\\033[0m \\033[2mdim\\033[0m \\033[4munderline\\033[0m "
                "\\033[3mitalic\\033[0m\\n'; "
                "printf '\\033[38;5;208m256-colour\\033[0m \\033[38;2;120;80;200mtruecolour"
                "\\033[0m \\033[7minverse\\033[0m \\033[44;97m on blue \\033[0m\\n'; "
                "for c in 30 31 32 33 34 35 36 37 90 91 92 93 94 95 96 97; do "
                "printf '\\033[%sm%s\\033[0m ' $c $c; done; echo; "
                "printf '\\033]0;a title\\007see https://example.org/docs and %s.txt:3:1\\n' $f; "
                "for p in 1 2 3 4 5 6 7; do printf '\\r\\033[36m[%-10s]\\033[0m %d%%' "
                "$(printf '#%.0s' $(seq 1 $p)) $((p * 10)); sleep 0.1; done; "
                "until [ -e release ]; do sleep 0.05; done"),
    ("Hostile", RAINBOW + "for i in 1 2 3 4 5 6; do printf 'step %d\\033[30000Gok\\n' $i; done; "
                "printf 'x\\033[30000b\\n\\033]0;a title that never ends\\n'; "
                "printf '\\033[1;31merror:\\033[0m shown after the open title\\n'; "
                "until [ -e release ]; do sleep 0.05; done"),
])


class Screens(KickletTestCase):
    theme = ""

    def setUp(self):
        super().setUp()
        if self.theme:
            self.env["GTK_THEME"] = self.theme
        os.makedirs(OUT, exist_ok=True)

    def tearDown(self):
        release = os.path.join(self.projects, "running", "release")
        os.makedirs(os.path.dirname(release), exist_ok=True)
        open(release, "w").close()

    # Pictures ------------------------------------------------------------------------

    def windows(self):
        """Screen boxes of the program's showing frames and dialogs."""
        boxes = []
        for node in walk(self.app, 0):
            if safe(node.get_role) in (Role.FRAME, Role.DIALOG, Role.WINDOW, Role.POPUP_MENU):
                states = safe(node.get_state_set)
                if states and states.contains(State.SHOWING):
                    box = node.get_extents(0)
                    if box.width > 0 and box.height > 0:
                        boxes.append((box.x, box.y, box.x + box.width, box.y + box.height))
        return boxes

    def shoot(self, name, settle=0.6):
        time.sleep(settle)
        boxes = self.windows()
        screen = Gdk.get_default_root_window()
        width, height = screen.get_width(), screen.get_height()
        if boxes:
            # Title bars and shadows lie outside the accessible extents.
            x0 = max(0, min(b[0] for b in boxes) - 12)
            y0 = max(0, min(b[1] for b in boxes) - 40)
            x1 = min(width, max(b[2] for b in boxes) + 12)
            y1 = min(height, max(b[3] for b in boxes) + 12)
        else:
            x0, y0, x1, y1 = 0, 0, width, height
        picture = Gdk.pixbuf_get_from_window(screen, x0, y0, x1 - x0, y1 - y0)
        self.assertIsNotNone(picture, "could not read the screen")
        suffix = "-dark" if self.theme else ""
        path = os.path.join(OUT, "%s%s.png" % (name, suffix))
        picture.savev(path, "png", [], [])
        print("wrote", path, file=sys.stderr)

    # Helpers ---------------------------------------------------------------------------

    def click(self, node, button=1):
        """A pointer click at the middle of the node."""
        x, y = self.middle(node)
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.1", "click",
                        str(button)], check=True, env=self.env, timeout=10)

    def middle(self, node):
        """The screen position of the node's middle. Under a window manager the accessible
        screen position is not reliable, so it is taken from the window's own origin."""
        box = node.get_extents(Atspi.CoordType.WINDOW)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                str(self.process.pid), "--name", "^Kicklet$"],
                               capture_output=True, text=True, env=self.env, timeout=10)
        windows = []
        for window in found.stdout.split():
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                      capture_output=True, text=True, env=self.env, timeout=10)
            fields = dict(line.split("=", 1) for line in geometry.stdout.split())
            windows.append((int(fields["WIDTH"]) * int(fields["HEIGHT"]), fields))
        # GTK keeps small hidden helper windows; the main window is the largest.
        origin = max(windows, key=lambda w: w[0])[1]
        return (int(origin["X"]) + box.x + box.width // 2,
                int(origin["Y"]) + box.y + box.height // 2)

    def open_settings(self):
        self.press(self.find(Role.TOGGLE_BUTTON, "Mở menu"))
        self.choose_menu_item("Cài đặt")

    def back(self):
        self.press_button("Back")
        self.wait_for(lambda: not self.find_all(Role.PUSH_BUTTON, "Back"), "the main view")
        time.sleep(0.5)  # the slide back ends before rows hold still under the pointer

    def switch_on(self, name):
        switch = self.find(Role.TOGGLE_BUTTON, name)
        self.wait_for(lambda: switch.get_state_set().contains(State.ENABLED), "the settings")
        if not switch.get_state_set().contains(State.CHECKED):
            self.press(switch)
            self.wait_for(lambda: switch.get_state_set().contains(State.CHECKED), name + " on")

    def git(self, folder, *args):
        subprocess.run(["git", *args], cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60,
                       env=dict(self.env, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t",
                                GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@t"))

    def repository(self, name, text):
        path = self.write_launch_file(name, text)
        folder = os.path.dirname(path)
        origin = os.path.join(self.root, name + ".git")
        self.git(self.root, "init", "-q", "--bare", origin)
        self.git(folder, "init", "-q")
        self.git(folder, "add", ".")
        self.git(folder, "commit", "-q", "-m", "first")
        self.git(folder, "remote", "add", "origin", origin)
        self.git(folder, "push", "-q", "-u", "origin", "HEAD")
        return path

    # Scenarios -----------------------------------------------------------------------

    def test_empty_history(self):
        self.start()
        self.find(Role.LABEL, "No recently opened .kxl files.")
        self.shoot("empty-history")

    def test_install_question(self):
        self.install_later = False
        self.start(self.write_launch_file("rocket", DEMO))
        self.find(Role.LABEL, INSTALL_QUESTION)
        self.shoot("install-question")

    def test_main_and_menus(self):
        path = self.write_launch_file("rocket", DEMO)
        self.write_launch_file("many", MANY)
        self.start(path)
        self.wait_title("Rocket Shop")
        self.find(Role.LIST_ITEM, "Deploy")
        self.shoot("main")
        self.press(self.find(Role.TOGGLE_BUTTON, "Mở menu"))
        self.find(Role.MENU_ITEM, "Cài đặt")
        self.shoot("app-menu")
        self.choose_menu_item("Cài đặt")
        self.find(Role.TOGGLE_BUTTON, "Hỗ trợ Git")
        self.shoot("settings")
        self.back()
        self.press(self.find(Role.TOGGLE_BUTTON, "Mở menu"))
        self.choose_menu_item("Thông tin")
        self.shoot("information", settle=1.5)
        self.back()
        self.click(self.find(Role.LIST_ITEM, "Deploy"), button=3)
        self.find(Role.MENU_ITEM, "Edit")
        self.shoot("command-menu")
        self.choose_menu_item("Edit")
        self.dialog("Edit command")
        self.shoot("edit-command")
        self.press_button("Cancel", within=self.dialog("Edit command"))
        self.press_button("Add command")
        dialog = self.dialog("Add command")
        self.press_button("Save", within=dialog)
        self.shoot("add-command-empty")
        self.press_button("Cancel", within=dialog)
        self.press_button("Delete command", within=self.find(Role.LIST_ITEM, "Build"))
        self.dialog("Delete command?")
        self.shoot("delete-command")

    def test_information_installed(self):
        # The copy installed in the home folder offers to uninstall itself.
        installed = os.path.join(self.env["HOME"], ".apps", "ostrel.kxl")
        shutil.copytree(os.path.dirname(self.program), installed, symlinks=True)
        self.program = os.path.join(installed, "kicklet")
        self.install_later = False
        self.start(self.write_launch_file("rocket", DEMO))
        self.wait_title("Rocket Shop")
        self.press(self.find(Role.TOGGLE_BUTTON, "Mở menu"))
        self.choose_menu_item("Thông tin")
        uninstall = self.find(Role.PUSH_BUTTON, "Gỡ cài đặt Kicklet…")
        self.shoot("information-installed", settle=1.5)
        self.press(uninstall)
        self.dialog("Gỡ cài đặt Kicklet")
        self.shoot("uninstall-question")

    @unittest.skipUnless(os.path.exists("/usr/lib/kicklet/kicklet"),
                         "the Debian package is not installed")
    def test_information_packaged(self):
        # The package's copy: no install question, and the package manager in place of updates.
        self.program = "/usr/lib/kicklet/kicklet"
        self.install_later = False
        self.start(self.write_launch_file("rocket", DEMO))
        self.wait_title("Rocket Shop")
        self.press(self.find(Role.TOGGLE_BUTTON, "Mở menu"))
        self.choose_menu_item("Thông tin")
        self.find(Role.LABEL, "Cài từ gói hệ thống")
        self.shoot("information-packaged", settle=1.0)

    def test_dialogs(self):
        self.start(self.write_launch_file("dialogs", DIALOGS))
        long_row = self.find(Role.LIST_ITEM, json.loads(DIALOGS)["launch"][1]["name"])
        self.click(long_row, button=3)
        self.choose_menu_item("Edit")
        dialog = self.dialog("Edit command")
        self.shoot("edit-command-long")
        self.type_into(self.find(Role.TEXT, "Name", within=dialog), " ")
        self.type_into(self.find(Role.TEXT, "Command", within=dialog), "")
        self.press_button("Save", within=dialog)
        self.find(Role.LABEL, "Enter a command.", within=dialog)
        self.shoot("edit-command-checks")
        self.press_button("Cancel", within=dialog)
        self.wait_gone(Role.DIALOG, "Edit command")
        self.press_button("Delete command", within=long_row)
        dialog = self.dialog("Delete command?")
        self.shoot("delete-command-long")
        self.press_button("Cancel", within=dialog)
        self.wait_gone(Role.DIALOG, "Delete command?")
        self.click(self.find(Role.LIST_ITEM, "Dialogs"), button=3)
        self.choose_menu_item("Xóa")
        dialog = self.dialog("Xóa khỏi lịch sử?")
        self.shoot("remove-history")
        self.press_button("Hủy", within=dialog)
        self.wait_gone(Role.DIALOG, "Xóa khỏi lịch sử?")
        self.open_settings()
        self.switch_on("Xác nhận khi chạy")
        self.back()
        self.click(long_row)
        self.find(Role.DIALOG)
        self.shoot("run-confirmation-long")

    def test_project_tasks(self):
        path = self.write_launch_file("shop", json.dumps({
            "name": "Shop",
            "launch": [
                {"name": "Dev server", "cmd": "npm run dev", "cwd": "web",
                 "env": {"PORT": "5173"}, "shell": "bash", "description": "Vite on port 5173",
                 "ask": [{"var": "MODE", "label": "Chế độ", "default": "development"}]},
                {"name": "Broken keys", "cmd": "make", "cwd": 5, "shell": "python"},
            ]}, ensure_ascii=False, indent=2) + "\n")
        folder = os.path.dirname(path)
        for name, text in (("package.json", '{"scripts": {"dev": "vite", "build": "vite build",'
                                             ' "test": "vitest run"}}'),
                           ("pnpm-lock.yaml", ""),
                           ("Makefile", ".PHONY: clean\nall:\n\ttrue\nclean:\n"),
                           ("api/Cargo.toml", '[package]\nname = "api"\n')):
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        self.start(path)
        self.find(Role.LIST_ITEM, "Broken keys")
        self.shoot("command-keys-rows")
        self.press(self.find(Role.TOGGLE_BUTTON, "Mở menu"))
        self.choose_menu_item("Thêm từ dự án…")
        question = self.dialog("Thêm từ dự án…")
        self.shoot("project-tasks")
        self.press_button("Hủy", within=question)
        self.wait_gone(Role.DIALOG, "Thêm từ dự án…")
        self.click(self.find(Role.LIST_ITEM, "Dev server"), button=3)
        self.choose_menu_item("Edit")
        dialog = self.dialog("Edit command")
        self.shoot("edit-command-advanced")
        self.press_button("Cancel", within=dialog)
        self.wait_gone(Role.DIALOG, "Edit command")
        self.click(self.find(Role.LIST_ITEM, "Dev server"))
        self.find(Role.DIALOG, "Dev server")
        self.shoot("questions-before-run")

    def test_install_error(self):
        self.install_later = False
        # A file where the install folder goes: the install fails under its step.
        with open(os.path.join(self.env["HOME"], ".apps"), "w") as f:
            f.write("in the way\n")
        self.start(self.write_launch_file("rocket", DEMO))
        question = self.find(Role.LABEL, INSTALL_QUESTION)
        self.press_button("Cài đặt", within=dialog_of(question))
        self.dialog("Lỗi cài đặt hoặc khởi chạy")
        self.shoot("install-error")

    def test_file_problems(self):
        self.start(self.write_launch_file("broken", '{\n  "name": "A"\n  "launch": []\n}\n'))
        self.find(Role.LABEL, "Invalid .kxl file.")
        self.shoot("invalid-file-reason")
        self.stop()
        # A relative name that names nothing: the reason gives the whole path tried.
        self.start("nowhere/" + LONG[:60] + ".kxl")
        self.find(Role.LABEL, "Could not read the .kxl file.")
        self.shoot("missing-file-reason")

    def test_update_progress(self):
        """The installed copy of the end-to-end build downloads an update that trickles in."""
        module = os.environ.get("KICKLET_E2E_MODULE", "")
        server_dir = os.environ.get("KICKLET_E2E_UPDATE_DIR", "")
        certificates = os.environ.get("KICKLET_E2E_CERTIFICATES", "")
        if not (os.path.exists(module) and os.path.exists(os.path.join(certificates, "ca.crt"))):
            self.fail("build the end-to-end update module and the test certificates first "
                      "(cmake --build build; ctest --test-dir build -R e2e_test_update)")
        from test_install import UpdateServer
        server = UpdateServer(server_dir, certificates)
        self.addCleanup(server.stop)
        installed = os.path.join(self.env["HOME"], ".apps", "ostrel.kxl")
        shutil.copytree(os.path.dirname(self.program), installed, symlinks=True)
        shutil.copy2(module, os.path.join(installed, "lib", "libkicklet_app.so"))
        with open(os.path.join(installed, "manifest.json"), "w") as f:
            json.dump({"applicationId": "ostrel.kxl", "version": "1.0.0.0"}, f)
        package = "ostrel-kxl-1.0.0.1_amd64.zip"
        server.offer("1.0.0.1", package)
        server.route("/download/ostrel.kxl/update", b"PK" + bytes(400000),
                     [("Content-Disposition", 'attachment; filename="%s"' % package)])
        server.trickle("/download/ostrel.kxl/update", 4096, 0.25)
        self.program = os.path.join(installed, "kicklet")
        self.install_later = False
        self.start(self.write_launch_file("rocket", DEMO))
        self.press_button("Có bản cập nhật 1.0.0.1")
        self.dialog("Cập nhật Kicko")
        self.shoot("update-progress", settle=2.0)

    def test_changed_under_the_dialog(self):
        path = self.write_launch_file("rocket", DEMO)
        self.start(path)
        self.find(Role.LIST_ITEM, "Deploy")
        self.type_into(self.find(Role.TEXT, "Lọc lệnh"), "de")
        self.shoot("filtered")
        self.press_button("Add command")
        dialog = self.dialog("Add command")
        self.type_into(self.find(Role.TEXT, "Name", within=dialog), "Test")
        self.type_into(self.find(Role.TEXT, "Command", within=dialog), "make test")
        with open(path, "a") as f:
            f.write(" ")
        self.find(Role.PUSH_BUTTON, "Nạp lại và lưu", within=dialog)
        self.shoot("changed-under-dialog")
        self.press_button("Cancel", within=dialog)
        self.wait_gone(Role.DIALOG, "Add command")
        subprocess.run(["xdotool", "key", "ctrl+question"], check=True, env=self.env, timeout=10)
        self.find(None, "Phím tắt", showing=False)
        self.shoot("shortcuts", settle=1.0)

    def test_command_gone_under_the_dialog(self):
        path = self.write_launch_file("rocket", DEMO)
        self.start(path)
        self.click(self.find(Role.LIST_ITEM, "Test"), button=3)
        self.choose_menu_item("Edit")
        dialog = self.dialog("Edit command")
        self.type_into(self.find(Role.TEXT, "Name", within=dialog), "Test all")
        commands = json.loads(DEMO)
        commands["launch"] = [c for c in commands["launch"] if c["name"] != "Test"]
        with open(path, "w") as f:
            json.dump(commands, f, ensure_ascii=False, indent=2)
        self.press_button("Nạp lại và lưu", within=dialog)
        problem = self.find(Role.LABEL, "Lỗi khi lưu", within=dialog)
        self.wait_for(lambda: self.text_of(problem) == "Lệnh đã thay đổi trên đĩa.", "the refusal")
        self.shoot("command-gone-under-dialog")

    def test_many_commands(self):
        self.start(self.write_launch_file("many", MANY))
        self.find(Role.LIST_ITEM, "Command 1")
        self.shoot("many-commands")

    def test_long_names(self):
        self.start(self.write_launch_file("long", LONG_NAMES))
        self.find(Role.LIST_ITEM, "Short")
        self.shoot("long-names")

    def test_long_unbroken_names(self):
        other = self.write_launch_file("other", DEMO)
        self.start(other)
        self.wait_title("Rocket Shop")
        self.open_settings()
        self.switch_on("Hỗ trợ Git")
        self.back()
        self.stop()
        self.start(self.write_launch_file("unbroken-" + "x" * 120, LONG_UNBROKEN))
        self.find(Role.LIST_ITEM, "Short")
        self.shoot("long-unbroken-names")

    def scroll_down(self, x, y, clicks):
        """Mouse-wheel clicks at a screen position."""
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(clicks),
                        "--delay", "30", "5"], check=True, env=self.env, timeout=30)

    def test_message_over_the_last_rows(self):
        self.start(self.write_launch_file("many", MANY))
        # Over a row in view: the list's own box reaches far below the window.
        x, y = self.middle(self.find(Role.LIST_ITEM, "Command 2"))
        for _ in range(4):
            self.scroll_down(x, y, 40)
            time.sleep(0.3)
        self.click(self.find(Role.LIST_ITEM, "Command 60"))
        self.find(Role.LABEL, "Command completed.")
        self.scroll_down(x, y, 20)
        self.shoot("message-over-last-rows", settle=0.8)

    def test_delete_far_row(self):
        self.start(self.write_launch_file("many", launch_file(
            "Many commands", [("Command %d" % i, "echo %d" % i) for i in range(1, 501)])))
        x, y = self.middle(self.find(Role.LIST_ITEM, "Command 2"))
        # Small steps, so the far row is not passed by while the list builds its rows.
        for _ in range(400):
            # Row 470 well inside the view: a row below it shows too.
            if self.find_all(Role.LIST_ITEM, "Command 474"):
                break
            if self.find_all(Role.LIST_ITEM, "Command 484"):
                subprocess.run(["xdotool", "click", "4"], check=True, env=self.env, timeout=10)
            else:
                self.scroll_down(x, y, 5)
            time.sleep(0.15)
        self.press_button("Delete command", within=self.find(Role.LIST_ITEM, "Command 470"))
        self.press_button("Delete", within=self.dialog("Delete command?"))
        self.wait_gone(Role.LIST_ITEM, "Command 470")
        self.shoot("after-deleting-a-far-row", settle=1.0)
        self.find(Role.LIST_ITEM, "Command 471")

    def test_running_and_result(self):
        self.start(self.write_launch_file("running", RUNNING))
        self.open_settings()
        self.switch_on("Xác nhận khi chạy")
        self.back()
        self.click(self.find(Role.LIST_ITEM, "Count"))
        self.find(Role.DIALOG)
        self.shoot("run-confirmation")
        self.press_button("Chạy")
        running = self.dialog("Lệnh đang chạy")
        shown = self.find(Role.TEXT, "Output", within=running)
        self.wait_for(lambda: "waiting..." in self.text_of(shown), "the output")
        self.shoot("running", settle=1.0)
        open(os.path.join(os.path.dirname(self.projects), "projects", "running", "release"),
             "w").close()
        self.wait_gone(Role.DIALOG, "Lệnh đang chạy")
        self.find(Role.LABEL, "Command completed.")
        self.shoot("result-message", settle=0.2)

    def test_running_follows_and_stops(self):
        self.start(self.write_launch_file("running", RUNNING))
        self.click(self.find(Role.LIST_ITEM, "Flood"))
        running = self.dialog("Lệnh đang chạy")
        shown = self.find(Role.TEXT, "Output", within=running)
        self.wait_for(lambda: self.text_of(shown).endswith("the end\n"), "the output")
        self.shoot("running-end", settle=1.0)
        open(os.path.join(self.projects, "running", "release"), "w").close()
        self.wait_gone(Role.DIALOG, "Lệnh đang chạy")
        os.remove(os.path.join(self.projects, "running", "release"))
        self.click(self.find(Role.LIST_ITEM, "Stubborn"))
        running = self.dialog("Lệnh đang chạy")
        shown = self.find(Role.TEXT, "Output", within=running)
        self.wait_for(lambda: "ignores" in self.text_of(shown), "the output")
        self.press_button("Dừng", within=running)
        self.find(Role.PUSH_BUTTON, "Đang dừng…", within=running)
        self.shoot("running-stopping", settle=0.3)

    def run_kept(self, name, message):
        self.click(self.find(Role.LIST_ITEM, name))
        self.find(Role.LABEL, message)
        self.wait_gone(Role.DIALOG, "Lệnh đang chạy")

    def test_run_output(self):
        path = self.write_launch_file("runs", RUNS)
        os.makedirs(os.path.join(os.path.dirname(path), "src"))
        with open(os.path.join(os.path.dirname(path), "src", "cart.c"), "w") as f:
            f.write("\n" * 20)
        self.start(path)
        self.run_kept("Build", "Command failed (exit code 2).")
        # The output is offered once the run is kept, a moment after the message.
        self.find(Role.PUSH_BUTTON, "Xem đầu ra")
        self.shoot("run-result-action", settle=0.3)
        self.press_button("Xem đầu ra")
        viewer = self.dialog("Build")
        self.wait_for(lambda: "checkout()" in self.text_of(self.find(Role.TEXT, "Output",
                                                                       within=viewer)),
                      "the kept output")
        self.shoot("run-output")

    def test_run_output_cut(self):
        self.start(self.write_launch_file("runs", RUNS))
        self.run_kept("Huge", "Command failed (exit code 2).")
        self.press_button("Xem đầu ra")
        viewer = self.dialog("Huge")
        self.wait_for(lambda: "the build failed" in self.text_of(self.find(Role.TEXT, "Output",
                                                                             within=viewer)),
                      "the kept output")
        self.find(Role.LABEL, "… 2,4 MB trước đó đã bị lược bỏ", within=viewer)
        bar = self.find(Role.SCROLL_BAR, within=viewer)
        self.wait_for(lambda: Atspi.Value.get_current_value(bar) >= Atspi.Value.get_maximum_value(bar)
                      and Atspi.Value.get_maximum_value(bar) > 400000, "the end, laid out")
        self.shoot("run-output-cut")

    def test_running_hostile(self):
        self.start(self.write_launch_file("running", RUNNING))
        self.click(self.find(Role.LIST_ITEM, "Hostile"))
        running = self.dialog("Lệnh đang chạy")
        shown = self.find(Role.TEXT, "Output", within=running)
        self.wait_for(lambda: "open title" in self.text_of(shown), "the output")
        self.shoot("running-hostile", settle=0.5)

    def test_recent_runs(self):
        self.start(self.write_launch_file("runs", RUNS))
        for name, message in (("Build", "Command failed (exit code 2)."),
                              ("Test", "Command completed."),
                              ("Lint", "Command failed (exit code 1).")):
            self.run_kept(name, message)
        self.press(self.find(Role.TOGGLE_BUTTON, "Mở menu"))
        self.find(Role.MENU_ITEM, "Lần chạy gần đây")
        self.shoot("app-menu-with-recent-runs", settle=0.4)
        self.choose_menu_item("Lần chạy gần đây")
        self.find(Role.PUSH_BUTTON, "Back")
        self.wait_for(lambda: len([n for n in self.find_all(Role.LIST_ITEM)
                                   if ", Mã thoát " in (n.get_name() or "")]) == 3,
                      "the three runs")
        self.shoot("recent-runs")

    def test_link_question(self):
        self.start(self.write_launch_file("running", RUNNING))
        self.click(self.find(Role.LIST_ITEM, "Links"))
        running = self.dialog("Lệnh đang chạy")
        shown = self.find(Role.TEXT, "Output", within=running)
        self.wait_for(lambda: "notes.txt" in self.text_of(shown), "the output")
        # The link whose text names another address than its target: its tooltip names the
        # target, and a Ctrl+click asks first.
        box = Atspi.Text.get_character_extents(
            shown, self.text_of(shown).index("docs.example"), Atspi.CoordType.WINDOW)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                "^Lệnh đang chạy$"], capture_output=True, text=True,
                               env=self.env, timeout=10).stdout.split()
        self.assertEqual(len(found), 1, "the running dialog's window")
        subprocess.run(["xdotool", "mousemove", "--window", found[0],
                        str(box.x + box.width // 2), str(box.y + box.height // 2)],
                       check=True, env=self.env, timeout=10)
        self.shoot("link-tooltip", settle=1.5)
        subprocess.run(["xdotool", "keydown", "ctrl", "sleep", "0.1", "click", "1", "sleep", "0.1",
                        "keyup", "ctrl"], check=True, env=self.env, timeout=10)
        self.dialog("Mở liên kết này?")
        self.shoot("link-question")

    def test_running_colours(self):
        self.start(self.write_launch_file("running", RUNNING))
        self.click(self.find(Role.LIST_ITEM, "Colours"))
        running = self.dialog("Lệnh đang chạy")
        shown = self.find(Role.TEXT, "Output", within=running)
        self.wait_for(lambda: "70%" in self.text_of(shown), "the output")
        self.shoot("running-colours", settle=0.5)

    def test_git_states(self):
        clean = self.repository("clean", launch_file("Clean project", [("Build", "make")]))
        dirty = self.repository("dirty", launch_file("Dirty project", [("Build", "make")]))
        with open(os.path.join(os.path.dirname(dirty), "new.txt"), "w") as f:
            f.write("new\n")
        behind = self.repository("behind", launch_file("Behind project", [("Build", "make")]))
        other = os.path.join(self.root, "other")
        self.git(self.root, "clone", "-q", os.path.join(self.root, "behind.git"), other)
        with open(os.path.join(other, "upstream.txt"), "w") as f:
            f.write("upstream\n")
        self.git(other, "add", ".")
        self.git(other, "commit", "-q", "-m", "upstream")
        self.git(other, "push", "-q")
        plain = self.write_launch_file("plain", launch_file("No Git here", [("Build", "make")]))
        for path in (plain, behind, dirty):
            self.start(path)
            self.wait_title(json.loads(open(path).read())["name"])
            self.stop()
        self.start(clean)
        self.open_settings()
        self.switch_on("Hỗ trợ Git")
        self.back()
        check_all = self.find(Role.PUSH_BUTTON, "Git Check All")
        self.press(check_all)
        # The button is disabled while the walk runs (four projects, 2-second pauses).
        self.wait_for(lambda: not check_all.get_state_set().contains(State.SENSITIVE),
                      "the walk to start")
        self.wait_for(lambda: check_all.get_state_set().contains(State.SENSITIVE),
                      "the Git checks", timeout=90)
        self.shoot("git-states")


    def open_push_question(self, path):
        self.start(path)
        self.open_settings()
        self.switch_on("Hỗ trợ Git")
        self.back()
        self.press_button("Git Push")
        question = dialog_of(self.find(Role.LABEL, "Push lên origin?"))
        # The pointer off the dialog: no tooltip over the list.
        subprocess.run(["xdotool", "mousemove", "0", "0"], check=True, env=self.env, timeout=10)
        return question

    def test_git_questions(self):
        # Three files: a new one, a secret and the changed launch file.
        path = self.repository("pushing", launch_file("Pushing project", [("Build", "make")]))
        folder = os.path.dirname(path)
        for name, text in (("notes.txt", "new\n"), (".env", "TOKEN=1\n")):
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        with open(path, "a") as f:
            f.write("\n")
        question = self.open_push_question(path)
        self.shoot("push-question")
        self.press(self.find(Role.CHECK_BOX, ".env (mới, có thể là bí mật)", within=question))
        self.press_button("Push", within=question)
        self.find(Role.LABEL, "Có thể chứa bí mật: .env. Vẫn Push?")
        self.shoot("push-secrets")

    def test_git_push_many(self):
        # Three hundred files, and a waiting commit with a key in it.
        path = self.repository("many", launch_file("Many files", [("Build", "make")]))
        folder = os.path.dirname(path)
        os.makedirs(os.path.join(folder, "config"))
        with open(os.path.join(folder, "config", "deploy.key"), "w") as f:
            f.write("key\n")
        self.git(folder, "add", ".")
        self.git(folder, "commit", "-q", "-m", "keys")
        for sub, count in (("src/components", 150), ("docs", 120), ("assets/icons", 29)):
            os.makedirs(os.path.join(folder, sub))
            for i in range(count):
                with open(os.path.join(folder, sub, "file-%03d.txt" % i), "w") as f:
                    f.write("%d\n" % i)
        with open(os.path.join(folder, ".env.production"), "w") as f:
            f.write("TOKEN=1\n")
        self.open_push_question(path)
        self.shoot("push-question-300")

    def test_git_push_behind(self):
        path = self.repository("behind", launch_file("Behind project", [("Build", "make")]))
        folder = os.path.dirname(path)
        other = os.path.join(self.root, "other")
        self.git(self.root, "clone", "-q", os.path.join(self.root, "behind.git"), other)
        for where, name in ((other, "theirs.txt"), (folder, "mine.txt")):
            with open(os.path.join(where, name), "w") as f:
                f.write(name + "\n")
            self.git(where, "add", ".")
            self.git(where, "commit", "-q", "-m", name)
        self.git(other, "push", "-q")
        self.start(path)
        self.open_settings()
        self.switch_on("Hỗ trợ Git")
        self.back()
        self.press_button("Git Push")
        self.find(Role.LABEL, "Nhánh đang sau origin 1 commit: Push sẽ bị từ chối.")
        self.shoot("push-behind")


    # The runs panel: servers and watchers side by side under the list, at two widths.
    PANEL = json.dumps({"name": "Rocket Shop", "launch": [
        {"name": "Serve", "background": True,
         "cmd": "printf '\\033[32mready\\033[0m on http://localhost:8000\\n'; "
                "until [ -e release ]; do sleep 0.05; done"},
        {"name": "Watch styles", "background": True,
         "cmd": "echo 'watching src/styles for changes'; until [ -e release ]; do sleep 0.05; done"},
        {"name": "Test", "background": True, "cmd": "echo '42 passed'"},
        {"name": "Lint", "background": True, "cmd": "echo 'src/app.ts:3 unused import' >&2; exit 3"},
    ]}, ensure_ascii=False, indent=2) + "\n"

    def panel_at(self, width, names):
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "com.ferrow.kicklet")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "window.ini"), "w") as f:
            f.write("[Window]\nWidth=%d\nHeight=640\n" % width)
        self.start(self.write_launch_file("running", self.PANEL))
        for name in names:
            time.sleep(0.6)  # two quick clicks would make a double click
            self.click(self.find(Role.LIST_ITEM, name))
            self.wait_for(lambda: any((n.get_name() or "").startswith(name + ",")
                                      for n in self.find_all(Role.LIST_ITEM)),
                          lambda: "the entry of %s among %s" % (
                              name, [n.get_name() for n in self.find_all(Role.LIST_ITEM)]))
        self.wait_for(lambda: len([n for n in self.find_all(Role.LIST_ITEM)
                                   if ", đang chạy" in (n.get_name() or "")
                                   or ", xong" in (n.get_name() or "")
                                   or ", lỗi" in (n.get_name() or "")]) == len(names),
                      "every entry")

    def test_runs_panel_one_narrow(self):
        self.panel_at(800, ["Serve"])
        self.shoot("runs-panel-one-800", settle=1.2)

    def test_runs_panel_three_narrow(self):
        self.panel_at(800, ["Serve", "Test", "Lint"])
        self.shoot("runs-panel-three-800", settle=1.2)

    def test_runs_panel_one_wide(self):
        self.panel_at(1600, ["Serve"])
        self.shoot("runs-panel-one-1600", settle=1.2)

    def test_runs_panel_three_wide(self):
        self.panel_at(1600, ["Serve", "Test", "Lint"])
        self.shoot("runs-panel-three-1600", settle=1.2)


class DarkScreens(Screens):
    theme = "Adwaita:dark"


if __name__ == "__main__":
    unittest.main(verbosity=2)
