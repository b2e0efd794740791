// SPDX-License-Identifier: Apache-2.0
// Sine and cosine that give the same bits on every platform the module is
// built for.
//
// The C libraries differ: glibc rounds its sine correctly, while mingw-w64's
// 32-bit library uses the x87 fsin/fcos instructions, whose argument
// reduction is off by hundreds of units in the last place near multiples of
// pi. The filter and transform tables built from these functions would then
// differ between the Linux module and the Windows DLL, and so would every
// result. These versions use only IEEE double arithmetic (argument reduction
// by pi/2 in three parts, then minimax polynomials on [-pi/4, pi/4]); they are
// accurate to within one unit in the last place.
#pragma once

// sin(x) and cos(x) for |x| < 2^20 * pi/2 (about 1.6e6), where the
// reduction is exact enough; larger arguments, which the module never uses,
// are passed to the C library. NaN and infinities give NaN.
double trig_sin(double x);
double trig_cos(double x);
