// korvane pack: "Compress" or "Compress Wihtout Size" on one file; with --verify the block is
// unpacked and compared with the file before it is written.
#include "FileArguments.h"
#include "ImageCommands.h"
#include "Subcommand.h"

namespace Korvane {

namespace {

class PackCommand final : public Subcommand {
public:
    explicit PackCommand(CLI::App& app)
        : parser_(*app.add_subcommand("pack", "Pack a whole file into one block")) {
        AddFileArguments(parser_, arguments_);
        parser_.add_flag("--no-size", noSizeHeader_, "Write the block without its size header");
        parser_.add_flag("--best", best_, "Find the smallest block (slower)");
        parser_.add_flag("--verify", verify_, "Unpack the new block and compare it before writing it");
    }

    bool Chosen() const override { return parser_.parsed(); }

    void Run() override {
        RefuseExistingOutput(arguments_);
        if (verify_) {
            Images::PackFileVerified(arguments_.input, arguments_.output,
                                     {noSizeHeader_, !arguments_.little, best_},
                                     arguments_.force ? Platform::ExistingTarget::Replace
                                                      : Platform::ExistingTarget::Keep);
            return;
        }
        ArgumentHost host(arguments_, "", "", best_);
        Main::FileCommands commands(host);
        if (noSizeHeader_) {
            commands.CompressWithoutSize();
        } else {
            commands.Compress();
        }
    }

private:
    CLI::App& parser_;
    FileArguments arguments_;
    bool noSizeHeader_ = false;
    bool best_ = false;
    bool verify_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> AddPackCommand(CLI::App& app) {
    return std::make_unique<PackCommand>(app);
}

}  // namespace Korvane
