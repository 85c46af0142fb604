"""The build backend of pyproject.toml (PEP 517): builds the module korvane with the project's CMake
for the Python that runs it, and writes the wheel with the standard library alone.

The wheel holds the package korvane: the extension module as its __init__, its stub __init__.pyi
and py.typed, so that type checkers find the stub. The build folder is build/python-<tag> in the
checkout, one for each Python, kept between builds so that a second install compiles nothing;
config setting build-dir names another (an existing build of the project for the same Python, say).
"""
import base64
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

SOURCE = pathlib.Path(__file__).resolve().parents[2]
NAME = "korvane"


def _version():
    """The project's version, as CMakeLists.txt gives it to the module and the C library."""
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", text).group(1)


def _project_field(key):
    """A one-line string field of pyproject.toml's [project] (no TOML parser before 3.11)."""
    text = (SOURCE / "pyproject.toml").read_text(encoding="utf-8")
    return re.search(rf'^{key}\s*=\s*"([^"]*)"', text, re.MULTILINE).group(1)


def _tag():
    """The wheel's tag for this Python: cp311-cp311-linux_x86_64."""
    interpreter = f"{sys.implementation.name[:2]}{sys.version_info.major}{sys.version_info.minor}"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{interpreter}-{interpreter}-{platform}"


def _build_folder(config_settings):
    chosen = (config_settings or {}).get("build-dir")
    if chosen:
        return pathlib.Path(chosen).resolve()
    # One folder per interpreter: two Pythons of one version still have their own headers.
    interpreter = hashlib.sha256(os.fsencode(os.path.realpath(sys.executable))).hexdigest()[:8]
    return SOURCE / "build" / f"python-{_tag()}-{interpreter}"


def _run(command):
    print("korvane build:", " ".join(str(part) for part in command), file=sys.stderr)
    subprocess.run([str(part) for part in command], check=True, stdout=sys.stderr)


def _build_module(build):
    """Configures (once) and builds only the module and what it links, then installs it into a
    fresh folder; returns that folder's module file and stub."""
    if not (build / "CMakeCache.txt").exists():
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        _run(["cmake", "-S", SOURCE, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=Release",
              "-DKORVANE_PYTHON=ON", "-DKORVANE_TESTS=OFF", "-DKORVANE_BENCH=OFF",
              "-DKORVANE_GUI=OFF", f"-DPython_EXECUTABLE={sys.executable}"])
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    _run(["cmake", "--build", build, "--target", "korvane_python", "-j", jobs])
    staging = pathlib.Path(tempfile.mkdtemp(prefix="korvane-wheel-"))
    _run(["cmake", "--install", build, "--component", "python", "--prefix", staging])
    modules = list(staging.rglob(f"{NAME}.*.so")) or list(staging.rglob(f"{NAME}*.so"))
    if len(modules) != 1:
        raise RuntimeError(f"the install of {build} holds no single module {NAME}: {modules}")
    return staging, modules[0], modules[0].with_name(f"{NAME}.pyi")


def _metadata():
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {_version()}\n"
            f"Summary: {_project_field('description')}\n"
            f"Requires-Python: {_project_field('requires-python')}\n")


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(wheel_directory, files):
    """Writes the wheel of files (name in the wheel -> bytes) and returns its file name."""
    info = f"{NAME}-{_version()}.dist-info"
    files = dict(files)
    files[f"{info}/METADATA"] = _metadata().encode()
    files[f"{info}/WHEEL"] = (f"Wheel-Version: 1.0\nGenerator: korvane_wheel\n"
                              f"Root-Is-Purelib: false\nTag: {_tag()}\n").encode()
    record = [_record_line(name, data) for name, data in files.items()]
    files[f"{info}/RECORD"] = ("\n".join(record + [f"{info}/RECORD,,"]) + "\n").encode()
    wheel_name = f"{NAME}-{_version()}-{_tag()}.whl"
    target = pathlib.Path(wheel_directory) / wheel_name
    partial = target.with_suffix(".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            wheel.writestr(name, data)
    partial.replace(target)
    return wheel_name


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    staging, module, stub = _build_module(_build_folder(config_settings))
    try:
        suffix = module.name[len(NAME):]  # .cpython-311-x86_64-linux-gnu.so
        return _write_wheel(wheel_directory, {
            f"{NAME}/__init__{suffix}": module.read_bytes(),
            f"{NAME}/__init__.pyi": stub.read_bytes(),
            f"{NAME}/py.typed": b"",
        })
    finally:
        shutil.rmtree(staging, ignore_errors=True)
