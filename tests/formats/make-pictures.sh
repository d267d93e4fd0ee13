#!/usr/bin/env bash
# Makes the decoder tests' pictures in OUT, each with its format's own Debian
# tool (libheif's encoder through make_heif, a DNG through make_dng, both
# built with the tests) from a picture of four coloured quadrants: red and
# green above, blue and yellow below. Beside each picture NAME its reference,
# NAME.ref.ppm: the upright picture as the format's reference decoder gives
# it, laid over black; and the hostile files, which no decoder should show.
# Usage: make-pictures.sh OUT MAKE_HEIF MAKE_DNG
set -euo pipefail
out=$1 make_heif=$2 make_dng=$3
mkdir -p "$out"
cd "$out"

quadrants() {  # quadrants WIDTH HEIGHT FILE: each quadrant WIDTH x HEIGHT
  convert -size "$1x$2" xc:'#ff0000' xc:'#00c800' +append \
    \( -size "$1x$2" xc:'#0000ff' xc:'#dcdc00' +append \) -append +repage "$3"
}
quadrants 160 120 quad.png
convert quad.png quad.ppm
# Stored a quarter turn anticlockwise: a quarter turn clockwise (Exif 6)
# shows it upright.
convert quad.png -rotate -90 turned.ppm
convert quad.png -negate second.png
convert quad.png -quality 90 source.jpg

cp quad.png plain.png && cp quad.ppm plain.png.ref.ppm
# Quadrants in a transparent frame 16 pixels wide, half transparent inside it.
convert quad.png -alpha set -channel A -fx '(i<16||j<16||i>=w-16||j>=h-16) ? 0 : (i<32 ? 0.5 : 1)' +channel \
  alpha.png
convert alpha.png -background black -flatten alpha.png.ref.ppm
convert quad.png -depth 16 deep.png && convert deep.png -depth 8 deep.png.ref.ppm
cp quad.png png-named.jpg && cp quad.ppm png-named.jpg.ref.ppm

cwebp -quiet -q 90 quad.png -o lossy.webp && dwebp -quiet -ppm lossy.webp -o lossy.webp.ref.ppm
cwebp -quiet -lossless -exact alpha.png -o alpha.webp && dwebp -quiet -pam alpha.webp -o alpha.pam
convert alpha.pam -background black -flatten alpha.webp.ref.ppm
img2webp -lossless quad.png second.png -o animated.webp >/dev/null
webpmux -get frame 1 animated.webp -o first.webp >/dev/null && dwebp -quiet -ppm first.webp -o animated.webp.ref.ppm

"$make_heif" quad.ppm plain.heic 90 1
# irot says a quarter turn clockwise; its Exif says upside down.
"$make_heif" turned.ppm turned.heic 90 6 3
"$make_heif" quad.ppm plain.avif 90 1
# 10 bits from a 16-bit PNG (heif-enc's own colours are off, and so are the
# reference decoder's: the row checks the depth, not the colours).
heif-enc -q 90 -b 10 deep.png -o deep.heic >/dev/null
for heif in plain.heic turned.heic plain.avif deep.heic; do
  heif-convert "$heif" "$heif.png" >/dev/null && convert "$heif.png" -depth 8 "$heif.ref.ppm"
done

cjxl --quiet quad.png pixels.jxl -d 0.5 2>/dev/null && djxl pixels.jxl pixels.jxl.ref.ppm --quiet 2>/dev/null
cjxl --quiet source.jpg fromjpeg.jxl 2>/dev/null && cp source.jpg fromjpeg.jxl.ref.jpg
cp source.jpg jpeg-named.heic && cp source.jpg jpeg-named.heic.ref.jpg

convert -delay 10 quad.png second.png animated.gif && convert 'animated.gif[0]' animated.gif.ref.ppm
convert turned.ppm -orient RightTop turned.tif && convert turned.tif -auto-orient turned.tif.ref.ppm

