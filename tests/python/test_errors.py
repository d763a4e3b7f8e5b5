"""One error model: the table from the applet's and the board's codes to exception classes
(the same in the code, the headers and the README), files that cannot be used as OSErrors
with errno, filename and cause, and the refusals of open()."""
import builtins
import errno
import pathlib
import re

import pytest

import velmora
from velmora import errors

ROOT = pathlib.Path(__file__).resolve().parents[2]


def header_codes():
    """Every code the applet's and the board's headers define, with its name."""
    applet = (ROOT / "include" / "velmora_errors.h").read_text()
    board = (ROOT / "include" / "zefo_hw.h").read_text()
    codes = {int(c): n for n, c in re.findall(r"X\((ERR_\w+), (-\d+),", applet)}
    for n, c in re.findall(r"(ZEFO_ERR_\w+) = (-\d+)", board):
        codes.setdefault(int(c), n)
    return codes


def test_every_code_of_the_headers_has_its_class_and_name():
    codes = header_codes()
    assert len(codes) > 30
    assert set(errors.CODE_CLASSES) == set(codes)
    for code, name in codes.items():
        assert errors.CODE_NAMES[code] == name
        assert issubclass(errors.CODE_CLASSES[code], velmora.Error)


def test_the_readmes_table_is_the_codes_table():
    readme = (ROOT / "README.md").read_text()
    rows = re.findall(r"^\| (-\d+) \| `(\w+)` \| `velmora\.(\w+)` \|", readme, re.M)
    assert {int(c): (n, cls) for c, n, cls in rows} == {
        code: (errors.CODE_NAMES[code], cls.__name__) for code, cls in errors.CODE_CLASSES.items()}


@pytest.mark.parametrize("cls, bases", [
    (velmora.ParameterError, (velmora.Error, ValueError)),
    (velmora.AccessError, (velmora.Error,)),
    (velmora.FileError, (velmora.Error, OSError)),
    (velmora.FileNotFoundError, (velmora.FileError, builtins.FileNotFoundError)),
    (velmora.PermissionError, (velmora.FileError, builtins.PermissionError)),
    (velmora.IsADirectoryError, (velmora.FileError, builtins.IsADirectoryError)),
    (velmora.TimeoutError, (velmora.AcquisitionError, builtins.TimeoutError)),
    (velmora.FramesLostError, (velmora.AcquisitionError,)),
    (velmora.DmaError, (velmora.BoardError, velmora.AcquisitionError)),
    (velmora.BoardNotFoundError, (velmora.BoardError, LookupError)),
    (velmora.BoardInUseError, (velmora.BoardError,)),
    (velmora.BoardSetupError, (velmora.BoardError,)),
    (velmora.BoardSettingError, (velmora.BoardError, ValueError)),
    (velmora.BoardMemoryError, (velmora.BoardError,)),
    (velmora.UnknownParameterError, (KeyError,)),
])
def test_the_classes_are_what_python_code_catches(cls, bases):
    assert all(issubclass(cls, b) for b in bases)


@pytest.mark.parametrize("code, kind, cls", [
    (-2070, "code", velmora.ParameterError),     # a parameter call: an unknown id indeed
    (-2070, "board", velmora.DmaError),          # a board operation: the board failed
    (-2090, "board", velmora.DmaError),
    (-27, "board", velmora.TimeoutError),
    (-20, "board", velmora.BoardNotFoundError),
    (-7090, "code", velmora.AccessError),        # a configuration load during an acquisition too
    (-12345, "code", velmora.Error),
])
def test_the_class_follows_the_code_and_what_failed(code, kind, cls):
    e = errors._from_native("what failed", code, "", kind, None, None, "")
    assert type(e) is cls and e.code == code and str(e) == "what failed"


def _write(path, text):
    path.write_text(text)
    return path


