// The explicit stack of the tree traversals: room for 64 entries inside the
// object, so a query on a tree built by build_bvh (depth at most 32) never
// touches the heap; deeper hand-made trees spill into a growing list instead
// of overflowing. One per query, never shared between threads.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace quorvel {

template <class T, std::size_t N = 64>
class TraversalStack {
public:
    TraversalStack() = default;
    TraversalStack(const TraversalStack&) = delete;
    TraversalStack& operator=(const TraversalStack&) = delete;

    bool empty() const { return size_ == 0; }

    void push(const T& value) {
        if (size_ == capacity_) grow();
        data_[size_++] = value;
    }

    // Only on a non-empty stack.
    T pop() { return data_[--size_]; }

private:
    [[gnu::noinline, gnu::cold]] void grow() {
        if (data_ == local_.data()) spill_.assign(local_.begin(), local_.end());
        spill_.resize(2 * capacity_);
        data_ = spill_.data();
        capacity_ = spill_.size();
    }

    std::array<T, N> local_;
    std::vector<T> spill_;
    T* data_ = local_.data();
    std::size_t size_ = 0;
    std::size_t capacity_ = N;
};

}  // namespace quorvel
