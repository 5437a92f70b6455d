#pragma once
// Elementary functions computed by plain IEEE arithmetic (additions,
// multiplications, divisions, square roots and exact scalings), so that
// every build and every x86-64 processor returns the same bits. The C
// library picks its routines at run time by processor (with or without
// fused multiply-add) and differs between versions; lockstep peers cannot
// share its results. The float forms are evaluated in double and rounded
// once: within one unit in the last place of the exact value.
//
// Special values follow the C library: NaN in, NaN out; exp overflows to
// infinity and underflows to 0; log(0) is -infinity and log of a negative
// number NaN. Sine and cosine reduce arguments beyond 2^20 radians by a
// double-precision 2*pi (exact but not the true remainder): such angles
// never arise in the simulation, and the result stays deterministic.

namespace KCORE::DetMath {

float Sin(float x);
float Cos(float x);
void SinCos(float x, float* s, float* c);
float Atan2(float y, float x);
float Atan(float x);
float Asin(float x);
float Acos(float x);

double Exp(double x);
double Log(double x);
// x^y for x > 0 by exp(y log x); x = 0, negative x with an integral y and the
// usual special cases as the C library gives them.
double Pow(double x, double y);

float Exp(float x);
float Log(float x);
float Pow(float x, float y);

}  // namespace KCORE::DetMath
