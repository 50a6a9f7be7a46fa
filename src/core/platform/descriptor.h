#pragma once

#include <unistd.h>
#include <utility>

// Owns one open file descriptor and closes it once. Negative means none.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : fd(fd)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(Descriptor &&other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

    // Closes it now and says whether the close succeeded (errno tells why not).
    bool close() { return ::close(std::exchange(fd, -1)) == 0; }

private:
    int fd = -1;
};
