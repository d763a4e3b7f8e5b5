"""Frames into NumPy: grabs of one and both ports checked against the camera's ramp, the
stream, stops from another thread, failures of the board."""
import threading

import numpy as np
import pytest

import velmora
from conftest import header_picture, ramp_expected, use_ramp


@pytest.mark.parametrize("format_, dtype", [("8bit", np.uint8), ("16bit", np.uint16)])
def test_a_grab_of_both_ports_delivers_every_picture_as_the_camera_made_it(fg, format_, dtype):
    fg.ports[1].params["FG_WIDTH"] = 128
    fg.ports[1].params["FG_HEIGHT"] = 48
    for port in fg.ports:
        port.params["FG_FORMAT"] = format_
        use_ramp(fg, port.index)
    result = fg.grab(5)
    assert sorted(result) == [0, 1]
    for port, (height, width) in ((0, (32, 256)), (1, (48, 128))):
        frames = result[port]
        assert [f.number for f in frames] == [1, 2, 3, 4, 5] and frames.lost == 0
        assert frames.images.shape == (5, height, width) and frames.images.dtype == dtype
        for f in frames:
            assert f.port == port and f.image.shape == (height, width)
            assert header_picture(f) == f.number  # this picture's bytes, not a neighbour's
            assert np.array_equal(f.image[:, 8:], ramp_expected(f))


def test_frames_are_views_of_one_array_that_outlives_the_grabber():
    with velmora.open() as fg:
        fg.ports[0].params["FG_HEIGHT"] = 8
        frames = fg.ports[0].grab(3)
    for i, f in enumerate(frames):
        assert np.shares_memory(f.image, frames.images)
        assert np.array_equal(np.asarray(f), frames.images[i])
    assert int(frames.images.sum()) > 0  # host memory of its own, valid after the close


def test_the_stream_hands_out_frames_until_its_count(fg):
    use_ramp(fg, 0)
    stream = fg.ports[0].frames(count=4)
    frames = list(stream)
    assert [f.number for f in frames] == [1, 2, 3, 4]
    assert not stream.running
    assert all(np.array_equal(f.image[:, 8:], ramp_expected(f)) for f in frames)
    # Each frame an array of its own, which later frames do not overwrite.
    assert not any(np.shares_memory(a.image, b.image) for a, b in zip(frames, frames[1:]))
    assert len(fg.ports[0].grab(1)) == 1  # the port is free again


def test_leaving_a_stream_ends_its_acquisition(fg):
    with fg.ports[1].frames() as stream:
        for frame in stream:
            if frame.number == 3:
                break
    assert not stream.running
    assert next(stream, None) is None
    assert len(fg.ports[1].grab(2)) == 2


def test_a_stream_over_both_ports_takes_turns(fg):
    with fg.frames(ports=[0, 1], count=3) as stream:
        frames = list(stream)
    assert sorted((f.port, f.number) for f in frames) == [(p, n) for p in (0, 1) for n in (1, 2, 3)]


@pytest.mark.parametrize("stopper", ["stream", "port"])
def test_a_stop_from_another_thread_ends_the_stream(fg, stopper):
    stream = fg.ports[0].frames()
    seen, two = [], threading.Event()

    def consume():
        for frame in stream:
            seen.append(frame.number)
            if len(seen) == 2:
                two.set()

    worker = threading.Thread(target=consume)
    worker.start()
    assert two.wait(30)
    (stream.stop if stopper == "stream" else fg.ports[0].stop)()
    worker.join(30)
    assert not worker.is_alive() and not stream.running
    assert seen == list(range(1, len(seen) + 1))


def test_a_stop_ends_a_grab_with_the_frames_so_far(fg):
    port, result = fg.ports[0], {}
    worker = threading.Thread(target=lambda: result.update(frames=port.grab(100000)))
    worker.start()
    # The width cannot change while the port acquires: that refusal says the grab runs.
    while True:
        try:
            port.params["FG_WIDTH"] = 256
        except velmora.AccessError:
            break
    port.stop()
    worker.join(60)
    assert not worker.is_alive()
    frames = result["frames"]
    assert len(frames) < 100000
    assert [f.number for f in frames] == list(range(1, len(frames) + 1))


def test_closing_the_grabber_ends_a_running_stream():
    fg = velmora.open()
    stream = fg.ports[0].frames()
    next(stream)
    fg.close()
    assert not stream.running and next(stream, None) is None


# The applet hands the board's codes on as codes of its own error table.
@pytest.mark.parametrize("fault, board_code, code, error", [
    ("dma-start", -25, -2090, velmora.AcquisitionError),
    ("dma-wait", -21, -2070, velmora.ParameterError),
])
def test_board_failures_reach_python_as_errors(fg, fault, board_code, code, error):
    with fg.sim.inject_fault(fault, board_code):
        with pytest.raises(error) as info:
            fg.ports[0].grab(2)
        assert info.value.code == code
    assert len(fg.ports[0].grab(2)) == 2  # the fault is cleared, nothing stays started


def test_no_picture_within_the_time_out(fg):
    with fg.sim.inject_fault("dma-wait", -27):  # every wait times out
        with pytest.raises(velmora.TimeoutError) as info:
            fg.ports[1].grab(2, timeout=1)
    assert isinstance(info.value, TimeoutError) and "port B" in str(info.value)


def test_a_second_acquisition_on_a_busy_port_is_refused(fg):
    with fg.ports[0].frames():
        with pytest.raises(velmora.AcquisitionError) as info:
            fg.ports[0].grab(1)
        assert info.value.name == "ERR_ALREADY_STARTED"
        assert len(fg.ports[1].grab(1)) == 1


@pytest.mark.parametrize("call, error", [
    (lambda p: p.grab(0), ValueError),
    (lambda p: p.grab(2.0), TypeError),
    (lambda p: p.grab(2, timeout=0), ValueError),
    (lambda p: p.grab(2, ring=1), ValueError),
    (lambda p: p.frames(count=-1), ValueError),
])
def test_bad_grab_arguments(fg, call, error):
    with pytest.raises(error):
        call(fg.ports[0])


def test_a_small_ring_overrun_counts_lost_pictures(fg):
    fg.sim.pacing = False
    port = fg.ports[0]
    port.params["FG_HEIGHT"] = 4
    frames = port.grab(2000, ring=2)
    assert len(frames) + frames.lost == 2000
    assert frames.images.shape[0] == len(frames)
    assert all(header_picture(f) == f.number for f in frames)
