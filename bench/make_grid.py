#!/usr/bin/env python3
"""Writes a HEIC grid, as phones store their photos: the picture cut into
square tiles, each coded as a HEVC picture of its own by libheif's encoder
(make_heif), and a 'grid' item that lays them out, as the primary item.
libheif 1.15 and heif-enc write no grids, so the file is put together here
from the tiles' own boxes (ISO/IEC 23008-12).
Usage: make_grid.py MAKE_HEIF IN.ppm OUT.heic TILE QUALITY"""
import os
import struct
import subprocess
import sys
import tempfile


def box(kind, payload):
    return struct.pack('>I', 8 + len(payload)) + kind + payload


def full_box(kind, version, flags, payload):
    return box(kind, bytes([version]) + flags.to_bytes(3, 'big') + payload)


def children(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        yield kind, at + 8, at + size
        at += size


def find(data, start, end, kind):
    return next((s, e) for k, s, e in children(data, start, end) if k == kind)


def tile_parts(path):
    """The tile's hvcC box, whole, and its coded picture's bytes."""
    data = open(path, 'rb').read()
    meta = find(data, 0, len(data), b'meta')
    body = meta[0] + 4
    iprp = find(data, body, meta[1], b'iprp')
    ipco = find(data, iprp[0], iprp[1], b'ipco')
    hvcc = find(data, ipco[0], ipco[1], b'hvcC')
    iloc = find(data, body, meta[1], b'iloc')
    # make_heif writes one item: version 0, 4-byte offsets, lengths and base.
    at = iloc[0] + 4
    sizes, base_size = data[at], data[at + 1] >> 4
    assert sizes == 0x44 and base_size == 4 and struct.unpack('>H', data[at + 2:at + 4])[0] == 1
    at += 4 + 2 + 2
    base = struct.unpack('>I', data[at:at + 4])[0]
    count = struct.unpack('>H', data[at + 4:at + 6])[0]
    at += 6
    coded = b''
    for _ in range(count):
        offset, length = struct.unpack('>II', data[at:at + 8])
        coded += data[base + offset:base + offset + length]
        at += 8
    return data[hvcc[0] - 8:hvcc[1]], coded


def main():
    make_heif, source, out, tile, quality = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
    with open(source, 'rb') as f:
        magic, width, height, _ = f.readline(), *map(int, f.readline().split()), f.readline()
        pixels = f.read()
    assert magic.strip() == b'P6'
    columns, rows = -(-width // tile), -(-height // tile)
    tiles = []
    with tempfile.TemporaryDirectory() as work:
        for r in range(rows):
            for c in range(columns):
                # Tiles past the picture's edge repeat its last column or row.
                lines = []
                x0 = c * tile
                x1 = min(x0 + tile, width)
                for y in range(tile):
                    sy = min(r * tile + y, height - 1)
                    row = pixels[3 * (sy * width + x0):3 * (sy * width + x1)]
                    lines.append(row + row[-3:] * (tile - (x1 - x0)))
                ppm = os.path.join(work, 'tile.ppm')
                with open(ppm, 'wb') as t:
                    t.write(b'P6\n%d %d\n255\n' % (tile, tile) + b''.join(lines))
                heic = os.path.join(work, 'tile.heic')
                subprocess.run([make_heif, ppm, heic, quality, '1'], check=True)
                tiles.append(tile_parts(heic))

    grid_id = len(tiles) + 1
    ids = range(1, len(tiles) + 1)
    descriptor = struct.pack('>BBBBHH', 0, 0, rows - 1, columns - 1, width, height)
    ftyp = box(b'ftyp', b'heic' + struct.pack('>I', 0) + b'mif1heic')
    # Properties: each tile's hvcC, then the tiles' size, then the grid's.
    ipco = box(b'ipco', b''.join(h for h, _ in tiles) + full_box(b'ispe', 0, 0, struct.pack('>II', tile, tile))
               + full_box(b'ispe', 0, 0, struct.pack('>II', width, height)))
    tile_size, grid_size = len(tiles) + 1, len(tiles) + 2
    assert grid_size < 128
    ipma = full_box(b'ipma', 0, 0, struct.pack('>I', len(tiles) + 1) + b''.join(
        struct.pack('>HBBB', i, 2, 0x80 | i, tile_size) for i in ids) + struct.pack('>HBB', grid_id, 1, grid_size))
    infe = b''.join(full_box(b'infe', 2, 1, struct.pack('>HH', i, 0) + b'hvc1' + b'\0') for i in ids)
    infe += full_box(b'infe', 2, 0, struct.pack('>HH', grid_id, 0) + b'grid' + b'\0')
    iinf = full_box(b'iinf', 0, 0, struct.pack('>H', len(tiles) + 1) + infe)
    iref = full_box(b'iref', 0, 0, box(b'dimg', struct.pack('>HH', grid_id, len(tiles)) +
                                        b''.join(struct.pack('>H', i) for i in ids)))

    def meta(mdat_at):
        entries, at = b'', mdat_at
        for i, (_, coded) in zip(ids, tiles):
            entries += struct.pack('>HHHII', i, 0, 1, at, len(coded))
            at += len(coded)
        entries += struct.pack('>HHHII', grid_id, 0, 1, at, len(descriptor))
        iloc = full_box(b'iloc', 0, 0, bytes([0x44, 0x00]) + struct.pack('>H', len(tiles) + 1) + entries)
        hdlr = full_box(b'hdlr', 0, 0, b'\0' * 4 + b'pict' + b'\0' * 12 + b'\0')
        pitm = full_box(b'pitm', 0, 0, struct.pack('>H', grid_id))
        return full_box(b'meta', 0, 0, hdlr + pitm + iloc + iinf + iref + box(b'iprp', ipco + ipma))

    mdat_at = len(ftyp) + len(meta(0)) + 8
    data = b''.join(coded for _, coded in tiles) + descriptor
    with open(out, 'wb') as f:
        f.write(ftyp + meta(mdat_at) + box(b'mdat', data))


main()
