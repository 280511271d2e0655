#!/usr/bin/env python3
"""Writes the membrane's table of Bessel zeros (kernel/objects/BesselZeros.cpp).

Every zero j of J_n, n = 0 .. 29, below 100 pi, found with mpmath's
arbitrary-precision zero finder, stored as j / pi rounded to six decimals and
sorted by value (equal values by order, then index). Run by hand:

    python3 tools/bessel/bessel_zeros.py > kernel/objects/BesselZeros.cpp

It needs python3-mpmath (not a build dependency: the table is committed).
"""
import sys

try:
    import mpmath
except ImportError:
    sys.exit("bessel_zeros.py needs mpmath (Debian: python3-mpmath)")

ORDERS = 30
LIMIT = 100  # zeros below LIMIT * pi
mpmath.mp.dps = 40


def zeros():
    rows = []
    for n in range(ORDERS):
        k = 1
        while True:
            j = mpmath.besseljzero(n, k)
            v = j / mpmath.pi
            if v >= LIMIT:
                break
            rows.append((round(float(v), 6), n, k - 1))
            k += 1
    rows.sort()
    return rows


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return
    rows = zeros()
    out = sys.stdout
    out.write("// Zeros of the Bessel functions J_n, n = 0 .. 29, below 100 pi, each divided\n")
    out.write("// by pi and rounded to six decimals, in ascending order; made by\n")
    out.write("// tools/bessel/bessel_zeros.py (do not edit by hand).\n")
    out.write('#include "objects/BesselZeros.h"\n\n')
    out.write("namespace Pherin {\n\n")
    out.write("const BesselZero circ_membrane_zeros[kBesselZeroCount + 1] = {\n")
    for v, n, s in rows:
        out.write("    {%d, %d, %.6f},\n" % (n, s, v))
    out.write("    {-1, -1, 0.0},\n};\n\n")
    out.write("static_assert(sizeof(circ_membrane_zeros) / sizeof(circ_membrane_zeros[0]) == %d);\n\n" % (len(rows) + 1))
    out.write("} // namespace Pherin\n")
    sys.stderr.write("%d zeros\n" % len(rows))


if __name__ == "__main__":
    main()
