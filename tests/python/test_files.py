"""Configuration and LUT files, shading from arrays and from reference images, the XML."""
import numpy as np
import pytest

import velmora
from conftest import write_bmp

SETTINGS = [
    (0, "FG_WIDTH", 512),
    (1, "FG_WIDTH", 128),
    (1, "FG_FORMAT", 1),
    (0, "FG_LINEPERIODE", 250.0),
    (1, "FG_KNEE_LUT_GAMMA", 0.5),
    (0, "FG_LINESHADING_SUB_FILENAME", "dark.tif"),
]


def test_a_configuration_round_trip_restores_both_ports(tmp_path):
    path = tmp_path / "cam.mcf"
    with velmora.open() as fg:
        for port, key, value in SETTINGS:
            fg.ports[port].params[key] = value
        fg.save_config(path)
    with velmora.open() as fg:
        fg.load_config(str(path))
        for port, key, value in SETTINGS:
            assert fg.ports[port].params[key] == value, (port, key)
        # What a fresh applet has for port A's format stays.
        assert fg.ports[0].params["FG_FORMAT"] == 3


def test_a_file_that_would_change_the_geometry_under_a_stream_is_refused_whole(tmp_path):
    path = tmp_path / "narrow.mcf"
    with velmora.open() as fg:
        fg.ports[0].params["FG_WIDTH"] = 256
        fg.ports[0].params["FG_KNEE_LUT_GAMMA"] = 0.5
        fg.save_config(path)
    with velmora.open() as fg:
        fg.pacing = False
        fg.ports[0].params["FG_WIDTH"] = 512
        with fg.ports[0].frames() as stream:
            next(stream)
            with pytest.raises(velmora.AccessError) as info:
                fg.load_config(path)
            assert info.value.code == -7090
            assert "FG_WIDTH" in str(info.value) and "port A" in str(info.value)
            # Nothing of the file was taken, not even what could change while acquiring.
            assert fg.ports[0].params["FG_WIDTH"] == 512
            assert fg.ports[0].params["FG_KNEE_LUT_GAMMA"] == 1.0
            assert next(stream).image.shape[1] == 512


@pytest.mark.parametrize("action, name, code", [
    ("save_config", "cam.txt", -5001),
    ("save_config", "missing-folder/cam.mcf", -5001),
    ("load_config", "absent.mcf", -5000),
    ("load_config", "cam.MCF", -5000),
])
def test_configuration_file_refusals(fg, tmp_path, action, name, code):
    with pytest.raises(velmora.FileError) as info:
        getattr(fg, action)(tmp_path / name)
    assert info.value.code == code and isinstance(info.value, OSError)
    assert not (tmp_path / name).exists() or action == "load_config"


def test_a_lut_file_carries_the_curve_to_another_applet(tmp_path):
    path = tmp_path / "gamma.lut"
    curve = np.sqrt(np.linspace(0, 1, 1025))
    with velmora.open() as fg:
        fg.ports[1].params["FG_KNEE_LUT"] = curve
        fg.ports[1].save_lut(path)
    with velmora.open() as fg:
        fg.ports[0].load_lut(path)
        assert np.allclose(fg.ports[0].params["FG_KNEE_LUT"], curve, atol=1e-5)
        assert not np.allclose(fg.ports[1].params["FG_KNEE_LUT"], curve, atol=1e-3)
        with pytest.raises(velmora.FileError):
            fg.ports[0].load_lut(tmp_path / "absent.lut")


def test_shading_from_arrays_switches_on_what_was_given(fg):
    port = fg.ports[1]
    width = port.params["FG_WIDTH"]
    port.set_shading(offsets=np.full(width, 0.05), gains=np.linspace(1.0, 1.5, width))
    assert port.params["FG_LINESHADING_MODE"] == 3
    assert port.params["FG_LINESHADING_SUB_ENABLE"] == 1
    assert port.params["FG_LINESHADING_MULT_ENABLE"] == 1
    assert fg.sim.register("ABShadingSubEnable") == 1
    port.set_shading(gains=np.ones(width))
    assert port.params["FG_LINESHADING_MODE"] == 2
    assert port.params["FG_LINESHADING_SUB_ENABLE"] == 0
    assert fg.ports[0].params["FG_LINESHADING_MODE"] == 0  # port A untouched


@pytest.mark.parametrize("kwargs, error", [
    (dict(), ValueError),
    (dict(gains=np.full(16, 8.5)), ValueError),     # beyond the coefficient format
    (dict(gains=np.full(16, -1.0)), ValueError),
    (dict(offsets=np.full(16, 1.5)), ValueError),
    (dict(offsets=np.full(16, np.nan)), ValueError),
    (dict(offsets=np.zeros((2, 8))), ValueError),
    (dict(gains=np.ones(16385)), ValueError),       # more pixels than a line holds
    (dict(gains="ones"), TypeError),
])
def test_unfit_shading_arrays_are_refused(fg, kwargs, error):
    with pytest.raises(error):
        fg.ports[0].set_shading(**kwargs)
    assert fg.ports[0].params["FG_LINESHADING_MODE"] == 0


def test_shading_from_reference_images(fg, tmp_path):
    port = fg.ports[0]
    dark = write_bmp(tmp_path / "dark.bmp", np.full((4, 256), 13))
    bright = write_bmp(tmp_path / "bright.bmp", np.full((4, 256), 200))
    port.load_shading(dark=dark, bright=bright)
    assert port.params["FG_LINESHADING_MODE"] == 3
    assert port.params["FG_LINESHADING_SUB_FILENAME"] == str(dark)
    port.clear_shading()


@pytest.mark.parametrize("name", ["absent.bmp", "image.png"])
def test_unsuitable_reference_images(fg, tmp_path, name):
    if name.endswith(".png"):
        (tmp_path / name).write_bytes(b"\x89PNG")
    with pytest.raises(velmora.FileError) as info:
        fg.ports[0].load_shading(bright=tmp_path / name)
    assert info.value.name == "ERR_REFERENCE_IMAGE"
    assert fg.ports[0].params["FG_LINESHADING_MODE"] == 0


def test_the_xml_describes_the_port(fg):
    xml = fg.ports[1].xml()
    assert xml.startswith("<?xml") and "FG_WIDTH" in xml and xml.rstrip().endswith(">")


@pytest.mark.parametrize("suffix, dtype", [(".tif", np.uint16), (".png", np.uint8), (".pgm", np.uint16)])
def test_save_image_writes_grey_files(tmp_path, suffix, dtype):
    image = (np.arange(12 * 10) * 97 % 60000).astype(dtype).reshape(12, 10)
    path = tmp_path / ("frame" + suffix)
    velmora.save_image(path, image)
    assert path.stat().st_size >= image.nbytes // 4


@pytest.mark.parametrize("name, image, error", [
    ("frame.jpg", np.zeros((2, 2), np.uint8), ValueError),
    ("frame.tif", np.zeros((2, 2), np.float32), TypeError),
    ("frame.tif", np.zeros(4, np.uint8), ValueError),
    ("frame.tif", [[0, 1]], TypeError),
])
def test_save_image_refusals(tmp_path, name, image, error):
    with pytest.raises(error):
        velmora.save_image(tmp_path / name, image)
    assert not (tmp_path / name).exists()
