// Recording what the pointer finder is sure of in a manifest, and korvane pointers over a folder.
#include "commands/pointers/Pointers.h"

#include "commands/common/Sentences.h"
#include "commands/image/BlockAt.h"
#include "commands/image/Digest.h"
#include "commands/image/Extraction.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

namespace Commands {

namespace {

// The stretches of the image that a new pointer, field or block may not overlap.
class TakenSpans {
public:
    // Adds the span without looking for overlaps, so that what the manifest already holds can be
    // entered as it is. New places go through TakeUnlessTaken, which asks Overlapping first.
    void Take(std::uint64_t begin, std::uint64_t end, std::string name) {
        spans_.push_back({begin, end, std::move(name)});
    }
    // Spans include their begin and exclude their end, so neighbours may touch: 10 to 20 and 20 to
    // 24 do not overlap, 10 to 20 and 19 to 23 do. The result points into spans_ and is good only
    // until the next Take, which may move the elements.
    const std::string* Overlapping(std::uint64_t begin, std::uint64_t end) const {
        for (const Span& span : spans_) {
            if (begin < span.end && span.begin < end) {
                return &span.name;
            }
        }
        return nullptr;
    }

private:
    struct Span {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::string name;
    };
    std::vector<Span> spans_;
};

// The base and the unit are told only when they differ from 0 and 1, the values that leave a
// pointer as a plain offset.
std::string PointerText(const BlockPointer& pointer) {
    return "the " + std::to_string(pointer.width) + "-byte " + ByteOrderName(pointer.bigEndian) +
           "-endian pointer at " + HexOffset(pointer.offset) +
           (pointer.base != 0 ? " (base " + std::to_string(pointer.base) + ")" : "") +
           (pointer.unit != 1 ? " (unit " + std::to_string(pointer.unit) + ")" : "");
}

std::string FieldText(const BlockField& field) {
    return "the " + std::to_string(field.width) + "-byte " + ByteOrderName(field.bigEndian) +
           "-endian " + std::string(FieldHoldsName(field.holds)) + " field at " +
           HexOffset(field.offset) +
           (field.unit != 1 ? " (unit " + std::to_string(field.unit) + ")" : "");
}

// A block without size header that tables point at, to be added to the manifest.
struct NewBlock {
    ManifestBlock block;
    // The unpacked bytes. Insert moves them into the extraction's files at the same index as the
    // block.
    LZSS::ByteArray data;
};

// Works directly on the caller's extraction and is good for one Run, which moves its result out.
// The block indices in the findings count in the manifest as it was at the start, so the list of
// blocks must not grow or change order until the last step.
class Recorder {
public:
    Recorder(const PointerFindings& findings, ImageSource& image, Extraction& extraction)
        : findings_(findings),
          image_(image),
          extraction_(extraction),
          manifest_(extraction.manifest) {
        // What the manifest already records is claimed first, so that nothing new can displace it.
        // A block claims its packed length, since that is the room it has in the image.
        for (std::size_t b = 0; b < manifest_.blocks.size(); ++b) {
            const ManifestBlock& block = manifest_.blocks[b];
            const std::string name = BlockName(b, block.offset);
            taken_.Take(block.offset, block.offset + block.packed, name);
            for (const BlockPointer& pointer : block.pointers) {
                taken_.Take(pointer.offset, pointer.offset + pointer.width, "a pointer to " + name);
            }
            for (const BlockField& field : block.fields) {
                taken_.Take(field.offset, field.offset + field.width, "a field of " + name);
            }
        }
    }

