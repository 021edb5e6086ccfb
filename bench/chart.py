#!/usr/bin/env python3
"""The benchmark's figures as a bar chart, an SVG written by hand (a few
rectangles and labels; nothing to install).

    python3 bench/chart.py TABLES.md OUTPUT.svg [--note TEXT]...

reads the Markdown tables in TABLES.md (what bench/run.py prints, or
doc/speed.md, where the measured ones are kept) and draws what it finds;
bench/run.py calls write_chart() with its own tables after a run.
doc/speed.svg is made so from doc/speed.md's tables, with notes that say
when and how they were measured.

What is drawn, from whatever tables are there:
  - a table with the columns "tvq s" and "floor s": a group of bars per row
    (workload), one bar per column whose name ends in " s": tvq, the write
    floor and the peers;
  - a table with a column whose name starts with "shuf" and one that holds
    "--shuffle", both ending in " s": a pair per row, tvq --shuffle against
    shuf of the walked file;
  - a table with the columns "join s" and "cat s": a pair per row, tvq
    --join of a run's parts against cat of the same parts;
  - a table with the column "tvq rows" (tvq --cover): below the times, a
    group per row of the lines each covering set takes, tvq's and the
    peers', each group on a linear scale of its own, since the models
    range from 9 lines to thousands.
Rows and columns that are not there are left out, so a partial run
(--only W1, --sections table) still gives a chart of what it measured.

The scale is logarithmic: the peers take 20 to 100 times tvq's time, and
tvq stands within a few tenths of the floor; on a linear scale either tvq
would vanish or the peers would not fit. Every bar carries its value, and
every peer its multiple of tvq's time in the same group.
"""
import argparse
import math
import sys
from xml.sax.saxutils import escape

FONT = "DejaVu Sans, Verdana, Arial, sans-serif"
COLOURS = {"tvq": "#1f6feb", "floor": "#8c959f", "peer": "#d4a72c"}
LABELS = {"floor": "write floor"}

WIDTH = 760
LABEL_RIGHT = 150       # bar labels end here
PLOT_LEFT = 158         # bars start here
PLOT_RIGHT = 590        # the scale's largest value is here
BAR = 14
BAR_STEP = 19
GROUP_HEADING = 22
GROUP_GAP = 14


def read_markdown_tables(text):
    """The tables of a Markdown text, each as (header, rows) of cell strings."""
    tables = []
    block = []
    for line in text.splitlines() + [""]:
        if line.strip().startswith("|"):
            block.append([cell.strip() for cell in line.strip().strip("|").split("|")])
            continue
        if len(block) >= 2 and all(set(cell) <= set("-: ") for cell in block[1]):
            tables.append((tuple(block[0]), [tuple(row) for row in block[2:]]))
        block = []
    return tables


def seconds(cell):
    try:
        value = float(cell.replace(",", ""))
    except ValueError:
        return None
    return value if value > 0 else None


def heading(row, header):
    """A group's heading, "W1 · 310 MB": the row's name and, where the table
    has them, its bytes."""
    name = row[0]
    if "bytes" in header:
        size = row[header.index("bytes")].replace(",", "")
        if size.isdigit():
            name += f" · {int(size) / 1e6:,.0f} MB"
    return name


# Tables drawn as a pair of bars per row, tvq against one peer: which
# column is tvq's and which the peer's, their labels, and what follows the
# row's heading.
PAIRS = [
    (lambda name: "--shuffle" in name, lambda name: name.lower().startswith("shuf"),
     "tvq --shuffle", "shuf of the walked file", ", shuffled"),
    (lambda name: name == "join s", lambda name: name == "cat s", "tvq --join", "cat of the parts", ", joined"),
]


