"""Velmora: the applet on a simulated frame-grabber board, from Python.

    import velmora

    with velmora.open(board=0) as fg:
        port = fg.ports[0]
        port.params["width"] = 512            # FG_WIDTH; names in any case, FG_ optional
        frames = port.grab(10)                # velmora.Frames of velmora.Frame
        for frame in fg.ports[1].frames(count=100):
            ...                               # frame.image: a NumPy array

Failures raise velmora.Error subclasses (see velmora.errors for the table from the applet's
and the board's codes to them). Ctrl-C ends any grab, wait or stream with KeyboardInterrupt
within half a second; the acquisition is stopped and the port can be used at once.
"""
from __future__ import annotations

import dataclasses as _dataclasses
import difflib as _difflib
import operator as _operator
import os as _os
from collections.abc import Mapping as _Mapping
from typing import (Any, Dict, Iterable, Iterator, List, NamedTuple, Optional, Sequence,
                    SupportsIndex, Tuple, Union)

import numpy as np
import numpy.typing as npt

from . import _native
from .errors import (AccessError, AcquisitionError, BoardError, BoardInUseError,
                     BoardMemoryError, BoardNotFoundError, BoardSettingError, BoardSetupError,
                     DmaError, Error, FileError, FileNotFoundError, FramesLostError,
                     IsADirectoryError, ParameterError, PermissionError, TimeoutError,
                     UnknownParameterError)

__version__: str = _native.VERSION

__all__ = [
    "open", "save_image", "Grabber", "Port", "Parameters", "Parameter", "Entry", "EnumEntry",
    "Stream", "Frame", "Frames", "FrameMeta", "Simulator", "Fault", "Uniformity",
    "Error", "ParameterError", "AccessError", "FileError", "FileNotFoundError",
    "PermissionError", "IsADirectoryError", "AcquisitionError", "FramesLostError",
    "TimeoutError", "BoardError", "BoardNotFoundError", "BoardInUseError", "BoardSetupError",
    "BoardSettingError", "BoardMemoryError", "DmaError", "UnknownParameterError",
]

#: A file name: str, bytes or an os.PathLike.
PathType = Union[str, bytes, "_os.PathLike[str]", "_os.PathLike[bytes]"]

_BOARDS = range(4)


def _check_board(board: object) -> int:
    if isinstance(board, bool) or not isinstance(board, int):
        raise TypeError(f"a board is an int (0 to 3), not {type(board).__name__}")
    if board not in _BOARDS:
        raise BoardNotFoundError(f"there is no board {board} (boards 0 to 3)", -20,
                                 "ZEFO_ERR_INVALID_BOARD")
    return board


def _check_count(count: object, required: bool) -> int:
    """A frame count: an int of at least 1 (0 stands for "until stopped" where allowed)."""
    if count is None:
        if required:
            raise TypeError("a grab needs a frame count")
        return 0
    if isinstance(count, bool) or not isinstance(count, SupportsIndex):
        raise TypeError(f"the frame count is an int, not {type(count).__name__}")
    n = _operator.index(count)
    if not 1 <= n <= 2**31 - 1:
        raise ValueError(f"the frame count must be at least 1 (got {n})")
    return n


def _check_timeout(timeout: object) -> float:
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"the time-out is a number of seconds, not {type(timeout).__name__}")
    seconds = float(timeout)
    if not 0 < seconds <= 1e6:
        raise ValueError(f"the time-out must be a positive number of seconds (got {timeout})")
    return seconds


def _check_ring(ring: object) -> int:
    if ring is None:
        return 0
    if isinstance(ring, bool) or not isinstance(ring, SupportsIndex):
        raise TypeError(f"the ring is a number of buffers, not {type(ring).__name__}")
    n = _operator.index(ring)
    if not 2 <= n <= 65536:
        raise ValueError(f"the ring holds 2 to 65536 frames (got {n})")
    return n


def _check_ports(ports: Iterable[int]) -> List[int]:
    out = []
    for p in ports:
        if isinstance(p, bool) or not isinstance(p, int):
            raise TypeError(f"a port is an int (0 or 1), not {type(p).__name__}")
        if p not in (0, 1):
            raise IndexError(f"port {p} does not exist (0 or 1)")
        out.append(p)
    return out


# ---------------------------------------------------------------------------------------------
# Small value types


