// The subcommands of korvane. Each lives in its own file and does its work through the commands
// and the platform layer. Failures leave them as exceptions carrying the user's message; main()
// reports them.
#pragma once

#include "cli/Arguments.h"

namespace Korvane {

void Run(const PackArguments& arguments);
void Run(const UnpackArguments& arguments);
void Run(const InfoArguments& arguments);
void Run(const ScanArguments& arguments);
void Run(const InsertArguments& arguments);
void Run(const ExtractArguments& arguments);
void Run(const RebuildArguments& arguments);
void Run(const PointersArguments& arguments);

}  // namespace Korvane
