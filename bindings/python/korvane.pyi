"""Korvane block codec: pack, unpack, inspect and scan for blocks in any buffer."""

from typing_extensions import Buffer as _Buffer

__version__: str
MAX_UNPACKED_SIZE: int

class Error(ValueError):
    """A failure of the codec or a request it refuses."""

class LimitError(Error):
    """The data or a size is over the block format's limits."""

class CorruptBlockError(Error):
    """The block breaks the format."""
    position: int

class Block:
    """A block found in a buffer, well formed or not."""
    @property
    def offset(self) -> int: ...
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

def pack(data: _Buffer, *, size_header: bool = True, big_endian: bool = True,
         best: bool = False) -> bytes: ...
def unpack(data: _Buffer, *, offset: int = 0, size: int | None = None,
           big_endian: bool = True) -> bytes: ...
def inspect(data: _Buffer, *, offset: int = 0, size: int | None = None,
            big_endian: bool = True) -> Block: ...
def scan(data: _Buffer, *, big_endian: bool = True, min_size: int = 32) -> list[Block]: ...
