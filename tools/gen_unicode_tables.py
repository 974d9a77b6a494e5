#!/usr/bin/env python3
"""Generates src/quorl_elf/unicode_tables.cpp from the Unicode Character Database.

The quoted form of message texts needs two classifications of a code point: whether it
has the Grapheme_Extend property and whether it is printable (general category not Cc,
Cf, Cs, Co, Cn, Zl, Zp, and not Zs other than U+0020). This script reads them from
UnicodeData.txt and DerivedCoreProperties.txt and writes them as sorted, merged range
tables with a binary search, so no range is ever written by hand.

Usage (from the source root):
  python3 tools/gen_unicode_tables.py --output src/quorl_elf/unicode_tables.cpp
  python3 tools/gen_unicode_tables.py --check src/quorl_elf/unicode_tables.cpp

Exit status: 0 on success (or when --check finds the file up to date), 1 on a difference
or a malformed input, 77 when the Unicode Character Database files are not installed.
"""

import argparse
import pathlib
import re
import sys

DEFAULT_UCD_DIR = "/usr/share/unicode"
UNICODE_DATA = "UnicodeData.txt"
DERIVED_CORE_PROPERTIES = "DerivedCoreProperties.txt"
REGENERATE_COMMAND = "python3 tools/gen_unicode_tables.py --output src/quorl_elf/unicode_tables.cpp"

MAX_CODE_POINT = 0x10FFFF
NOT_PRINTABLE_CATEGORIES = frozenset({"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"})
EXIT_DIFFERENT = 1
EXIT_UCD_MISSING = 77

PROGRAM = "gen_unicode_tables.py"


class UcdError(Exception):
    """A UCD file that cannot be read or does not have the expected format."""


def parse_code_point(text, path, line_number):
    try:
        value = int(text, 16)
    except ValueError:
        raise UcdError(f"{path}:{line_number}: invalid code point {text!r}") from None
    if value > MAX_CODE_POINT:
        raise UcdError(f"{path}:{line_number}: code point {text} is above U+10FFFF")
    return value


def read_lines(path):
    try:
        return path.read_text(encoding="utf-8").splitlines()
    except (OSError, UnicodeDecodeError) as error:
        raise UcdError(f"cannot read {path}: {error}") from None


def read_general_categories(path):
    """Returns a list giving the general category of every code point 0..U+10FFFF.

    Code points not listed in UnicodeData.txt are unassigned (Cn). Large blocks are
    given as a "<Name, First>" line followed by a "<Name, Last>" line."""
    categories = ["Cn"] * (MAX_CODE_POINT + 1)
    range_start = None
    for line_number, line in enumerate(read_lines(path), start=1):
        if not line.strip():
            continue
        fields = line.split(";")
        if len(fields) != 15:
            raise UcdError(f"{path}:{line_number}: expected 15 fields, found {len(fields)}")
        code_point = parse_code_point(fields[0], path, line_number)
        name, category = fields[1], fields[2]
        if not re.fullmatch(r"[A-Z][a-z]", category):
            raise UcdError(f"{path}:{line_number}: invalid general category {category!r}")
        if range_start is not None:
            start, start_name, start_category = range_start
            if not name.endswith(", Last>") or name[: -len(", Last>")] != start_name:
                raise UcdError(f"{path}:{line_number}: expected the Last line of range {start_name}>")
            if category != start_category or code_point < start:
                raise UcdError(f"{path}:{line_number}: range {start_name}> is inconsistent")
            categories[start : code_point + 1] = [category] * (code_point + 1 - start)
            range_start = None
        elif name.endswith(", First>"):
            range_start = (code_point, name[: -len(", First>")], category)
        else:
            categories[code_point] = category
    if range_start is not None:
        raise UcdError(f"{path}: range {range_start[1]}> has no Last line")
    return categories