    // The order matters. New blocks claim their bytes, pointers and fields first, then come the
    // hits, then the other entries and the fields of each table. Insert comes last, because it
    // shifts the block indices that all the steps before it take from the findings.
    RecordedFindings Run() {
        for (std::size_t t = 0; t < findings_.tables.size(); ++t) {
            const PointerTable& table = findings_.tables[t];
            // A doubtful table gets its one sentence here, and RecordHit, RecordEntries and
            // RecordFields then pass over it in silence.
            if (!table.doubt.empty()) {
                recorded_.leftOut.push_back("table " + std::to_string(t) + " (" +
                                            std::to_string(table.entries.size()) + " entries" +
                                            " from " + HexOffset(table.Start()) +
                                            "), nothing of it recorded: " + table.doubt);
            }
        }
        std::vector<NewBlock> added = NewBlocks();
        recorded_.standingAlone = findings_.StrayHitCount();
        for (const PointerHit& hit : findings_.hits) {
            RecordHit(hit);
        }
        for (std::size_t t = 0; t < findings_.tables.size(); ++t) {
            RecordEntries(t);
            RecordFields(t);
        }
        Insert(std::move(added));
        return std::move(recorded_);
    }

private:
    std::string NameOf(std::size_t block) const {
        return BlockName(block, manifest_.blocks[block].offset);
    }

    // Why nothing of a table is recorded: it lies inside a block, or chance may explain it (one
    // sentence says so for the whole table); none when it is recorded.
    const char* LeftOutTable(const PointerTable& table) const {
        // Doubt is asked about first, so a table that is both doubtful and inside a block is
        // reported as doubtful. A null result is the sign that the table may be recorded.
        if (!table.doubt.empty()) {
            return "chance may explain its table";
        }
        return table.insideBlock ? "its table lies inside a block's bytes" : nullptr;
    }

    void RecordHit(const PointerHit& hit) {
        ManifestBlock& block = manifest_.blocks[hit.block];
        const std::string what = PointerText(hit.pointer) + " to " + NameOf(hit.block);
        // Run has already told of the doubtful table as a whole, so its hits add no sentences of
        // their own.
        if (hit.table && !findings_.tables[*hit.table].doubt.empty()) {
            return;
        }
        if (hit.insideBlock) {
            recorded_.leftOut.push_back(what + ": its table " + std::to_string(*hit.table) +
                                        " lies inside a block's bytes");
            return;
        }
        // This has to come before the overlap test. A pointer already in the manifest has its
        // bytes among the taken spans, so a second run would otherwise report it as overlapping
        // itself.
        if (std::find(block.pointers.begin(), block.pointers.end(), hit.pointer) !=
            block.pointers.end()) {
            return;
        }
        if (!TakeUnlessTaken(hit.pointer.offset, hit.pointer.width, what,
                             "a pointer to " + NameOf(hit.block))) {
            return;
        }
        block.pointers.push_back(hit.pointer);
        ++recorded_.pointers;
    }

    // The pointers of a table's entries that point at listed blocks, hits or not: an entry that
    // holds 0 (a block at exactly the base) is looked up as no hit is.
    void RecordEntries(std::size_t t) {
        // Most of these pointers may already be there from RecordHit, which runs earlier; they
        // compare equal and are skipped without being counted again.
        const PointerTable& table = findings_.tables[t];
        if (LeftOutTable(table) != nullptr) {
            return;
        }
        for (const TableEntry& entry : table.entries) {
            // Rows that point at no listed block are dealt with in NewBlocks.
            if (!entry.block) {
                continue;
            }
            const BlockPointer pointer{entry.offset, table.width, table.bigEndian, table.base,
                                       table.unit};
            ManifestBlock& block = manifest_.blocks[*entry.block];
            // The search stands first so that a known pointer never reaches TakeUnlessTaken, which
            // would note it as left out.
            if (std::find(block.pointers.begin(), block.pointers.end(), pointer) !=
                    block.pointers.end() ||
                !TakeUnlessTaken(pointer.offset, pointer.width,
                                 PointerText(pointer) + " to " + NameOf(*entry.block),
                                 "a pointer to " + NameOf(*entry.block))) {
                continue;
            }
            block.pointers.push_back(pointer);
            ++recorded_.pointers;
        }
    }