class Entry(int):
    """An enumeration value: the int itself, with the entry's name. Compares equal to its
    value and to its name (``fmt == 1`` and ``fmt == "16bit"``)."""

    name: str

    def __new__(cls, value: int, name: str) -> "Entry":
        self = super().__new__(cls, value)
        self.name = name
        return self

    def __eq__(self, other: object) -> bool:
        if isinstance(other, str):
            return other == self.name
        return int(self) == other

    def __ne__(self, other: object) -> bool:
        return not self == other

    # Hashes as the int, so that it finds its value in dicts and sets.
    __hash__ = int.__hash__

    def __repr__(self) -> str:
        return f"Entry({int(self)}, {self.name!r})"

    def __str__(self) -> str:
        return self.name

    def __reduce__(self) -> Tuple[Any, Tuple[int, str]]:
        return (Entry, (int(self), self.name))


class EnumEntry(NamedTuple):
    """One entry of an enumeration parameter."""

    name: str
    value: int
    description: str


@_dataclasses.dataclass(frozen=True)
class Parameter:
    """A parameter's description as its port reports it now.

    type is "int", "double", "string", "enum", "custom", "register" or "-"; access holds
    "r", "w" and "a" (writable while acquiring); min, max and step are None where the type
    has none; category is the path in the port's description tree ("Top/Child")."""

    id: int
    name: str
    display_name: str
    type: str
    category: str
    unit: str
    access: str
    min: Optional[Union[int, float]]
    max: Optional[Union[int, float]]
    step: Optional[Union[int, float]]
    entries: Tuple[EnumEntry, ...]
    file_filter: str
    port: int

    @property
    def readable(self) -> bool:
        """The parameter can be read."""
        return "r" in self.access

    @property
    def writable(self) -> bool:
        """The parameter can be written now."""
        return "w" in self.access

    @property
    def writable_while_acquiring(self) -> bool:
        """The parameter can be written while the port acquires."""
        return "a" in self.access


@_dataclasses.dataclass(frozen=True)
class Uniformity:
    """How even a field is across the columns: the column means' mean, extremes and spread
    (in percent of the mean and in steps of an 8-bit output)."""

    columns: int
    mean: float
    minimum: float
    maximum: float
    sigma_percent: float
    sigma_lsb8: float
    peak_to_peak_lsb8: float


@_dataclasses.dataclass(frozen=True)
class FrameMeta:
    """What the board knows of a delivered picture: the virtual time of its first line (ns),
    the lines taken (fewer for a gated frame), the lines lost to overtrigger while it was
    taken, and the camera frame it came from."""

    first_line_time_ns: int
    lines: int
    overtrigger_lines: int
    camera_frame: int


class Frame:
    """One delivered picture.

    image: a NumPy array (lines, width), uint8 or uint16, with the lines the board delivered
    (the window height, fewer for a gated frame). The frame owns its bytes: keeping one frame
    keeps only its own picture. number: the picture number (from 1 per acquisition); port:
    0 or 1; meta: a velmora.FrameMeta, or None when the board reports none.
    ``np.asarray(frame)`` is the image. Frames pickle."""

    __slots__ = ("_full", "_lines", "number", "port", "meta")

    number: int
    port: int
    meta: Optional[FrameMeta]

    def __init__(self, full: npt.NDArray[Any], lines: int, number: int, port: int,
                 meta: Optional[FrameMeta]) -> None:
        self._full = full
        self._lines = lines
        self.number = number
        self.port = port
        self.meta = meta

    @property
    def image(self) -> npt.NDArray[Any]:
        """The delivered lines (a view of the frame's own array)."""
        full = self._full
        return full if self._lines >= full.shape[0] else full[: self._lines]

    @property
    def full_image(self) -> npt.NDArray[Any]:
        """The whole window: the delivered lines, zeros below them."""
        return self._full

    def __array__(self, dtype: Any = None, copy: Optional[bool] = None) -> npt.NDArray[Any]:
        image = self.image
        return image if dtype is None else image.astype(dtype)

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:
        return (Frame, (self._full, self._lines, self.number, self.port, self.meta))

    def __repr__(self) -> str:
        return (f"<velmora.Frame {self.number} of port {'AB'[self.port]} "
                f"{self.image.shape} {self.image.dtype}>")


class Frames(List[Frame]):
    """The frames of one port from a grab, in picture order (a list of velmora.Frame).

    lost: pictures overwritten in the ring before they could be copied (0 unless the grab
    allowed losses); stopped: the grab was ended early by stop()."""

    lost: int
    stopped: bool

    def __init__(self, frames: Iterable[Frame] = (), lost: int = 0, stopped: bool = False) -> None:
        super().__init__(frames)
        self.lost = lost
        self.stopped = stopped

    @property
    def images(self) -> npt.NDArray[Any]:
        """All frames' whole windows as one new array (frames, height, width); gated frames
        have zeros below their lines. A copy: it takes as much memory as the frames."""
        if not self:
            raise ValueError("no frames")
        return np.stack([f.full_image for f in self])

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:
        return (Frames, (list(self), self.lost, self.stopped))


