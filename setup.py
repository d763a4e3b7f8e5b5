"""Builds the velmora wheel: CMake builds the package (build/python/velmora: the pure-Python
part and the native module), which goes into the wheel with the applet (velmora/lib), the
platform libraries (velmora/bin) and the external design file (velmora/designs), laid out as
an installation, where the native module and the libraries look for them."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

ROOT = pathlib.Path(__file__).resolve().parent
BUILD = pathlib.Path(os.environ.get("VELMORA_BUILD_DIR", ROOT / "build")).resolve()
PLATFORM_LIBRARIES = ("libzefo_hw.so", "libhwdrt.so", "libimgfrt.so")


def version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*\w+\s+VERSION\s+([\d.]+)", text).group(1)


class BuildWithCMake(build_py):
    """The package as CMake builds it, for the Python that runs this."""

    def run(self):
        if not (BUILD / "CMakeCache.txt").exists():
            subprocess.check_call(["cmake", "-S", str(ROOT), "-B", str(BUILD),
                                   "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                                   f"-DPython3_EXECUTABLE={sys.executable}"])
        subprocess.check_call(["cmake", "--build", str(BUILD), "--target", "velmora_python"])
        built = BUILD / "python" / "velmora"
        native = built / ("_native" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not native.exists():
            sys.exit(f"{native} is missing: {BUILD} builds the module for another Python "
                     f"(set VELMORA_BUILD_DIR to a build for {sys.executable})")
        package = pathlib.Path(self.build_lib) / "velmora"
        shutil.rmtree(package, ignore_errors=True)
        shutil.copytree(built, package, ignore=shutil.ignore_patterns("__pycache__"))
        (package / "lib").mkdir()
        shutil.copy2(BUILD / "lib" / "libVelmora.so", package / "lib")
        (package / "bin").mkdir()
        for name in PLATFORM_LIBRARIES:
            shutil.copy2(BUILD / "bin" / name, package / "bin")
        # The external design file, where the design runtime looks: <bin>/../designs.
        shutil.copytree(BUILD / "designs", package / "designs")


class BinaryDistribution(Distribution):
    """A wheel for this platform and Python: it carries a native module."""

    def has_ext_modules(self):
        return True


wheel_work = BUILD / "wheel"
wheel_work.mkdir(parents=True, exist_ok=True)
setup(
    version=version(),
    packages=["velmora"],
    package_dir={"velmora": "host/python/velmora"},
    cmdclass={"build_py": BuildWithCMake},
    distclass=BinaryDistribution,
    zip_safe=False,
    # setuptools' work folders stay out of the source tree and out of CMake's lib/ and bin/.
    options={"build": {"build_base": str(wheel_work)},
             "egg_info": {"egg_base": str(wheel_work)}},
)
