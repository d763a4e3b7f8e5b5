#!/usr/bin/python3
"""A first grab into NumPy against the CLI's grab with the same settings.

Both grab 16 frames of 16384 x 1024 pixels, 16 bit, from both ports of simulated board 0
with the pacing off and their default rings: `velmora grab` into PGM files in a temporary
folder (on /dev/shm when there is one), the velmora package into NumPy arrays, each in a
fresh process, so that every Python grab is a first one (fresh memory, a new ring). Each
side runs three times, interleaved, and keeps its best rate; the ratio comes last. Reports;
never fails on the numbers.

    /usr/bin/python3 bench/python_grab.py [--build build] [--runs 3]
"""
import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

WIDTH, HEIGHT, FRAMES = 16384, 1024, 16
SETTINGS = {"FG_WIDTH": WIDTH, "FG_HEIGHT": HEIGHT, "FG_FORMAT": "16bit"}

PYTHON_GRAB = f"""
import time, velmora
with velmora.open(board=0) as fg:
    fg.sim.pacing = False
    for port in fg.ports:
        for key, value in {SETTINGS!r}.items():
            port.params[key] = value
    start = time.perf_counter()
    result = fg.grab({FRAMES})
    seconds = time.perf_counter() - start
    assert all(len(f) == {FRAMES} and f[0].image.shape == ({HEIGHT}, {WIDTH}) for f in result.values())
    print(2 * {FRAMES} / seconds)
"""


def python_rate(build):
    out = subprocess.run([sys.executable, "-c", PYTHON_GRAB], check=True, capture_output=True,
                         text=True, env={"PYTHONPATH": str(build / "python")}).stdout
    return float(out.split()[-1])


def cli_rate(build):
    scratch = "/dev/shm" if pathlib.Path("/dev/shm").is_dir() else None
    with tempfile.TemporaryDirectory(dir=scratch) as folder:
        command = [str(build / "bin" / "velmora"), "grab", "--port", "both", "-n", str(FRAMES),
                   "--pacing", "off", "--format", "pgm", "-o", folder, "--overwrite"]
        for key, value in SETTINGS.items():
            command += ["-s", f"{key}={value}"]
        out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return float(re.search(r"([\d.]+) frames/s in all", out).group(1))


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, default=root / "build")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    build = args.build.resolve()

    cli, py = [], []
    for _ in range(args.runs):
        cli.append(cli_rate(build))
        py.append(python_rate(build))
    mpix = WIDTH * HEIGHT / 1e6
    best_cli, best_py = max(cli), max(py)
    print(f"{WIDTH} x {HEIGHT} pixels, 16 bit, both ports, {FRAMES} frames each, pacing off")
    print(f"CLI (velmora grab):      {best_cli:6.2f} frames/s  {best_cli * mpix:7.1f} Mpixel/s"
          f"  (runs: {', '.join(f'{r:.2f}' for r in cli)})")
    print(f"Python (first grab):     {best_py:6.2f} frames/s  {best_py * mpix:7.1f} Mpixel/s"
          f"  (runs: {', '.join(f'{r:.2f}' for r in py)})")
    print(f"Python / CLI: {best_py / best_cli:.2f} (target: at least 0.90)")


if __name__ == "__main__":
    main()