    void RecordFields(std::size_t t) {
        const PointerTable& table = findings_.tables[t];
        if (!table.doubt.empty()) {
            return;
        }
        // One sentence covers all the fields of such a table, and none is written when it has no
        // fields to lose.
        if (table.insideBlock) {
            if (!table.fields.empty()) {
                recorded_.leftOut.push_back("the fields of table " + std::to_string(t) +
                                            ": the table lies inside a block's bytes");
            }
            return;
        }
        for (const TableEntry& entry : table.entries) {
            if (!entry.block) {
                continue;
            }
            for (const BlockField& field : Fields(table, entry)) {
                AddField(*entry.block, field);
            }
        }
    }

    // Places each column of the table relative to one row's pointer. Listed blocks and new ones
    // both get their fields this way.
    static std::vector<BlockField> Fields(const PointerTable& table, const TableEntry& entry) {
        std::vector<BlockField> fields;
        for (const FieldColumn& column : table.fields) {
            fields.push_back(column.At(entry.offset));
        }
        return fields;
    }

    void AddField(std::size_t b, const BlockField& field) {
        ManifestBlock& block = manifest_.blocks[b];
        // Several rows may lead to the same field of a block, and the manifest may hold it
        // already. An equal field is dropped quietly; only a different one on the same bytes is
        // noted as an overlap.
        if (std::find(block.fields.begin(), block.fields.end(), field) != block.fields.end()) {
            return;
        }
        if (!TakeUnlessTaken(field.offset, field.width, FieldText(field) + " of " + NameOf(b),
                             "a field of " + NameOf(b))) {
            return;
        }
        block.fields.push_back(field);
        ++recorded_.fields;
    }

    // The blocks without size header that some table entry points at and that are well formed
    // at the size its row records, with every table's pointers to them and their rows' fields.
    std::vector<NewBlock> NewBlocks() {
        // Rows that point at the same offset are gathered so that they make one block with several
        // pointers: two tables that both point at 4096 give one new block, not two. The map also
        // goes through the offsets in rising order, so where two new blocks would overlap, the
        // lower one is kept.
        std::map<std::uint64_t, std::vector<const UnlistedTarget*>> byOffset;
        for (const UnlistedTarget& target : findings_.unlisted) {
            byOffset[target.offset].push_back(&target);
        }
        std::vector<NewBlock> added;
        for (const auto& [offset, targets] : byOffset) {
            // One target is enough to bring the block in, if it has no verdict against it and its
            // table may be recorded. The first such target supplies the size and the byte order.
            const auto good = std::find_if(targets.begin(), targets.end(), [&](const auto* t) {
                return t->verdict.empty() && LeftOutTable(findings_.tables[t->table]) == nullptr;
            });
            if (good == targets.end()) {
                for (const UnlistedTarget* target : targets) {
                    // This is null only for a table that may be recorded. No target here has both
                    // such a table and an empty verdict, or it would have been chosen above, so
                    // the text is there whenever the verdict is empty.
                    const char* tableLeftOut = LeftOutTable(findings_.tables[target->table]);
                    recorded_.leftOut.push_back(
                        EntryText(*target) + ": " +
                        (target->verdict.empty() ? std::string(tableLeftOut) : target->verdict));
                }
                continue;
            }
            // An empty result means that the block overlaps something taken, which is already
            // noted among what was left out.
            if (std::optional<NewBlock> block = Unpacked(**good, targets)) {
                added.push_back(std::move(*block));
            }
        }
        return added;
    }

    std::string EntryText(const UnlistedTarget& target) const {
        const PointerTable& table = findings_.tables[target.table];
        return "the entry at " + HexOffset(table.entries[target.entry].offset) + " of table " +
               std::to_string(target.table) + ", pointing at " + HexOffset(target.offset);
    }

