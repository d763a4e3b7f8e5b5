#!/usr/bin/python3
"""Flat-field calibration of a line-scan camera on simulated board 0, from Python.

A 12-bit camera with fall-off, gain and offset spread looks at a grey target. The script
grabs the grey field, calibrates the port's line shading (dark and bright references
averaged into 16-bit reference images and loaded), grabs the grey field again and plots the
line profile (the mean of every column) before and after into a PNG.

    PYTHONPATH=build/python /usr/bin/python3 examples/flatfield.py [-o flatfield.png]
"""
import argparse
import pathlib
import tempfile

from typing import Any

import matplotlib  # type: ignore[import]

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # type: ignore[import]  # noqa: E402
import numpy as np  # noqa: E402
import numpy.typing as npt  # noqa: E402

import velmora  # noqa: E402

WIDTH, HEIGHT = 2048, 64


def line_profile(frames: velmora.Frames) -> npt.NDArray[np.float64]:
    """The mean of every column over all lines of all frames."""
    profile: npt.NDArray[np.float64] = frames.images.mean(axis=(0, 1))
    return profile


def non_uniformity(profile: npt.NDArray[Any]) -> float:
    """Spread of the column means, in percent of their mean."""
    return float(100.0 * profile.std() / profile.mean())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-o", "--output", type=pathlib.Path, default=pathlib.Path("flatfield.png"))
    parser.add_argument("--port", type=int, default=1, choices=(0, 1))
    parser.add_argument("--frames", type=int, default=8, help="frames per average")
    args = parser.parse_args()

    with velmora.open(board=0) as fg:
        port = fg.ports[args.port]
        port.params["width"] = WIDTH
        port.params["height"] = HEIGHT
        port.params["camera_link_camtyp"] = "12 Bit Single Tap"
        fg.sim.camera(args.port, scene="flat", depth=12, level=2400, dsnu=3, prnu=3,
                      falloff=15, noise=1, seed=11)

        fg.sim.camera(args.port, light=0.5)  # the grey target under half the reference light
        before = line_profile(port.grab(args.frames))

        # Dark (lens cap on) and bright references averaged into 16-bit TIFF files, loaded
        # as the port's shading; the camera is back on the grey target afterwards. Taken as
        # 16-bit left-aligned frames, the references keep every bit the shading works with.
        port.params["format"] = "16bit"
        port.params["bitalignment"] = "Left aligned"
        with tempfile.TemporaryDirectory() as folder:
            result = port.calibrate_shading(frames=args.frames,
                                            dark=pathlib.Path(folder, "dark.tif"),
                                            bright=pathlib.Path(folder, "bright.tif"))
        port.params["format"] = "8bit"
        after = line_profile(port.grab(args.frames))

    print(f"column non-uniformity: {non_uniformity(before):.2f} % before, "
          f"{non_uniformity(after):.2f} % after "
          f"({after.std():.2f} LSB of 8 bit, peak to peak {np.ptp(after):.2f}); "
          f"the calibration measured {result['before'].sigma_percent:.2f} % and "
          f"{result['after'].sigma_percent:.2f} %")

    figure, axes = plt.subplots(figsize=(9, 4.5), dpi=100)
    axes.plot(before, color="tab:red", linewidth=0.8,
              label=f"raw ({non_uniformity(before):.1f} % non-uniformity)")
    axes.plot(after, color="tab:blue", linewidth=0.8,
              label=f"flat-field corrected ({non_uniformity(after):.2f} %)")
    axes.set_xlim(0, len(before) - 1)
    axes.set_ylim(0, 255)
    axes.set_xlabel("pixel")
    axes.set_ylabel("column mean (8-bit grey)")
    axes.set_title(f"Port {port.name}: line profile of a grey target, {args.frames} frames "
                   f"of {WIDTH} x {HEIGHT}")
    axes.legend(loc="lower center")
    axes.grid(alpha=0.3)
    figure.tight_layout()
    figure.savefig(args.output)
    print(f"plot written to {args.output}")


if __name__ == "__main__":
    main()
