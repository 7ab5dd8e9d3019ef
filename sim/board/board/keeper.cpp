/*
 * Sends keepalive requests to /dev/watchdog, either through a descriptor kept open, where each
 * send() sets the time of the next, or through one opened for a single ping().
 */
#include "keeper.hpp"

#include "board.hpp"

namespace board {

int Keeper::on()
{
    if (fd_ >= 0)
        return 0;
    sim::Kernel &k = board_.kernel();
    int fd = board_.kernel_call([&] { return k.open(board_.user(), WATCHDOG_MAJOR, 0); });
    if (fd < 0)
        return fd;
    fd_ = fd;
    send();
    return 0;
}

void Keeper::off()
{
    if (fd_ < 0)
        return;
    int fd = fd_;
    // Cleared before the close, so that running() is false and no request is due while the kernel
    // call runs.
    fd_ = -1;
    due_.reset();
    sim::Kernel &k = board_.kernel();
    board_.kernel_call([&] { return k.close(fd); });
}

void Keeper::send()
{
    if (fd_ < 0) {
        due_.reset();
        return;
    }
    sim::Kernel &k = board_.kernel();
    due_ = board_.uptime() + KEEPER_PERIOD;
    last_request_ = board_.uptime();
    k.ioctl(fd_, WATCHDOG_KEEPALIVE, 0);
}

int Keeper::ping()
{
    sim::Kernel &k = board_.kernel();
    int fd = board_.kernel_call([&] { return k.open(board_.user(), WATCHDOG_MAJOR, 0); });
    if (fd < 0)
        return fd;
    last_request_ = board_.uptime();
    int rc = k.ioctl(fd, WATCHDOG_KEEPALIVE, 0);
    if (!board_.restarting())
        k.close(fd);
    board_.settle();
    return rc;
}

}  // namespace board
