#!/usr/bin/env python3
"""The folder-graph check on small made-up trees: it passes a clean one and names what it finds."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import folder_graph  # noqa: E402


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as out:
            out.write(text)


CLEAN = {
    'main.cpp': '#include "app/run.h"\n#include "platform/linux/web.h"\n',
    'app/run.cpp': '#include "popup/flow.h"\n#include "platform/sim/desktop.h"\n',
    'popup/flow.h': '#include "util/log.h"\n#include "platform/desktop.h"\n#include <vector>\n',
    'platform/linux/web.h': '', 'platform/sim/desktop.h': '', 'platform/desktop.h': '#include "util/log.h"\n',
    'platform/desktop.cpp': '#include "platform/linux/web.h"\n',
    'util/log.h': '#include "util/clock.h"\n', 'util/clock.h': '',
}


class FolderGraphTest(unittest.TestCase):
    def problems(self, files):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files)
            return folder_graph.problems(root)

    def test_cases(self):
        cases = [
            ('clean tree', {}, []),
            ('two folders include each other', {'util/clock.h': '#include "popup/flow.h"\n'},
             ['include cycle between folders: platform -> util -> popup -> platform',
              '(all of platform, popup, util reach each other)',
              'util -> popup: util/clock.h:1 includes "popup/flow.h"']),
            ('a cycle through three folders', {'util/clock.h': '#include "app/run.h"\n'},
             ['include cycle between folders: app -> platform -> util -> app',
              '(all of app, platform, popup, util reach each other)',
              'util -> app: util/clock.h:1 includes "app/run.h"']),
            ('a feature includes the real desktop', {'popup/show.cpp': '#include "platform/linux/web.h"\n'},
             ['popup/show.cpp:1: the feature "popup" includes "platform/linux/web.h"']),
            ('a feature includes the simulated desktop', {'popup/show.cpp': '  #  include "platform/sim/desktop.h"\n'},
             ['popup/show.cpp:1: the feature "popup" includes "platform/sim/desktop.h"']),
            ('angle includes and includes of no folder do not count',
             {'util/clock.h': '#include <popup/flow.h>\n#include "flow.h"\n#include "nothere/x.h"\n'}, []),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                found = self.problems({**CLEAN, **change})
                text = '\n'.join(found)
                if not expected:
                    self.assertEqual(found, [])
                for part in expected:
                    self.assertIn(part, text)
                self.assertEqual(len(found), 1 if expected else 0, text)

    def test_exit_status(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, CLEAN)
            self.assertEqual(folder_graph.main(['folder_graph.py', root]), 0)
            make_tree(root, {'util/clock.h': '#include "popup/flow.h"\n'})
            self.assertEqual(folder_graph.main(['folder_graph.py', root]), 1)


if __name__ == '__main__':
    unittest.main()
