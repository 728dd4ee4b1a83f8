#!/usr/bin/env python3
"""Writes an archive of other content that passes every CRC-32 a patch list gives.

    forge_archive.py FILE ARCHIVE OUT

FILE is the published file, ARCHIVE its published .lzma archive. OUT gets an .lzma
archive whose own CRC-32 is ARCHIVE's and which unpacks to content of FILE's size and
CRC-32 but not FILE's bytes, as anyone on the network can make one: the CRC-32 is linear
in every bit of its input, so four free bytes set any value.
"""
import lzma
import sys
import zlib


def forge(data: bytearray, offset: int, wanted: int) -> None:
    """Sets data[offset:offset+4] so that zlib.crc32(data) == wanted."""
    def crc_with(patch: int) -> int:
        data[offset:offset + 4] = patch.to_bytes(4, "little")
        return zlib.crc32(data)

    base = crc_with(0)
    rows = [(crc_with(1 << bit) ^ base, 1 << bit) for bit in range(32)]
    target, patch = base ^ wanted, 0
    row = 0
    for pivot in range(31, -1, -1):
        found = next((r for r in range(row, 32) if rows[r][0] >> pivot & 1), None)
        if found is None:
            continue
        rows[row], rows[found] = rows[found], rows[row]
        for r in range(32):
            if r != row and rows[r][0] >> pivot & 1:
                rows[r] = (rows[r][0] ^ rows[row][0], rows[r][1] ^ rows[row][1])
        if target >> pivot & 1:
            target ^= rows[row][0]
            patch ^= rows[row][1]
        row += 1
    if crc_with(patch) != wanted:
        sys.exit("forge_archive: no four bytes give that CRC-32")


def main() -> None:
    original = open(sys.argv[1], "rb").read()
    archive_crc = zlib.crc32(open(sys.argv[2], "rb").read())
    for variant in range(1, 256):
        content = bytearray(original)
        content[0] ^= variant
        forge(content, len(content) - 4, zlib.crc32(original))
        archive = bytearray(lzma.compress(bytes(content), format=lzma.FORMAT_ALONE))
        # The dictionary size (bytes 1-4) only has to hold the file: any value from its size
        # to 2^31 unpacks the same.
        forge(archive, 1, archive_crc)
        dictionary = int.from_bytes(archive[1:5], "little")
        if len(content) <= dictionary < 1 << 31:
            open(sys.argv[3], "wb").write(archive)
            return
    sys.exit("forge_archive: no variant worked")


if __name__ == "__main__":
    main()
