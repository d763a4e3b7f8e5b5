"""The package as an IDE and pip see it: signatures and docstrings on every public function
and method, type hints that mypy --strict checks, and a wheel that installs into a venv and
grabs outside the source tree."""
import inspect
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import velmora

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = pathlib.Path(velmora.__file__).resolve().parent
BUILD = PACKAGE.parents[1]


def public_callables():
    for name in velmora.__all__:
        obj = getattr(velmora, name)
        if inspect.isclass(obj) and issubclass(obj, BaseException):
            continue
        yield name, obj
        if inspect.isclass(obj):
            for attr, member in vars(obj).items():
                if attr.startswith("_") and attr not in ("__init__", "__getitem__", "__setitem__"):
                    continue
                if isinstance(member, property):
                    yield f"{name}.{attr}", member.fget
                elif inspect.isfunction(member):
                    yield f"{name}.{attr}", member


@pytest.mark.parametrize("name, obj", list(public_callables()), ids=lambda x: str(x)[:40])
def test_every_public_function_and_method_has_a_signature_with_types_and_a_docstring(name, obj):
    signature = inspect.signature(obj)
    parameters = [p for p in signature.parameters.values() if p.name not in ("self", "cls")]
    if inspect.isfunction(obj):
        assert all(p.annotation is not inspect.Parameter.empty for p in parameters), name
        assert signature.return_annotation is not inspect.Signature.empty, name
    assert inspect.getdoc(obj), name
    assert "handle" not in str(signature) and ": object" not in str(signature)


def test_the_native_module_is_private_and_the_package_typed():
    assert (PACKAGE / "py.typed").exists() and (PACKAGE / "_native.pyi").exists()
    assert velmora.__name__ == "velmora" and PACKAGE.name == "velmora"
    assert not any(n.startswith("_") for n in velmora.__all__)
    assert inspect.signature(velmora.Port.grab).parameters["allow_loss"].default is False


TYPICAL = """
import pathlib
import numpy as np
import velmora

def mean_level(port: velmora.Port, n: int) -> float:
    frames: velmora.Frames = port.grab(n, timeout=2.5)
    return float(np.mean([f.image.mean() for f in frames]))

with velmora.open(board=0) as fg:
    a, b = fg.ports
    a.params["width"] = 512
    width: int = a.params["FG_WIDTH"]
    print(dict(a.params), a.params.describe("height").max, mean_level(a, 4))
    try:
        fg.load_config(pathlib.Path("cam.mcf"))
    except velmora.FileNotFoundError as e:
        print(e.errno, e.filename, e.code)
    except velmora.FramesLostError as e:
        print(e.lost)
    with b.frames(count=3) as stream:
        for frame in stream:
            meta = frame.meta
            print(frame.number, frame.port, meta.lines if meta else None)
    result = fg.grab(2, ports=[0, 1], allow_loss=True)
    print(result[0].lost, fg.sim.pacing, velmora.__version__)
"""


def mypy(*files):
    env = dict(os.environ, MYPYPATH=str(BUILD / "python"))
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", os.devnull, *map(str, files)],
                          capture_output=True, text=True, env=env)


def test_mypy_strict_accepts_the_examples_and_a_typical_script(tmp_path):
    script = tmp_path / "typical.py"
    script.write_text(TYPICAL)
    examples = sorted((ROOT / "examples").glob("*.py"))
    assert examples
    run = mypy(script, *examples)
    assert run.returncode == 0, run.stdout + run.stderr


MISTAKES = [
    'velmora.open(board="0")',
    'velmora.open().ports[0].grab("10")',
    'x: str = velmora.open().ports[0].grab(1)[0].number',
    'velmora.open().ports[2]',
    'velmora.open().ports[0].frames(timeout="1")',
]


def test_mypy_strict_finds_each_mistake_in_a_script(tmp_path):
    scripts = []
    for i, mistake in enumerate(MISTAKES):
        scripts.append(tmp_path / f"wrong{i}.py")
        scripts[-1].write_text("import velmora\n" + mistake + "\n")
    run = mypy(*scripts)
    assert run.returncode == 1
    for script, mistake in zip(scripts, MISTAKES):
        assert f"{script.name}:2: error" in run.stdout, mistake + "\n" + run.stdout


def test_nothing_is_tied_to_one_python_version():
    for path in [ROOT / "pyproject.toml", ROOT / "setup.py", ROOT / "host/python/CMakeLists.txt",
                 *(ROOT / "host/python/velmora").glob("*.py*")]:
        text = path.read_text()
        assert "3.11" not in text and "311" not in text, path


@pytest.mark.skipif(bool(os.environ.get("VELMORA_SANITIZED")),
                    reason="the wheel holds the sanitized build's libraries")
def test_the_wheel_installs_into_a_venv_and_grabs_outside_the_source_tree(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["VELMORA_BUILD_DIR"] = str(BUILD)
    subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps",
                    "--no-index", "-q", "-w", str(tmp_path / "dist"), str(ROOT)],
                   check=True, env=env, capture_output=True)
    wheels = list((tmp_path / "dist").glob("velmora-*.whl"))
    assert len(wheels) == 1 and velmora.__version__ in wheels[0].name
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip",
                    str(venv)], check=True)
    python = venv / "bin" / "python"
    subprocess.run([str(python), "-m", "pip", "install", "-q", "--no-deps", "--no-index",
                    str(wheels[0])], check=True, env=env, capture_output=True)
    check = textwrap.dedent("""
        import importlib.metadata, sys
        import velmora
        print(velmora.__file__)
        print(importlib.metadata.version("velmora"), velmora.__version__)
        with velmora.open(board=1) as fg:
            print(fg.applet_path)
            frames = fg.ports[1].grab(3)
            print(len(frames), frames[0].image.shape)
    """)
    away = tmp_path / "elsewhere"
    away.mkdir()
    out = subprocess.run([str(python), "-c", check], cwd=away, env=env, check=True,
                         capture_output=True, text=True).stdout.splitlines()
    site = venv.resolve()
    assert pathlib.Path(out[0]).resolve().is_relative_to(site)
    assert out[1] == f"{velmora.__version__} {velmora.__version__}"
    assert pathlib.Path(out[2]).resolve().is_relative_to(site)  # its own applet
    assert out[3].startswith("3 (")
    # Laid out as an installation: the applet, the platform libraries, the design file.
    installed = pathlib.Path(out[0]).resolve().parent
    for part in ("lib/libVelmora.so", "bin/libzefo_hw.so", "bin/libhwdrt.so", "bin/libimgfrt.so",
                 "designs/Plexa.stdhwd", "py.typed"):
        assert (installed / part).is_file(), part
    assert not (ROOT / "velmora.egg-info").exists() and not (ROOT / "host/python/velmora.egg-info").exists()