def read_property(path, property_name):
    """Returns the set of code points that DerivedCoreProperties.txt gives the property,
    and the Unicode version named in the file's first header line."""
    code_points = set()
    version = None
    line_pattern = re.compile(r"([0-9A-F]{4,6})(?:\.\.([0-9A-F]{4,6}))?\s*;\s*(\w+)\s*$")
    for line_number, line in enumerate(read_lines(path), start=1):
        if version is None and line_number == 1:
            match = re.fullmatch(r"#\s*DerivedCoreProperties-(\d+\.\d+\.\d+)\.txt\s*", line)
            if match:
                version = match.group(1)
        data = line.split("#", 1)[0].strip()
        if not data:
            continue
        match = line_pattern.fullmatch(data)
        if not match:
            raise UcdError(f"{path}:{line_number}: unexpected line {line!r}")
        if match.group(3) != property_name:
            continue
        first = parse_code_point(match.group(1), path, line_number)
        last = parse_code_point(match.group(2) or match.group(1), path, line_number)
        if last < first:
            raise UcdError(f"{path}:{line_number}: empty range {data}")
        code_points.update(range(first, last + 1))
    if not code_points:
        raise UcdError(f"{path}: no code point has the property {property_name}")
    if version is None:
        raise UcdError(f"{path}: first line does not name the Unicode version "
                       "(expected '# DerivedCoreProperties-X.Y.Z.txt')")
    return code_points, version


def to_ranges(predicate):
    """Sorted, merged inclusive ranges of the code points 0..U+10FFFF where predicate holds."""
    ranges = []
    start = None
    for code_point in range(MAX_CODE_POINT + 1):
        if predicate(code_point):
            if start is None:
                start = code_point
        elif start is not None:
            ranges.append((start, code_point - 1))
            start = None
    if start is not None:
        ranges.append((start, MAX_CODE_POINT))
    return ranges


def format_table(name, ranges):
    rows = "\n".join(f"    {{0x{first:06X}, 0x{last:06X}}}," for first, last in ranges)
    return (f"constexpr std::array<CodePointRange, {len(ranges)}> {name}{{{{\n"
            f"{rows}\n"
            f"}}}};\n")


def generate(ucd_dir):
    categories = read_general_categories(ucd_dir / UNICODE_DATA)
    grapheme_extend, version = read_property(ucd_dir / DERIVED_CORE_PROPERTIES, "Grapheme_Extend")

    def printable(code_point):
        category = categories[code_point]
        if category in NOT_PRINTABLE_CATEGORIES:
            return False
        return category != "Zs" or code_point == 0x20

    # The generated code answers these from fast paths instead of the tables; make sure
    # the data agrees with them.
    ascii_printable = [c for c in range(0x80) if printable(c)]
    if ascii_printable != list(range(0x20, 0x7F)):
        raise UcdError("the ASCII fast path (U+0020..U+007E printable) does not match the data")
    if min(grapheme_extend) < 0x300:
        raise UcdError("the fast path (no Grapheme_Extend below U+0300) does not match the data")

    grapheme_extend_ranges = to_ranges(grapheme_extend.__contains__)
    printable_ranges = to_ranges(printable)

    return f"""\
// GENERATED FILE, do not edit: made by tools/gen_unicode_tables.py from the Unicode
// Character Database files UnicodeData.txt and DerivedCoreProperties.txt, Unicode {version}.
// Regenerate from the source root with:
//   {REGENERATE_COMMAND}
//
// Classifications used by the quoted form of message texts: Grapheme_Extend (from
// DerivedCoreProperties.txt) and printable (general category from UnicodeData.txt not
// Cc, Cf, Cs, Co, Cn, Zl, Zp, and not Zs other than U+0020). Each is a sorted table of
// merged inclusive ranges searched with a binary search, after a fast path for the code
// points below U+0080 (printable) or below the first range (Grapheme_Extend). Values above
// U+10FFFF lie after every range, so they are neither.
#include "unicode_class.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

namespace quorl_elf::detail {{
namespace {{

struct CodePointRange {{
  char32_t first;
  char32_t last;
}};

// Sorted, not overlapping and not touching: every range is as large as it can be.
template <std::size_t N>
constexpr bool well_formed(const std::array<CodePointRange, N>& ranges) {{
  for (std::size_t i = 0; i < N; ++i) {{
    if (ranges[i].first > ranges[i].last || ranges[i].last > 0x10FFFF) return false;
    if (i > 0 && ranges[i - 1].last + 1 >= ranges[i].first) return false;
  }}
  return N > 0;
}}

template <std::size_t N>
constexpr bool contains(const std::array<CodePointRange, N>& ranges, char32_t c) noexcept {{
  // The only range that can hold c is the last one starting at or before it.
  const auto after =
      std::upper_bound(ranges.begin(), ranges.end(), c,
                       [](char32_t value, const CodePointRange& range) {{ return value < range.first; }});
  return after != ranges.begin() && c <= std::prev(after)->last;
}}

// Code points with the property Grapheme_Extend: {len(grapheme_extend)} in {len(grapheme_extend_ranges)} ranges.
// clang-format off
{format_table("grapheme_extend_ranges", grapheme_extend_ranges)}\
// clang-format on
static_assert(well_formed(grapheme_extend_ranges));

// Printable code points: {sum(last - first + 1 for first, last in printable_ranges)} in {len(printable_ranges)} ranges.
// clang-format off
{format_table("printable_ranges", printable_ranges)}\
// clang-format on
static_assert(well_formed(printable_ranges));

}}  // namespace

bool is_grapheme_extend(char32_t c) noexcept {{
  // No Grapheme_Extend character lies below the first range (U+{grapheme_extend_ranges[0][0]:04X}).
  if (c < grapheme_extend_ranges.front().first) return false;
  return contains(grapheme_extend_ranges, c);
}}

bool is_printable(char32_t c) noexcept {{
  if (c < 0x80) return c >= 0x20 && c <= 0x7E;
  return contains(printable_ranges, c);
}}

}}  // namespace quorl_elf::detail
"""