def groups_from_tables(tables):
    """The bar groups found in the tables: (heading, [(label, seconds, as the
    table writes it, kind)])."""
    groups = []
    for header, rows in tables:
        header = tuple(header)
        timed = [i for i, name in enumerate(header) if name.endswith(" s")]
        if "tvq s" in header and "floor s" in header:
            for row in rows:
                bars = []
                for i in timed:
                    name = header[i][:-2]
                    value = seconds(row[i]) if i < len(row) else None
                    if value is None:
                        continue
                    kind = "tvq" if name == "tvq" else "floor" if name == "floor" else "peer"
                    bars.append((LABELS.get(name, name), value, row[i], kind))
                if bars:
                    groups.append((heading(row, header), bars))
        for is_tvq, is_peer, tvq_label, peer_label, suffix in PAIRS:
            ours = [i for i in timed if is_tvq(header[i])]
            theirs = [i for i in timed if is_peer(header[i])]
            if not ours or not theirs:
                continue
            for row in rows:
                pair = [(tvq_label, seconds(row[ours[0]]), row[ours[0]], "tvq"),
                        (peer_label, seconds(row[theirs[0]]), row[theirs[0]], "peer")]
                pair = [bar for bar in pair if bar[1] is not None]
                if pair:
                    groups.append((heading(row, header) + suffix, pair))
    return groups


def size_groups_from_tables(tables):
    """The groups of covering-set sizes: (heading, [(label, lines, as the
    table writes it, kind)])."""
    groups = []
    for header, rows in tables:
        header = tuple(header)
        if "tvq rows" not in header:
            continue
        counted = [i for i, name in enumerate(header) if name.endswith(" rows")]
        for row in rows:
            bars = []
            for i in counted:
                value = seconds(row[i]) if i < len(row) else None
                if value is not None:
                    name = header[i][:-5]
                    bars.append((name, value, row[i], "tvq" if name == "tvq" else "peer"))
            strength = f", T={row[header.index('T')]}" if "T" in header else ""
            if bars:
                groups.append((row[0] + strength, bars))
    return groups


def scale(groups):
    """The ends of the logarithmic scale: from the power of ten at or below
    the smallest value to the first of 1, 2 or 5 times a power of ten at or
    above the largest."""
    values = [bar[1] for _, bars in groups for bar in bars]
    smallest, largest = min(values), max(values)
    # A little room below the smallest, so that no bar has no length.
    low = 10.0 ** math.floor(math.log10(smallest) - 0.05)
    high = next(m * 10.0 ** e for e in range(math.floor(math.log10(largest)), 16) for m in (1, 2, 5, 10)
                if m * 10.0 ** e >= largest)
    return low, high


