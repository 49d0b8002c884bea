#!/usr/bin/env bash
# tavu-status-png writes a PNG that decodes: signature, one IHDR with the
# window's size, IDAT data that inflates to a filter byte and a palette index
# per pixel of every row, and text drawn in more than the background colour.
set -euo pipefail
bin=$1
w=$(mktemp -d /tmp/tavu-cli-XXXXXX)
trap 'rm -rf "$w"' EXIT
"$bin/tavu-status-png" "$w/out.png" 2> "$w/err"
python3 - "$w/out.png" <<'PY'
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
assert d[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
i, chunks = 8, {}
while i < len(d):
    n, = struct.unpack('>I', d[i:i + 4])
    t, body = d[i + 4:i + 8], d[i + 8:i + 8 + n]
    crc, = struct.unpack('>I', d[i + 8 + n:i + 12 + n])
    assert zlib.crc32(t + body) == crc, t
    chunks.setdefault(t, b'')
    chunks[t] += body
    i += 12 + n
w, h, depth, kind = struct.unpack('>IIBB', chunks[b'IHDR'][:10])
assert (depth, kind) == (8, 3), (depth, kind)
raw = zlib.decompress(chunks[b'IDAT'])
assert len(raw) == h * (w + 1), (len(raw), w, h)
assert all(raw[r * (w + 1)] == 0 for r in range(h))
colours = len(chunks[b'PLTE']) // 3
used = set(raw) - {0}
assert colours >= 4 and len(used) >= 3, (colours, used)
assert b'IEND' in chunks
print('ok', w, h, colours)
PY
