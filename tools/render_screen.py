#!/usr/bin/env python3
"""Renders a tmux capture (capture-pane -p -e: the text with its SGR colour codes) of an
80x25 screen as a PNG picture in the PC's colours, with GNU Unifont's 8x16 glyphs.
Where cells blink, the picture is an animated PNG of two frames (shown, hidden); viewers
that do not animate show the first. A picture whose pixels (every frame) and timing are
already those of the file is not written again, so that an unchanged screen leaves the file
byte for byte as it was.

    render_screen.py CAPTURE.txt PICTURE.png
"""
import re
import sys

from PIL import Image, ImageDraw, ImageFont

COLUMNS, ROWS = 80, 25
CELL_W, CELL_H = 8, 16
FONT = "/usr/share/fonts/opentype/unifont/unifont.otf"
BLINK_MS = 450

# The sixteen colours by their ANSI number, in the PC's (VGA) shades.
PALETTE = [
    (0x00, 0x00, 0x00), (0xAA, 0x00, 0x00), (0x00, 0xAA, 0x00), (0xAA, 0x55, 0x00),
    (0x00, 0x00, 0xAA), (0xAA, 0x00, 0xAA), (0x00, 0xAA, 0xAA), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0xFF, 0x55, 0x55), (0x55, 0xFF, 0x55), (0xFF, 0xFF, 0x55),
    (0x55, 0x55, 0xFF), (0xFF, 0x55, 0xFF), (0x55, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
DEFAULT_FG, DEFAULT_BG = 7, 0


class Pen:
    def __init__(self):
        self.reset()

    def reset(self):
        self.fg, self.bg = DEFAULT_FG, DEFAULT_BG
        self.bold = self.blink = self.reverse = False

    def apply(self, params):
        codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                self.reset()
            elif c == 1:
                self.bold = True
            elif c == 22:
                self.bold = False
            elif c == 5:
                self.blink = True
            elif c == 25:
                self.blink = False
            elif c == 7:
                self.reverse = True
            elif c == 27:
                self.reverse = False
            elif 30 <= c <= 37:
                self.fg = c - 30
            elif c == 39:
                self.fg = DEFAULT_FG
            elif 40 <= c <= 47:
                self.bg = c - 40
            elif c == 49:
                self.bg = DEFAULT_BG
            elif 90 <= c <= 97:
                self.fg = c - 90 + 8
            elif 100 <= c <= 107:
                self.bg = c - 100 + 8
            elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                if c == 38:
                    self.fg = codes[i + 2] % 16
                else:
                    self.bg = codes[i + 2] % 16
                i += 2
            i += 1

    def cell(self):
        fg = self.fg + 8 if self.bold and self.fg < 8 else self.fg
        bg = self.bg
        if self.reverse:
            fg, bg = bg, fg
        return fg, bg, self.blink


def parse(capture):
    """The cells as rows of (character, foreground, background, blink)."""
    blank = (" ", DEFAULT_FG, DEFAULT_BG, False)
    grid = [[blank] * COLUMNS for _ in range(ROWS)]
    pen = Pen()  # tmux carries the attributes over from one row to the next
    for r, line in enumerate(capture.split("\n")[:ROWS]):
        c = 0
        for part in re.split(r"(\x1b\[[0-9;]*m)", line):
            if part.startswith("\x1b["):
                pen.apply(part[2:-1])
                continue
            for ch in part:
                if c < COLUMNS:
                    fg, bg, blink = pen.cell()
                    grid[r][c] = (ch, fg, bg, blink)
                c += 1
    return grid


def draw(grid, font, blink_shown):
    image = Image.new("RGB", (COLUMNS * CELL_W, ROWS * CELL_H), PALETTE[DEFAULT_BG])
    pen = ImageDraw.Draw(image)
    for r, row in enumerate(grid):
        for c, (ch, fg, bg, blink) in enumerate(row):
            x, y = c * CELL_W, r * CELL_H
            pen.rectangle([x, y, x + CELL_W - 1, y + CELL_H - 1], fill=PALETTE[bg])
            if ch != " " and (blink_shown or not blink):
                pen.text((x, y), ch, font=font, fill=PALETTE[fg])
    return image


def same_picture(path, frames, duration):
    """Whether the PNG at path holds exactly these frames, with this frame duration."""
    try:
        with Image.open(path) as old:
            if getattr(old, "n_frames", 1) != len(frames):
                return False
            for i, frame in enumerate(frames):
                old.seek(i)
                if len(frames) > 1 and old.info.get("duration") != duration:
                    return False
                if old.convert("RGB").tobytes() != frame.tobytes():
                    return False
        return True
    except (OSError, ValueError):
        return False


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        grid = parse(f.read())
    font = ImageFont.truetype(FONT, CELL_H)
    frames = [draw(grid, font, True)]
    if any(cell[3] for row in grid for cell in row):
        hidden = draw(grid, font, False)
        # Blinking blanks look the same in both frames: then it is a still picture.
        if hidden.tobytes() != frames[0].tobytes():
            frames.append(hidden)
    if same_picture(sys.argv[2], frames, BLINK_MS):
        return
    if len(frames) > 1:
        frames[0].save(sys.argv[2], save_all=True, append_images=frames[1:], duration=BLINK_MS,
                       loop=0, optimize=True)
    else:
        frames[0].save(sys.argv[2], optimize=True)


if __name__ == "__main__":
    main()
