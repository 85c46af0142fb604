"""Uses the installed Python module: packs as the installed korvane does, unpacks from a
memoryview at an offset, scans an mmap and catches each error type."""
import mmap
import subprocess
import sys
import tempfile

import korvane

program = sys.argv[1]
data = b"abcabcabcabcXabc" * 40
with tempfile.TemporaryDirectory() as folder:
    open(f"{folder}/in", "wb").write(data)
    for options, kwargs in [([], {}), (["--no-size", "--little"], dict(size_header=False, big_endian=False))]:
        subprocess.run([program, "pack", f"{folder}/in", "-o", f"{folder}/out", "-f", *options], check=True)
        assert korvane.pack(data, **kwargs) == open(f"{folder}/out", "rb").read()

block = korvane.pack(data)
image = b"\0" * 100 + block + b"\0" * 100
assert korvane.unpack(memoryview(image), offset=100) == data
with tempfile.TemporaryFile() as file:
    file.write(image)
    file.flush()
    with mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        assert [found.offset for found in korvane.scan(mapped)] == [100]
for error, call in [(korvane.LimitError, lambda: korvane.pack(bytes(70000))),
                    (korvane.CorruptBlockError, lambda: korvane.unpack(block[:-2])),
                    (korvane.Error, lambda: korvane.unpack(block, offset=-1)),
                    (TypeError, lambda: korvane.pack("text"))]:
    try:
        call()
        raise SystemExit(f"no {error.__name__}")
    except error:
        pass
print(f"Python: korvane {korvane.__version__} from {korvane.__file__}")
