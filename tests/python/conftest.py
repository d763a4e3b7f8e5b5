"""Fixtures of the velmora module tests: a grabber on simulated board 0 with small frames."""
import struct

import numpy as np
import pytest

import velmora


@pytest.fixture
def fg():
    with velmora.open(board=0) as grabber:
        for port in grabber.ports:
            # Small frames keep the grabs quick; the pacing stays on as in the field.
            port.params["FG_WIDTH"] = 256
            port.params["FG_HEIGHT"] = 32
        yield grabber


def use_ramp(grabber, port):
    """Puts the moving ramp on the port's camera: sample x of line y of picture p is x + y + p."""
    grabber.sim.camera(port, scene="ramp", depth=8)


def ramp_expected(frame, depth_bits=8):
    """The ramp samples of a frame's image from column 8 on (columns 0-7 carry the header)."""
    height, width = frame.image.shape
    y, x = np.mgrid[0:height, 8:width]
    return (x + y + frame.number) & ((1 << depth_bits) - 1)


def header_picture(frame, shift=0):
    """The picture number the camera wrote into samples 0-3 of the first line."""
    line = frame.image[0, :4].astype(np.int64) >> shift
    return int(sum(int(b & 0xFF) << (8 * i) for i, b in enumerate(line)))


def write_bmp(path, image):
    """An 8-bit grey BMP (palette of 256 greys, bottom-up rows padded to 4 bytes)."""
    image = np.asarray(image, dtype=np.uint8)
    height, width = image.shape
    stride = (width + 3) & ~3
    pixels = bytearray()
    for row in image[::-1]:
        pixels += row.tobytes() + bytes(stride - width)
    palette = b"".join(bytes((g, g, g, 0)) for g in range(256))
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    path.write_bytes(header + info + palette + bytes(pixels))
    return path
