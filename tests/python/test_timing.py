"""The board's timing in the frames: per-frame metadata, gated frames cut to their lines."""
import numpy as np
import pytest

from conftest import header_picture, use_ramp

PERIOD_US = 100.0


@pytest.fixture
def port(fg):
    port = fg.ports[0]
    port.params["FG_HEIGHT"] = 64
    port.params["FG_LINEPERIODE"] = PERIOD_US
    use_ramp(fg, 0)
    return port


def test_free_running_frames_carry_their_metadata(port):
    frames = port.grab(3)
    for k, f in enumerate(frames):
        assert f.meta.lines == 64 and f.meta.overtrigger_lines == 0
        assert f.meta.camera_frame == f.number
        # Back to back on the virtual clock: one frame every 64 line periods.
        assert f.meta.first_line_time_ns == k * 64 * int(PERIOD_US * 1000)


@pytest.mark.parametrize("gate_lines, lines", [(10, 10), (37, 37), (80, 64)])
def test_a_gate_cuts_frames_to_its_length(fg, port, gate_lines, lines):
    port.params["FG_IMGTRIGGERMODE"] = "Gate"
    port.params["FG_IMGTRIGGERINSRC"] = 4
    # A gate every 10 ms from 250 us on, gate_lines line periods long.
    fg.sim.signals(in4=f"pulses/10000/{int(PERIOD_US * gate_lines)}/0/250")
    frames = port.grab(2)
    for f in frames:
        assert f.image.shape == (lines, 256) and f.meta.lines == lines
        assert header_picture(f) == f.number
    assert frames.images.shape == (2, 64, 256)
    assert not frames.images[:, lines:].any()  # below the gated lines: nothing stale
    with port.frames(count=2) as stream:
        assert [f.image.shape[0] for f in stream] == [lines, lines]


def test_overtriggered_lines_are_counted(fg, port):
    port.params["FG_LINETRIGGERMODE"] = "ExternTrigger"
    port.params["FG_LINETRIGGERINSRC"] = 2
    # External line triggers faster than the exposure and dead time allow.
    port.params["FG_LINEEXPOSURE"] = 50.0
    fg.sim.signals(in2="pulses/20/5")
    frames = port.grab(2)
    assert sum(f.meta.overtrigger_lines for f in frames) > 0
    assert fg.sim.overtriggers(0) >= sum(f.meta.overtrigger_lines for f in frames)
    assert np.all([f.meta.lines == 64 for f in frames])
