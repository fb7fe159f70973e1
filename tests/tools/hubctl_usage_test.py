"""hubctl's usage: on stdout with status 0 when asked for (--help, -h), on stderr with status 2 after a
mistake; either way it lists the commands with their argument keys."""

from __future__ import annotations

import os
import subprocess
import sys
import unittest

HUBCTL = os.environ["HUBCTL"]


def run(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([HUBCTL, *args], capture_output=True, text=True, timeout=30, check=False)


def commands(usage: str) -> list[str]:
    """The lines under "COMMAND is one of:", up to the first empty line."""
    lines = usage.split("\n")
    start = lines.index("COMMAND is one of:") + 1
    end = lines.index("", start)
    return [line.strip() for line in lines[start:end]]


class Usage(unittest.TestCase):
    def test_help_goes_to_stdout_with_success(self) -> None:
        for flag in ("--help", "-h"):
            with self.subTest(flag=flag):
                result = run(flag)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertTrue(result.stdout.startswith("usage: hubctl invoke COMMAND"), result.stdout)
                listed = commands(result.stdout)
                # Taken from the command table: every command, its required keys bare, optional ones
                # in brackets.
                self.assertIn("install_app appId [token] [cfAccessToken]", listed)
                self.assertIn("launch_app appId", listed)
                self.assertIn("get_build_id", listed)
                self.assertEqual(len(listed), len(set(listed)))

    def test_mistakes_get_the_usage_on_stderr_with_status_2(self) -> None:
        help_text = run("--help").stdout
        for args, problem in (((), None), (("--helpme",), "hubctl: unknown verb --helpme"),
                              (("invoke",), "hubctl: invoke needs a command name")):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                if problem:
                    self.assertEqual(result.stderr, problem + "\n" + help_text)
                else:
                    self.assertEqual(result.stderr, help_text)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
