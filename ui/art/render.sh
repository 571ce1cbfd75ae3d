#!/usr/bin/env bash
# Renders the artwork into the PNG and ICO files the page and the desktop bundle use. Run by hand
# after changing an SVG (needs rsvg-convert from librsvg2-bin, and python3); the outputs are
# committed, so a build never needs these tools.
set -euo pipefail
cd "$(dirname "$0")"
public=../public
assets=../src/assets
bundle=../../src/platform/icons
mkdir -p "$public" "$assets" "$bundle"

png() { rsvg-convert -w "$2" -h "$3" "$1" -o "$4"; }

for size in 16 24 32 48 64 128 256; do
  png kalvo-app-icon.svg "$size" "$size" "$public/favicon-$size.png"
done
cp "$public/favicon-256.png" "$public/favicon.png"
png kalvo-symbol.svg 1254 1254 "$public/kalvo-symbol.png"
# The page's images at about three times the largest size it shows them (the brand mark at 40 px,
# the logo 28 px high): a web view keeps every image decoded at its full size.
png kalvo-app-icon.svg 128 128 "$assets/kalvo-app-icon.png"
png kalvo-logo.svg 192 96 "$assets/kalvo-logo.png"

png kalvo-app-icon.svg 32 32 "$bundle/32x32.png"
png kalvo-app-icon.svg 128 128 "$bundle/128x128.png"
png kalvo-app-icon.svg 256 256 "$bundle/128x128@2x.png"
png kalvo-app-icon.svg 512 512 "$bundle/icon.png"

# An ICO file whose entries are PNG images, smallest first.
python3 - "$public" "$bundle" <<'PY'
import struct, sys
public, bundle = sys.argv[1], sys.argv[2]
sizes = [16, 24, 32, 48, 64, 128, 256]
images = [open(f"{public}/favicon-{s}.png", "rb").read() for s in sizes]
header = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
entries, body = b"", b""
for size, data in zip(sizes, images):
    dim = 0 if size >= 256 else size
    entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
    body += data
for path in (f"{public}/favicon.ico", f"{bundle}/icon.ico"):
    with open(path, "wb") as out:
        out.write(header + entries + body)
PY
