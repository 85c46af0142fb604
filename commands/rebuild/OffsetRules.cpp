#include "commands/rebuild/OffsetRules.h"

#include <limits>
#include <numeric>

namespace Commands {

namespace {

// Products of two 64-bit numbers, which the combined modulus may be.
__extension__ using Wide = unsigned __int128;
__extension__ using SignedWide = __int128;

constexpr std::uint64_t Most = std::numeric_limits<std::uint64_t>::max();

// base modulo unit, from 0 up to unit, for a base of either sign.
std::uint64_t ResidueOf(std::int64_t base, std::uint64_t unit) {
    if (base >= 0) {
        return static_cast<std::uint64_t>(base) % unit;
    }
    const std::uint64_t below = (static_cast<std::uint64_t>(-(base + 1)) + 1) % unit;
    return below == 0 ? 0 : unit - below;
}

// The inverse of a modulo n (a and n coprime, n above 1), by the extended Euclidean algorithm.
std::uint64_t InverseModulo(std::uint64_t a, std::uint64_t n) {
    SignedWide oldR = a;
    SignedWide r = n;
    SignedWide oldS = 1;
    SignedWide s = 0;
    while (r != 0) {
        const SignedWide quotient = oldR / r;
        const SignedWide nextR = oldR - quotient * r;
        oldR = r;
        r = nextR;
        const SignedWide nextS = oldS - quotient * s;
        oldS = s;
        s = nextS;
    }
    const auto modulus = static_cast<SignedWide>(n);
    return static_cast<std::uint64_t>(((oldS % modulus) + modulus) % modulus);
}

// A rule's unit; a unit of 0, which no rule should have, allows every offset as 1 does.
std::uint64_t UnitOf(const OffsetRule& rule) { return rule.unit == 0 ? 1 : rule.unit; }

// Whether two rules allow a common offset: their residues agree modulo the units' greatest
// common divisor.
bool Compatible(const OffsetRule& a, const OffsetRule& b) {
    const std::uint64_t divisor = std::gcd(UnitOf(a), UnitOf(b));
    return ResidueOf(a.base, UnitOf(a)) % divisor == ResidueOf(b.base, UnitOf(b)) % divisor;
}

}  // namespace

std::optional<std::uint64_t> AllowedOffsets::First(std::uint64_t at, std::uint64_t end) const {
    if (none_) {
        return std::nullopt;
    }
    if (single_) {
        return residue_ >= at && residue_ < end ? std::optional(residue_) : std::nullopt;
    }
    const Wide step = (Wide{residue_} + (modulus_ - at % modulus_)) % modulus_;
    const Wide first = Wide{at} + step;
    if (first >= end) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(first);
}

bool AllowedOffsets::Allows(std::uint64_t offset) const {
    if (none_) {
        return false;
    }
    return single_ ? offset == residue_ : offset % modulus_ == residue_;
}

CombinedRules Combine(const std::vector<OffsetRule>& rules) {
    AllowedOffsets allowed;
    for (std::size_t j = 0; j < rules.size(); ++j) {
        const std::uint64_t unit = UnitOf(rules[j]);
        const std::uint64_t residue = ResidueOf(rules[j].base, unit);
        bool holds = false;
        if (allowed.none_) {
            holds = true;  // nothing is allowed already; only a conflict is still worth naming
            for (std::size_t i = 0; i < j; ++i) {
                holds = holds && Compatible(rules[i], rules[j]);
            }
        } else if (allowed.single_) {
            holds = allowed.residue_ % unit == residue;
        } else {
            const std::uint64_t divisor = std::gcd(allowed.modulus_, unit);
            holds = allowed.residue_ % divisor == residue % divisor;
            if (holds) {
                // x = residue_ + modulus_ k, where modulus_ k = residue - residue_ modulo unit.
                const std::uint64_t n = unit / divisor;
                const std::uint64_t difference =
                    static_cast<std::uint64_t>((Wide{residue} + unit - allowed.residue_ % unit) %
                                               unit) /
                    divisor;
                const std::uint64_t k =
                    n == 1 ? 0
                           : static_cast<std::uint64_t>(
                                 Wide{difference} *
                                 InverseModulo((allowed.modulus_ / divisor) % n, n) % n);
                const Wide modulus = Wide{allowed.modulus_ / divisor} * unit;
                const Wide first = Wide{allowed.residue_} + Wide{allowed.modulus_} * k;
                if (modulus <= Most) {
                    allowed.modulus_ = static_cast<std::uint64_t>(modulus);
                    allowed.residue_ = static_cast<std::uint64_t>(first);
                } else if (first <= Most) {
                    allowed.single_ = true;
                    allowed.residue_ = static_cast<std::uint64_t>(first);
                } else {
                    allowed.none_ = true;
                }
            }
        }
        if (!holds) {
            // The rules before j allow common offsets, so j disagrees with one of them.
            for (std::size_t i = 0; i < j; ++i) {
                if (!Compatible(rules[i], rules[j])) {
                    return {std::nullopt, i, j};
                }
            }
            // Compatible with each, yet the one common offset lies past 2^64.
            allowed.none_ = true;
        }
    }
    return {allowed, 0, 0};
}

std::optional<std::uint64_t> FirstAllowed(const std::vector<OffsetRule>& rules, std::uint64_t at,
                                          std::uint64_t end) {
    const CombinedRules combined = Combine(rules);
    return combined.allowed ? combined.allowed->First(at, end) : std::nullopt;
}

std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b) {
    return a > Most - b ? std::nullopt : std::optional(a + b);
}

}  // namespace Commands
