#include "Money.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace payserver {

double roundCents(double v)
{
    if (!std::isfinite(v) || v == 0)
        return v == 0 ? 0.0 : v;
    // 15 significant digits strip the binary noise of sums and products.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
    // buf: d.dddddddddddddde±XX
    char digits[16];
    digits[0] = buf[0];
    std::memcpy(digits + 1, buf + 2, 14);
    digits[15] = 0;
    const int exp10 = std::atoi(buf + 17);
    // value = 0.digits × 10^(exp10 + 1); cents = value × 100.
    // Number of digits that lie before the cents' decimal point:
    const int whole = exp10 + 1 + 2;
    if (whole <= 0) {
        // Below half a cent unless exactly the first digit position rounds up.
        const bool up = whole == 0 && digits[0] >= '5';
        return up ? std::copysign(0.01, v) : 0.0;
    }
    if (whole >= 15)
        return v; // too large for cents to matter in 15 digits
    long long cents = 0;
    for (int i = 0; i < whole; ++i)
        cents = cents * 10 + (digits[i] - '0');
    if (digits[whole] >= '5')
        ++cents;
    const double r = double(cents) / 100.0;
    return v < 0 ? -r : r;
}

} // namespace payserver
