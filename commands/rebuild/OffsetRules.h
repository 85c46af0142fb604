// The offsets a moved block may take. Each rule allows the offsets that less its base are
// multiples of its unit: a pointer counting in sectors from its base, or --align (base 0). Rules
// combine into one (the Chinese remainder theorem over any units, not only coprime ones), so
// that the first offset every rule allows is found in constant time, and rules that allow no
// common offset are known at once, named by the two that disagree. Every sum and product is
// checked: no offset wraps past 2^64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Commands {

struct OffsetRule {
    std::int64_t base = 0;
    std::uint64_t unit = 1;  // at least 1
    bool operator==(const OffsetRule&) const = default;
};

struct CombinedRules;
CombinedRules Combine(const std::vector<OffsetRule>& rules);

// The offsets every rule of a set allows: those equal to residue modulo modulus. A modulus past
// 2^64 (units whose least common multiple is that large) leaves at most one offset below 2^64.
class AllowedOffsets {
public:
    // Every offset.
    AllowedOffsets() = default;

    // The first allowed offset from at on, below end; or nothing.
    std::optional<std::uint64_t> First(std::uint64_t at, std::uint64_t end) const;

    // Whether offset is allowed.
    bool Allows(std::uint64_t offset) const;

    bool operator==(const AllowedOffsets&) const = default;
    auto operator<=>(const AllowedOffsets&) const = default;

private:
    friend CombinedRules Combine(const std::vector<OffsetRule>& rules);

    // Below 2^64 unless only one offset is allowed, which is then residue_ itself.
    std::uint64_t residue_ = 0;
    std::uint64_t modulus_ = 1;
    bool single_ = false;  // the modulus is past 2^64: residue_ is the one offset allowed
    bool none_ = false;    // the one offset the rules allow lies past 2^64
};

// What a set of rules allows together (Combine), or the first two rules (by index) that allow no
// common offset: then no other pair is looked at.
struct CombinedRules {
    std::optional<AllowedOffsets> allowed;
    std::size_t first = 0;   // of the conflict, when allowed is empty
    std::size_t second = 0;  // first < second
};

// The first offset from at on, below end, that every rule allows; or nothing.
std::optional<std::uint64_t> FirstAllowed(const std::vector<OffsetRule>& rules, std::uint64_t at,
                                          std::uint64_t end);

// a + b, or nothing when the sum passes 2^64 - 1.
std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b);

}  // namespace Commands
