#!/usr/bin/python3
"""A 16384-pixel 16-bit grab into Python against the same grab in the C++ host library.

Both grab 16 frames of 16384 x 1024 pixels, 16 bit, from port A of simulated board 0 with
the pacing off and one ring buffer per frame; the C++ side is build/bench/wide_grab_bench.
Each side runs three times, interleaved, and keeps its best rate. Reports; never fails on
the numbers.

    /usr/bin/python3 bench/python_grab.py [--build build] [--seconds 2]
"""
import argparse
import json
import pathlib
import subprocess
import sys
import time

WIDTH, HEIGHT, FRAMES = 16384, 1024, 16


def python_rate(velmora, seconds):
    with velmora.open(board=0) as fg:
        fg.sim.pacing = False
        port = fg.ports[0]
        port.params["FG_WIDTH"] = WIDTH
        port.params["FG_HEIGHT"] = HEIGHT
        port.params["FG_FORMAT"] = "16bit"
        port.grab(2, ring=2)  # first touch of the module's and the board's memory
        delivered, start = 0, time.perf_counter()
        while time.perf_counter() - start < seconds:
            frames = port.grab(FRAMES, ring=FRAMES)
            assert frames.images.dtype.itemsize == 2 and frames.images.shape[1:] == (HEIGHT, WIDTH)
            delivered += len(frames)
        return delivered / (time.perf_counter() - start)


def cpp_rate(build, seconds):
    out = subprocess.run([str(build / "bench" / "wide_grab_bench"), "--benchmark_format=json",
                          f"--benchmark_min_time={seconds}"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["benchmarks"][0]["frames/s"]


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, default=root / "build")
    parser.add_argument("--seconds", type=float, default=2.0)
    args = parser.parse_args()
    sys.path.insert(0, str(args.build / "python"))
    import velmora

    cpp, py = [], []
    for _ in range(3):
        cpp.append(cpp_rate(args.build, args.seconds))
        py.append(python_rate(velmora, args.seconds))
    mpix = WIDTH * HEIGHT / 1e6
    best_cpp, best_py = max(cpp), max(py)
    print(f"16384 x 1024 pixels, 16 bit, {FRAMES} frames per grab, pacing off")
    print(f"C++ host library: {best_cpp:7.1f} frames/s  {best_cpp * mpix:8.1f} Mpixel/s"
          f"  (runs: {', '.join(f'{r:.1f}' for r in cpp)})")
    print(f"Python (velmora): {best_py:7.1f} frames/s  {best_py * mpix:8.1f} Mpixel/s"
          f"  (runs: {', '.join(f'{r:.1f}' for r in py)})")
    print(f"Python / C++: {100 * best_py / best_cpp:.0f} % (target: at least 80 %)")


if __name__ == "__main__":
    main()