def _frame(t: Tuple[Any, ...]) -> Frame:
    image, lines, number, port, meta = t
    return Frame(image, lines, number, port, None if meta is None else FrameMeta(*meta))


# ---------------------------------------------------------------------------------------------
# Parameters


# Values of a picture of an acquisition (read with its picture number, not as a setting).
_PER_PICTURE = frozenset({"FG_TRANSFER_LEN", "FG_IMAGE_TAG", "FG_TIMESTAMP", "FG_TIMESTAMP_LONG"})


def _canonical(name: str) -> str:
    upper = name.strip().upper()
    return upper if upper.startswith("FG_") else "FG_" + upper


class Parameters(_Mapping):  # type: ignore[type-arg]
    """The parameters of one port: a read-write Mapping from FG names to values.

    Names work with or without "FG_" and in any case (``params["width"]``,
    ``params["Width"]``, ``params["FG_WIDTH"]``); ids (ints) work as well. Values are in
    their Python type (int, float, str, an Entry for an enumeration, a NumPy array for the
    knee LUT curve); ``params["width"] = 512`` sets one. A value of the wrong Python type
    raises TypeError before the applet sees it; a value the applet refuses raises a
    velmora.Error subclass. Iteration gives every FG name in id order. Write-only
    parameters, structures with no Python value, undescribed records and the values of a
    picture (FG_TRANSFER_LEN, FG_IMAGE_TAG, FG_TIMESTAMP, FG_TIMESTAMP_LONG) are listed but
    not read: they read as None. An unknown name raises a KeyError (velmora.UnknownParameterError) that suggests
    the nearest names."""

    def __init__(self, native: Any, port: int) -> None:
        self._native = native
        self._port = port
        self._names: Optional[List[str]] = None
        self._by_key: Dict[str, str] = {}
        self._unread: Optional[frozenset[str]] = None

    def _all(self) -> List[str]:
        if self._names is None:
            self._names = list(self._native.keys())
            self._by_key = {_canonical(n): n for n in self._names}
        return self._names

    def _unreadable(self) -> frozenset[str]:
        if self._unread is None:
            unread = set()
            for d in self._native.descriptions():
                if ("r" not in d.access or d.type == "-" or d.name in _PER_PICTURE
                        or (d.type == "custom" and d.name != "FG_KNEE_LUT")):
                    unread.add(d.name)
            self._unread = frozenset(unread)
        return self._unread

    def _resolve(self, key: object) -> Union[str, int]:
        if isinstance(key, str):
            self._all()
            name = self._by_key.get(_canonical(key))
            if name is None:
                near = _difflib.get_close_matches(_canonical(key), list(self._by_key), n=3,
                                                  cutoff=0.6)
                hint = (": did you mean " + ", ".join(self._by_key[n] for n in near) + "?"
                        if near else "")
                raise UnknownParameterError(
                    f"port {'AB'[self._port]} has no parameter {key!r}{hint}")
            return name
        if isinstance(key, bool) or not isinstance(key, SupportsIndex):
            raise TypeError("parameters are named by their FG name (str) or id (int), not "
                            + type(key).__name__)
        ident = _operator.index(key)
        if ident not in self._native:
            raise UnknownParameterError(f"port {'AB'[self._port]} has no parameter id {ident}")
        return ident

    def __getitem__(self, key: Union[str, int]) -> Any:
        """The parameter's value in its Python type (None for one that is not read)."""
        resolved = self._resolve(key)
        name = resolved if isinstance(resolved, str) else self.describe(resolved).name
        if name in self._unreadable():
            return None
        return self._native[resolved]

    def __setitem__(self, key: Union[str, int], value: Any) -> None:
        """Sets the parameter (TypeError for a value of the wrong Python type)."""
        self._native[self._resolve(key)] = value

    def __contains__(self, key: object) -> bool:
        try:
            self._resolve(key)
        except (KeyError, TypeError):
            return False
        return True

    def __iter__(self) -> Iterator[str]:
        return iter(list(self._all()))

    def __len__(self) -> int:
        return len(self._all())

    def describe(self, key: Union[str, int]) -> Parameter:
        """The description of one parameter (velmora.Parameter), as the port reports it now."""
        d: Parameter = self._native.describe(self._resolve(key))
        return d

    def descriptions(self) -> List[Parameter]:
        """Every parameter's description (velmora.Parameter), in id order."""
        return list(self._native.descriptions())

    def __repr__(self) -> str:
        return f"<velmora.Parameters of port {'AB'[self._port]}>"


