"""The codec from Python: the same blocks as the command line, buffers read in place, strict
unpacking unless lenient, the scan as a generator, and each error as its own type."""
import ast
import mmap
import os
import pathlib
import subprocess
import tempfile
import threading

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
        assert (block.size_header, block.big_endian) == (size_header, big_endian)
        assert korvane.unpack(image, block) == data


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


# Blocks the unpacker reads past but the inspector refuses: what a lenient unpack gives, and the
# fault a strict one names. The third reaches with its literal run into the bit stream; the last
# is empty data without the stream byte that nothing reads.
NOT_WELL_FORMED = [
    ("00 06 00 05 61 62 63 65", b"abcabc", "fill_bits_not_zero", 6),
    ("00 06 00 06 61 62 63 7A 64", b"abcabc", "literals_left_over", 6),
    ("00 06 00 02 21 00", b"!\0!\0!\0", "literal_run_past_literal_area", 0),
    ("00 00 00 02", b"", "bit_stream_past_end", 0),
]


@pytest.mark.parametrize("block,lenient,fault,position", NOT_WELL_FORMED)
def test_unpack_refuses_what_inspect_calls_not_well_formed_unless_lenient(block, lenient, fault, position):
    block = bytes.fromhex(block)
    verdict = korvane.inspect(block)
    assert not verdict.well_formed
    with pytest.raises(korvane.CorruptBlockError) as refused:
        korvane.unpack(block)
    assert (refused.value.fault, refused.value.position) == (fault, position)
    assert verdict.fault in str(refused.value) and "of the buffer" in str(refused.value)
    assert korvane.unpack(block, lenient=True) == lenient


def test_scan_yields_every_block_of_a_mapped_image_in_order_in_both_byte_orders():
    texts = [bytes(f"block {n} ", "ascii") * (10 + n) for n in range(4)]
    packed = [korvane.pack(text, big_endian=n != 1) for n, text in enumerate(texts)]
    noise = bytes(range(256)) * 4
    image = noise + packed[0] + noise + packed[1] + packed[2] + noise + packed[3]
    offsets = [image.find(block) for block in packed]
    with tempfile.TemporaryFile() as file:
        file.write(image)
        file.flush()
        with mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
            found = list(korvane.scan(mapped, order="both"))
            assert [(b.offset, b.big_endian, b.size, b.packed) for b in found] == [
                (offset, n != 1, len(text), len(block))
                for n, (offset, text, block) in enumerate(zip(offsets, texts, packed))]
            assert [korvane.unpack(mapped, block) for block in found] == texts
            assert [b.offset for b in korvane.scan(mapped, order="little")] == [offsets[1]]
            assert [b.offset for b in korvane.scan(mapped)] == [offsets[0], offsets[2], offsets[3]]
            aligned = [offset for offset in offsets if offset % 4 == 0]
            assert [b.offset for b in korvane.scan(mapped, order="both", align=4)] == aligned
            # Four blocks are too few to tell an alignment they share: auto keeps them all.
            assert [b.offset for b in korvane.scan(mapped, order="both", align="auto")] == offsets
    assert "big_endian=True" in repr(korvane.inspect(packed[0]))


def test_a_scan_left_early_ends_and_lets_go_of_the_buffer():
    image = bytearray(korvane.pack(b"first block " * 10) + bytes(64 << 20))
    scan = korvane.scan(image)
    assert next(scan).offset == 0
    with pytest.raises(BufferError):
        image.append(0)  # the scan still reads the buffer
    del scan
    image.append(0)


def test_other_threads_run_while_a_scan_waits_for_its_blocks():
    image = bytes(32 << 20) + korvane.pack(b"the last block " * 10)
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        ticks.clear()
        assert [b.offset for b in korvane.scan(image)] == [32 << 20]
        assert ticks
    finally:
        stop.set()
        counter.join()


def test_each_failure_raises_its_own_error():
    block = korvane.pack(b"abcabcabcabcXabc")
    cases = [
        (lambda: korvane.pack(bytes(65536)), korvane.LimitError, "over the block limit"),
        (lambda: korvane.unpack(block, size=70000), korvane.LimitError, "70000 bytes"),
        (lambda: korvane.unpack(block, size=1 << 40), korvane.LimitError, "1099511627776 bytes"),
        (lambda: korvane.unpack(block, offset=len(block)), korvane.Error,
         "lies at or past the end of the buffer, which has 11 bytes"),
        (lambda: korvane.unpack(block, offset=-1), korvane.Error, "before the start of the buffer"),
        (lambda: korvane.scan(block, order="middle"), korvane.Error, '"both"'),
        (lambda: korvane.scan(block, align=0), korvane.Error, "at least 1"),
        (lambda: korvane.scan(block, align="sometimes"), korvane.Error, '"auto"'),
        (lambda: korvane.pack("text"), TypeError, ""),
        (lambda: korvane.unpack(block, offset="0"), TypeError, ""),
        (lambda: korvane.scan(12), TypeError, ""),
        (lambda: korvane.unpack(memoryview(block)[::2]), TypeError, "contiguous"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message):
            call()
    with pytest.raises(korvane.CorruptBlockError) as corrupt:
        korvane.unpack(block[:-2])
    assert isinstance(corrupt.value, korvane.Error) and isinstance(corrupt.value, ValueError)
    assert corrupt.value.fault == "bit_stream_past_end" and corrupt.value.position > 0
    with pytest.raises(korvane.CorruptBlockError) as cut:
        korvane.unpack(block[:-2], lenient=True)
    assert cut.value.fault is None


def test_the_stub_names_what_the_module_has_and_is_installed_beside_it():
    stub = pathlib.Path(__file__).resolve().parents[1] / "korvane.pyi"
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    stubbed = {node.name for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    stubbed |= {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    public = {name for name in dir(korvane) if not name.startswith("_")} | {"__version__"}
    assert stubbed - {"_Path"} == public
    module = pathlib.Path(korvane.__file__)
    if module.name.startswith("__init__"):  # installed by pip: the package korvane
        assert (module.parent / "__init__.pyi").read_bytes() == stub.read_bytes()
        assert (module.parent / "py.typed").exists()
    assert korvane.__version__
    assert "size header" in korvane.unpack.__doc__
