#!/usr/bin/env python3
"""Flash and RAM use of a firmware ELF against the chip's limits; fails when either is over."""
import argparse
import subprocess
import sys


def region(text):
    origin, size = text.split(":")
    return int(origin, 0), int(size, 0)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--size", required=True, help="the toolchain's size program")
    ap.add_argument("--elf", required=True)
    ap.add_argument("--flash", required=True, type=region, help="origin:size")
    ap.add_argument("--ram", required=True, type=region, help="origin:size")
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    rows = subprocess.run([a.size, "-A", "-d", a.elf], check=True, capture_output=True, text=True).stdout
    flash = ram = 0
    for line in rows.splitlines():
        parts = line.split()
        if len(parts) != 3 or not parts[1].isdigit() or not parts[0].startswith("."):
            continue
        name, size, addr = parts[0], int(parts[1]), int(parts[2])
        if size == 0 or name.startswith((".debug", ".comment", ".ARM.attributes")):
            continue
        if a.flash[0] <= addr < a.flash[0] + a.flash[1]:
            flash += size
        elif a.ram[0] <= addr < a.ram[0] + a.ram[1]:
            ram += size
            if name == ".data":
                flash += size  # its initial values live in flash
    report = (f"{a.elf}\n"
              f"flash {flash} of {a.flash[1]} bytes ({100.0 * flash / a.flash[1]:.1f} %)\n"
              f"ram   {ram} of {a.ram[1]} bytes ({100.0 * ram / a.ram[1]:.1f} %)\n")
    with open(a.out, "w") as f:
        f.write(report)
    print(report, end="")
    if flash > a.flash[1] or ram > a.ram[1]:
        print("size report: image does not fit the chip", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
