"""Hash files with SM3 by streaming them, in pieces, through one hash object: memory stays small
whatever the file's size. Prints lines like sha256sum's.

Run:  python examples/hash_file.py FILE [FILE ...]
"""
import sys

import vorka.sm3

PIECE = 1 << 20  # large pieces are hashed with the GIL released


def sm3_of_file(path: str) -> str:
    h = vorka.sm3.new()
    buf = bytearray(PIECE)
    view = memoryview(buf)
    with open(path, "rb") as f:
        while n := f.readinto(buf):
            h.update(view[:n])  # no copy: the hash reads the buffer in place
    return h.hexdigest()


def main() -> None:
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for path in sys.argv[1:]:
        print(f"{sm3_of_file(path)}  {path}")


if __name__ == "__main__":
    main()