# A camera's 1280 x 960 preview, stored turned like the others.
quadrants 640 480 big.png
convert big.png -rotate -90 -quality 90 preview.jpg
"$make_dng" preview.jpg 960 1280 6 camera.dng
convert big.png camera.dng.ref.ppm

mkdir -p hostile
# Size bombs: headers that claim huge pictures over a few bytes.
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
open('hostile/bomb.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 65535, 65535, 8, 2, 0, 0, 0))
    + chunk(b'IDAT', zlib.compress(b'\0' * 1000)) + chunk(b'IEND', b''))
# A logical screen of 65535 x 65535 around one pixel.
open('hostile/bomb.gif', 'wb').write(b'GIF89a' + struct.pack('<HHBBB', 65535, 65535, 0x80, 0, 0) + b'\0\0\0\xff\xff\xff'
    + b',' + struct.pack('<HHHHB', 0, 0, 1, 1, 0) + b'\x02\x02\x44\x01\x00;')
# 16000 x 16000 RGB in one strip of 768 MB, of which 8 bytes are there.
entries = [(256, 4, 1, 16000), (257, 4, 1, 16000), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 2),
           (273, 4, 1, 8), (277, 3, 1, 3), (278, 4, 1, 16000), (279, 4, 1, 768000000)]
ifd = struct.pack('<H', len(entries)) + b''.join(
    struct.pack('<HHI', t, k, c) + (struct.pack('<HH', v, 0) if k == 3 else struct.pack('<I', v)) for t, k, c, v in entries) + b'\0\0\0\0'
open('hostile/strips.tif', 'wb').write(b'II*\0' + struct.pack('<I', 16) + b'\0' * 8 + ifd)
# An extended WebP whose canvas is 16384 x 16384 (2^28 pixels), with a 1x1 lossless picture.
vp8x = struct.pack('<I', 0) + (16383).to_bytes(3, 'little') + (16383).to_bytes(3, 'little')
vp8l = bytes([0x2f, 0, 0, 0, 0x10, 0x07, 0x10, 0x11, 0x11, 0x88, 0x88, 0xfe, 0x07, 0])
body = b'WEBP' + b'VP8X' + struct.pack('<I', len(vp8x)) + vp8x + b'VP8L' + struct.pack('<I', len(vp8l)) + vp8l
open('hostile/bomb.webp', 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
# A JPEG XL codestream whose size header says 60000 x 60000, then nothing.
bits = []
def put(value, count):
    bits.extend((value >> i) & 1 for i in range(count))
put(0, 1)                            # not small
put(3, 2); put(60000 - 1, 30)        # height: the 30-bit form
put(0, 3)                            # no ratio: the width follows
put(3, 2); put(60000 - 1, 30)
put(1, 1)                            # all-default metadata
data = bytearray(b'\xff\x0a')
for i in range(0, len(bits), 8):
    data.append(sum(b << j for j, b in enumerate(bits[i:i + 8])))
open('hostile/bomb.jxl', 'wb').write(bytes(data) + b'\0' * 64)
# A HEIC whose 'ispe' says 60000 x 60000.
heic = bytearray(open('plain.heic', 'rb').read())
at = heic.find(b'ispe')
heic[at + 8:at + 16] = struct.pack('>II', 60000, 60000)
open('hostile/bomb.heic', 'wb').write(heic)
# Each picture cut at half its length.
for name in ['plain.png', 'lossy.webp', 'plain.heic', 'plain.avif', 'pixels.jxl', 'fromjpeg.jxl', 'animated.gif',
             'turned.tif', 'camera.dng']:
    data = open(name, 'rb').read()
    open('hostile/cut-' + name, 'wb').write(data[:len(data) // 2])
PY
# A raw file with no preview, and one whose preview is too small to show.
"$make_dng" - 0 0 1 hostile/nopreview.dng
quadrants 160 120 small.png && convert small.png small.jpg && "$make_dng" small.jpg 320 240 1 hostile/smallpreview.dng
