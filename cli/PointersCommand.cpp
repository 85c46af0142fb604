// korvane pointers: where an image refers to the blocks of a folder's manifest, and where it
// records their sizes; with --write, what is sure is recorded in the manifest. The findings go to
// standard output, as a table or as JSON; what was recorded and left out, to standard error.
// With --hits the JSON lists the hits in no table too: they are kept in an unnamed temporary file
// as the finder meets them, never all in memory, and written out after the findings, once the
// command has done all else, so that a failed command prints nothing.
#include "cli/FileArguments.h"
#include "cli/Subcommand.h"
#include "commands/pointers/Pointers.h"
#include "platform/Failures.h"
#include "platform/Streams.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace Korvane {

namespace {

// The hits in no table, each a fixed record, in an unnamed temporary file that goes with it.
class StrayHitSpool {
public:
    StrayHitSpool() : file_(std::tmpfile(), &std::fclose) {
        if (!file_) {
            throw Platform::WriteError("a temporary file", errno);
        }
    }

    void Add(const Commands::StrayHit& stray) {
        const Commands::StrayHitRecord record = Commands::StrayHitRecord::Of(stray);
        if (std::fwrite(&record, sizeof record, 1, file_.get()) != 1) {
            throw Platform::WriteError("a temporary file", errno);
        }
    }

    // Writes each hit's JSON to out, a comma between two, its block named by its index in
    // manifest.
    void WriteJson(const Commands::Manifest& manifest, Platform::OutputStream& out) {
        if (std::fflush(file_.get()) != 0 || std::fseek(file_.get(), 0, SEEK_SET) != 0) {
            throw Platform::WriteError("a temporary file", errno);
        }
        std::string text;
        bool first = true;
        Commands::StrayHitRecord record;
        while (std::fread(&record, sizeof record, 1, file_.get()) == 1) {
            if (!first) {
                text += ',';
            }
            text += Commands::StrayHitJson(manifest, record.Hit(manifest));
            first = false;
            if (text.size() >= Chunk) {
                Write(out, text);
            }
        }
        if (std::ferror(file_.get()) != 0) {
            throw Platform::ReadError();
        }
        Write(out, text);
    }

private:
    static constexpr std::size_t Chunk = std::size_t{1} << 20;

    static void Write(Platform::OutputStream& out, std::string& text) {
        out.WriteExactly(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        text.clear();
    }

    std::unique_ptr<std::FILE, decltype(&std::fclose)> file_;
};

}  // namespace

void Run(const PointersArguments& arguments) {
    Commands::PointersRequest request = arguments.request;
    std::optional<StrayHitSpool> spool;
    if (arguments.hits) {
        spool.emplace();
        request.strays = [&spool](const Commands::StrayHit& stray) {
            spool->Add(stray);
        };
    }
    const Commands::PointersResult result = Commands::FindPointersInFolder(request);
    if (spool) {
        const auto out = Platform::CreateOutput(std::string(Platform::StandardStreamName));
        const std::string head =
            Commands::PointersJson(result.manifest, result.findings, result.recorded, true);
        out->WriteExactly(
            std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
        spool->WriteJson(result.manifest, *out);
        const std::string end = Commands::StrayHitsEnd;
        out->WriteExactly(std::span(reinterpret_cast<const std::uint8_t*>(end.data()), end.size()));
        out->Commit();
    } else if (arguments.json) {
        Print(Commands::PointersJson(result.manifest, result.findings, result.recorded));
    } else {
        Print(Commands::PointersTable(result.manifest, result.findings));
    }
    if (result.recorded) {
        std::fputs(Commands::RecordedText(*result.recorded).c_str(), stderr);
    }
}

}  // namespace Korvane
