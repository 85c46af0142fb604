// The exact match index behind the packer: the answers of TLZ::FindMatch for a whole input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace LZSS {

struct MatchCandidate {
    std::uint32_t length = 0;  // 0 when no earlier position shares even one byte
    std::uint32_t offset = 0;
};

// Built once over the whole input, answers for any position p the longest earlier occurrence
// of the bytes at p: the largest length l such that some i < p has data[i, i+l) == data[p, p+l)
// (the occurrence may overlap p; p + l never passes the data's end), and among all such i the
// lowest (or, when asked for any start, one of them). The lowest is exactly what a scan of every
// earlier start returns.
class MatchIndex {
public:
    // Which earlier start an answer names among those sharing the most: the lowest, as the scan
    // does, or any one of them, which the index finds with less work. A parse that cares only
    // about lengths takes any.
    enum class Start : std::uint8_t { Lowest, Any };

    // The memory of one build and its answers, for inputs of up to `capacity` bytes (about 32
    // bytes each: 2 MiB for the largest input), claimed and touched when the workspace is made.
    // A caller that builds many indexes keeps one, so that a build claims no memory and takes no
    // page fault: the packer keeps one per thread. One index at a time lives in a workspace; the
    // next build there replaces its answers.
    class Workspace {
    public:
        explicit Workspace(std::size_t capacity = 65536);
        Workspace(const Workspace&) = delete;
        Workspace& operator=(const Workspace&) = delete;
        ~Workspace();

    private:
        friend class MatchIndex;
        struct Arrays;
        std::unique_ptr<Arrays> arrays_;
    };

    // Computes every answer for data at once in a workspace of its own; the index keeps no
    // reference to data. Throws LimitError for more than 65536 bytes (positions and lengths are
    // kept in 16 bits; a block holds at most 65535).
    explicit MatchIndex(std::span<const std::uint8_t> data);
    // The same in the caller's workspace, which holds the answers: it must outlive the index,
    // and a later build in it ends this index's use. Throws LimitError for data over its capacity.
    MatchIndex(std::span<const std::uint8_t> data, Workspace& workspace,
               Start start = Start::Lowest);
    MatchIndex(const MatchIndex&) = delete;
    MatchIndex& operator=(const MatchIndex&) = delete;
    MatchIndex(MatchIndex&&) noexcept;
    MatchIndex& operator=(MatchIndex&&) noexcept;
    ~MatchIndex();

    // The answer for position p; at or past the end of the data, length 0.
    MatchCandidate LongestAt(std::uint32_t p) const {
        if (p >= size_) {
            return {};
        }
        return {longestAt_[p] >> 16, longestAt_[p] & 0xFFFFu};
    }

private:
    void Build(std::span<const std::uint8_t> data, Workspace& workspace, Start start);

    std::unique_ptr<Workspace> owned_;          // none when the caller lends one
    const std::uint32_t* longestAt_ = nullptr;  // by position: length << 16 | offset
    std::uint32_t size_ = 0;
};

}  // namespace LZSS
