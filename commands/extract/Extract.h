// korvane extract: every block of an image unpacked into a file of its own, with the manifest
// that rebuild reads.
//
// Extracting is split in two: functions that read the image once, in rounds, and find, check and
// unpack its blocks, handing each block's file on as soon as it is unpacked, and one step that
// writes the files into a folder. korvane extract joins them so that each file goes into the
// folder's working folder as it comes: what it holds is the manifest, never the blocks' data.
#pragma once

#include "commands/image/BlockAt.h"
#include "commands/image/Extraction.h"
#include "commands/image/Manifest.h"
#include "commands/pointers/Pointers.h"
#include "commands/scan/Scan.h"
#include "platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Commands {

// Given each block's file as soon as it is unpacked: the block's index in the manifest, the block
// as the manifest will record it (its file name and SHA-256 included), and the file's data. It is
// called once for each block, on any of the unpacking threads, several at once and in no set
// order; it may throw (a file that cannot be written) to end the extraction, and the exception
// goes on to the caller.
using BlockFileSink =
    std::function<void(std::size_t index, const ManifestBlock& block, LZSS::ByteArray data)>;

// Every block that a scan with the options finds, in offset order: returns the manifest and hands
// each block's file to takeFile. imageName is the name the manifest records (its folder is left
// out). The image is read once from its start in rounds (ReadImageOnce), never held whole: each
// round is scanned, and the blocks found in it are unpacked from it on every core
// (options.workers) while the next round is read and hashed. Throws CommandError when a file
// changed while it was read; takeFile may have been given files before then. With alignAuto the
// image is read twice: scanned once to choose the alignment (told to chosen, when given), then
// read again from its start to unpack the blocks at it; a stream, which cannot be read again, is
// refused with CommandError before any work.
Manifest ExtractScannedTo(Platform::InputStream& image, const std::string& imageName,
                          const ScanOptions& options, const BlockFileSink& takeFile,
                          const ScanProgress& progress = {},
                          std::optional<AlignmentChoice>* chosen = nullptr);

// The blocks that list names (read with ManifestFields::BlockList), in its order, with the
// pointers it gives, unpacked from the rounds of one pass as ExtractScannedTo does. The list is
// checked as rebuild will check the manifest, so that what extract writes rebuild takes: throws
// CommandError when a file changed while it was read; when the list names an image (its "image"),
// unless the image has that size and SHA-256; naming the first block that lies outside the image,
// is not well formed or has another "size" or "packed" than the list gives; and the first pointer
// outside the image or overlapping a block or another pointer. takeFile may have been given files
// of blocks before one of these is found.
Manifest ExtractListedTo(Platform::InputStream& image, const std::string& imageName,
                         const Manifest& list, const BlockFileSink& takeFile);

// The same as ExtractScannedTo and ExtractListedTo, each file kept in the extraction, from an
// input or an image in memory.
Extraction ExtractScanned(Platform::InputStream& image, const std::string& imageName,
                          const ScanOptions& options, const ScanProgress& progress = {});
Extraction ExtractListed(Platform::InputStream& image, const std::string& imageName,
                         const Manifest& list);
Extraction ExtractScanned(std::span<const std::uint8_t> image, const std::string& imageName,
                          const ScanOptions& options, const ScanProgress& progress = {});
Extraction ExtractListed(std::span<const std::uint8_t> image, const std::string& imageName,
                         const Manifest& list);

// Throws the refusal WriteExtraction would give for folder, so that a command can give it before
// it reads and unpacks a whole image.
void CheckExtractionFolder(const std::string& folder, Platform::ExistingTarget existing);

// Writes each block's file and manifest.json into folder, which is created when it does not
// exist. An existing folder is written into, never replaced: it keeps its owner, permissions and
// ACL. One that is not empty is refused while existing is Keep; with Replace the files are
// written into it, replacing those of the same names and leaving others alone. A working folder
// that an extract killed outright left in it (FolderWrite::RemoveDeadWorkingFolders) is removed
// first, and is no reason to refuse it.
// Everything is written into a hidden working folder inside it first, made durable with one sync,
// and moved into place only when complete (Platform::FolderWrite), the manifest last, so a failure
// or a fatal signal leaves no file behind and the folder as it was. beforeCommit, when given, runs
// once everything is written and checked, just before the files are moved into place: a failure
// there leaves the folder as it was too.
void WriteExtraction(const Extraction& extraction, const std::string& folder,
                     Platform::ExistingTarget existing,
                     const std::function<void()>& beforeCommit = {});

struct ExtractRequest {
    std::string image;   // the image's file name, or "-" for standard input
    std::string folder;  // where the files and manifest.json go
    // A manifest listing the blocks to extract, instead of a scan with scanOptions.
    std::optional<std::string> list;
    ScanOptions scanOptions;
    Platform::ExistingTarget existing = Platform::ExistingTarget::Keep;
    // Find the pointers and fields of the blocks extracted, and the blocks without size header
    // that tables point at, and record what is sure in the manifest (korvane pointers --write).
    std::optional<PointerOptions> pointers;
};

// Throws OptionError for options of request out of range: those of its scan (CheckScanOptions)
// when no list is given, those of its pointers (CheckPointerOptions) when they are to be found.
void CheckExtractRequest(const ExtractRequest& request);

// After the pointers are found: marks each block no pointer refers to as unconfirmed (vouched
// for by its own bytes only) and the others as not.
void MarkUnconfirmed(Manifest& manifest);

// What an extraction wrote, for its closing line.
struct ExtractSummary {
    std::string imageName;  // the image input's name, as messages give it
    std::string folder;     // the folder's full path, as messages give it
    std::size_t blocks = 0;
    // With --align auto: the alignment chosen.
    std::optional<AlignmentChoice> alignment;
    // With pointers: what was recorded and left out.
    std::optional<RecordedFindings> recorded;
    Manifest manifest;  // as written into the folder's manifest.json
};

// korvane extract: checks the request (CheckExtractRequest) first, then reads the list (when given)
// and refuses the folder before it reads the image, so that a fault in either costs no work; then
// reads the image once with the shared lock and extracts the scanned or listed blocks, each block's
// file written into the folder's working folder as soon as it is unpacked, so that memory holds a
// few blocks at a time whatever their number; the manifest goes last and everything is moved into
// place as WriteExtraction does. progress is told how the scan goes; report, when given, is shown
// the summary before the files are moved into place, so that a report that cannot be shown fails
// the command whole.
using ExtractReport = std::function<void(const ExtractSummary&)>;
ExtractSummary ExtractImage(const ExtractRequest& request, const ScanProgress& progress = {},
                            const ExtractReport& report = {});

}  // namespace Commands
