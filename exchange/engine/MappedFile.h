#pragma once
// A file read in place, through a read-only mapping of it, without copying its
// bytes into a buffer of ours.
//
// Another program may shorten the file while it is mapped (or the disk fail
// under a page): reading such a page raises SIGBUS, which would end the whole
// program and every unsaved edit with it. A handler of ours puts zeros in its
// place instead and marks the mapping lost(); a reader checks lost() before it
// trusts what it read. A SIGBUS of any other memory goes on to the handler
// that was there before ours (by default: the program ends, as it would have).
//
//   MappedFile m(fd, size);
//   if (m.data()) { parse(m.data(), size); if (m.lost()) refuse(); }
#include <QtGlobal>

#include <atomic>

namespace pay {

class MappedFile {
public:
    // Maps `size` bytes of the open file `fd` (kept open by the caller); data()
    // is nullptr where the file cannot be mapped (empty, or not a mappable file).
    MappedFile(int fd, qint64 size);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const uchar* data() const { return m_data; }
    qint64 size() const { return m_size; }
    // Whether a page of the file could not be read (zeros were read in its place).
    bool lost() const { return m_lost != nullptr && m_lost->load(std::memory_order_relaxed) != 0; }

private:
    const uchar* m_data = nullptr;
    qint64 m_size = 0;
    std::atomic<int>* m_lost = nullptr; // the flag of the mapping's slot
    int m_slot = -1;
};

} // namespace pay
