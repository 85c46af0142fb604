#include "bindings/python/Images.h"

#include "bindings/python/BlockScan.h"

#include "commands/CommandError.h"
#include "commands/Extract.h"
#include "commands/Manifest.h"
#include "commands/Rebuild.h"
#include "commands/Scan.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace KorvanePython {

namespace {

// A manifest whose blocks Python holds by reference: an edit of manifest.blocks[i] is an edit of
// the manifest. Turned into the commands' Manifest whenever it is used.
struct SharedManifest {
    Commands::ManifestImage image;
    std::vector<std::shared_ptr<Commands::ManifestBlock>> blocks;

    static SharedManifest Of(const Commands::Manifest& manifest) {
        SharedManifest shared{manifest.image, {}};
        for (const Commands::ManifestBlock& block : manifest.blocks)
            shared.blocks.push_back(std::make_shared<Commands::ManifestBlock>(block));
        return shared;
    }

    // The manifest, checked as every command that reads one checks it.
    Commands::Manifest Value() const {
        Commands::Manifest manifest{image, {}};
        for (const auto& block : blocks) {
            if (!block)
                throw Commands::CommandError("a manifest's blocks cannot be None");
            manifest.blocks.push_back(*block);
        }
        return Commands::ReadManifest(Commands::WriteManifest(manifest),
                                      Commands::ManifestFields::Complete);
    }
};

std::string PathText(const std::filesystem::path& path) { return path.string(); }

Platform::ExistingTarget Existing(bool force) {
    return force ? Platform::ExistingTarget::Replace : Platform::ExistingTarget::Keep;
}

std::vector<Commands::FreeRange> FreeRanges(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
    std::vector<Commands::FreeRange> free;
    for (const auto& [start, end] : ranges)
        free.push_back({start, end});
    return free;
}

void DefineManifest(py::module_& module) {
    using Commands::BlockPointer;
    using Commands::ManifestBlock;
    using Commands::ManifestImage;

    py::class_<BlockPointer>(module, "Pointer",
                             "A place in the image that holds a block's offset, as offset - base "
                             "in width bytes.")
        .def(py::init([](std::uint64_t offset, unsigned width, bool bigEndian, std::uint64_t base) {
                 return BlockPointer{offset, width, bigEndian, base};
             }),
             py::kw_only(), py::arg("offset"), py::arg("width") = 4, py::arg("big_endian") = false,
             py::arg("base") = 0)
        .def_readwrite("offset", &BlockPointer::offset)
        .def_readwrite("width", &BlockPointer::width)
        .def_readwrite("big_endian", &BlockPointer::bigEndian)
        .def_readwrite("base", &BlockPointer::base)
        .def("__eq__", [](const BlockPointer& a, const BlockPointer& b) { return a == b; })
        .def("__repr__", [](const BlockPointer& p) {
            return "Pointer(offset=" + std::to_string(p.offset) +
                   ", width=" + std::to_string(p.width) +
                   ", big_endian=" + (p.bigEndian ? "True" : "False") +
                   ", base=" + std::to_string(p.base) + ")";
        });

    py::class_<ManifestImage>(module, "ManifestImage", "The image a manifest describes.")
        .def_readwrite("name", &ManifestImage::name, "The image's file name, without folder.")
        .def_readwrite("size", &ManifestImage::size)
        .def_readwrite("sha256", &ManifestImage::sha256);

    py::class_<ManifestBlock, std::shared_ptr<ManifestBlock>>(
        module, "ManifestBlock",
        "One block of a manifest, its fields as docs/MANIFEST.md gives them.")
        .def_readwrite("offset", &ManifestBlock::offset)
        .def_readwrite("size_header", &ManifestBlock::sizeHeader)
        .def_readwrite("big_endian", &ManifestBlock::bigEndian)
        .def_readwrite("size", &ManifestBlock::size, "The unpacked size.")
        .def_readwrite("packed", &ManifestBlock::packed, "The packed length: the block's room.")
        .def_readwrite("file", &ManifestBlock::file, "The block's file in the manifest's folder.")
        .def_readwrite("sha256", &ManifestBlock::sha256, "The SHA-256 of the extracted data.")
        .def_readwrite(
            "pointers", &ManifestBlock::pointers,
            "The places that hold the block's offset (assign a new list to change them).")
        .def("__repr__", [](const ManifestBlock& b) {
            return "ManifestBlock(offset=" + std::to_string(b.offset) +
                   ", file=" + py::repr(py::str(b.file)).cast<std::string>() +
                   ", size=" + std::to_string(b.size) + ", packed=" + std::to_string(b.packed) +
                   ")";
        });

    py::class_<SharedManifest>(module, "Manifest",
                               "The manifest of an extracted image (docs/MANIFEST.md).")
        .def_static(
            "load",
            [](const std::filesystem::path& path) {
                return SharedManifest::Of(
                    Commands::ReadManifestFile(PathText(path), Commands::ManifestFields::Complete));
            },
            py::arg("path"),
            "Reads and checks a manifest.json, as rebuild does. Raises Error naming the first "
            "fault.")
        .def_static(
            "from_json",
            [](const std::string& text) {
                return SharedManifest::Of(
                    Commands::ReadManifest(text, Commands::ManifestFields::Complete));
            },
            py::arg("text"), "Reads and checks a manifest from its JSON text.")
        .def(
            "to_json",
            [](const SharedManifest& manifest) {
                return Commands::WriteManifest(manifest.Value());
            },
            "The manifest's JSON text, as extract writes it.")
        .def(
            "save",
            [](const SharedManifest& manifest, const std::filesystem::path& path) {
                const Commands::Manifest checked = manifest.Value();
                py::gil_scoped_release released;
                Commands::WriteManifestFile(checked, PathText(path));
            },
            py::arg("path"),
            "Checks the manifest and writes it to path, replacing the file there whole or not at "
            "all.")
        .def_readwrite("image", &SharedManifest::image)
        .def_readwrite("blocks", &SharedManifest::blocks,
                       "The blocks in offset order; each is the manifest's own, edits included.");
}

void DefineRebuildPlan(py::module_& module) {
    using Commands::ImagePatch;
    using Commands::RebuildPlan;
    using Commands::RebuildRow;

    py::class_<RebuildRow>(module, "RebuildRow", "What the rebuild does with one block.")
        .def_readonly("block", &RebuildRow::block, "The block's index in the manifest.")
        .def_readonly("offset", &RebuildRow::offset)
        .def_readonly("old_packed", &RebuildRow::oldPacked)
        .def_readonly("new_packed", &RebuildRow::newPacked)
        .def_readonly("old_size", &RebuildRow::oldSize)
        .def_readonly("new_size", &RebuildRow::newSize)
        .def_property_readonly(
            "placement",
            [](const RebuildRow& row) { return Commands::PlacementText(row.placement); },
            "\"unchanged\", \"in place\" or \"moved\".")
        .def_readonly("moved_to", &RebuildRow::movedTo, "The new offset of a moved block.")
        .def("__repr__", [](const RebuildRow& row) {
            return "RebuildRow(block=" + std::to_string(row.block) +
                   ", offset=" + std::to_string(row.offset) + ", placement='" +
                   Commands::PlacementText(row.placement) + "'" +
                   (row.movedTo ? ", moved_to=" + std::to_string(*row.movedTo) : "") + ")";
        });

    py::class_<ImagePatch>(module, "ImagePatch",
                           "Bytes the rebuilt image holds instead of its own.")
        .def_readonly("offset", &ImagePatch::offset)
        .def_property_readonly("data", [](const ImagePatch& patch) {
            return py::bytes(reinterpret_cast<const char*>(patch.bytes.data()), patch.bytes.size());
        });

    py::class_<RebuildPlan>(module, "RebuildPlan",
                            "Everything a rebuild writes: each block's placement and the bytes "
                            "that change (blocks, pointers, fill).")
        .def_readonly("image_size", &RebuildPlan::imageSize)
        .def_readonly("rows", &RebuildPlan::rows, "One row for each block, in offset order.")
        .def_readonly("patches", &RebuildPlan::patches, "The changed bytes, in offset order.")
        .def_property_readonly(
            "moved",
            [](const RebuildPlan& plan) {
                std::vector<RebuildRow> moved;
                for (const RebuildRow& row : plan.rows)
                    if (row.placement == Commands::Placement::Moved)
                        moved.push_back(row);
                return moved;
            },
            "The rows of the blocks that move.")
        .def("table", &Commands::RebuildTable, "The plan as korvane rebuild prints it.")
        .def("json", &Commands::RebuildJson, "The plan as korvane rebuild --json prints it.");
}

}  // namespace

