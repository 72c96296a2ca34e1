#include "out_set.h"

#include <cerrno>
#include <cstring>

#include "os/os.h"

out_set::out_set(std::size_t n, std::size_t small, std::size_t block)
    : n_(n), small_size_(small), block_size_(block), block_(block),
      buf_(block_.get()), cap_(block) {}

out_set::~out_set() {
    // Closed before the temporary files go: a file still open cannot be
    // removed everywhere.
    for (std::size_t i = 0; i < n_; ++i)
        if (slots_[i].fd >= 0) os::close_fd(slots_[i].fd);
}

bool out_set::failed(const slot& s, const char* what, int err) {
    fault_ = {s.file.path(), what, err, s.file.advice(err)};
    return false;
}

// The buffer written is full: out it goes. A file that filled its own
// buffer goes on in the block, which is free while it is the only one
// writing there.
bool out_set::spill() {
    if (!cur_) return true;  // nothing written before the first turn
    if (!os::write_all(cur_->fd, buf_, len_)) return failed(*cur_, "write error", errno);
    cur_->file.sum().add(buf_, len_);
    len_ = 0;
    if (!in_block_) {
        cur_->len = 0;
        in_block_ = true;
        buf_ = block_.get();
        cap_ = block_size_;
    }
    return true;
}

bool out_set::end_turn() {
    slot* s = cur_;
    if (!s) return true;
    if (!in_block_) {
        s->len = len_;
    } else if (len_ <= small_size_ / 4) {
        // Its own buffer is empty while it writes in the block.
        if (!small_.get()) small_ = page_block(n_ * small_size_);
        std::memcpy(small_of(*s), buf_, len_);
        s->len = len_;
    } else if (!os::write_all(s->fd, buf_, len_)) {
        return failed(*s, "write error", errno);
    } else {
        s->file.sum().add(buf_, len_);
    }
    cur_ = nullptr;
    in_block_ = true;
    buf_ = block_.get();
    cap_ = block_size_;
    len_ = 0;
    return true;
}

bool out_set::start_turn(std::size_t i, std::string_view name) {
    slot& s = slots_[i];
    s.turn = ++turns_;
    if (s.fd < 0 && !open(s, name)) return false;
    cur_ = &s;
    if (s.len) {
        // Bytes wait in its own buffer: the turn goes on after them there.
        in_block_ = false;
        buf_ = small_of(s);
        cap_ = small_size_;
        len_ = s.len;
    }
    return true;
}

bool out_set::open(slot& s, std::string_view name) {
    const bool again = s.file.staged();
    open_failed_ = false;
    for (;;) {
        const int fd = again ? s.file.reopen() : s.file.create(result_path(name));
        if (fd >= 0) {
            s.fd = fd;
            return true;
        }
        const int err = errno;
        slot* oldest = nullptr;
        if (err == EMFILE || err == ENFILE)
            for (std::size_t j = 0; j < n_; ++j)
                if (slots_[j].fd >= 0 && (!oldest || slots_[j].turn < oldest->turn)) oldest = &slots_[j];
        if (!oldest) {
            open_failed_ = true;
            return failed(s, again ? "cannot reopen the part written before" : "cannot create", err);
        }
        if (!close_slot(*oldest, false)) return false;
    }
}

bool out_set::close_slot(slot& s, bool last) {
    const char* what = "write error";
    // With nothing held there may be no small buffers at all: no place in them is taken.
    bool ok = s.len == 0 || os::write_all(s.fd, small_of(s), s.len);
    int err = errno;
    if (ok && s.len) s.file.sum().add(small_of(s), s.len);
    if (ok && last && !s.file.seal(s.fd, what)) {
        ok = false;
        err = errno;
    }
    s.len = 0;
    const int fd = s.fd;
    s.fd = -1;
    if (!os::close_fd(fd) && ok) {
        ok = false;
        err = errno;
        what = "write error";
    }
    s.sealed = ok && last;
    return ok || failed(s, what, err);
}

bool out_set::close() {
    if (!end_turn()) return false;
    for (std::size_t i = 0; i < n_; ++i)
        if (slots_[i].fd >= 0 && !close_slot(slots_[i], true)) return false;
    // A file closed before, for want of descriptors, is opened once more for
    // its last close.
    for (std::size_t i = 0; i < n_; ++i) {
        slot& s = slots_[i];
        if (!s.file.staged() || s.sealed) continue;
        s.fd = s.file.reopen();
        if (s.fd < 0) return failed(s, "cannot reopen the part written before", errno);
        if (!close_slot(s, true)) return false;
    }
    return true;
}

bool out_set::publish() {
    staged_file* done[max_files];
    std::size_t n = 0;
    for (std::size_t i = 0; i < n_; ++i)
        if (slots_[i].file.staged()) done[n++] = &slots_[i].file;
    fault_ = ::publish(done, n);
    return !fault_;
}
