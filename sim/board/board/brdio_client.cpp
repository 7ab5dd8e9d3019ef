#include "brdio_client.hpp"

#include "board.hpp"

namespace board {

namespace {

// Where the request block goes in the console's process's page.
constexpr uint32_t ARG_WORD = Board::USER_PAGE;            // holds the request block's address
constexpr uint32_t REQUEST_BLOCK = Board::USER_PAGE + 16;  // subcommand, value_addr
constexpr uint32_t VALUE_WORD = Board::USER_PAGE + 32;

}  // namespace

int BrdioClient::request(int subcommand, int32_t *value)
{
    sim::Kernel &k = board_.kernel();
    sim::Task &task = board_.user();
    int fd = board_.kernel_call([&] { return k.open(task, BRDIO_DEVICE); });
    if (fd < 0)
        return fd;
    task.memory.write32(ARG_WORD, REQUEST_BLOCK);
    task.memory.write32(REQUEST_BLOCK + BRDIO_REQUEST_SUBCOMMAND, uint32_t(subcommand));
    task.memory.write32(REQUEST_BLOCK + BRDIO_REQUEST_VALUE_ADDR, VALUE_WORD);
    task.memory.write32(VALUE_WORD, 0xffffffffu);
    in_request_ = true;
    int rc = k.ioctl(fd, BRDIO_IOC_PRIVATE, ARG_WORD);
    in_request_ = false;
    board_.sample();
    if (board_.restarting()) {
        // The request restarted the board: the process is gone with it.
        board_.settle();
        return rc;
    }
    uint32_t stored = 0;
    task.memory.read32(VALUE_WORD, stored);
    if (value)
        *value = int32_t(stored);
    board_.kernel_call([&] { return k.close(fd); });
    return rc;
}

}  // namespace board
