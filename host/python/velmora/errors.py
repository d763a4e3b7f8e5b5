"""The exceptions of the velmora package and the table from result codes to them.

Every failure of the applet, the simulated board or the host library raises an
:class:`Error` subclass carrying ``code`` (the negative result code, 0 when there is none),
``name`` (the code's name, for example ``"ERR_OUT_OF_RANGE"``) and ``message``. The class
is chosen by :data:`CODE_CLASSES` (the applet's codes and the board's ``ZEFO_ERR_*`` codes),
with three refinements:

* a board operation of an acquisition (DMA start, picture wait, stop) that fails is a
  :class:`DmaError` (a BoardError and an AcquisitionError) unless its code names another
  board cause or the time-out: the applet answers board failures it has no code for with
  ERR_INVALID_PARAMETER, and "unknown parameter id" would mislead;
* a file that cannot be used raises the :class:`FileError` subclass that fits its errno
  (:class:`FileNotFoundError` for a missing file, :class:`PermissionError`,
  :class:`IsADirectoryError`), with ``filename``, ``errno`` and the cause the CLI names;
* a board already open in this process raises :class:`BoardInUseError`.
"""
from __future__ import annotations

import builtins
import errno as _errno
from typing import Any, Dict, Mapping, Optional, Tuple, Type

__all__ = [
    "Error", "ParameterError", "AccessError", "FileError", "FileNotFoundError",
    "PermissionError", "IsADirectoryError", "AcquisitionError", "FramesLostError",
    "TimeoutError", "BoardError", "BoardNotFoundError", "BoardInUseError", "BoardSetupError",
    "BoardSettingError", "BoardMemoryError", "DmaError", "UnknownParameterError",
    "CODE_CLASSES", "CODE_NAMES",
]


class Error(Exception):
    """A failure reported by the applet, the simulated board or the host library.

    code: the negative result code (0 when the failure has none); name: the code's name
    (for example "ERR_OUT_OF_RANGE"); message: what failed and why (also ``str(error)``)."""

    message: str
    code: int
    name: str

    def __init__(self, message: str, code: int = 0, name: str = "") -> None:
        super().__init__(message)
        self.message = message
        self.code = code
        self.name = name

    def __str__(self) -> str:
        return self.message

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:
        return (type(self), (self.message, self.code, self.name))


class ParameterError(Error, ValueError):
    """A parameter value or argument the applet refuses: out of range, off its step, not an
    entry, not available on this port."""


class AccessError(Error):
    """A parameter that cannot be written now: read-only, refused in the current state, or
    locked while the port acquires (ERR_ACQUISITION_ACTIVE, also for a configuration load
    that would change such a parameter during an acquisition)."""


class FileError(Error, builtins.OSError):
    """A configuration, LUT, reference-image, camera-image or applet file that cannot be
    used. An OSError: ``errno``, ``filename`` and ``strerror`` (the cause the CLI names, such
    as "no such file" or 'the name must contain ".mcf"')."""

    def __init__(self, message: str, code: int = 0, name: str = "",
                 errno: Optional[int] = None, filename: Optional[str] = None,
                 cause: str = "") -> None:
        builtins.OSError.__init__(self, errno, cause or message, filename)
        self.message = message
        self.code = code
        self.name = name

    def __str__(self) -> str:
        return self.message

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:
        return (type(self), (self.message, self.code, self.name, self.errno, self.filename,
                             self.strerror))


class FileNotFoundError(FileError, builtins.FileNotFoundError):
    """A file (or the folder it would go into) that does not exist."""


class PermissionError(FileError, builtins.PermissionError):
    """A file that may not be read or written."""


class IsADirectoryError(FileError, builtins.IsADirectoryError):
    """A folder where a file was expected."""


class AcquisitionError(Error):
    """An acquisition that cannot start, stop or deliver."""


class FramesLostError(AcquisitionError):
    """A grab whose ring overran: ``lost`` pictures were overwritten before they could be
    copied. ``frames`` holds what arrived (port -> velmora.Frames for Grabber.grab, the
    velmora.Frames of the port for Port.grab). Pass allow_loss=True to take them instead."""

    lost: int
    frames: object

    def __init__(self, message: str, lost: int, frames: object) -> None:
        super().__init__(message)
        self.lost = lost
        self.frames = frames

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:
        return (type(self), (self.message, self.lost, self.frames))


class TimeoutError(AcquisitionError, builtins.TimeoutError):
    """No picture arrived within the time-out."""


class BoardError(Error):
    """A failure or refusal of the simulated board."""


class BoardNotFoundError(BoardError, LookupError):
    """No such board (boards 0 to 3)."""


class BoardInUseError(BoardError):
    """The board is open in this process already: close that Grabber first."""


class BoardSetupError(BoardError):
    """The board's design is not configured, or lacks a register or a function."""


class BoardSettingError(BoardError, ValueError):
    """A camera, signal or other setting the board refuses."""


