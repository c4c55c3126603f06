"""The binary data reply as a NumPy array that shares the reply's memory.

Layout (little-endian): "CNDA", element type (1 int64, 2 float64), number of
dimensions (1 or 2), two zero bytes, one uint64 length per dimension, then the
elements, row after row. The elements start 8-byte aligned.
"""

import numpy as np

MAGIC = b"CNDA"
_DTYPES = {1: np.dtype("<i8"), 2: np.dtype("<f8")}


def decode(body):
    """The elements of a binary reply body (bytes, bytearray or a uint8
    array) as an array over the same memory: 1-D, or rows for 2-D."""
    view = memoryview(body)
    if len(view) < 16 or bytes(view[:4]) != MAGIC:
        raise ValueError("the binary reply does not begin with CNDA")
    dtype = _DTYPES.get(view[4])
    dimensions = view[5]
    if dtype is None or dimensions not in (1, 2):
        raise ValueError(f"the binary reply has element type {view[4]} and {dimensions} dimensions")
    start = 8 + 8 * dimensions
    shape = tuple(int(n) for n in np.frombuffer(body, "<u8", dimensions, 8))
    count = int(np.prod(shape, dtype=np.uint64))
    if len(view) != start + count * 8:
        raise ValueError(f"the binary reply holds {len(view) - start} bytes of elements, not {count * 8} for {shape}")
    array = np.frombuffer(body, dtype, count, start)
    return array.reshape(shape) if dimensions == 2 else array