# ---------------------------------------------------------------------------------------------
# Acquisition


def _lost_error(where: str, requested: int, lost: int, frames: object) -> FramesLostError:
    return FramesLostError(
        f"{where}: {lost} of {requested} pictures lost (overwritten in the ring before they "
        f"could be copied); give a larger ring=, turn the pacing on, or pass allow_loss=True",
        lost, frames)


class Stream(Iterator[Frame]):
    """A running acquisition that hands out frames one at a time.

    Iterate over it (each item a velmora.Frame); it ends when its frame count is reached,
    when stop() is called (from any thread) or when it is closed. Use it as a context
    manager, or close() it, to end the acquisition at once. lost counts pictures that were
    overwritten in the ring before they could be taken."""

    def __init__(self, native: Any) -> None:
        self._native = native

    def __iter__(self) -> "Stream":
        return self

    def __next__(self) -> Frame:
        t = self._native.next()
        if t is None:
            raise StopIteration
        return _frame(t)

    def stop(self) -> None:
        """Ends the acquisition from any thread; the iteration stops at its next frame."""
        self._native.stop()

    def close(self) -> None:
        """Stops the acquisition and hands its memory back."""
        self._native.close()

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def lost(self) -> int:
        """Pictures overwritten in the ring before they could be taken, all ports."""
        n: int = self._native.lost
        return n

    @property
    def ports(self) -> List[int]:
        """The ports the stream acquires from."""
        return list(self._native.ports)

    @property
    def running(self) -> bool:
        """The acquisition has not ended yet."""
        r: bool = self._native.running
        return r


def _collect(grabber: Any, ports: List[int], count: int, timeout: float, ring: int,
             allow_loss: bool) -> Dict[int, Frames]:
    acquisition = _native.Acquisition(grabber, ports, count, timeout, ring)
    try:
        frames, lost, stopped = acquisition.collect()
    finally:
        acquisition.close()
    result = {p: Frames((_frame(t) for t in f), n, stopped)
              for p, f, n in zip(ports, frames, lost)}
    if not allow_loss:
        lost_total = sum(f.lost for f in result.values())
        if lost_total:
            where = "grab of port " + " and ".join("AB"[p] for p in ports if result[p].lost)
            raise _lost_error(where, count * len(ports), lost_total,
                              result if len(ports) > 1 else result[ports[0]])
    return result


# ---------------------------------------------------------------------------------------------
# Ports, the board, the grabber


