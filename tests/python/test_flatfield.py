"""The flat-field workflow in the images: a camera with fall-off and pixel spread, references
taken with it, the shading loaded from reference images or from arrays, the grey field
flat afterwards."""
import pathlib
import re
import subprocess

import numpy as np
import pytest

import velmora

WIDTH, HEIGHT, FRAMES = 1024, 16, 4


@pytest.fixture
def grey(fg):
    """Port B with a 12-bit camera with fall-off and pixel spread in front of a grey target."""
    port = fg.ports[1]
    port.params["FG_WIDTH"] = WIDTH
    port.params["FG_HEIGHT"] = HEIGHT
    port.params["FG_CAMERA_LINK_CAMTYP"] = "12 Bit Single Tap"
    fg.sim.camera(1, scene="flat", depth=12, level=2400, dsnu=3, prnu=3, falloff=15, noise=1,
                  seed=11)
    return port


@pytest.fixture
def camera(fg, grey):
    """The grey target's port and its references, 16-bit."""
    port = grey
    # Left-aligned 16-bit frames hold the samples as the shading stage sees them.
    port.params["FG_FORMAT"] = "16bit"
    port.params["FG_BITALIGNMENT"] = "Left aligned"
    refs = {}
    for name, light in (("dark", 0), ("bright", 1)):
        fg.sim.camera(1, light=light)
        refs[name] = port.grab(FRAMES).images.mean(axis=0)
    port.params["FG_FORMAT"] = "8bit"
    fg.sim.camera(1, light=0.5)
    return port, refs


def grey_profile(port):
    frames = port.grab(FRAMES)
    assert frames.images.dtype == np.uint8
    return frames.images.mean(axis=(0, 1))


def spread_percent(profile):
    return 100 * profile.std() / profile.mean()


def test_reference_images_flatten_the_field(fg, camera, tmp_path):
    port, refs = camera
    before = grey_profile(port)
    assert spread_percent(before) > 3
    for name, image in refs.items():
        velmora.save_image(tmp_path / f"{name}.tif", np.rint(image).astype(np.uint16))
    port.load_shading(dark=tmp_path / "dark.tif", bright=tmp_path / "bright.tif")
    after = grey_profile(port)
    assert after.mean() == pytest.approx(127.5, abs=2)
    assert after.std() < 0.5  # 8-bit LSB
    assert np.ptp(after) < 2
    port.clear_shading()
    assert spread_percent(grey_profile(port)) > 3  # neutral coefficients: the spread is back


def test_arrays_through_the_shading_manager_flatten_the_field(fg, camera):
    port, refs = camera
    dark = refs["dark"].mean(axis=0) / 65535
    signal = refs["bright"].mean(axis=0) / 65535 - dark
    # Half the bright light should land at half scale: gain = full scale / bright signal.
    port.set_shading(offsets=dark, gains=1.0 / signal)
    after = grey_profile(port)
    assert after.mean() == pytest.approx(127.5, abs=2)
    assert after.std() < 0.5
    assert np.ptp(after) < 2


def test_the_host_librarys_calibration_reports_and_keeps_the_correction(fg, grey, tmp_path):
    result = grey.calibrate_shading(frames=FRAMES, dark=tmp_path / "dark.tif",
                                    bright=tmp_path / "bright.tif")
    assert set(result) == {"dark", "bright", "before", "after"}
    assert result["before"].sigma_percent > 3 and result["after"].sigma_lsb8 < 0.5
    assert (tmp_path / "dark.tif").exists() and (tmp_path / "bright.tif").exists()
    # The port stays corrected, with the grey field in front: the frames agree.
    after = grey_profile(grey)
    assert after.std() < 0.5
    assert after.mean() == pytest.approx(result["after"].mean, abs=1)


def cli_spreads(port, folder):
    """The CLI's calibration of a port with its defaults: the grey field's spread in percent
    before and after."""
    cli = pathlib.Path(velmora.__file__).resolve().parents[2] / "bin" / "velmora"
    out = subprocess.run([str(cli), "shading", "calibrate", "--port", "AB"[port]], cwd=folder,
                         check=True, capture_output=True, text=True).stdout
    return [float(x) for x in re.findall(r"(?:before|after) .*spread ([\d.]+) %", out)]


@pytest.mark.parametrize("port", [0, 1])
def test_the_calibrations_defaults_work_on_either_port_as_the_clis(tmp_path, monkeypatch, port):
    (tmp_path / "cli").mkdir()
    before, after = cli_spreads(port, tmp_path / "cli")
    monkeypatch.chdir(tmp_path)
    with velmora.open(board=2) as fg:
        result = fg.ports[port].calibrate_shading()
        assert fg.sim.pacing  # unpaced for the calibration only
        assert fg.ports[port].params["FG_LINESHADING_MODE"] == 3
    # A flat target, as the CLI's calibration puts in front: the same field, the same result.
    assert result["before"].sigma_percent == pytest.approx(before, abs=0.001)
    assert result["after"].sigma_percent == pytest.approx(after, abs=0.001)
    assert result["after"].sigma_percent < result["before"].sigma_percent or after == 0
    assert result["after"].sigma_percent < 1.5
    assert (tmp_path / "dark.tif").exists() and (tmp_path / "bright.tif").exists()


def test_the_calibration_can_keep_the_cameras_scene(fg, tmp_path):
    fg.sim.camera(0, scene="ramp")
    result = fg.ports[0].calibrate_shading(frames=4, dark=tmp_path / "d.tif",
                                           bright=tmp_path / "b.tif", scene=None)
    # A ramp is no flat field: no correction makes its columns even.
    assert result["after"].sigma_percent > 2