void DefineImageCommands(py::module_& module) {
    DefineManifest(module);
    DefineRebuildPlan(module);

    module.def(
        "extract",
        [](const std::filesystem::path& image, const std::filesystem::path& folder,
           const std::string& order, std::uint64_t align, std::uint32_t minSize,
           std::optional<std::filesystem::path> listed, bool force) {
            Commands::ExtractRequest request{
                .image = PathText(image),
                .folder = PathText(folder),
                .list = listed ? std::optional(PathText(*listed)) : std::nullopt,
                .scanOptions = ScanOptionsOf(order, align, minSize),
                .existing = Existing(force)};
            {
                py::gil_scoped_release released;
                Commands::ExtractImage(request);
            }
            return SharedManifest::Of(Commands::ReadManifestFile(
                (std::filesystem::path(request.folder) / "manifest.json").string(),
                Commands::ManifestFields::Complete));
        },
        py::arg("image"), py::arg("folder"), py::kw_only(), py::arg("order") = "big",
        py::arg("align") = 1, py::arg("min_size") = Commands::DefaultScanMinSize,
        py::arg("from_") = py::none(), py::arg("force") = false,
        "korvane extract: unpacks every block of the image file that a scan with order and align "
        "finds (or the blocks "
        "the manifest from_ lists) into folder, with manifest.json, and returns the manifest. "
        "force writes into a folder that is not empty. Nothing is written when anything fails.");

    module.def(
        "rebuild",
        [](const std::filesystem::path& image, const std::filesystem::path& folder,
           std::optional<std::filesystem::path> output, bool best,
           const std::vector<std::pair<std::uint64_t, std::uint64_t>>& free,
           std::optional<std::uint8_t> fill, bool dryRun, bool force) {
            if (!output && !dryRun)
                throw Commands::CommandError("rebuild needs an output unless dry_run=True");
            const Commands::RebuildOptions options{
                .best = best, .free = FreeRanges(free), .fill = fill};
            py::gil_scoped_release released;
            return Commands::RebuildFromFolder(PathText(image), PathText(folder),
                                               output ? PathText(*output) : std::string(), options,
                                               Existing(force), dryRun);
        },
        py::arg("image"), py::arg("folder"), py::arg("output") = py::none(), py::kw_only(),
        py::arg("best") = false,
        py::arg("free") = std::vector<std::pair<std::uint64_t, std::uint64_t>>{},
        py::arg("fill") = py::none(), py::arg("dry_run") = false, py::arg("force") = false,
        "korvane rebuild: packs the edited blocks of folder again and writes a copy of image with "
        "them put back to output, moving those that outgrew their room into the free ranges "
        "(start, end) and rewriting their pointers. Returns the plan; dry_run=True plans and "
        "writes nothing. force replaces an existing output. Nothing is written when anything "
        "fails.");
}

}  // namespace KorvanePython
