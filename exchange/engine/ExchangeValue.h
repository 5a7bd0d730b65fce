#pragma once
// Values of an external table read without a QVariant: the kind of a column
// and a number as whole cents or a double. The DBF reader and the exchange data
// set share them; an import reads its amounts and texts through them.
#include <QtGlobal>

namespace pay {

// The type of a column's values as value() gives them (nulls aside).
enum class ExchangeFieldType : unsigned char {
    Text,     // QString
    Number,   // double, or qint64 for a whole number of a field without decimals
    Date,     // QDate
    DateTime, // QDateTime
    Boolean,  // bool
    Mixed,    // each value its own type (a workbook's cells), or one not listed
};

// A value read as a number. `Cents` when the value is exactly cents / 100.0
// (0.0 for 0), `Double` otherwise: either way the double that value() holds,
// or that a qint64 value() converts to. `NotNumber`: the value is not a number
// (a text, a date...), read it with value().
struct ExchangeNumber {
    enum Kind : unsigned char { Null, Cents, Double, NotNumber };
    Kind kind = Null;
    qint64 cents = 0;
    double number = 0;

    static ExchangeNumber ofCents(qint64 c) { return {Cents, c, 0}; }
    static ExchangeNumber ofDouble(double v) { return {Double, 0, v}; }
    // The double itself (Cents and Double only).
    double toDouble() const { return kind == Cents ? (cents == 0 ? 0.0 : double(cents) / 100) : number; }
};

} // namespace pay
