#!/usr/bin/env python3
"""Tests of scripts/check-layers on a small tree of three folders: base <- impact <- store."""
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers")


def load_script():
    """The script as a module, so that each case runs without starting another interpreter."""
    loader = importlib.machinery.SourceFileLoader("check_layers", SCRIPT)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module

TREE = {
    "CMakeLists.txt": "set(TT_SUBSYSTEMS\n  base impact store)\n",
    "src/base/CMakeLists.txt": "tt_library(NAME base SRCS error.cc)\n",
    "src/base/error.h": "#pragma once\n",
    "src/impact/CMakeLists.txt": "tt_library(NAME impact\n  SRCS data.cc\n  DEPS base)\n",
    "src/impact/data.h": '#pragma once\n#include <string>\n#include "base/error.h"\n',
    "src/store/CMakeLists.txt": ("tt_library(NAME store SRCS store.cc DEPS base impact)\n"
                                 "tt_test(NAME store_test SRCS store_test.cc DEPS store testserver)\n"),
    "src/store/store.cc": '#include "store/store.h"\n#include "impact/data.h"\n',
    "src/store/store_test.cc": '#include "testserver/testserver.h"\n#include "base/error.h"\n',
    "tests/testserver/CMakeLists.txt": "tt_library(NAME testserver SRCS testserver.cc DEPS impact)\n",
    "tests/testserver/testserver.h": '#include "impact/data.h"\n',
}


class CheckLayersTest(unittest.TestCase):
    def run_on(self, changes):
        with tempfile.TemporaryDirectory() as root:
            for path, text in {**TREE, **changes}.items():
                if text is None:
                    continue
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            check = load_script()
            check.ROOT = root
            err = io.StringIO()
            with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
                code = check.main()
            return code, err.getvalue()

    def test_cases(self):
        cases = [
            ("layered tree", {}, []),
            ("planted back-edge: an include of a higher folder",
             {"src/impact/data.cc": '#include "store/store.h"\n'},
             ["src/impact/data.cc:1: includes store/, which the library's DEPS do not name",
              "src/impact/data.cc:1: impact includes store/, which is not listed below it",
              "folder cycle: impact -> store -> impact"]),
            ("planted back-edge: named in DEPS",
             {"src/impact/CMakeLists.txt": "tt_library(NAME impact SRCS data.cc DEPS base store)\n"},
             ["src/impact/CMakeLists.txt: impact depends on store, which is not listed below it",
              "folder cycle: impact -> store -> impact"]),
            ("include of a lower folder the target does not name",
             {"src/impact/CMakeLists.txt": "tt_library(NAME impact SRCS data.cc)\n"},
             ["src/impact/data.h:3: includes base/, which the library's DEPS do not name"]),
            ("a test source may include what its test names",
             {"src/store/CMakeLists.txt": "tt_library(NAME store SRCS store.cc DEPS impact)\n"
                                          "tt_test(NAME store_test SRCS store_test.cc DEPS store "
                                          "testserver base)\n"},
             []),
            ("a folder left out of the list",
             {"src/extra/CMakeLists.txt": "tt_library(NAME extra SRCS x.cc)\n"},
             ["src/extra: not in TT_SUBSYSTEMS of CMakeLists.txt"]),
            ("a listed folder that does not exist",
             {"CMakeLists.txt": "set(TT_SUBSYSTEMS base impact store doctor)\n"},
             ["CMakeLists.txt: TT_SUBSYSTEMS lists doctor, but src/doctor does not exist"]),
        ]
        for name, changes, want in cases:
            with self.subTest(name):
                code, err = self.run_on(changes)
                self.assertEqual(code, 1 if want else 0, err)
                lines = [line.removeprefix("check-layers: ") for line in err.splitlines()]
                self.assertEqual(sorted(lines), sorted(want))


if __name__ == "__main__":
    unittest.main()
