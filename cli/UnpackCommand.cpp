// korvane unpack: "Decompress", or "Decompress Without Size" when --size is given.
#include "FileArguments.h"
#include "Subcommand.h"

#include <optional>

namespace Korvane {

namespace {

class UnpackCommand final : public Subcommand {
public:
    explicit UnpackCommand(CLI::App& app)
        : parser_(*app.add_subcommand("unpack", "Unpack the block at an offset of a file")) {
        AddFileArguments(parser_, arguments_);
        parser_.add_option("--offset", offset_, "Where the block starts ($10, 0x10 or 16)")
            ->check(WindowNumber())
            ->default_str("0");
        parser_.add_option("--size", size_,
                           "The unpacked size of a block without size header ($10, 0x10 or 16)")
            ->check(WindowNumber());
    }

    bool Chosen() const override { return parser_.parsed(); }

    void Run() override {
        RefuseExistingOutput(arguments_);
        ArgumentHost host(arguments_, offset_, size_.value_or(""), false);
        Main::FileCommands commands(host);
        if (size_) {
            commands.DecompressWithoutSize();
        } else {
            commands.Decompress();
        }
    }

private:
    CLI::App& parser_;
    FileArguments arguments_;
    std::string offset_ = "0";
    std::optional<std::string> size_;
};

}  // namespace

std::unique_ptr<Subcommand> AddUnpackCommand(CLI::App& app) {
    return std::make_unique<UnpackCommand>(app);
}

}  // namespace Korvane
