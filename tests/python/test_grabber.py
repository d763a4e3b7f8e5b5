"""Opening and closing the applet: context manager, closed objects, refusals, no leaks."""
import gc
import os
import pathlib

import pytest

import velmora


def test_open_gives_the_applet_on_the_board():
    with velmora.open(board=1) as fg:
        assert fg.board == 1
        assert fg.applet_id == 0xA410040
        assert fg.applet_path.endswith("lib/libVelmora.so")
        assert [p.name for p in fg.ports] == ["A", "B"]
        assert not fg.closed
    assert fg.closed


def test_a_closed_grabber_and_its_ports_refuse_every_call():
    fg = velmora.open()
    port = fg.ports[0]
    params = port.params
    fg.close()
    fg.close()  # a second close does nothing
    for call in (lambda: fg.applet_id, lambda: params["FG_WIDTH"], lambda: port.grab(1),
                 lambda: fg.save_config("x.mcf"), lambda: fg.sim.register("AAAreaWidth")):
        with pytest.raises(ValueError, match="closed"):
            call()


def test_leaving_the_with_block_by_an_exception_closes():
    with pytest.raises(RuntimeError):
        with velmora.open() as fg:
            raise RuntimeError("inside")
    assert fg.closed


@pytest.mark.parametrize("kwargs, error, code", [
    ({"board": 4}, velmora.BoardError, -20),
    ({"applet": "/nonexistent/libVelmora.so"}, velmora.Error, 0),
])
def test_open_refusals_carry_code_and_name(kwargs, error, code):
    with pytest.raises(error) as info:
        velmora.open(**kwargs)
    assert info.value.code == code
    assert info.value.name == ("ZEFO_ERR_INVALID_BOARD" if code else "")
    assert str(info.value) == info.value.message


def test_open_takes_a_path_object_for_the_applet():
    with velmora.open() as fg:
        path = fg.applet_path
    with velmora.open(applet=pathlib.Path(path)) as fg:
        assert fg.applet_id == 0xA410040


def test_two_boards_are_independent():
    with velmora.open(board=0) as a, velmora.open(board=1) as b:
        a.ports[0].params["FG_WIDTH"] = 512
        assert b.ports[0].params["FG_WIDTH"] == 1024
        assert a.sim.register("AAAreaWidth") == 512 // 4 - 1
        assert b.sim.register("AAAreaWidth") == 1024 // 4 - 1


def _resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def _open_fds():
    return len(os.listdir("/proc/self/fd"))


def _threads():
    return len(os.listdir("/proc/self/task"))


def test_no_leak_across_100_open_close_cycles():
    def cycle(grab):
        with velmora.open() as fg:
            port = fg.ports[0]
            port.params["FG_HEIGHT"] = 16
            assert len(port.params.descriptions()) == len(port.params)
            if grab:
                assert len(port.grab(2)) == 2

    for _ in range(10):  # the allocator and the loader settle first
        cycle(True)
    gc.collect()
    rss, fds, threads = _resident_bytes(), _open_fds(), _threads()
    for i in range(100):
        cycle(i % 10 == 0)
    gc.collect()
    # An open applet holds about 600 kB: a leak of a tenth of that per cycle shows. Under
    # AddressSanitizer freed memory stays in its quarantine, so the count means nothing there.
    if not os.environ.get("VELMORA_SANITIZED"):
        assert _resident_bytes() - rss < 4 << 20
    assert _open_fds() == fds
    assert _threads() == threads
