// In the unit tests every page-aligned block (a reader's or a writer's
// buffer, with a reader's marks at its end) is mapped on its own pages, left
// zero, with an unmapped page right after it: code that reads on past a
// block's end, such as a search for a line's end that runs past the marks
// made so far, stops the test there instead of reading whatever memory
// follows. Under AddressSanitizer, which reports such a read itself, and on
// systems without mmap, the blocks are the usual ones.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PCDCONV_TESTS_NO_GUARD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32) || !__has_include(<sys/mman.h>)
#define PCDCONV_TESTS_NO_GUARD 1
#endif

#ifndef PCDCONV_TESTS_NO_GUARD
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <new>

namespace {

std::size_t page_size() {
    static const std::size_t size = std::size_t(sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// A page that holds the size of the mapping, the block's pages, then one
// page that cannot be read. The block starts on a page boundary: every
// alignment up to a page's is met.
void* guarded(std::size_t size, std::align_val_t align) {
    const std::size_t page = page_size();
    if (std::size_t(align) > page) return nullptr;
    const std::size_t whole = page + round_up(size ? size : 1, page) + page;
    void* p = mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    char* at = static_cast<char*>(p);
    if (mprotect(at + whole - page, page, PROT_NONE) != 0) {
        munmap(p, whole);
        return nullptr;
    }
    *reinterpret_cast<std::size_t*>(at) = whole;
    return at + page;
}

void unguard(void* block) {
    if (!block) return;
    char* at = static_cast<char*>(block) - page_size();
    munmap(at, *reinterpret_cast<std::size_t*>(at));
}

}  // namespace

void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = guarded(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return guarded(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return guarded(size, align);
}
void operator delete(void* p, std::align_val_t) noexcept { unguard(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { unguard(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { unguard(p); }
void operator delete[](void* p, std::align_val_t) noexcept { unguard(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { unguard(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { unguard(p); }
#endif
