// Page-aligned memory for the reader's and the writer's blocks.
#pragma once

#include <cstddef>

/// A page-aligned block of memory: the system copies to and from such a
/// block much faster on some processors than to one a few bytes past a page
/// boundary. A block let go is kept for the next one of the same size, so
/// that the steps, which run one after the other, use the pages that the
/// first one touched instead of having the system map and clear new ones.
class page_block {
public:
    page_block() = default;
    explicit page_block(std::size_t size);
    ~page_block();
    page_block(page_block&& o) noexcept : p_(o.p_), size_(o.size_) { o.p_ = nullptr; }
    page_block& operator=(page_block&& o) noexcept;

    char* get() const { return p_; }

private:
    char* p_ = nullptr;
    std::size_t size_ = 0;
};