class Port:
    """One camera port (0 = A, 1 = B) of an open frame grabber."""

    def __init__(self, grabber: "Grabber", index: int) -> None:
        self._grabber = grabber
        self._native = grabber._native.port(index)
        self._params = Parameters(self._native.params, index)
        self.index: int = index

    @property
    def name(self) -> str:
        """"A" or "B"."""
        return "AB"[self.index]

    @property
    def params(self) -> Parameters:
        """The port's parameters (velmora.Parameters)."""
        return self._params

    def grab(self, count: int, timeout: float = 10.0, ring: Optional[int] = None,
             allow_loss: bool = False) -> Frames:
        """Acquires count frames and returns them (velmora.Frames).

        Each frame is copied once, from the board's ring into an array of its own, as it
        arrives. timeout: seconds without a new picture before velmora.TimeoutError.
        ring: buffers in the board's ring (default: one per frame while memory allows, as
        the CLI's grab); the ring is kept for the next grab of the same size. Pictures
        overwritten in the ring before they could be copied raise velmora.FramesLostError
        (naming how many), unless allow_loss=True, which returns what arrived with
        Frames.lost set. Another thread's stop() ends the grab early with the frames so far.
        Ctrl-C raises KeyboardInterrupt with the acquisition stopped."""
        n = _check_count(count, True)
        return _collect(self._grabber._native, [self.index], n, _check_timeout(timeout),
                        _check_ring(ring), allow_loss)[self.index]

    def frames(self, count: Optional[int] = None, timeout: float = 10.0,
               ring: Optional[int] = None) -> Stream:
        """Starts a continuous acquisition (count frames, or until stopped) and returns a
        velmora.Stream to iterate over: ``for frame in port.frames(): ...``"""
        n = _check_count(count, False)
        return Stream(_native.Acquisition(self._grabber._native, [self.index], n,
                                          _check_timeout(timeout), _check_ring(ring)))

    def stop(self) -> None:
        """Ends every grab and stream of this port, from any thread, and finishes a stop
        the board refused before."""
        self._native.stop()

    def save_lut(self, path: PathType) -> None:
        """Saves the port's knee LUT curve to a .lut file."""
        self._native.save_lut(path)

    def load_lut(self, path: PathType) -> None:
        """Loads a .lut file as the port's knee LUT curve."""
        self._native.load_lut(path)

    def set_shading(self, offsets: Optional[npt.ArrayLike] = None,
                    gains: Optional[npt.ArrayLike] = None, enable: bool = True) -> None:
        """Downloads line shading coefficients, one per sensor pixel, through a shading
        manager. offsets: fractions of full scale (0..1) subtracted; gains: factors
        (0..7.99) applied. Pixels beyond the arrays keep offset 0 and gain 1. enable: switch
        on the corrections given (FG_LINESHADING_MODE and the enables) and off the other."""
        self._native.set_shading(offsets, gains, enable)

    def load_shading(self, dark: Optional[PathType] = None,
                     bright: Optional[PathType] = None) -> None:
        """Computes the shading from reference images (8- or 16-bit grey .bmp/.tif) and
        downloads it: offsets from the dark image, gains from the bright one; the
        corrections that got an image are switched on."""
        self._native.load_shading(dark, bright)

    def calibrate_shading(self, frames: int = 16, dark: PathType = "dark.tif",
                          bright: PathType = "bright.tif", dark_camera: str = "light=0",
                          bright_camera: str = "light=1", check_camera: str = "light=0.5",
                          scene: Optional[str] = "flat", pacing: bool = False,
                          timeout: float = 10.0) -> Dict[str, Uniformity]:
        """Flat-field calibration on the simulated camera, as the CLI's calibration does it.

        The camera looks at a flat target (scene="flat"; None keeps the camera's scene), the
        board runs unpaced (pacing=False; the grabber's pacing is restored afterwards). The
        shading is switched off, frames dark (dark_camera) and bright (bright_camera) are
        averaged into 16-bit TIFF reference images, a grey field (check_camera) is measured,
        the references are loaded and the grey field is measured again. Returns
        {"dark", "bright", "before", "after"}: velmora.Uniformity each."""
        n = _check_count(frames, True)
        seconds = max(1, int(-(-_check_timeout(timeout) // 1)))
        result: Dict[str, Uniformity] = self._native.calibrate_shading(
            n, dark, bright, dark_camera, bright_camera, check_camera, scene or "", pacing,
            seconds)
        return result

    def clear_shading(self) -> None:
        """Downloads neutral coefficients (offset 0, gain 1)."""
        self._native.clear_shading()

    def xml(self) -> str:
        """The port's parameter description as GenApi XML."""
        text: str = self._native.xml()
        return text

    def __repr__(self) -> str:
        return f"<velmora.Port {self.name}>"


class Fault:
    """An injected board fault; clears it on leaving a with block."""

    def __init__(self, sim: "Simulator", what: str) -> None:
        self.sim = sim
        self.what = what

    def clear(self) -> None:
        """Clears the fault."""
        self.sim.clear_fault(self.what)

    def __enter__(self) -> "Fault":
        return self

    def __exit__(self, *exc: object) -> None:
        self.clear()


SettingValue = Union[str, int, float, bool, "_os.PathLike[str]"]


class Simulator:
    """The simulated board under the applet.

    camera(port, ...) and signals(...) set up what the board's cameras and trigger inputs
    produce; inject_fault() makes one board operation fail, for tests of error handling."""

    def __init__(self, native: Any) -> None:
        self._native = native

    def camera(self, port: int, settings: Optional[str] = None, **keys: SettingValue) -> None:
        """Sets up the port's simulated camera, on top of its current settings:
        ``fg.sim.camera(0, scene="web", depth=12)`` or ``fg.sim.camera(0, "scene=web,depth=12")``.
        A bad key or value raises velmora.BoardSettingError and changes nothing; an image
        file that cannot be read raises velmora.FileError."""
        self._native.camera(port, settings, **keys)

    def signals(self, settings: Optional[str] = None, **keys: SettingValue) -> None:
        """Sets up the trigger board's signal sources: ``fg.sim.signals(in0="pulses/100/10")``."""
        self._native.signals(settings, **keys)

    def inject_fault(self, what: str, code: int) -> Fault:
        """Makes a board operation fail with code until cleared: "configure", "dma-start",
        "dma-stop", "buffer-status", "dma-wait", "camera-status", "write:<register>",
        "read:<register>". Returns a context manager that clears the fault on exit."""
        self._native.inject_fault(what, code)
        return Fault(self, what)

    def clear_fault(self, what: str) -> None:
        """Clears an injected fault."""
        self._native.clear_fault(what)

    @property
    def pacing(self) -> bool:
        """Lines at the camera's line rate (True, the default) or as fast as possible."""
        on: bool = self._native.pacing
        return on

    @pacing.setter
    def pacing(self, on: bool) -> None:
        self._native.pacing = on

    def overtriggers(self, port: int) -> int:
        """Lines the port's camera lost to overtrigger in its latest acquisition."""
        n: int = self._native.overtriggers(port)
        return n

    def register(self, name: str) -> int:
        """The current value of a board register, by name."""
        value: int = self._native.register(name)
        return value

    def __repr__(self) -> str:
        return "<velmora.Simulator>"


class Grabber:
    """The applet opened on a simulated board.

    Use velmora.open(); close() (or leaving the with block) ends every acquisition, frees
    the applet and closes the board. A board can be open once per process: a second open
    raises velmora.BoardInUseError until the first grabber is closed."""

    def __init__(self, board: int = 0, applet: Optional[PathType] = None) -> None:
        self._native = _native.Grabber(_check_board(board), applet)
        self._ports = (Port(self, 0), Port(self, 1))

    def close(self) -> None:
        """Ends every acquisition, frees the applet and closes the board; later calls on the
        grabber, its ports and parameters raise ValueError."""
        self._native.close()

    @property
    def closed(self) -> bool:
        """close() was called."""
        c: bool = self._native.closed
        return c

    def __enter__(self) -> "Grabber":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def board(self) -> int:
        """The board's index (0 to 3)."""
        b: int = self._native.board
        return b

    @property
    def applet_path(self) -> str:
        """The applet library's file."""
        p: str = self._native.applet_path
        return p

    @property
    def applet_id(self) -> int:
        """The applet's id."""
        i: int = self._native.applet_id
        return i

    @property
    def ports(self) -> Tuple[Port, Port]:
        """(port A, port B) as velmora.Port."""
        return self._ports

    @property
    def sim(self) -> Simulator:
        """The simulated board (velmora.Simulator)."""
        return Simulator(self._native.sim)

    def grab(self, count: int, ports: Sequence[int] = (0, 1), timeout: float = 10.0,
             ring: Optional[int] = None, allow_loss: bool = False) -> Dict[int, Frames]:
        """Acquires count frames on several ports at once: a dict port -> velmora.Frames.
        The arguments are those of Port.grab()."""
        n = _check_count(count, True)
        return _collect(self._native, _check_ports(ports), n, _check_timeout(timeout),
                        _check_ring(ring), allow_loss)

    def frames(self, ports: Sequence[int] = (0, 1), count: Optional[int] = None,
               timeout: float = 10.0, ring: Optional[int] = None) -> Stream:
        """A velmora.Stream over several ports, frames in turn as they arrive."""
        n = _check_count(count, False)
        return Stream(_native.Acquisition(self._native, _check_ports(ports), n,
                                          _check_timeout(timeout), _check_ring(ring)))

    def save_config(self, path: PathType) -> None:
        """Saves both ports' settings to a configuration file (name with .mcf)."""
        self._native.save_config(path)

    def load_config(self, path: PathType) -> None:
        """Loads a configuration file into both ports."""
        self._native.load_config(path)

    def __repr__(self) -> str:
        return f"<velmora.Grabber board {self.board}{' (closed)' if self.closed else ''}>"


def open(board: int = 0, applet: Optional[PathType] = None) -> Grabber:
    """Opens the applet (the one of this installation by default) on simulated board 0..3.

    A board that does not exist raises velmora.BoardNotFoundError, an applet file that
    cannot be loaded velmora.FileError (velmora.FileNotFoundError when it is missing), a
    board open in this process already velmora.BoardInUseError."""
    return Grabber(board, applet)


def save_image(path: PathType, image: npt.NDArray[Any]) -> None:
    """Writes a 2-D uint8 or uint16 array as a grey .png, .tif or .pgm file (16-bit kept)."""
    _native.save_image(path, image)