    // Builds the block from the chosen target, then gives it the pointers and fields of the whole
    // group. The chosen target must have a size and at least one well-formed order, as an empty
    // verdict implies.
    std::optional<NewBlock> Unpacked(const UnlistedTarget& chosen,
                                     const std::vector<const UnlistedTarget*>& targets) {
        NewBlock added;
        ManifestBlock& block = added.block;
        block.offset = chosen.offset;
        block.sizeHeader = false;
        block.bigEndian = chosen.wellFormedOrders.front();
        block.size = *chosen.size;
        // The packed length is not known yet, so a stretch of BlockReach bytes is asked for from
        // the block's offset, and the unpacking reports how many of them the block used. The
        // layout is taken from the block, so its size, order and header flag have to be set
        // before.
        const LZSS::ByteArray bytes = image_.ReadAt(block.offset, BlockReach);
        UnpackedBlock unpacked = UnpackWellFormed(bytes, 0, block.Layout());
        block.packed = unpacked.report.packedLength;
        block.file = BlockFileName(block.offset);
        // The digest has to be taken before the data is moved out at the end.
        block.sha256 = Sha256Hex(unpacked.data);
        const std::string name = "the block without size header at " + HexOffset(block.offset);
        // The block claims its bytes before any pointer is looked at. If it cannot have them, the
        // return comes before a pointer or field is counted, so the totals hold nothing that
        // belongs to a dropped block.
        if (!TakeUnlessTaken(block.offset, block.packed, name, name)) {
            return std::nullopt;
        }
        // Each row of the group is judged by its table alone; the verdict on its own target is not
        // asked for here.
        for (const UnlistedTarget* target : targets) {
            const PointerTable& table = findings_.tables[target->table];
            const TableEntry& entry = table.entries[target->entry];
            const BlockPointer pointer{entry.offset, table.width, table.bigEndian, table.base,
                                       table.unit};
            // A table that may not be recorded costs only its own pointer. The block stays, since
            // the chosen target's table passed this same test.
            if (const char* tableLeftOut = LeftOutTable(table)) {
                recorded_.leftOut.push_back(PointerText(pointer) + " to " + name + ": " +
                                            tableLeftOut);
                continue;
            }
            // No search for an equal pointer is needed, because the block starts with none. Fields
            // are tried only after the row's pointer was taken, so a row whose pointer is refused
            // adds no fields.
            if (!TakeUnlessTaken(pointer.offset, pointer.width,
                                 PointerText(pointer) + " to " + name, "a pointer to " + name)) {
                continue;
            }
            block.pointers.push_back(pointer);
            ++recorded_.pointers;
            for (const BlockField& field : Fields(table, entry)) {
                if (TakeUnlessTaken(field.offset, field.width, FieldText(field) + " of " + name,
                                    "a field of " + name)) {
                    block.fields.push_back(field);
                    ++recorded_.fields;
                }
            }
        }
        added.data = std::move(unpacked.data);
        return added;
    }

    // The new blocks among the manifest's, all in offset order.
    void Insert(std::vector<NewBlock> added) {
        // The search needs the manifest's blocks in offset order and keeps them so. With blocks at
        // 100 and 300, a new one at 200 goes in at index 1, and the block at 300 moves from index
        // 1 to 2.
        for (NewBlock& block : added) {
            const auto at = std::upper_bound(
                manifest_.blocks.begin(), manifest_.blocks.end(), block.block.offset,
                [](std::uint64_t offset, const ManifestBlock& b) { return offset < b.offset; });
            // The index is taken now because the insertion makes the iterator invalid. The files
            // need the same index, so that files and blocks stay side by side.
            const auto index = at - manifest_.blocks.begin();
            manifest_.blocks.insert(at, std::move(block.block));
            extraction_.files.insert(extraction_.files.begin() + index, std::move(block.data));
            // Indices noted earlier at or after the new place have moved up by one: with 3 already
            // noted, a block put in at 1 turns it into 4. The new index is added after the loop,
            // so it is not shifted itself.
            for (std::size_t& earlier : recorded_.addedBlocks) {
                earlier += earlier >= static_cast<std::size_t>(index) ? 1 : 0;
            }
            recorded_.addedBlocks.push_back(static_cast<std::size_t>(index));
        }
        std::sort(recorded_.addedBlocks.begin(), recorded_.addedBlocks.end());
    }

