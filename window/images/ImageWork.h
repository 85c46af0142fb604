// What the image window does to an image and its work folder, each step through the commands
// the command line runs: extract with pointers, pointers, rebuild (with its dry run). Plain C++,
// so that every step can run on a worker thread; nothing here decides anything of the format, the
// finder or the placement.
//
// The work folder of IMAGE is IMAGE.korvane beside it: the folder `korvane extract IMAGE
// IMAGE.korvane --pointers` writes, its manifest.json and a file for each block. An edit goes into
// the block's file, so that `korvane rebuild IMAGE IMAGE.korvane -o OUT` rebuilds what the window
// shows, and opening the image again finds its edits there.
#pragma once

#include "commands/extract/Extract.h"
#include "commands/image/Manifest.h"
#include "commands/pointers/Pointers.h"
#include "commands/rebuild/Rebuild.h"
#include "commands/scan/ChooseAlignment.h"
#include "commands/scan/Scan.h"
#include "korvane/LZSS.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Images {

// Thrown by the step that was asked to stop; nothing it would have written is written.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("Cancelled") {}
};

// Throws Cancelled when the user asked to stop.
using CancelCheck = std::function<void()>;

// IMAGE.korvane for IMAGE.
std::string WorkFolderOf(const std::string& image);

// An image opened: its manifest, and the tables that point at its blocks.
struct OpenedImage {
    std::string image;
    std::string folder;
    Commands::Manifest manifest;
    Commands::PointerFindings findings;
    bool extracted = false;  // the folder was written now, not found
    // The alignment the scan chose, when it was asked to choose one.
    std::optional<Commands::AlignmentChoice> alignment;
};

// Opens image: with the manifest of its work folder when it has one, else extracted into it
// with pointers as `korvane extract --pointers` does, with scan's options; then the tables are
// found as `korvane pointers` finds them. progress is told how the scan goes; cancel is asked
// now and then until the folder is written, which is left as it was when it throws.
OpenedImage OpenImage(const std::string& image, const Commands::ScanOptions& scan,
                      const Commands::ScanProgress& progress, const CancelCheck& cancel);

// The path of a block's file in folder.
std::string BlockFilePath(const std::string& folder, const Commands::ManifestBlock& block);

// The current bytes of a block's file.
LZSS::ByteArray ReadBlockFile(const std::string& folder, const Commands::ManifestBlock& block);

// Replaces a block's file with bytes, whole or not at all.
void WriteBlockFile(const std::string& folder, const Commands::ManifestBlock& block,
                    const LZSS::ByteArray& bytes);

// Whether bytes differ from what was extracted into the block's file.
bool Edited(const Commands::ManifestBlock& block, const LZSS::ByteArray& bytes);

// The packed length data would take as the block, packed as rebuild packs it. Throws the codec's
// LimitError for data over the block limits.
std::uint32_t PackedLength(const Commands::ManifestBlock& block, const LZSS::ByteArray& data,
                           bool best);

// `korvane rebuild IMAGE FOLDER --dry-run` with options: the plan, nothing written.
Commands::RebuildPlan PlanRebuild(const std::string& image, const std::string& folder,
                                  const Commands::RebuildOptions& options);

// `korvane rebuild IMAGE FOLDER -o OUTPUT -f` with options: the rebuilt image written, read back
// and checked, and kept only then. cancel is asked once it is checked; when it throws, nothing is
// kept.
Commands::RebuildPlan SaveRebuilt(
    const std::string& image, const std::string& folder, const std::string& output,
    const Commands::RebuildOptions& options, const CancelCheck& cancel = [] {});

// Free ranges as rebuild's --free takes them: "auto", or START:END in the number syntax of the
// command line, several apart by commas or spaces. Throws the platform's error for a number that
// is not one and CommandError for a range that is not START:END.
void ReadFreeRanges(const std::string& text, Commands::RebuildOptions& options);

}  // namespace Images
