"""Korvane block codec: pack, unpack, inspect and scan for blocks in any buffer; extract and
rebuild whole images."""

import os
from collections.abc import Iterator, Sequence
from typing import Literal

from typing_extensions import Buffer as _Buffer

__version__: str
MAX_UNPACKED_SIZE: int

_Path = str | os.PathLike[str]

class Error(ValueError):
    """A failure of the codec or a request it refuses."""

class LimitError(Error):
    """The data or a size is over the block format's limits."""

class CorruptBlockError(Error):
    """The block is not well formed."""
    position: int
    fault: str | None

class FileError(OSError):
    """A file or folder could not be opened, read, written or created."""

class Block:
    """A block found in a buffer, well formed or not."""
    @property
    def offset(self) -> int: ...
    @property
    def size_header(self) -> bool: ...
    @property
    def big_endian(self) -> bool: ...
    @property
    def size(self) -> int: ...
    @property
    def packed(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def literals(self) -> int: ...
    @property
    def well_formed(self) -> bool: ...
    @property
    def fault(self) -> str | None: ...

class BlockScan(Iterator[Block]):
    """The blocks of a scan, in offset order, as they are found."""
    def __iter__(self) -> BlockScan: ...
    def __next__(self) -> Block: ...

class Pointer:
    """A place in the image that holds a block's offset, as offset - base in width bytes."""
    offset: int
    width: int
    big_endian: bool
    base: int
    def __init__(self, *, offset: int, width: int = 4, big_endian: bool = False,
                 base: int = 0) -> None: ...

class ManifestImage:
    """The image a manifest describes."""
    name: str
    size: int
    sha256: str

class ManifestBlock:
    """One block of a manifest, its fields as docs/MANIFEST.md gives them."""
    offset: int
    size_header: bool
    big_endian: bool
    size: int
    packed: int
    file: str
    sha256: str
    pointers: list[Pointer]

class Manifest:
    """The manifest of an extracted image (docs/MANIFEST.md)."""
    image: ManifestImage
    blocks: list[ManifestBlock]
    @staticmethod
    def load(path: _Path) -> Manifest: ...
    @staticmethod
    def from_json(text: str) -> Manifest: ...
    def to_json(self) -> str: ...
    def save(self, path: _Path) -> None: ...

class RebuildRow:
    """What the rebuild does with one block."""
    @property
    def block(self) -> int: ...
    @property
    def offset(self) -> int: ...
    @property
    def old_packed(self) -> int: ...
    @property
    def new_packed(self) -> int: ...
    @property
    def old_size(self) -> int: ...
    @property
    def new_size(self) -> int: ...
    @property
    def placement(self) -> Literal["unchanged", "in place", "moved"]: ...
    @property
    def moved_to(self) -> int | None: ...

class ImagePatch:
    """Bytes the rebuilt image holds instead of its own."""
    @property
    def offset(self) -> int: ...
    @property
    def data(self) -> bytes: ...

class RebuildPlan:
    """Everything a rebuild writes: each block's placement and the bytes that change."""
    @property
    def image_size(self) -> int: ...
    @property
    def rows(self) -> list[RebuildRow]: ...
    @property
    def patches(self) -> list[ImagePatch]: ...
    @property
    def moved(self) -> list[RebuildRow]: ...
    def table(self) -> str: ...
    def json(self) -> str: ...

def pack(data: _Buffer, *, size_header: bool = True, big_endian: bool = True,
         best: bool = False) -> bytes: ...
def unpack(data: _Buffer, block: Block | None = None, *, offset: int = 0,
           size: int | None = None, big_endian: bool = True, lenient: bool = False) -> bytes: ...
def inspect(data: _Buffer, *, offset: int = 0, size: int | None = None,
            big_endian: bool = True) -> Block: ...
def scan(data: _Buffer, *, order: Literal["big", "little", "both"] = "big", align: int = 1,
         min_size: int = 32) -> BlockScan: ...
def extract(image: _Path, folder: _Path, *, order: Literal["big", "little", "both"] = "big",
            align: int = 1, min_size: int = 32, from_: _Path | None = None, force: bool = False) -> Manifest: ...
def rebuild(image: _Path, folder: _Path, output: _Path | None = None, *, best: bool = False,
            free: Sequence[tuple[int, int]] = (), fill: int | None = None,
            dry_run: bool = False, force: bool = False) -> RebuildPlan: ...