    // Takes the length bytes at offset under the name taken, unless they overlap a place already
    // taken; then notes what, with the place it overlaps, among what was left out.
    bool TakeUnlessTaken(std::uint64_t offset, std::uint64_t length, const std::string& what,
                         std::string taken) {
        // The name found is copied into the sentence at once, since a later Take may move it. The
        // text in what describes the thing refused, while taken is the name that later conflicts
        // will show.
        if (const std::string* other = taken_.Overlapping(offset, offset + length)) {
            recorded_.leftOut.push_back(what + ": it overlaps " + *other);
            return false;
        }
        taken_.Take(offset, offset + length, std::move(taken));
        return true;
    }

    const PointerFindings& findings_;
    ImageSource& image_;
    Extraction& extraction_;
    // Refers to the manifest inside extraction_, so what is recorded through it lands in the
    // caller's extraction.
    Manifest& manifest_;
    TakenSpans taken_;
    RecordedFindings recorded_;
};

// The findings over before told over after, the manifest that recording them made of it: each
// block by its index in after, where the blocks recorded lie among the others in offset order.
// An entry that points at a recorded block names it, and is unlisted no more.
PointerFindings NumberedAfterRecording(PointerFindings findings, const Manifest& before,
                                       const Manifest& after) {
    // The offset is what ties a block in one manifest to the same block in the other. With blocks
    // at 100 and 300 before and 100, 200 and 300 after, a hit on block 1 is looked up by offset
    // 300 and becomes a hit on block 2.
    std::map<std::uint64_t, std::size_t> indexAt;
    for (std::size_t b = 0; b < after.blocks.size(); ++b) {
        indexAt.emplace(after.blocks[b].offset, b);
    }
    for (PointerHit& hit : findings.hits) {
        // Recording adds blocks and removes none, so each old offset is found. A manifest that
        // lacked one would make at() throw.
        hit.block = indexAt.at(before.blocks[hit.block].offset);
    }
    for (PointerTable& table : findings.tables) {
        for (TableEntry& entry : table.entries) {
            // The lookup goes by the target and not by the old index, which is how an entry that
            // had no block comes to name one that was just recorded.
            const auto block = indexAt.find(entry.target);
            entry.block = block == indexAt.end() ? std::nullopt : std::optional(block->second);
        }
    }
    // This must follow the loop above, whose new block indices it reads. Only the unlisted targets
    // are removed; tables and entries keep their places, so the indices in the remaining targets
    // still hold.
    std::erase_if(findings.unlisted, [&](const UnlistedTarget& target) {
        return findings.tables[target.table].entries[target.entry].block.has_value();
    });
    return findings;
}

// A view of the string's own memory, not a copy, so the string has to outlive its use.
std::span<const std::uint8_t> TextBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Throws CommandError when the manifest file name no longer holds the text whose SHA-256 was
// taken when it was read: someone wrote it while the finder ran, and replacing it would lose
// what they wrote.
void RefuseChangedManifest(const std::string& name, const std::string& readSha256) {
    // The output that replaces it holds it already.
    const ManifestText now = ReadManifestText(name, Platform::InputLock::HeldByCaller);
    // The text is compared, not the time of writing, so a file rewritten with the same content
    // passes.
    if (Sha256Hex(TextBytes(now.text)) != readSha256) {
        throw CommandError("In " + QuotedName(now.path) +
                           ": the manifest changed while pointers read the image; nothing was "
                           "written, so that the change is kept. Run pointers --write again to "
                           "record the findings in it as it is now");
    }
}

}  // namespace

RecordedFindings RecordFindings(const PointerFindings& findings, ImageSource& image,
                                Extraction& extraction) {
    // Insert puts blocks and files in at the same index, which is right only if the two lists
    // start out equal in length. The test comes before anything is changed.
    if (extraction.files.size() != extraction.manifest.blocks.size()) {
        throw std::invalid_argument("RecordFindings: one file is needed for each block");
    }
    return Recorder(findings, image, extraction).Run();
}

RecordedFindings FindAndRecordPointers(ImageSource& image, const PointerOptions& options,
                                       Extraction& extraction) {
    const PointerFindings findings = FindPointers(extraction.manifest, image, options);
    return RecordFindings(findings, image, extraction);
}

RecordedFindings FindAndRecordPointers(std::span<const std::uint8_t> image,
                                       const PointerOptions& options, Extraction& extraction) {
    // The temporary image lives until the end of the full expression, so it is there for the whole
    // call and needs no variable.
    return FindAndRecordPointers(*MemoryImage(image), options, extraction);
}

RecordedFindings FindAndRecordPointers(Platform::InputStream& image, const PointerOptions& options,
                                       Extraction& extraction) {
    return FindAndRecordPointers(*FileImage(image), options, extraction);
}

// ---- korvane pointers

PointersResult FindPointersInFolder(const PointersRequest& request,
                                    const std::function<void()>& beforeReplace) {
    CheckPointerOptions(request.options);
    namespace fs = std::filesystem;
    const std::string manifestName = (fs::path(request.folder) / "manifest.json").string();
    PointersResult result;
    const ManifestText read = ReadManifestText(manifestName);
    result.manifest = ReadManifest(read, ManifestFields::Complete);
    // Taken from the very text that was parsed, and compared just before the commits with what the
    // file holds then.
    const std::string readSha256 = Sha256Hex(TextBytes(read.text));
    const auto input = Platform::OpenInput(request.image, Platform::InputLock::Shared);
    const std::unique_ptr<ImageSource> image = FileImage(*input);
    result.findings = FindPointers(result.manifest, *image, request.options, request.strays);
    // Without a request to write, the result has no recorded part and nothing on disk is touched.
    if (!request.write) {
        return result;
    }
    // Recording works on a copy, so result.manifest keeps the old numbering that is needed at the
    // end. The files of the listed blocks are left empty: they satisfy the count that
    // RecordFindings asks for, and only those of added blocks are written.
    Extraction extraction{result.manifest,
                          std::vector<LZSS::ByteArray>(result.manifest.blocks.size())};
    RecordedFindings recorded = RecordFindings(result.findings, *image, extraction);
    // Every output is prepared before any is committed, so that a target that cannot be
    // written stops the command before it has changed anything.
    std::vector<std::unique_ptr<Platform::OutputStream>> blockFiles;
    // Block files are made in the order of addedBlocks, so the same index finds the stream and the
    // block again when they are committed.
    for (const std::size_t b : recorded.addedBlocks) {
        const std::string name =
            (fs::path(request.folder) / extraction.manifest.blocks[b].file).string();
        blockFiles.push_back(Platform::CreateOutput(name, Platform::ExistingTarget::Keep));
        blockFiles.back()->WriteExactly(extraction.files[b]);
    }
    const auto manifestFile =
        Platform::CreateOutput(manifestName, Platform::ExistingTarget::Replace);
    const std::string text = WriteManifest(extraction.manifest);
    manifestFile->WriteExactly(TextBytes(text));
    // The hook runs before the check for a changed manifest, so a change made in it is noticed.
    if (beforeReplace) {
        beforeReplace();
    }
    RefuseChangedManifest(manifestName, readSha256);
    std::vector<std::string> committed;
    try {
        for (std::size_t i = 0; i < blockFiles.size(); ++i) {
            blockFiles[i]->Commit();
            // The name is noted only after its Commit has returned, so the clean-up removes just
            // the files that this run put in place.
            committed.push_back((fs::path(request.folder) /
                                 extraction.manifest.blocks[recorded.addedBlocks[i]].file)
                                    .string());
        }
        // The manifest goes last, so it never names a block file that has not been committed yet.
        manifestFile->Commit();
    } catch (...) {
        for (const std::string& name : committed) {
            // With an error code, a failed removal does not throw, and the exception passed on is
            // the one that stopped the commits.
            std::error_code ignored;
            fs::remove(name, ignored);
        }
        throw;
    }
    // Both manifests are needed here, the old one for the offsets behind the old indices, so this
    // has to come before result.manifest is replaced.
    result.findings =
        NumberedAfterRecording(std::move(result.findings), result.manifest, extraction.manifest);
    result.manifest = std::move(extraction.manifest);
    result.recorded = std::move(recorded);
    return result;
}

}  // namespace Commands