def first_difference(committed, text):
    """The 1-based number of the first line where the committed bytes differ from text."""
    committed_lines = committed.split(b"\n")
    expected_lines = text.encode("utf-8").split(b"\n")
    for number, (old, new) in enumerate(zip(committed_lines, expected_lines), start=1):
        if old != new:
            return number
    return min(len(committed_lines), len(expected_lines)) + 1


def main():
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0])
    parser.add_argument("--ucd-dir", default=DEFAULT_UCD_DIR, type=pathlib.Path,
                        help=f"directory holding {UNICODE_DATA} and {DERIVED_CORE_PROPERTIES} "
                             f"(default: {DEFAULT_UCD_DIR})")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--output", type=pathlib.Path, metavar="PATH", help="write the generated source to PATH")
    mode.add_argument("--check", type=pathlib.Path, metavar="PATH",
                      help="compare PATH with freshly generated source; exit 1 if they differ")
    args = parser.parse_args()

    missing = [args.ucd_dir / name for name in (UNICODE_DATA, DERIVED_CORE_PROPERTIES)
               if not (args.ucd_dir / name).is_file()]
    if missing:
        for path in missing:
            print(f"{PROGRAM}: Unicode Character Database file not found: {path}", file=sys.stderr)
        print(f"{PROGRAM}: install the Debian package unicode-data or pass --ucd-dir", file=sys.stderr)
        return EXIT_UCD_MISSING

    try:
        text = generate(args.ucd_dir)
    except UcdError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1

    if args.check is not None:
        try:
            committed = args.check.read_bytes()
        except OSError as error:
            print(f"{PROGRAM}: cannot read {args.check}: {error}", file=sys.stderr)
            return EXIT_DIFFERENT
        if committed != text.encode("utf-8"):
            print(f"{PROGRAM}: {args.check} is out of date with the Unicode Character Database in "
                  f"{args.ucd_dir} (first difference at line {first_difference(committed, text)}); "
                  f"regenerate it with:\n  {REGENERATE_COMMAND}", file=sys.stderr)
            return EXIT_DIFFERENT
        print(f"{PROGRAM}: {args.check} is up to date")
        return 0

    # Write beside the target and rename, so a failed write never leaves a partial file.
    temporary = args.output.with_name(args.output.name + ".tmp")
    try:
        temporary.write_bytes(text.encode("utf-8"))
        temporary.replace(args.output)
    except OSError as error:
        print(f"{PROGRAM}: cannot write {args.output}: {error}", file=sys.stderr)
        temporary.unlink(missing_ok=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
