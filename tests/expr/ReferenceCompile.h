#pragma once
// The former compiler of the evaluator, for the differential test only.
#include "P10Build.h"

namespace p10ref {

p10::Program ReferenceCompile(const QString& text, const TCustomParser& parser);

} // namespace p10ref
