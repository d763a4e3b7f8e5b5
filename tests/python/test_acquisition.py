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


def test_each_frame_owns_its_bytes_and_outlives_the_grabber():
    with velmora.open() as fg:
        fg.ports[0].params["FG_HEIGHT"] = 8
        frames = fg.ports[0].grab(3)
    images = frames.images
    assert images.shape == (3, 8, 1024)
    for i, f in enumerate(frames):
        # Owns its window and nothing more: a kept frame keeps only its own picture.
        assert f.full_image.nbytes == 8 * 1024
        assert not isinstance(f.full_image.base, np.ndarray)
        assert not any(np.shares_memory(f.image, g.image) for g in frames if g is not f)
        assert not np.shares_memory(f.image, images)  # images is a copy
        assert np.array_equal(np.asarray(f), images[i])
        assert header_picture(f) == f.number
    assert int(images.sum()) > 0  # host memory of its own, valid after the close


def test_frames_pickle_with_their_pixels_and_metadata(fg):
    import pickle

    fg.ports[1].params["FG_IMGTRIGGERMODE"] = "Gate"
    fg.ports[1].params["FG_IMGTRIGGERINSRC"] = 4
    fg.sim.signals(in4="pulses/10000/1000/0/250")  # gates of 10 lines at the default period
    frames = fg.ports[1].grab(2)
    back = pickle.loads(pickle.dumps(frames))
    assert type(back) is velmora.Frames and back.lost == frames.lost
    for a, b in zip(frames, back):
        assert (b.number, b.port, b.meta) == (a.number, a.port, a.meta)
        assert b.image.shape == a.image.shape and np.array_equal(b.image, a.image)
        assert np.array_equal(b.full_image, a.full_image)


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


# The applet answers the board's failures with codes of its own table, ERR_INVALID_PARAMETER
# where it has none: a board failure all the same, never an "unknown parameter id".
@pytest.mark.parametrize("fault", ["dma-start", "dma-wait"])
@pytest.mark.parametrize("board_code", [-1, -20, -21, -25, -31])
def test_board_failures_in_an_acquisition_are_board_errors(fg, fault, board_code):
    with fg.sim.inject_fault(fault, board_code):
        with pytest.raises(velmora.BoardError) as info:
            fg.ports[0].grab(2)
    e = info.value
    assert isinstance(e, velmora.DmaError) and isinstance(e, velmora.AcquisitionError)
    assert not isinstance(e, velmora.ParameterError)
    assert "unknown parameter" not in str(e) and "port A" in str(e)
    expected = -2090 if board_code == -25 else -2070  # DMA busy has a code of its own
    assert e.code == expected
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
    frames = port.grab(2000, ring=2, allow_loss=True)
    assert frames.lost > 0 and len(frames) + frames.lost == 2000
    assert frames.images.shape[0] == len(frames)
    assert all(header_picture(f) == f.number for f in frames)


def test_a_grab_that_loses_pictures_raises_naming_how_many(fg):
    fg.sim.pacing = False
    port = fg.ports[0]
    port.params["FG_HEIGHT"] = 4
    with pytest.raises(velmora.FramesLostError) as info:
        port.grab(500, ring=2)
    e = info.value
    assert isinstance(e, velmora.AcquisitionError) and e.lost > 0
    assert f"{e.lost} of 500 pictures lost" in str(e)
    assert len(e.frames) + e.lost == 500 and e.frames.lost == e.lost
    # Both ports: the loss of each is counted, the frames of both are kept.
    with pytest.raises(velmora.FramesLostError) as info:
        fg.grab(300, ring=2)
    assert sorted(info.value.frames) == [0, 1]
    assert info.value.lost == sum(f.lost for f in info.value.frames.values())
    assert sum(len(f) for f in info.value.frames.values()) + info.value.lost == 600


@pytest.mark.parametrize("ring, allow_loss", [(None, False), (64, False), (2, True)])
def test_a_grab_without_losses_returns_every_frame(fg, ring, allow_loss):
    fg.sim.pacing = False
    use_ramp(fg, 1)
    frames = fg.ports[1].grab(64, ring=ring, allow_loss=allow_loss)
    if ring == 2:  # an overrun ring, allowed: whatever arrived, in order, counted
        assert frames.lost > 0 and len(frames) + frames.lost == 64
    else:
        assert frames.lost == 0 and [f.number for f in frames] == list(range(1, 65))
    assert all(header_picture(f) == f.number for f in frames)


@pytest.mark.parametrize("count, ok", [(0, False), (1, True), (-1, False)])
def test_a_stream_needs_at_least_one_frame_when_it_has_a_count(fg, count, ok):
    port = fg.ports[0]
    if ok:
        with port.frames(count=count) as stream:
            assert [f.number for f in stream] == [1]
    else:
        with pytest.raises(ValueError):
            port.frames(count=count)
        with pytest.raises(ValueError):
            fg.frames(count=count)
    assert len(port.grab(1)) == 1  # nothing was left started


def test_a_stream_tells_its_ports(fg):
    with fg.frames(ports=[1, 0], count=1) as stream:
        assert stream.ports == [1, 0]
    with fg.ports[1].frames(count=1) as stream:
        assert stream.ports == [1]


@pytest.mark.parametrize("clean_up", ["stop", "grab"])
def test_a_failed_stop_does_not_lock_the_port(fg, clean_up):
    port = fg.ports[0]
    with fg.sim.inject_fault("dma-stop", -26):
        with pytest.raises(velmora.DmaError) as info:
            port.grab(2)
        assert info.value.name == "ERR_DMA_STOP_FAILED"
        # While the board still refuses, the port says so, and stays recoverable.
        with pytest.raises(velmora.DmaError):
            port.grab(2)
    if clean_up == "stop":
        port.stop()
        port.params["FG_WIDTH"] = 512  # no longer locked by a running acquisition
        assert port.params["FG_WIDTH"] == 512
    frames = port.grab(2)
    assert [f.number for f in frames] == [1, 2]
    port.params["FG_WIDTH"] = 256
    assert fg.ports[1].params["FG_WIDTH"] == 256


def _untriggered(fg, port):
    """The port waits for an image trigger on an input that stays low."""
    fg.ports[port].params["FG_IMGTRIGGERMODE"] = "Trigger"
    fg.ports[port].params["FG_IMGTRIGGERINSRC"] = 3


@pytest.mark.parametrize("timeout", [0.05, 0.3, 1.5])
@pytest.mark.parametrize("how", ["fault", "trigger"])
def test_a_time_out_is_honoured_to_10_ms(fg, timeout, how):
    import time

    if how == "fault":
        fault = fg.sim.inject_fault("dma-wait", -27)  # every wait times out
    else:
        _untriggered(fg, 1)
    start = time.monotonic()
    with pytest.raises(velmora.TimeoutError) as info:
        fg.ports[1].grab(2, timeout=timeout)
    elapsed = time.monotonic() - start
    if how == "fault":
        fault.clear()
    assert elapsed >= timeout  # never early
    # 10 ms of polling, plus room for a loaded machine's scheduling.
    assert elapsed < timeout + 0.2
    assert f"within {timeout:g} s" in str(info.value)
    fg.ports[1].params["FG_IMGTRIGGERMODE"] = "FreeRun"
    assert len(fg.ports[1].grab(1)) == 1
