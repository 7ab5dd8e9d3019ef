// Module loading from the console and the boot script, with the listing of
// the modules that can be loaded and messages free of the build's paths.
#include "board.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <unistd.h>

namespace board {

namespace {

// Whether a program of that name is in a folder of PATH.
bool on_path(const std::string &program)
{
    const char *path = getenv("PATH");
    for (std::string_view rest = path ? path : ""; !rest.empty();) {
        const size_t colon = std::min(rest.find(':'), rest.size());
        const std::string file = std::string(rest.substr(0, colon)) + "/" + program;
        if (colon > 0 && access(file.c_str(), X_OK) == 0)
            return true;
        rest.remove_prefix(std::min(colon + 1, rest.size()));
    }
    return false;
}

}  // namespace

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
    else if (!on_path("mips-linux-gnu-g++"))
        *why +=
            ": no MIPS module objects in " + dir +
            " (the build makes them once mips-linux-gnu-g++ is installed: ./scripts/board --mips does both)";
    else if (const std::string own = sim::Kernel::default_module_dir(sim::ModuleFlavour::Mips);
             options_.modules.dir != own)
        *why += ": no MIPS module objects in " + dir + " (this board's build makes them in " +
                printable(own) + ")";
    else
        // The build looks for the compiler when it is configured: one
        // configured before it came never looks again by itself. Its MIPS
        // objects are made in <build>/mips-modules/modules.
        *why += ": no MIPS module objects in " + dir +
                " (mips-linux-gnu-g++ is installed, but the build was configured before it was: cmake " +
                printable(std::filesystem::path(own).parent_path().parent_path().string()) +
                " configures it again; ./scripts/board --mips does both)";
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
