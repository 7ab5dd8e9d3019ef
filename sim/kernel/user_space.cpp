// The simulated kernel's side of user space: tasks, and their calls into
// devices (open with the node's permissions, ioctl, close), with the
// registries of character devices and devfs nodes they go through.
#include "kernel.hpp"

#include "impl.hpp"

#include <algorithm>
#include <cerrno>

namespace sim {

namespace {

// A bit number, not a mask: open tests 1ull << 1, the value 2, in the task's caps.
constexpr int CAP_DAC_OVERRIDE = 1;

}  // namespace

Task &Kernel::new_task(uint32_t uid, uint32_t gid, uint64_t caps)
{
    tasks_.push_back(std::make_unique<Task>());
    Task &t = *tasks_.back();
    t.uid = uid;
    t.gid = gid;
    t.caps = caps;
    t.addr_limit = user_limit_;
    return t;
}

void Kernel::set_user_limit(uint32_t limit)
{
    user_limit_ = limit;
    init_task().addr_limit = limit;
}

int Kernel::open(Task &task, const std::string &name, unsigned access)
{
    auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](auto &n) { return n->node.name == name; });
    if (it == nodes_.end())
        return -ENOENT;
    const Node &n = **it;
    // Every node belongs to root:root.
    if (!(task.caps & (1ull << CAP_DAC_OVERRIDE))) {
        // Only one class counts, the first that matches. With mode 0640, a task of uid 5 and gid 0
        // gets 0640 >> 3, octal 64; asking to read and write needs 6, and 064 & 6 is 4, so the
        // open ends in -EACCES.
        unsigned bits = task.uid == 0 ? n.node.mode >> 6 : task.gid == 0 ? n.node.mode >> 3 : n.node.mode;
        unsigned need = (access & MAY_READ ? 4u : 0u) | (access & MAY_WRITE ? 2u : 0u);
        if ((bits & need) != need)
            return -EACCES;
    }
    return open_file(task, n.node.major, n.node.minor, n.ops, access);
}

// Goes straight to the device's operations by number, so no node and no permission bits are
// consulted.
int Kernel::open(Task &task, unsigned major, unsigned minor, unsigned access)
{
    auto it = chrdevs_.find(major);
    if (it == chrdevs_.end())
        return -ENODEV;
    return open_file(task, major, minor, it->second->fops, access);
}

int Kernel::open_file(Task &task, unsigned major, unsigned minor, uintptr_t ops, unsigned access)
{
    if (in_timer_ || module_depth_ > 0) {
        fault("open from inside a module");
        return -EINVAL;
    }
    if (!ops)
        return -ENODEV;
    if (!callable(ops, "file operations"))
        return -ENODEV;
    // The file keeps the id of the module owning the operations table, which ioctl and close look
    // up again to learn whether that module is still loaded.
    auto f = std::make_unique<File>(File{&task, ops, owner_of(ops)->id, {major, minor}, {access}});
    uintptr_t open = code_->fops(ops).open;
    if (open) {
        if (!callable(open, "open"))
            return -ENODEV;
        Impl::Call call(*this, &task);
        // Any non-zero result, positive ones too, ends the open: the record is freed on return and
        // no descriptor number is used up.
        int rc = code_->enter(Code::Entry::Open, open, uintptr_t(&f->ino), uintptr_t(&f->f));
        if (rc)
            return rc;
    }
    int fd = next_fd_++;
    files_[fd] = std::move(f);
    return fd;
}

int Kernel::ioctl(int fd, uint32_t cmd, uint32_t arg)
{
    if (in_timer_ || module_depth_ > 0) {
        fault("ioctl from inside a module");
        return -EINVAL;
    }
    auto it = files_.find(fd);
    if (it == files_.end())
        return -EBADF;
    File &f = *it->second;
    // Checked before the operations table is read, because the table belonged to that module.
    if (!find_id(f.owner)) {
        fault("ioctl on a device of a module that is not loaded");
        return -ENODEV;
    }
    uintptr_t ioctl = code_->fops(f.fops).ioctl;
    if (!ioctl)
        return -ENOTTY;
    if (!callable(ioctl, "ioctl"))
        return -ENODEV;
    // Runs as the task that opened the file, since ioctl takes no task of its own.
    Impl::Call call(*this, f.task);
    return code_->enter(Code::Entry::Ioctl, ioctl, uintptr_t(&f.ino), uintptr_t(&f.f), cmd, arg);
}

int Kernel::close(int fd)
{
    if (in_timer_ || module_depth_ > 0) {
        fault("close from inside a module");
        return -EINVAL;
    }
    auto it = files_.find(fd);
    if (it == files_.end())
        return -EBADF;
    std::unique_ptr<File> f = std::move(it->second);
    // Off the table before release runs, so the descriptor is gone whatever release does; the
    // local pointer keeps the record alive until the return.
    files_.erase(it);
    if (!find_id(f->owner)) {
        fault("release on a device of a module that is not loaded");
        return 0;
    }
    uintptr_t release = code_->fops(f->fops).release;
    if (release && callable(release, "release")) {
        Impl::Call call(*this, f->task);
        code_->enter(Code::Entry::Release, release, uintptr_t(&f->ino), uintptr_t(&f->f));
    }
    return 0;
}

std::optional<unsigned> Kernel::chrdev_major(const std::string &name) const
{
    for (auto &[major, dev] : chrdevs_)
        if (dev->name == name)
            return major;
    return std::nullopt;
}

std::optional<std::string> Kernel::chrdev_name(unsigned major) const
{
    auto it = chrdevs_.find(major);
    if (it == chrdevs_.end())
        return std::nullopt;
    return it->second->name;
}

std::vector<DevfsNode> Kernel::devfs_nodes() const
{
    std::vector<DevfsNode> nodes;
    for (auto &n : nodes_)
        nodes.push_back(n->node);
    return nodes;
}

int Kernel::reserve_chrdev(unsigned major, const std::string &name)
{
    // The final 0 is the operations table, a value open_file answers with -ENODEV.
    return Impl::register_chrdev(*this, major, name, 0);
}

bool Kernel::reserve_node(const std::string &name, unsigned major, unsigned minor, unsigned mode)
{
    return Impl::devfs_register(*this, 0, name, major, minor, mode, 0) != 0;
}

}  // namespace sim