class BoardMemoryError(BoardError):
    """The board's DMA memory cannot be allocated."""


class DmaError(BoardError, AcquisitionError):
    """The board's DMA failed to start, deliver or stop. A failed stop is finished by the
    port's next stop() or grab once the board lets it."""


class UnknownParameterError(builtins.KeyError):
    """No parameter of that name or id on the port (a KeyError that reads as its text)."""

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


# (code, name, class): the applet's codes first, then the board's ZEFO_ERR_* codes. A code
# that is in both tables (-6) means the same in both.
_TABLE: Tuple[Tuple[int, str, Type[Error]], ...] = (
    (-1, "ERR_NOT_HANDLED", ParameterError),
    (-6, "ERR_NO_BOARD_HANDLE", BoardNotFoundError),
    (-60, "ERR_BUSY", AccessError),
    (-61, "ERR_INVALID_PORT", ParameterError),
    (-114, "ERR_FUNCTION_NOT_BOUND", BoardSetupError),
    (-500, "ERR_NO_MEMORY", BoardMemoryError),
    (-2031, "ERR_TYPE_NOT_AVAILABLE", ParameterError),
    (-2042, "ERR_DMA_STOP_FAILED", DmaError),
    (-2070, "ERR_INVALID_PARAMETER", ParameterError),
    (-2075, "ERR_VALUE_REJECTED", ParameterError),
    (-2090, "ERR_ALREADY_STARTED", AcquisitionError),
    (-2110, "ERR_NOT_CONFIGURED", BoardSetupError),
    (-2120, "ERR_PICTURE_STATUS", DmaError),
    (-2130, "ERR_NOT_AVAILABLE", ParameterError),
    (-3010, "ERR_NOT_STARTED", AcquisitionError),
    (-5000, "ERR_CONFIG_FILE", FileError),
    (-5001, "ERR_CONFIG_FILE_CREATE", FileError),
    (-6000, "ERR_OUT_OF_RANGE", ParameterError),
    (-7040, "ERR_REGISTER_NOT_FOUND", BoardSetupError),
    (-7060, "ERR_REFERENCE_IMAGE", FileError),
    (-7080, "ERR_NOT_ON_STEP", ParameterError),
    (-7090, "ERR_ACQUISITION_ACTIVE", AccessError),
    (-8000, "ERR_TOKEN_NOT_FOUND", FileError),
    (-8010, "ERR_READ_ONLY", AccessError),
    (-20, "ZEFO_ERR_INVALID_BOARD", BoardNotFoundError),
    (-21, "ZEFO_ERR_INVALID_ARGUMENT", BoardSettingError),
    (-22, "ZEFO_ERR_NOT_CONFIGURED", BoardSetupError),
    (-23, "ZEFO_ERR_INVALID_DESIGN", BoardSetupError),
    (-24, "ZEFO_ERR_INVALID_REGISTER", BoardSetupError),
    (-25, "ZEFO_ERR_DMA_BUSY", DmaError),
    (-26, "ZEFO_ERR_DMA_IDLE", DmaError),
    (-27, "ZEFO_ERR_TIMEOUT", TimeoutError),
    (-28, "ZEFO_ERR_NO_MEMORY", BoardMemoryError),
    (-29, "ZEFO_ERR_MEM_HANDLE", DmaError),
    (-30, "ZEFO_ERR_ABORTED", DmaError),
    (-31, "ZEFO_ERR_FILE", FileError),
)

#: The exception class of each result code; codes not listed raise :class:`Error`.
CODE_CLASSES: Mapping[int, Type[Error]] = {code: cls for code, _, cls in _TABLE}
#: The name of each result code.
CODE_NAMES: Mapping[int, str] = {code: name for code, name, _ in _TABLE}

_FILE_CLASSES: Dict[int, Type[FileError]] = {
    _errno.ENOENT: FileNotFoundError,
    _errno.EACCES: PermissionError,
    _errno.EPERM: PermissionError,
    _errno.EISDIR: IsADirectoryError,
}


def _file_error(message: str, code: int, name: str, errno: Optional[int],
                filename: Optional[str], cause: str) -> FileError:
    cls: Type[FileError] = FileError
    if errno is not None and errno in _FILE_CLASSES:
        cls = _FILE_CLASSES[errno]
    return cls(message, code, name, errno, filename, cause)


def _from_native(message: str, code: int, name: str, kind: str, filename: Optional[str],
                 errno: Optional[int], cause: str) -> Error:
    """The exception for a failure the native module reports (see the module docstring)."""
    if kind == "file":
        return _file_error(message, code, name, errno, filename, cause)
    if kind == "in-use":
        return BoardInUseError(message, code, name)
    cls = CODE_CLASSES.get(code, Error)
    if kind == "board" and not issubclass(cls, (BoardError, TimeoutError)):
        cls = DmaError
    if issubclass(cls, FileError):
        return _file_error(message, code, name, errno, filename, cause)
    return cls(message, code, name)
