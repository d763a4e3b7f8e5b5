"""Parameters as a mapping: typed round trips, refusals as exceptions, type checks before the
applet, and the descriptions as the port reports them."""
import math
import pathlib

import numpy as np
import pytest

import velmora


@pytest.mark.parametrize("port, key, value, expected", [
    (0, "FG_WIDTH", 512, 512),
    (1, "FG_HEIGHT", 100, 100),
    (0, 100, 640, 640),                          # by id
    (1, "FG_WIDTH", np.int64(768), 768),         # NumPy integers are ints
    (0, "FG_LINEPERIODE", 250.0, 250.0),
    (1, "FG_KNEE_LUT_GAMMA", np.float32(0.5), 0.5),
    (0, "FG_KNEE_LUT_GAMMA", 2, 2.0),            # an int is a number
    (1, "FG_FORMAT", "16bit", 1),                # an entry by name
    (0, "FG_FORMAT", 1, 1),                      # or by value
    (0, "FG_BITALIGNMENT", "left aligned", 1),   # names match loosely
    (1, "FG_LINESHADING_SUB_FILENAME", "dark.tif", "dark.tif"),
    (0, "FG_LINESHADING_MULT_FILENAME", pathlib.Path("ref") / "bright.bmp", "ref/bright.bmp"),
])
def test_values_round_trip_in_their_python_types(fg, port, key, value, expected):
    other = fg.ports[1 - port].params[key]
    fg.ports[port].params[key] = value
    read = fg.ports[port].params[key]
    assert read == expected
    assert type(read) in {int: (int, velmora.Entry), float: (float,), str: (str,)}[type(expected)]
    assert fg.ports[1 - port].params[key] == other  # the other port keeps its own


def test_an_enumeration_reads_as_an_entry(fg):
    params = fg.ports[0].params
    params["FG_FORMAT"] = "16bit"
    value = params["FG_FORMAT"]
    assert isinstance(value, velmora.Entry) and value == 1 and value.name == "16bit"
    assert str(value) == "16bit" and int(value) + 1 == 2
    # Equal to its name, and only to its own.
    assert value == "16bit" and "16bit" == value and value != "8bit" and value != "16BIT"
    assert value != 3 and {1: "x"}[value] == "x"


@pytest.mark.parametrize("key, value, error, code, name", [
    ("FG_WIDTH", 13, velmora.ParameterError, -7080, "ERR_NOT_ON_STEP"),
    ("FG_WIDTH", 16388, velmora.ParameterError, -6000, "ERR_OUT_OF_RANGE"),
    ("FG_FORMAT", 2, velmora.ParameterError, -6000, "ERR_OUT_OF_RANGE"),
    ("FG_KNEE_LUT_GAMMA", 11.0, velmora.ParameterError, -6000, "ERR_OUT_OF_RANGE"),
    ("FG_REVNR", 1.0, velmora.AccessError, -8010, "ERR_READ_ONLY"),
])
def test_refusals_raise_with_code_name_and_message(fg, key, value, error, code, name):
    params = fg.ports[0].params
    before = params[key]
    with pytest.raises(error) as info:
        params[key] = value
    e = info.value
    assert (e.code, e.name) == (code, name)
    assert key in e.message and name in e.message and str(e) == e.message
    assert params[key] == before


def test_a_parameter_refused_while_acquiring(fg):
    port = fg.ports[0]
    with port.frames() as stream:
        next(stream)
        with pytest.raises(velmora.AccessError) as info:
            port.params["FG_WIDTH"] = 512
        assert info.value.name == "ERR_ACQUISITION_ACTIVE"
        port.params["FG_LINEPERIODE"] = 250.0  # writable while acquiring
    assert port.params["FG_WIDTH"] == 256


@pytest.mark.parametrize("key, value, error", [
    ("FG_WIDTH", 512.0, TypeError),
    ("FG_WIDTH", True, TypeError),               # an int to Python, never the width meant
    ("FG_FORMAT", False, TypeError),
    ("FG_LINEPERIODE", True, TypeError),
    ("FG_WIDTH", "512", TypeError),
    ("FG_WIDTH", None, TypeError),
    ("FG_WIDTH", [512], TypeError),
    ("FG_WIDTH", 2 ** 40, ValueError),
    ("FG_LINEPERIODE", "250", TypeError),
    ("FG_LINEPERIODE", 1j, TypeError),
    ("FG_LINEPERIODE", math.nan, ValueError),
    ("FG_FORMAT", 1.0, TypeError),
    ("FG_FORMAT", "12bit", ValueError),
    ("FG_LINESHADING_SUB_FILENAME", 5, TypeError),
    ("FG_LINESHADING_SUB_FILENAME", "a\0b.bmp", ValueError),
    ("FG_KNEE_LUT", "curve", TypeError),
    ("FG_KNEE_LUT", np.zeros(1024), ValueError),
    ("FG_CCSEL", (0, 0, 0, 0), TypeError),
])
def test_unfit_values_are_refused_before_the_applet(fg, key, value, error):
    params = fg.ports[0].params
    before = params[key] if key != "FG_CCSEL" else None
    with pytest.raises(error) as info:
        params[key] = value
    assert not isinstance(info.value, velmora.Error)  # the applet never saw it
    if before is not None:
        assert np.array_equal(params[key], before)