def chart_svg(groups, title, notes=(), size_groups=()):
    low, high = scale(groups) if groups else (0.1, 1.0)
    span = math.log10(high) - math.log10(low)

    def x(value):
        return PLOT_LEFT + (PLOT_RIGHT - PLOT_LEFT) * (math.log10(value) - math.log10(low)) / span

    def text(x_, y_, content, anchor="start", size=12, weight="normal", fill="#24292f"):
        return (f'<text x="{x_:.1f}" y="{y_:.1f}" text-anchor="{anchor}" font-size="{size}" '
                f'font-weight="{weight}" fill="{fill}">{escape(content)}</text>')

    top = 62
    body_height = sum(GROUP_HEADING + BAR_STEP * len(bars) + GROUP_GAP for _, bars in groups)
    axis_y = top + body_height
    sizes_top = axis_y + 44 if groups else top
    sizes_height = (30 + sum(GROUP_HEADING + BAR_STEP * len(bars) + GROUP_GAP for _, bars in size_groups)
                    if size_groups else 0)
    notes_y = (sizes_top + sizes_height) if size_groups else axis_y + 30
    height = notes_y + 16 * len(notes) + 26

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
           f'viewBox="0 0 {WIDTH} {height}" font-family="{FONT}">',
           f"<title>{escape(title)}</title>",
           f'<rect width="{WIDTH}" height="{height}" fill="#ffffff"/>',
           text(12, 24, title, size=15, weight="bold")]

    # The legend.
    legend_x = 12
    for kind, label in (("tvq", "tvq"), ("floor", "write floor: the same bytes from one ready buffer"),
                        ("peer", "what a user might write instead")):
        out.append(f'<rect x="{legend_x}" y="36" width="12" height="12" fill="{COLOURS[kind]}"/>')
        out.append(text(legend_x + 17, 46, label, size=11))
        legend_x += 17 + 6 * len(label) + 18

    # Grid lines at each power of ten, and at the end of the scale.
    ticks = [10.0 ** e for e in range(round(math.log10(low)), math.floor(math.log10(high) + 1e-9) + 1)]
    if x(high) - x(ticks[-1]) > 60:
        ticks.append(high)
    for tick in ticks if groups else []:
        out.append(f'<line x1="{x(tick):.1f}" y1="{top - 6}" x2="{x(tick):.1f}" y2="{axis_y}" '
                   f'stroke="#d0d7de" stroke-width="1"/>')
        out.append(text(x(tick), axis_y + 15, f"{tick:g} s", anchor="middle", size=11, fill="#57606a"))
    if groups:
        out.append(text(PLOT_RIGHT, axis_y + 28, "seconds, logarithmic scale; shorter is faster",
                        anchor="end", size=10, fill="#57606a"))

    y = top
    if not groups:
        ticks = []
    for name, bars in groups:
        out.append(text(12, y + 14, name, size=13, weight="bold"))
        y += GROUP_HEADING
        tvq = next((value for _, value, _, kind in bars if kind == "tvq"), None)
        for label, value, written, kind in bars:
            out.append(text(LABEL_RIGHT, y + BAR - 3, label, anchor="end"))
            width = max(x(value) - PLOT_LEFT, 1.5)
            out.append(f'<rect x="{PLOT_LEFT}" y="{y}" width="{width:.1f}" height="{BAR}" '
                       f'fill="{COLOURS[kind]}"><title>{escape(label)}: {escape(written)} s</title></rect>')
            value_label = f"{written} s"
            if kind == "peer" and tvq:
                times = value / tvq
                value_label += f"  ({times:.1f}× tvq)" if times < 10 else f"  ({times:.0f}× tvq)"
            out.append(text(PLOT_LEFT + width + 5, y + BAR - 3, value_label,
                            weight="bold" if kind == "tvq" else "normal"))
            y += BAR_STEP
        y += GROUP_GAP

    if size_groups:
        y = sizes_top
        out.append(text(12, y + 14, "Lines of each covering set, tvq --cover=T against its peers: fewer is better",
                    size=14, weight="bold"))
        y += 30
        for name, bars in size_groups:
            out.append(text(12, y + 14, name, size=13, weight="bold"))
            y += GROUP_HEADING
            largest = max(value for _, value, _, _ in bars)
            tvq = next((value for _, value, _, kind in bars if kind == "tvq"), None)
            for label, value, written, kind in bars:
                out.append(text(LABEL_RIGHT, y + BAR - 3, label, anchor="end"))
                width = max((PLOT_RIGHT - PLOT_LEFT) * value / largest, 1.5)
                out.append(f'<rect x="{PLOT_LEFT}" y="{y}" width="{width:.1f}" height="{BAR}" '
                           f'fill="{COLOURS[kind]}"><title>{escape(label)}: {escape(written)} lines</title></rect>')
                value_label = f"{written} lines"
                if kind == "peer" and tvq:
                    value_label += f"  ({value / tvq:.2f}× tvq)"
                out.append(text(PLOT_LEFT + width + 5, y + BAR - 3, value_label,
                                weight="bold" if kind == "tvq" else "normal"))
                y += BAR_STEP
            y += GROUP_GAP

    for i, note in enumerate(notes):
        out.append(text(12, notes_y + 16 + 16 * i, note, size=10, fill="#57606a"))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def write_chart(path, tables, title="Time to write each workload: tvq, the write floor and its peers",
                notes=()):
    """Writes the chart of the tables to path; False when they hold nothing
    to draw."""
    groups = groups_from_tables(tables)
    size_groups = size_groups_from_tables(tables)
    if not groups and not size_groups:
        return False
    with open(path, "w", encoding="utf-8") as out:
        out.write(chart_svg(groups, title, notes, size_groups))
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("tables", help="a Markdown file holding the benchmark's tables")
    parser.add_argument("output", help="the SVG to write")
    parser.add_argument("--note", action="append", default=[], help="a line under the chart")
    options = parser.parse_args()
    with open(options.tables, encoding="utf-8") as source:
        tables = read_markdown_tables(source.read())
    if not write_chart(options.output, tables, notes=options.note):
        sys.exit(f"{options.tables}: no table with 'tvq s' and 'floor s', shuf and --shuffle, join and cat, or "
                 "'tvq rows' columns")


if __name__ == "__main__":
    main()
