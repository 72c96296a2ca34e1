#include "page_block.h"

#include <new>

namespace {

constexpr std::size_t page = 4096;

// Blocks let go, for the next of their size. A block let go while every
// place here is taken is freed: nothing depends on how many a run holds at
// once, only the reuse of their pages (a run holds a reader's, a writer's
// and the console's).
struct spare {
    char* p = nullptr;
    std::size_t size = 0;
};
spare spares[4];

}  // namespace

page_block::page_block(std::size_t size) : size_(size) {
    for (auto& s : spares)
        if (s.p && s.size == size) {
            p_ = s.p;
            s.p = nullptr;
            return;
        }
    p_ = static_cast<char*>(::operator new(size, std::align_val_t(page)));
}

page_block::~page_block() {
    if (!p_) return;
    for (auto& s : spares)
        if (!s.p) {
            s = {p_, size_};
            return;
        }
    ::operator delete(p_, std::align_val_t(page));
}

page_block& page_block::operator=(page_block&& o) noexcept {
    if (this != &o) {
        page_block old(static_cast<page_block&&>(*this));
        p_ = o.p_;
        size_ = o.size_;
        o.p_ = nullptr;
    }
    return *this;
}
