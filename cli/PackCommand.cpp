// korvane pack: "Compress" or "Compress Wihtout Size" on one file.
#include "FileArguments.h"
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
    }

    bool Chosen() const override { return parser_.parsed(); }

    void Run() override {
        RefuseExistingOutput(arguments_);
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
};

}  // namespace

std::unique_ptr<Subcommand> AddPackCommand(CLI::App& app) {
    return std::make_unique<PackCommand>(app);
}

}  // namespace Korvane