# (call, file name, class, errno, cause, code)
FILE_CASES = [
    (lambda fg, p: fg.load_config(p), "absent.mcf", velmora.FileNotFoundError, errno.ENOENT,
     "no such file", -5000),
    (lambda fg, p: fg.load_config(p), "cam.MCF", velmora.FileError, errno.EINVAL,
     'the name must contain ".mcf"', -5000),
    (lambda fg, p: fg.load_config(_write(p, "just text\n")), "text.mcf", velmora.FileError,
     errno.EINVAL, "not a configuration file of this applet", -5000),
    (lambda fg, p: (p.mkdir(), fg.load_config(p)), "folder.mcf", velmora.IsADirectoryError,
     errno.EISDIR, "a folder, not a file", -5000),
    (lambda fg, p: fg.save_config(p), "no-folder/cam.mcf", velmora.FileNotFoundError,
     errno.ENOENT, "does not exist", -5001),
    (lambda fg, p: fg.save_config(p), "cam.txt", velmora.FileError, errno.EINVAL,
     'the name must contain ".mcf"', -5001),
    (lambda fg, p: fg.ports[1].load_lut(p), "absent.lut", velmora.FileNotFoundError,
     errno.ENOENT, "no such file", None),
    (lambda fg, p: fg.ports[0].load_shading(bright=p), "absent.bmp", velmora.FileNotFoundError,
     errno.ENOENT, "no such file", -7060),
    (lambda fg, p: fg.sim.camera(0, file=p), "absent.tif", velmora.FileNotFoundError,
     errno.ENOENT, "no such file", -31),
]


@pytest.mark.parametrize("call, name, cls, err, cause, code", FILE_CASES)
def test_a_file_that_cannot_be_used_is_an_os_error_with_errno_name_and_cause(
        fg, tmp_path, call, name, cls, err, cause, code):
    path = tmp_path / name
    with pytest.raises(velmora.FileError) as info:
        call(fg, path)
    e = info.value
    assert type(e) is cls and isinstance(e, OSError)
    assert e.errno == err and e.filename == str(path)
    assert cause in e.strerror and cause in str(e) and str(path) in str(e)
    if code is not None:
        assert e.code == code
    assert e.name and e.name in str(e)
    if err == errno.ENOENT:
        assert isinstance(e, builtins.FileNotFoundError)
    else:
        assert not isinstance(e, builtins.FileNotFoundError)


@pytest.mark.parametrize("applet, cls, err", [
    ("absent/libVelmora.so", velmora.FileNotFoundError, errno.ENOENT),
    (".", velmora.IsADirectoryError, errno.EISDIR),
    ("not-a-library.so", velmora.FileError, errno.ENOEXEC),
])
def test_an_applet_that_cannot_be_loaded_is_a_file_error(tmp_path, applet, cls, err):
    (tmp_path / "not-a-library.so").write_text("text")
    path = tmp_path / applet
    with pytest.raises(velmora.FileError) as info:
        velmora.open(applet=path)
    e = info.value
    assert type(e) is cls and e.errno == err and e.filename == str(path) and e.code == 0


@pytest.mark.parametrize("board, error", [
    (-1, velmora.BoardNotFoundError),
    (4, velmora.BoardNotFoundError),
    (2 ** 40, velmora.BoardNotFoundError),
    (True, TypeError),
    ("0", TypeError),
    (1.0, TypeError),
])
def test_open_refuses_a_board_that_does_not_exist(board, error):
    with pytest.raises(error) as info:
        velmora.open(board=board)
    if error is velmora.BoardNotFoundError:
        assert isinstance(info.value, velmora.BoardError)
        assert info.value.code == -20 and info.value.name == "ZEFO_ERR_INVALID_BOARD"
        assert str(board) in str(info.value)


@pytest.mark.parametrize("board", [0, 3])
def test_a_board_open_in_this_process_is_refused_until_closed(board):
    with velmora.open(board=board) as first:
        with pytest.raises(velmora.BoardInUseError) as info:
            velmora.open(board=board)
        assert f"board {board} is open in this process already" in str(info.value)
        with velmora.open(board=(board + 1) % 4) as other:  # another board is free
            assert not other.closed
        assert len(first.ports[0].grab(1)) == 1  # the refusal left the first untouched
    with velmora.open(board=board) as again:
        assert again.board == board


def test_errors_pickle_with_their_code_name_and_file(fg, tmp_path):
    import pickle

    with pytest.raises(velmora.FileError) as info:
        fg.load_config(tmp_path / "absent.mcf")
    with pytest.raises(velmora.ParameterError) as refused:
        fg.ports[0].params["FG_WIDTH"] = 13
    for e in (info.value, refused.value):
        back = pickle.loads(pickle.dumps(e))
        assert type(back) is type(e) and str(back) == str(e)
        assert (back.code, back.name) == (e.code, e.name)
    back = pickle.loads(pickle.dumps(info.value))
    assert (back.errno, back.filename, back.strerror) == (
        info.value.errno, info.value.filename, info.value.strerror)
