"""The Python module: the same blocks as the command line, buffers read in place, the scan, and
each error as its own type."""
import mmap
import os
import subprocess
import tempfile

import pytest

import korvane

EXAMPLES = [
    (b"abcabc", "00 06 00 05 61 62 63 64"),
    (b"aaaaaaaaaa", "00 0A 00 03 61 96"),
    (b"abcabcabcabcXabc", "00 10 00 06 61 62 63 58 62 D0 80"),
    (b"abcab", "00 05 00 07 61 62 63 61 62 18"),
    (b"", "00 00 00 02 80"),
]
LAYOUTS = [
    pytest.param(size_header, big_endian, id=f"header={size_header},big={big_endian}")
    for size_header in (True, False)
    for big_endian in (True, False)
]


def as_layout(block, size_header, big_endian):
    """The big-endian block with size header in the other layouts."""
    fields = [block[0:2], block[2:4]] if size_header else [block[2:4]]
    if not big_endian:
        fields = [field[::-1] for field in fields]
    return b"".join(fields) + block[4:]


@pytest.mark.parametrize("size_header,big_endian", LAYOUTS)
def test_examples_pack_and_unpack_exactly_in_every_layout(size_header, big_endian):
    for data, text in EXAMPLES:
        expected = as_layout(bytes.fromhex(text), size_header, big_endian)
        assert korvane.pack(data, size_header=size_header, big_endian=big_endian) == expected
        size = None if size_header else len(data)
        image = memoryview(b"\xff" * 7 + expected + b"\xee" * 3)
        assert korvane.unpack(image, offset=7, size=size, big_endian=big_endian) == data
        block = korvane.inspect(image, offset=7, size=size, big_endian=big_endian)
        assert (block.offset, block.size, block.end, block.well_formed, block.fault) == (
            7, len(data), 7 + len(expected), True, None)


@pytest.mark.parametrize("size_header,big_endian", LAYOUTS)
@pytest.mark.parametrize("best", [False, True])
def test_a_real_file_packs_as_the_command_line_packs_it(size_header, big_endian, best, tmp_path):
    source = os.path.join(os.path.dirname(__file__), "..", "Module.cpp")
    data = open(source, "rb").read()[:65000]
    (tmp_path / "in").write_bytes(data)
    command = [os.environ["KORVANE_PROGRAM"], "pack", str(tmp_path / "in"), "-o", str(tmp_path / "out")]
    command += [] if size_header else ["--no-size"]
    command += [] if big_endian else ["--little"]
    command += ["--best"] if best else []
    subprocess.run(command, check=True)
    block = korvane.pack(bytearray(data), size_header=size_header, big_endian=big_endian, best=best)
    assert block == (tmp_path / "out").read_bytes()
    assert korvane.unpack(block, size=None if size_header else len(data), big_endian=big_endian) == data


def test_scan_finds_every_block_of_a_mapped_image_in_order():
    texts = [bytes(f"block {n} ", "ascii") * (10 + n) for n in range(3)]
    packed = [korvane.pack(text) for text in texts]
    noise = bytes(range(256)) * 4
    image = noise + packed[0] + noise + packed[1] + packed[2] + noise
    with tempfile.TemporaryFile() as file:
        file.write(image)
        file.flush()
        with mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
            found = korvane.scan(mapped)
            offsets = [image.find(block) for block in packed]
            assert [(b.offset, b.size, b.packed) for b in found] == [
                (offset, len(text), len(block)) for offset, text, block in zip(offsets, texts, packed)]
            assert korvane.unpack(mapped, offset=found[1].offset) == texts[1]
            del found
    assert "Block(offset=" in repr(korvane.inspect(packed[0]))


def test_each_failure_raises_its_own_error():
    block = korvane.pack(b"abcabcabcabcXabc")
    with pytest.raises(korvane.LimitError):
        korvane.pack(bytes(65536))
    with pytest.raises(korvane.LimitError):
        korvane.unpack(block, size=70000)
    with pytest.raises(korvane.CorruptBlockError) as corrupt:
        korvane.unpack(block[:-2])
    assert isinstance(corrupt.value, korvane.Error) and isinstance(corrupt.value, ValueError)
    assert corrupt.value.position > 0
    with pytest.raises(korvane.Error, match="past the end"):
        korvane.unpack(block, offset=len(block))
    with pytest.raises(korvane.Error):
        korvane.unpack(block, offset=-1)
    faulty = korvane.inspect(block[:-2])
    assert not faulty.well_formed and faulty.fault
    for wrong in [lambda: korvane.pack("text"), lambda: korvane.unpack(block, offset="0"),
                  lambda: korvane.scan(12)]:
        with pytest.raises(TypeError):
            wrong()


def test_the_module_describes_itself():
    assert korvane.__version__
    assert "size header" in korvane.unpack.__doc__
