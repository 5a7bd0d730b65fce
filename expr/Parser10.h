#pragma once
// Placeholder until the evaluator lands.
