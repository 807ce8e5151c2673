#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Writes the application icon as a Windows .ico file from its image data in res/app_icon.cpp:
# the 16 x 16 drawing, the 32 x 32 one, and the 32 x 32 one scaled up by whole pixels to 64 and
# 128, each as a 32-bit image with its transparency.
#   tools/windows_icon.py res/app_icon.cpp OUTPUT.ico
import re
import struct
import sys


def read_images(source):
    """The image text of each array in the file, by array name."""
    images = {}
    for match in re.finditer(r"const char\* const (\w+)\[\] = \{(.*?)\};", source, re.S):
        images[match.group(1)] = re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(2))
    return images


def pixels(lines):
    width, height, colours, key_length = (int(v) for v in lines[0].split())
    if width != height or key_length != 1:
        raise ValueError("the icon data is not square with one-character keys")
    palette = {}
    for line in lines[1:1 + colours]:
        key, value = line[0], line[4:]
        palette[key] = None if value == "None" else int(value[1:], 16)
    rows = lines[1 + colours:1 + colours + height]
    if len(rows) != height or any(len(row) != width for row in rows):
        raise ValueError("the icon data's rows do not match its size")
    return width, [[palette[key] for key in row] for row in rows]


def scaled(image, factor):
    size, rows = image
    return size * factor, [[p for p in row for _ in range(factor)] for row in rows for _ in range(factor)]


def icon_image(image):
    """One entry's data: the bitmap header, the colours from the bottom row up, the mask."""
    size, rows = image
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel is None:
                colour += b"\0\0\0\0"
                bits[x // 8] |= 0x80 >> (x % 8)
            else:
                colour += struct.pack("<I", 0xFF000000 | pixel)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: windows_icon.py APP_ICON_CPP OUTPUT.ico")
    with open(sys.argv[1], encoding="utf-8") as source:
        images = read_images(source.read())
    small = pixels(images["kAppIconSmallXpm"])
    large = pixels(images["kAppIconXpm"])
    entries = [small, large, scaled(large, 2), scaled(large, 4)]
    datas = [icon_image(entry) for entry in entries]
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for (size, _), data in zip(entries, datas):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in datas:
        out += data
    with open(sys.argv[2], "wb") as output:
        output.write(out)


if __name__ == "__main__":
    main()
