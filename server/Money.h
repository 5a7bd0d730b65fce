#pragma once
// Money decisions on doubles: rounding to cents on the decimal value.
namespace payserver {

// The amount rounded to cents, half away from zero, decided on its shortest
// 15-significant-digit decimal form: 90.005 (stored as 90.00499999…) gives 90.01,
// as a person reading the amount would round it.
double roundCents(double v);

} // namespace payserver
