"""What the module's tests share: a generated image with blocks of both byte orders, a pointer
table and free space, as a game's data image holds them."""
import os
import pathlib
import struct
import subprocess

import pytest

import korvane

TEXTS = [bytes(f"The {n}th scene's script, line after line. ", "ascii") * (8 + 3 * n)
         for n in range(4)]
BIG_ENDIAN = [True, False, True, False]  # the byte order of each block
TABLE_AT = 0x40  # little-endian 32-bit offsets, one for each block of each byte order in turn
FREE = (0x2000, 0x3000)


def make_image():
    """The image's bytes: a header with the pointer table, blocks alternately big- and
    little-endian with 0xFF between them, then zeros up to FREE's end. The table lists the
    big-endian blocks first."""
    image = bytearray(b"\xff" * 0x100)
    order = sorted(range(len(TEXTS)), key=lambda n: not BIG_ENDIAN[n])
    for n, text in enumerate(TEXTS):
        struct.pack_into("<I", image, TABLE_AT + 4 * order.index(n), len(image))
        image += korvane.pack(text, big_endian=BIG_ENDIAN[n]) + b"\xff" * 0x20
    return bytes(image.ljust(FREE[1], b"\0"))


@pytest.fixture
def game(tmp_path, monkeypatch):
    """A folder holding game.img, made the working folder."""
    (tmp_path / "game.img").write_bytes(make_image())
    monkeypatch.chdir(tmp_path)
    return tmp_path


def run_korvane(*arguments, cwd):
    """Runs the built command line; raises with its message when it fails."""
    done = subprocess.run([os.environ["KORVANE_PROGRAM"], *map(str, arguments)], cwd=cwd,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def add_table_pointers(folder):
    """Gives each block of folder's manifest the entry of the pointer table that holds its offset,
    as a user who knows the table writes them in."""
    image = make_image()
    entries = {struct.unpack_from("<I", image, TABLE_AT + 4 * n)[0]: TABLE_AT + 4 * n
               for n in range(len(TEXTS))}
    manifest = korvane.Manifest.load(pathlib.Path(folder) / "manifest.json")
    for block in manifest.blocks:
        block.pointers = [korvane.Pointer(offset=entries[block.offset])]
    manifest.save(pathlib.Path(folder) / "manifest.json")
    return manifest
