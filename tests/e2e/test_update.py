"""An update across three processes: the installed copy downloads the offered package and
starts the new bundle, the new bundle replaces the installed copy and starts it, and the
new installed copy removes the update folder.

The new version is the same build with another version in its manifest: the program takes
its version only from there, so a second build is not needed.
"""

import os
import subprocess
import unittest

import test_install as base
from kicklet_driver import Role

UPGRADE_QUESTION = "Có phiên bản Kicko mới. Bạn có muốn nâng cấp không?"
LAUNCHER = '#!/bin/sh\ncd "$(dirname "$0")"\nexec "./kicklet" "$@"\n'


class UpdateTest(base.InstallTestCase):
    def setUp(self):
        super().setUp()
        # The installed copy, as installing leaves it.
        self.make_bundle(self.installed, "1.0.0.0")
        with open(os.path.join(self.installed, "launch.sh"), "w") as f:
            f.write(LAUNCHER)
        os.chmod(os.path.join(self.installed, "launch.sh"), 0o755)
        # The package of the next version, made the way releases are made.
        newer = self.make_bundle(os.path.join(self.root, "release", "bundle"), "1.0.0.1")
        out = os.path.join(self.root, "release", "out")
        source = os.environ["KICKLET_SOURCE_DIR"]
        subprocess.run(["bash", os.path.join(source, "tools", "make_update_package.sh"), newer,
                        os.path.join(source, "bundle", "launch.sh"), out],
                       check=True, timeout=120, stdout=subprocess.DEVNULL)
        package = "ostrel-kxl-1.0.0.1_amd64.zip"
        with open(os.path.join(out, "ostrel.kxl.json"), "rb") as f:
            self.server.route("/ostrel.kxl.json", f.read(), [("Content-Type", "application/json")])
        with open(os.path.join(out, package), "rb") as f:
            self.server.route("/download/ostrel.kxl/update", f.read(),
                              [("Content-Type", "application/zip"),
                               ("Content-Disposition", 'attachment; filename="%s"' % package)])
        self.program = os.path.join(self.installed, "kicklet")

    def test_offered_update_replaces_the_installed_copy(self):
        self.start()
        old = self.process.pid
        self.press_button("Có bản cập nhật 1.0.0.1")
        self.assertEqual(self.wait_exit(), 0)
        self.assertIn("/download/ostrel.kxl/update", self.server.requests)

        # The new bundle, running from the update folder, asks.
        update = os.path.join(self.installed, "update", "ostrel-kxl-1.0.0.1")
        bundle_pid = self.find_copy(os.path.join(update, "kicklet"))
        self.answer_question(UPGRADE_QUESTION, "Nâng cấp")

        # The installed copy starts again, now the new version, and cleans up after the update.
        self.find_copy(os.path.join(self.installed, "kicklet"), exclude=(old, bundle_pid))
        self.wait_for(lambda: not os.path.exists(os.path.join(self.installed, "update")),
                      "the update folder to go", base.LONG_TIMEOUT)
        self.assertEqual(self.manifest_version(self.installed), "1.0.0.1")
        self.wait_for(lambda: not os.path.exists("/proc/%d" % bundle_pid), "the new bundle to end")
        self.press(self.find(Role.TOGGLE_BUTTON, "Mở menu"))
        self.choose_menu_item("Thông tin")
        self.find(Role.LABEL, "Phiên bản 1.0.0.1", timeout=base.LONG_TIMEOUT)
        # The server offers nothing newer than what now runs.
        self.find(Role.LABEL, "Chưa xác nhận có bản cập nhật.", timeout=base.LONG_TIMEOUT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