@pytest.mark.parametrize("key", ["FG_WIDTH", "width", "Width", "WIDTH", "fg_width", "Fg_Width", 100])
def test_a_name_works_with_or_without_fg_and_in_any_case(fg, key):
    params = fg.ports[0].params
    params[key] = 512
    assert params[key] == params["FG_WIDTH"] == 512
    assert key in params and params.get(key) == 512
    assert params.describe(key).name == "FG_WIDTH"


@pytest.mark.parametrize("key, suggested", [
    ("FG_WIDHT", "FG_WIDTH"),
    ("heigth", "FG_HEIGHT"),
    ("lineperiod", "FG_LINEPERIODE"),
])
def test_an_unknown_name_is_a_key_error_that_suggests_the_nearest(fg, key, suggested):
    params = fg.ports[1].params
    with pytest.raises(KeyError) as info:
        params[key]
    text = str(info.value)
    assert text == info.value.args[0]  # reads as its text, not as a repr in quotes
    assert not text.startswith(("'", '"'))
    assert repr(key) in text and "port B" in text and suggested in text
    assert key not in params and params.get(key, 7) == 7
    with pytest.raises(KeyError):
        params[key] = 1


def test_unknown_keys_and_keys_of_other_types(fg):
    params = fg.ports[0].params
    for key in ("FG_NO_SUCH_THING_AT_ALL", "", 2 ** 40, -5):
        with pytest.raises(velmora.UnknownParameterError):
            params[key]
    with pytest.raises(KeyError) as info:
        params["zzzzzzzz"]
    assert "did you mean" not in str(info.value)  # nothing near: no guess
    for key in (1.5, True, None, b"FG_WIDTH"):
        with pytest.raises(TypeError):
            params[key]
        assert key not in params


def test_params_is_a_mapping_that_lists_write_only_entries_without_reading_them(fg):
    from collections.abc import Mapping

    params = fg.ports[1].params
    assert isinstance(params, Mapping)
    values = dict(params)  # reads every readable entry; a read of a write-only one would fail
    assert list(values) == list(params) == list(params.keys())
    assert len(values) == len(params) > 100
    assert values["FG_WIDTH"] == 256 and values["FG_FORMAT"] == "8bit"
    for name in ("FG_SENDSOFTWARETRIGGER", "FG_CLEAR_SHADINGDATA"):
        assert not params.describe(name).readable
        assert name in params and values[name] is None and params[name] is None
    items = dict(params.items())
    assert list(items) == list(values) and len(list(params.values())) == len(values)
    assert items["FG_HEIGHT"] == 32 and items["FG_SENDSOFTWARETRIGGER"] is None


def test_iteration_and_descriptions_cover_every_parameter_in_id_order(fg):
    params = fg.ports[1].params
    names = list(params)
    described = params.descriptions()
    assert names == list(params.keys()) == [d.name for d in described]
    assert len(params) == len(names) > 100
    ids = [d.id for d in described]
    assert ids == sorted(set(ids))
    assert all(d.port == 1 for d in described)


@pytest.mark.parametrize("key, fields", [
    ("FG_WIDTH", dict(id=100, type="int", min=8, max=16384, step=4, access="rw", category="ROI")),
    ("FG_LINEPERIODE", dict(type="double", access="rwa")),
    ("FG_REVNR", dict(type="double", access="r")),
    ("FG_KNEE_LUT", dict(type="custom", min=None, entries=())),
    ("FG_LINESHADING_SUB_FILENAME", dict(type="string", file_filter="Image (*.bmp *.tiff *.tif)")),
])
def test_a_description_tells_type_limits_access_and_category(fg, key, fields):
    d = fg.ports[0].params.describe(key)
    assert d.name == key
    for field, value in fields.items():
        assert getattr(d, field) == value, field


def test_enumeration_entries_and_live_access(fg):
    params = fg.ports[0].params
    entries = params.describe("FG_FORMAT").entries
    assert {(e.name, e.value) for e in entries} == {("8bit", 3), ("16bit", 1)}
    # The offset enable is writable only in a mode with the offset memory.
    assert not params.describe("FG_LINESHADING_SUB_ENABLE").writable
    params["FG_LINESHADING_MODE"] = "Sub and Mult"
    d = params.describe("FG_LINESHADING_SUB_ENABLE")
    assert d.writable and d.writable_while_acquiring


def test_the_knee_lut_curve_is_an_array(fg):
    params = fg.ports[0].params
    curve = params["FG_KNEE_LUT"]
    assert curve.shape == (1025,) and curve.dtype == np.float64
    assert np.allclose(curve, np.linspace(0, 1, 1025))
    params["FG_KNEE_LUT"] = 1.0 - curve
    assert np.allclose(params["FG_KNEE_LUT"], 1.0 - curve)
    assert np.allclose(fg.ports[1].params["FG_KNEE_LUT"], curve)
