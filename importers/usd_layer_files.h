#pragma once
// The files a USD stage reads besides its root: the sub-layers every layer
// names. OpenUSD opens them itself, and a name that leads to a FIFO blocks
// it for ever (a device, whatever it streams). They are walked before the
// stage opens so that such a name refuses the file.

#include "importers/usd_api.h"

namespace vorn::usd {

// True when the root and every sub-layer below it, as far as they exist, are
// regular files (a missing one is OpenUSD's to report); false with a warning
// naming the first that is not. Layers
// inside a USDZ package are read from the package and not checked apart.
// Call with the interpreter lock held.
bool usd_layers_are_regular_files(const UsdApi& api, const char* rootPath);

}  // namespace vorn::usd
