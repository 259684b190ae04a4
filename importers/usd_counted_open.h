#pragma once
// Opening a USD stage with its composition bounded. OpenUSD composes every
// prim of a stage inside the open call, and a few lines of classes that each
// reference the one below ten times compose a million prims: minutes and
// gigabytes before the call returns. So the stage is opened with nothing
// populated, its prims are composed one at a time through the stage's own
// composition cache, each counted against the load's budget as soon as its
// parent names it, and only a stage that stays within the budget is then
// populated; the cache keeps what the count composed, so nothing is composed
// twice.

#include "assets/load_budget.h"
#include "importers/usd_api.h"

namespace vorn::usd {

// The stage at path (pathText, a str), every payload loaded; empty when it
// cannot be opened, when its prims pass the budget's ceiling on nodes (the
// budget then says so, naming the file) or when they cannot be counted (a
// WARNING says so). Call with the interpreter lock held.
PyRef open_counted_stage(const UsdApi& api, PyObject* pathText, const char* path, LoadBudget& budget);

}  // namespace vorn::usd
