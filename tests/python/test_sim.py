"""The simulated board from Python: settings texts, refusals, faults, register reads."""
import pathlib

import pytest

import velmora


def test_a_refused_camera_setting_is_a_board_error(fg):
    with pytest.raises(velmora.BoardError) as info:
        fg.sim.camera(0, no_such_key=1)
    e = info.value
    assert (e.code, e.name) == (-21, "ZEFO_ERR_INVALID_ARGUMENT")
    assert "port A" in e.message and "no_such_key=1" in e.message


@pytest.mark.parametrize("call, error", [
    (lambda sim: sim.camera(2, scene="flat"), IndexError),
    (lambda sim: sim.camera(0, scene="a,b"), ValueError),      # would split into two pairs
    (lambda sim: sim.camera(0, file="x=y.tif"), ValueError),
    (lambda sim: sim.camera(0, level=[1]), TypeError),
    (lambda sim: sim.camera(0, 5), TypeError),
    (lambda sim: sim.signals(in0=object()), TypeError),
    (lambda sim: sim.inject_fault("dma-start", 0), ValueError),
])
def test_settings_that_cannot_be_written_as_text_are_refused_in_python(fg, call, error):
    with pytest.raises(error):
        call(fg.sim)


def test_keyword_values_become_the_boards_text(fg):
    # The board names the text it refuses, so the conversion shows in the message.
    with pytest.raises(velmora.BoardError) as info:
        fg.sim.camera(1, "bogus=1", light=0.25, flag=True, file=pathlib.Path("a/b.tif"), depth=12)
    assert '"bogus=1,light=0.25,flag=1,file=a/b.tif,depth=12"' in info.value.message


def test_a_fault_lasts_until_its_with_block_ends(fg):
    with fg.sim.inject_fault("write:AAAreaWidth", -24):
        with pytest.raises(velmora.Error) as info:
            fg.ports[0].params["FG_WIDTH"] = 512
        assert info.value.code < 0
    fg.ports[0].params["FG_WIDTH"] = 512
    assert fg.sim.register("AAAreaWidth") == 127


def test_register_reads_and_pacing(fg):
    fg.ports[1].params["FG_HEIGHT"] = 20
    assert fg.sim.register("ABAreaHeight") == 19
    with pytest.raises(velmora.BoardError):
        fg.sim.register("NoSuchRegister")
    assert fg.sim.pacing
    fg.sim.pacing = False
    assert not fg.sim.pacing
    assert len(fg.ports[0].grab(3)) == 3


def test_a_camera_image_that_cannot_be_read_is_a_file_error(fg, tmp_path):
    with pytest.raises(velmora.FileError) as info:
        fg.sim.camera(0, file=tmp_path / "absent.tif")
    assert info.value.name == "ZEFO_ERR_FILE" and isinstance(info.value, OSError)
    assert "absent.tif" in info.value.message


def test_signals_reach_the_trigger_board(fg):
    port = fg.ports[0]
    port.params["FG_HEIGHT"] = 8
    port.params["FG_IMGTRIGGERMODE"] = "Trigger"
    port.params["FG_IMGTRIGGERINSRC"] = 3
    fg.sim.signals(in3="pulses/5000/10/0/100")  # a frame trigger every 5 ms
    frames = port.grab(2)
    assert frames[1].meta.first_line_time_ns - frames[0].meta.first_line_time_ns == 5_000_000
    with pytest.raises(velmora.BoardError):
        fg.sim.signals(in9=1)
