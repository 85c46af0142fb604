// The whole-image commands from Python: the manifest, extract and rebuild, the same functions of
// the commands layer that the command line calls.
#pragma once

#include <pybind11/pybind11.h>

namespace KorvanePython {

// Adds Manifest, ManifestImage, ManifestBlock, Pointer, RebuildPlan, RebuildRow, ImagePatch,
// extract and rebuild to module.
void DefineImageCommands(pybind11::module_& module);

}  // namespace KorvanePython
