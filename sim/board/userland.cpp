// The board's user space: the console's own process and what it does on the
// kernel's devices (the watchdog keeper, the requests to /dev/watchdog and
// /dev/brdio, the wireless driver's hooks), and module loading with the
// listing of the modules that can be loaded.
#include "board.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>

namespace board {

namespace {

// The console's own process: one page for the request blocks it passes.
constexpr uint32_t USER_PAGE = 0x00400000u;
constexpr uint32_t ARG_WORD = USER_PAGE;            // holds the request block's address
constexpr uint32_t REQUEST_BLOCK = USER_PAGE + 16;  // subcommand, value_addr
constexpr uint32_t VALUE_WORD = USER_PAGE + 32;

}  // namespace

sim::Task &Board::user()
{
    if (!user_) {
        user_ = &kernel_.new_task(0, 0, sim::ALL_CAPS);
        user_->memory.map(USER_PAGE, sim::AddressSpace::PAGE);
    }
    return *user_;
}

int Board::keeper_on()
{
    if (keeper_fd_ >= 0)
        return 0;
    int fd = kernel_call([&] { return kernel_.open(user(), WATCHDOG_MAJOR, 0); });
    if (fd < 0)
        return fd;
    keeper_fd_ = fd;
    run_keeper();
    return 0;
}

void Board::keeper_off()
{
    if (keeper_fd_ < 0)
        return;
    int fd = keeper_fd_;
    keeper_fd_ = -1;
    keeper_due_.reset();
    kernel_call([&] { return kernel_.close(fd); });
}

void Board::run_keeper()
{
    if (keeper_fd_ < 0) {
        keeper_due_.reset();
        return;
    }
    keeper_due_ = kernel_.now() + KEEPER_PERIOD;
    last_keepalive_ = kernel_.now();
    kernel_.ioctl(keeper_fd_, WATCHDOG_KEEPALIVE, 0);
}

int Board::watchdog_request()
{
    int fd = kernel_call([&] { return kernel_.open(user(), WATCHDOG_MAJOR, 0); });
    if (fd < 0)
        return fd;
    last_keepalive_ = kernel_.now();
    int rc = kernel_.ioctl(fd, WATCHDOG_KEEPALIVE, 0);
    if (pending_ == Why::None)
        kernel_.close(fd);
    settle();
    return rc;
}

int Board::brdio_request(int subcommand, int32_t *value)
{
    sim::Task &task = user();
    int fd = kernel_call([&] { return kernel_.open(task, BRDIO_DEVICE); });
    if (fd < 0)
        return fd;
    task.memory.write32(ARG_WORD, REQUEST_BLOCK);
    task.memory.write32(REQUEST_BLOCK + BRDIO_REQUEST_SUBCOMMAND, uint32_t(subcommand));
    task.memory.write32(REQUEST_BLOCK + BRDIO_REQUEST_VALUE_ADDR, VALUE_WORD);
    task.memory.write32(VALUE_WORD, 0xffffffffu);
    in_brdio_request_ = true;
    int rc = kernel_.ioctl(fd, BRDIO_IOC_PRIVATE, ARG_WORD);
    in_brdio_request_ = false;
    sample();
    if (pending_ != Why::None) {
        // The request restarted the board: the process is gone with it.
        settle();
        return rc;
    }
    uint32_t stored = 0;
    task.memory.read32(VALUE_WORD, stored);
    if (value)
        *value = int32_t(stored);
    kernel_call([&] { return kernel_.close(fd); });
    return rc;
}

bool Board::wlan_ready()
{
    return kernel_call([&] { return kernel_.wlan_ready(); });
}

bool Board::wlan_blink()
{
    return kernel_call([&] { return kernel_.wlan_blink(); });
}

int Board::insmod(const std::string &name, std::string *why)
{
    auto available = available_modules();
    if (std::find(available.begin(), available.end(), name) == available.end()) {
        if (why)
            *why = "no module named " + printable(name);
        return -ENOENT;
    }
    int rc = kernel_call([&] { return kernel_.insmod(name, why); });
    if (why)
        *why = without_paths(*why);
    return rc;
}

// A module the boot does not find is named with the folder it looked in: on
// the MIPS flavour an empty one most likely means a build without the cross
// compiler, which then made no objects.
int Board::boot_insmod(const std::string &name, std::string *why)
{
    auto available = available_modules();
    if (std::find(available.begin(), available.end(), name) != available.end())
        return insmod(name, why);
    const std::string dir = printable(options_.modules.dir);
    *why = "no module named " + name;
    if (!available.empty())
        *why += " in " + dir;
    else if (options_.modules.flavour != sim::ModuleFlavour::Mips)
        *why += ": no module objects in " + dir;
    else
        *why +=
            ": no MIPS module objects in " + dir +
            " (the build makes them once mips-linux-gnu-g++ is installed: ./scripts/board --mips does both)";
    return -ENOENT;
}

std::vector<std::string> Board::users(const std::string &module) const { return kernel_.users(module); }

int Board::rmmod(const std::string &name, std::string *why)
{
    int rc = kernel_call([&] { return kernel_.rmmod(name, why); });
    if (why)
        *why = without_paths(*why);
    return rc;
}

// A module's file is named by the module alone, so that a message is the same
// whatever the build's paths and on both flavours.
std::string Board::without_paths(std::string text) const
{
    const std::string dir = options_.modules.dir + "/",
                      suffix = sim::Kernel::module_suffix(options_.modules.flavour);
    for (size_t at; (at = text.find(dir)) != std::string::npos;) {
        size_t name_end = at + dir.size();
        while (name_end < text.size() &&
               (std::isalnum((unsigned char)text[name_end]) || text[name_end] == '_'))
            ++name_end;
        size_t end = text.compare(name_end, suffix.size(), suffix) == 0 ? name_end + suffix.size() : name_end;
        text =
            text.substr(0, at) + text.substr(at + dir.size(), name_end - at - dir.size()) + text.substr(end);
    }
    return text;
}

std::vector<std::string> Board::available_modules() const
{
    std::vector<std::string> names;
    DIR *dir = opendir(options_.modules.dir.c_str());
    if (!dir)
        return names;
    const std::string suffix = sim::Kernel::module_suffix(options_.modules.flavour);
    while (dirent *e = readdir(dir)) {
        std::string file = e->d_name;
        if (file.size() > suffix.size() &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(file.substr(0, file.size() - suffix.size()));
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace board
