// A set of type values of one policy (types and attributes share one
// numbering, from 1), held as a bitmap.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace policy {

using TypeId = std::uint32_t;  // a libsepol type value: 1 .. Policy::type_values()

// Value t is bit t % 64 of word t / 64, so 130 is bit 2 of word 2. A value past the last word
// counts as absent, which lets sets of different lengths be mixed.
class TypeSet {
public:
    TypeSet() = default;
    // Room for the values 1 .. highest.
    explicit TypeSet(std::size_t highest) : words_((highest + 64) / 64, 0) {}

    bool contains(TypeId t) const
    {
        const std::size_t w = t / 64;
        return w < words_.size() && (words_[w] >> (t % 64) & 1u) != 0;
    }
    void insert(TypeId t)
    {
        const std::size_t w = t / 64;
        // Grows as needed: the constructor's figure is a starting size, not a limit.
        if (w >= words_.size())
            words_.resize(w + 1, 0);
        words_[w] |= std::uint64_t{1} << (t % 64);
    }
    void erase(TypeId t)
    {
        const std::size_t w = t / 64;
        if (w < words_.size())
            words_[w] &= ~(std::uint64_t{1} << (t % 64));
    }
    void unite(const TypeSet& other)
    {
        if (other.words_.size() > words_.size())
            words_.resize(other.words_.size(), 0);
        for (std::size_t i = 0; i < other.words_.size(); ++i)
            words_[i] |= other.words_[i];
    }
    void subtract(const TypeSet& other)
    {
        // Stops at the shorter bitmap: words that only the other set has hold nothing to remove
        // here.
        for (std::size_t i = 0; i < words_.size() && i < other.words_.size(); ++i)
            words_[i] &= ~other.words_[i];
    }
    std::size_t count() const
    {
        std::size_t n = 0;
        for (std::uint64_t w : words_)
            n += static_cast<std::size_t>(std::popcount(w));
        return n;
    }
    bool empty() const
    {
        for (std::uint64_t w : words_)
            if (w)
                return false;
        return true;
    }
    // fn(TypeId) for each value, in increasing order.
    template <class Fn>
    void for_each(Fn fn) const
    {
        // countr_zero finds the lowest set bit and w &= w - 1 clears it: a first word of binary
        // 10100 gives 2, then 4. w is a copy, so the set's own word stays as it is.
        for (std::size_t i = 0; i < words_.size(); ++i)
            for (std::uint64_t w = words_[i]; w; w &= w - 1)
                fn(static_cast<TypeId>(i * 64 + static_cast<std::size_t>(std::countr_zero(w))));
    }
    std::vector<TypeId> values() const
    {
        std::vector<TypeId> out;
        for_each([&](TypeId t) { out.push_back(t); });
        return out;
    }
    bool operator==(const TypeSet& other) const
    {
        // Words that one side lacks compare as 0, so a set that grew and was erased again equals
        // one that never grew.
        const std::size_t n = std::max(words_.size(), other.words_.size());
        for (std::size_t i = 0; i < n; ++i)
            if ((i < words_.size() ? words_[i] : 0) != (i < other.words_.size() ? other.words_[i] : 0))
                return false;
        return true;
    }

private:
    std::vector<std::uint64_t> words_;
};

}  // namespace policy
