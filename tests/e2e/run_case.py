#!/usr/bin/env python3
"""Lists the end-to-end cases, or runs one of them, for ctest.

    run_case.py --list     one case name per line (module.Class.method)
    run_case.py CASE       runs it: exit 0 passed, 1 failed, 77 skipped
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests


def all_cases(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from all_cases(item)
        else:
            yield item


def main(argv):
    sys.path.insert(0, HERE)
    loader = unittest.TestLoader()
    if argv == ["--list"]:
        suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
        for case in all_cases(suite):
            if isinstance(case, unittest.loader._FailedTest):
                print(f"cannot load {case.id()}", file=sys.stderr)
                return 1
            print(case.id())
        return 0
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2

    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(loader.loadTestsFromName(argv[0]))
    if not result.wasSuccessful():
        return 1
    if result.skipped and result.testsRun == len(result.skipped):
        for _, reason in result.skipped:
            print(f"skipped: {reason}")
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
