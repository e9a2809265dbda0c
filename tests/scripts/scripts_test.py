#!/usr/bin/python3
"""The README's commands as a user meets them: scripts/run.sh's arguments,
settings, time limit and signals, and scripts/setup.sh on a machine that has
everything.

  scripts_test.py SOURCE_DIR BUILD_DIR [TEST_CLASS...]

RunBoots and RunInterrupt run scripts/run.sh in full on BUILD_DIR (its build
step re-runs cmake and ninja there, a no-op on a built tree); RunRefusals and
Setup put stand-ins for apt-get, cmake and QEMU first on PATH.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = BUILD = ""
VARIABLES = ("KERNEL", "BSS_SIZE", "ROAD", "APPEND", "QEMU_MACHINE", "QEMU_TIMEOUT",
             "BUILD_DIR", "SKIP_SETUP")
# ARM code: writes the text after it over semihosting (SYS_WRITE0), then "b .".
RUNNING = b"kernel running\n"
ENDLESS_KERNEL = bytes.fromhex("0400a0e3 04108fe2 563412ef feffffea") + RUNNING + b"\0"
DEMO_LINE = "Kelvo demo kernel booted"
LIMIT = 600  # seconds: a bound for anything that should end much sooner


class Folder(unittest.TestCase):
    """A temporary folder of the test's own, with stand-in commands on PATH."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelvo-scripts-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        self.log = os.path.join(self.dir, "calls.log")
        self.fake("sudo", 'exec "$@"')

    def fake(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\n{body}\n")
        os.chmod(path, 0o755)

    def logging_fake(self, name, status=0, output=""):
        self.fake(name, f'echo "{name} $*" >> {self.log}\nprintf "%b" "{output}"\nexit {status}')

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def env(self, **extra):
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"])
        for name in ("ROAD", "APPEND", "QEMU_MACHINE", "QEMU_TIMEOUT", "BUILD_DIR", "SKIP_SETUP"):
            env.pop(name, None)
        env.update(extra)
        return env

    def endless_kernel(self):
        """A kernel that says it runs and never ends, by its absolute path."""
        path = os.path.join(self.dir, "scripts_test_endless.bin")
        with open(path, "wb") as f:
            f.write(ENDLESS_KERNEL)
        return path

    def command(self, script, *args):
        """bash SCRIPT ARGS..., the script named from this folder."""
        return ["bash", os.path.relpath(os.path.join(SOURCE, "scripts", script), self.dir), *args]

    def run_script(self, script, args, env):
        proc = subprocess.run(self.command(script, *args), cwd=self.dir, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=LIMIT)
        return proc.returncode, proc.stdout, proc.stderr


class RunRefusals(Folder):
    """Answers that must come before the package step and the build."""

    def test_refusals(self):
        for name in ("cmake", "apt-get", "qemu-system-arm"):
            self.logging_fake(name, status=1)
        usage = "Usage: scripts/run.sh [KERNEL [BSS_SIZE]]"
        cases = [
            # name, arguments, settings, status, stream, texts it must hold
            ("-h", ["-h"], {}, 0, "stdout", [usage, *VARIABLES]),
            ("--help", ["--help"], {}, 0, "stdout", [usage, *VARIABLES]),
            ("unknown ROAD", [], {"ROAD": "efi"}, 2, "stderr", ["'efi'", "loader", "uefi"]),
            ("a third argument", ["kernel", "0", "extra"], {}, 2, "stderr",
             ["unexpected argument 'extra'", usage]),
            # A name that exists in the project folder, not in the caller's.
            ("kernel not in the caller's folder", ["CMakeLists.txt"], {}, 2, "stderr",
             ["no kernel file CMakeLists.txt"]),
        ]
        for name, args, settings, status, stream, texts in cases:
            with self.subTest(name):
                env = self.env(BUILD_DIR=os.path.join(self.dir, "build"), **settings)
                got, out, err = self.run_script("run.sh", args, env)
                self.assertEqual(got, status, out + err)
                for text in texts:
                    self.assertIn(text, out if stream == "stdout" else err)
                self.assertEqual(self.calls(), [])
                self.assertFalse(os.path.exists(env["BUILD_DIR"]))


class RunBoots(Folder):
    """Boots that end by themselves, or at the time limit."""

    def boot(self, args, **settings):
        return self.run_script("run.sh", args, self.env(BUILD_DIR=BUILD, SKIP_SETUP="1", **settings))

    def test_relative_kernel_path_from_another_folder(self):
        shutil.copy(os.path.join(BUILD, "arm", "tests", "demo", "demo_kernel.bin"),
                    os.path.join(self.dir, "my_kernel.bin"))
        status, out, err = self.boot(["my_kernel.bin"])
        self.assertEqual(status, 0, out + err)
        self.assertIn(DEMO_LINE, out + err)
        self.assertIn(f"from {os.path.realpath(self.dir)}/my_kernel.bin", err)

    def test_machines_with_sound_print_no_audio_warnings(self):
        for machine in ("versatilepb -cpu arm926", "spitz"):  # pl041, wm8750 codec
            with self.subTest(machine):
                status, out, err = self.boot([], QEMU_MACHINE=f"-M {machine}")
                self.assertEqual(status, 0, out + err)
                qemu_output = (out + err).split("booting it under QEMU", 1)[1]
                self.assertIn(DEMO_LINE, qemu_output)
                self.assertNotRegex(qemu_output.lower(), "audio|alsa")

    def test_time_limit(self):
        status, out, err = self.boot([self.endless_kernel()], QEMU_TIMEOUT="3")
        self.assertEqual(status, 124, out + err)
        limit_lines = [line for line in err.splitlines() if "QEMU_TIMEOUT=3" in line]
        self.assertEqual(len(limit_lines), 1, err)


def processes():
    """{pid: (parent pid, command name, start time)} of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] != "Z":
            table[int(entry)] = (int(fields[1]), comm, fields[19])
    return table


def descendants(pid):
    table = processes()
    found, parents = {}, {pid}
    while parents:
        children = {p: v for p, v in table.items() if v[0] in parents and p not in found}
        found.update(children)
        parents = set(children)
    return found


class RunInterrupt(Folder):
    """A boot interrupted by a signal to the script, or to its process group
    as a terminal's Ctrl-C sends it, ends with the signal's status and leaves
    no QEMU or timeout process behind."""

    def test_interrupt(self):
        kernel = self.endless_kernel()
        env = self.env(BUILD_DIR=BUILD, SKIP_SETUP="1", QEMU_TIMEOUT=str(LIMIT))
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            for to_group in (False, True):
                with self.subTest(signal=sig.name, to_group=to_group):
                    self.interrupt(kernel, env, sig, to_group, status)

    def interrupt(self, kernel, env, sig, to_group, status):
        def default_signals():
            # As from a terminal, whatever this test inherited.
            for s in (signal.SIGINT, signal.SIGTERM):
                signal.signal(s, signal.SIG_DFL)

        with tempfile.TemporaryFile("w+") as out:
            proc = subprocess.Popen(self.command("run.sh", kernel), cwd=self.dir, env=env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    start_new_session=True, preexec_fn=default_signals)
            try:
                started = self.wait_until_running(proc, out)
                if to_group:
                    os.killpg(proc.pid, sig)
                else:
                    proc.send_signal(sig)
                proc.wait(timeout=LIMIT)
            finally:
                if proc.poll() is None:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
            out.seek(0)
            output = out.read()
        self.assertEqual(proc.returncode, status, output)
        self.assertEqual(sorted(comm for _, comm, _ in started.values()),
                         ["qemu-system-arm", "timeout"])
        running = processes()
        left = [f"{pid} {comm}" for pid, (_, comm, start) in started.items()
                if pid in running and running[pid][2] == start]
        for entry in left:
            os.kill(int(entry.split()[0]), signal.SIGKILL)
        self.assertEqual(left, [], output)

    def wait_until_running(self, proc, out):
        """Waits for the kernel's line; returns the processes below run.sh."""
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            out.seek(0)
            if RUNNING.decode() in out.read():
                return descendants(proc.pid)
            if proc.poll() is not None:
                self.fail(f"run.sh ended with status {proc.returncode} before the kernel ran")
            time.sleep(0.05)
        self.fail("the kernel did not run")


class Setup(Folder):
    """The package step runs only where something is missing."""

    def setUp(self):
        super().setUp()
        self.logging_fake("apt-get")

    def setup_calls(self):
        """setup.sh's status, the changes it asked for (each call's first three
        words) and its error output."""
        status, _, err = self.run_script("setup.sh", [], self.env())
        changes = [" ".join(c.split()[:3]) for c in self.calls()
                   if c.startswith("apt-get ") or c.startswith("dpkg --add-architecture")]
        return status, changes, err

    def test_machine_that_has_everything(self):
        # This machine: scripts/setup.sh has run on it (scripts/test.sh does).
        status, changes, err = self.setup_calls()
        self.assertEqual((status, changes), (0, []), err)

    def test_lists_without_the_foreign_packages(self):
        self.logging_fake("apt-cache", output="libfdt-dev:armel:\\n  Candidate: (none)\\n")
        status, changes, err = self.setup_calls()
        self.assertEqual((status, changes), (0, ["apt-get update -qq", "apt-get install -y"]), err)

    def test_fresh_machine(self):
        self.logging_fake("dpkg-query", status=1)
        self.logging_fake("apt-cache")
        self.logging_fake("dpkg")
        status, changes, err = self.setup_calls()
        self.assertEqual((status, changes),
                         (0, ["dpkg --add-architecture armel", "dpkg --add-architecture i386",
                              "apt-get update -qq", "apt-get install -y"]), err)


if __name__ == "__main__":
    SOURCE, BUILD = (os.path.realpath(p) for p in sys.argv[1:3])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
