"""The cost of the Python module's pack and unpack calls on 64 KiB against the same codec calls
made directly, through libkorvane's C API (ctypes adds about a microsecond a call); unpack is the
strict one (the block inspected, then unpacked), lenient the unpacker alone. Run as
  PYTHONPATH=build/release/bindings/python /usr/bin/python3 bench/python_call.py \
      build/release/bindings/c/libkorvane.so"""
import ctypes
import random
import sys
import timeit

import korvane

random.seed(1)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9)))
         for _ in range(400)]
data = b" ".join(random.choice(words) for _ in range(12000))[:65535]
block = korvane.pack(data)

library = ctypes.CDLL(sys.argv[1])
size_t = ctypes.c_size_t
capacity = library.korvane_pack_bound(size_t(len(data)), 0)
block_array = ctypes.create_string_buffer(capacity)
data_array = ctypes.create_string_buffer(len(data))
length, size, used = size_t(), size_t(), size_t()


def c_pack(flags):
    assert library.korvane_pack(data, size_t(len(data)), block_array, size_t(capacity), flags,
                                ctypes.byref(length)) == 0


def c_unpack(flags):
    assert library.korvane_unpack(block, size_t(len(block)), data_array, size_t(len(data)), flags,
                                  size_t(0), ctypes.byref(size), ctypes.byref(used)) == 0


cases = [("pack", lambda: korvane.pack(data), lambda: c_pack(0), 50),
         ("pack best", lambda: korvane.pack(data, best=True), lambda: c_pack(4), 5),
         ("unpack", lambda: korvane.unpack(block), lambda: c_unpack(0), 500),
         ("lenient", lambda: korvane.unpack(block, lenient=True), lambda: c_unpack(8), 500)]
print(f"{len(data)} bytes of text, {len(block)} packed; best of 5 repeats")
for name, python_call, c_call, runs in cases:
    python_time, c_time = (min(timeit.repeat(call, number=runs, repeat=5)) / runs
                           for call in (python_call, c_call))
    print(f"{name:10} python {python_time * 1e6:9.1f} us   C {c_time * 1e6:9.1f} us   "
          f"binding {100 * (python_time - c_time) / c_time:+5.1f} %")
