"""Memory of a grab: at most the frames received plus one ring, rings reused from one grab to
the next, nothing allocated for frames that never came. Measured in a child process, so that
no earlier test's memory counts."""
import os
import subprocess
import sys

import pytest

import velmora

# The sanitizer's allocator keeps freed memory in quarantine and reserves shadow memory:
# the counts say nothing there.
sanitized = pytest.mark.skipif(bool(os.environ.get("VELMORA_SANITIZED")),
                               reason="memory counts mean nothing under AddressSanitizer")

CHILD = r"""
import sys, threading, time
import velmora

def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)

case = sys.argv[1]
with velmora.open(board=1) as fg:
    port = fg.ports[0]
    port.params["FG_WIDTH"] = 4096
    port.params["FG_HEIGHT"] = 256
    port.params["FG_FORMAT"] = "16bit"  # 2 MiB frames
    port.grab(2, ring=2)  # the module's, NumPy's and the board's first allocations
    start_peak, start_virtual = status("VmHWM"), status("VmPeak")
    if case == "grab":
        fg.sim.pacing = False
        frames = port.grab(48)  # a buffer per frame: the ring is as large as the frames
        assert len(frames) == 48
        print(status("VmHWM") - start_peak, 48 * 2 * 2**20)
    else:
        # A grab that asks for a hundred thousand frames and is stopped after a few: memory
        # for the frames that came and the ring, not for the frames asked for.
        result = {}
        worker = threading.Thread(target=lambda: result.update(f=port.grab(100000, ring=4)))
        worker.start()
        time.sleep(1.0)
        port.stop()
        worker.join()
        n = len(result["f"])
        print(status("VmPeak") - start_virtual, (n + 4) * 2 * 2**20)
"""


def child(case):
    out = subprocess.run([sys.executable, "-c", CHILD, case], check=True, capture_output=True,
                         text=True).stdout.split()
    return int(out[0]), int(out[1])


@sanitized
def test_the_peak_of_a_grab_is_the_frames_plus_one_ring():
    grown, frames = child("grab")
    # Frames (48 x 2 MiB) and a ring of the same size, with 16 MiB to spare.
    assert grown <= 2 * frames + (16 << 20)


@sanitized
def test_nothing_is_reserved_for_frames_that_never_come():
    grown, received_and_ring = child("stopped")
    # A hundred thousand frames would be 200 GiB of address space; the worker thread's own
    # allocator arena and stack take up to about 80 MiB of it.
    assert grown <= received_and_ring + (160 << 20)


def test_a_ring_is_reused_from_one_grab_to_the_next(fg):
    native = fg._native
    port = fg.ports[1]
    assert native.ring(1) == (0, 0, 0)
    port.grab(3)
    first = native.ring(1)
    assert first[0] != 0 and first[1:] == (3, 256 * 32)
    port.grab(3)
    with port.frames(count=2, ring=3) as stream:
        list(stream)
    assert native.ring(1) == first  # the same memory, three times
    port.grab(3, ring=4)
    assert native.ring(1)[1:] == (4, 256 * 32)  # another size: another ring
    port.params["FG_WIDTH"] = 512
    port.grab(4)
    assert native.ring(1)[1:] == (4, 512 * 32)
    assert native.ring(0) == (0, 0, 0)  # port A never acquired
