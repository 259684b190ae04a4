#pragma once
// The files a USD stage reads besides its root: the sub-layers every layer
// names, the layers its prims reference or take as payloads (variants
// included) and their value clips. OpenUSD opens them itself, and a name that
// leads to a FIFO blocks it for ever (a device, whatever it streams), and a
// name may lead out of the model's directory. They are walked with Sdf alone
// before the stage opens, so that such a name refuses the file before
// OpenUSD opens that layer or composes anything.

#include "importers/usd_api.h"

namespace vorn::usd {

// True when the root and every layer it names for composition, at any depth
// and as far as they exist, are regular files (a missing one is OpenUSD's to
// report) below the root's directory, judged by the file each name reaches
// with every link resolved; false with a warning naming the first that is
// not. Asset paths that are expressions are evaluated with the layer's
// variables under the root layer's. Layers inside a USDZ package are read
// from the package and not checked apart. On success layers, when given,
// receives a list of the layers walked: held while the stage opens, they are
// the ones it composes, not files read again. Call with the interpreter lock
// held.
bool usd_layers_are_regular_files(const UsdApi& api, const char* rootPath, PyRef* layers = nullptr);

}  // namespace vorn::usd
