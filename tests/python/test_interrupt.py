"""Ctrl-C in a grab, a wait for a triggered frame and a stream: a child process gets SIGINT
while it waits and must raise KeyboardInterrupt within half a second, with the acquisition
stopped and the port usable at once."""
import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

CHILD = r"""
import sys
import velmora

case, board = sys.argv[1], int(sys.argv[2])
with velmora.open(board=board) as fg:
    for port in fg.ports:
        port.params["FG_WIDTH"] = 256
        port.params["FG_HEIGHT"] = 32

    def untriggered(*ports):
        for p in ports:
            fg.ports[p].params["FG_IMGTRIGGERMODE"] = "Trigger"
            fg.ports[p].params["FG_IMGTRIGGERINSRC"] = 3  # an input that stays low

    def consume(stream):
        with stream:
            for frame in stream:
                pass

    if case == "grab-waiting-for-a-trigger":
        untriggered(0)
        run = lambda: fg.ports[0].grab(2, timeout=60)
    elif case == "grab-of-both-ports":
        untriggered(0, 1)
        run = lambda: fg.grab(2, timeout=60)
    elif case == "stream-waiting-for-a-trigger":
        untriggered(1)
        run = lambda: consume(fg.ports[1].frames(timeout=60))
    elif case == "stream-running":
        run = lambda: consume(fg.frames())
    elif case == "long-unpaced-grab":
        fg.sim.pacing = False
        run = lambda: fg.ports[0].grab(2_000_000_000, ring=4, allow_loss=True)
    print("ready", flush=True)
    try:
        run()
        print("ended without an interrupt", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    # At once: nothing acquires any more (the width is not locked) and the ports grab.
    for port in fg.ports:
        port.params["FG_IMGTRIGGERMODE"] = "FreeRun"
        port.params["FG_WIDTH"] = 512
    result = fg.grab(2, timeout=10)
    assert [len(f) for f in result.values()] == [2, 2], result
    print("usable", flush=True)
"""

CASES = ["grab-waiting-for-a-trigger", "grab-of-both-ports", "stream-waiting-for-a-trigger",
         "stream-running", "long-unpaced-grab"]


@pytest.mark.parametrize("case", CASES)
def test_ctrl_c_raises_keyboard_interrupt_within_half_a_second(case, tmp_path):
    child = subprocess.Popen([sys.executable, "-c", CHILD, case, "2"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=os.environ.copy())
    try:
        assert child.stdout.readline().strip() == "ready", child.stderr.read()
        time.sleep(0.5)  # well inside the wait, the grab or the stream
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline().strip()
        latency = time.monotonic() - sent
        assert line == "interrupted", line + child.stderr.read()
        assert latency < 0.5
        assert child.stdout.readline().strip() == "usable", child.stderr.read()
        assert child.wait(30) == 0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
