// The simulated kernel's module loader, as insmod and rmmod drive the 2.4
// kernel's: the object read and checked, its symbols resolved against the
// kernel and the modules loaded before it, its record kept through init and
// cleanup, and what it leaves behind checked.
#include "elf.hpp"
#include "escape.hpp"
#include "impl.hpp"
#include "mips_object.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace sim {

std::string Kernel::module_path(const std::string &name_or_path) const
{
    if (name_or_path.find('/') != std::string::npos)
        return name_or_path;
    return module_dir_ + "/" + name_or_path + module_suffix(flavour_);
}

// A symbol is provided by the kernel or by a module loaded before: through
// its export table, or as any of its globals when it has none.
bool Kernel::provided(const std::string &symbol) const { return code_->kernel_symbol(symbol); }

int Kernel::resolve_uses(Module &m, const std::vector<std::string> &undefined, std::string &why) const
{
    for (const std::string &sym : undefined) {
        if (provided(sym))
            continue;
        auto provider = std::find_if(modules_.begin(), modules_.end(), [&](auto &other) {
            return std::find(other->provides.begin(), other->provides.end(), sym) != other->provides.end();
        });
        if (provider == modules_.end()) {
            why = m.path + ": unresolved symbol " + printable(sym, Backslash::Escaped);
            return -ENOEXEC;
        }
        if (std::find(m.uses.begin(), m.uses.end(), (*provider)->name) == m.uses.end())
            m.uses.push_back((*provider)->name);
    }
    return 0;
}

// A module that carries a version tag must have been built for this kernel;
// one without a tag loads.
bool Kernel::version_matches(const Module &m, std::string &why) const
{
    const std::string key = BOARD_KERNEL_VERSION_KEY;
    for (const std::string &tag : m.tags)
        if (tag.rfind(key, 0) == 0 && tag.substr(key.size()) != KERNEL_VERSION) {
            why = m.path + ": kernel-module version mismatch: built for " +
                  printable(tag.substr(key.size()), Backslash::Escaped) + ", this kernel is " +
                  KERNEL_VERSION;
            return false;
        }
    return true;
}

// Runs the module's init_module; a module whose load fails is dropped again.
// While init runs the module counts as used once and as initializing; after
// it, as running, and unused until something opens it.
int Kernel::start(Module &m, std::string &why)
{
    code_->set_use_count(m, 1);
    code_->set_flags(m, code_->flags(m) | MOD_INITIALIZING);
    int rc;
    {
        Impl::Call call(*this, &init_task());
        rc = code_->enter(Code::Entry::Init, m.init);
    }
    if (rc == 0) {
        code_->set_use_count(m, code_->use_count(m) - 1);
        code_->set_flags(m, (code_->flags(m) | MOD_RUNNING) & ~MOD_INITIALIZING);
        return 0;
    }
    code_->set_use_count(m, 0);
    code_->set_flags(m, code_->flags(m) & ~MOD_INITIALIZING);
    why = m.name + ": init_module returned " + std::to_string(rc);
    check_released(m, "failed load");
    drop(m);
    return rc > 0 ? -EBUSY : rc;
}

int Kernel::insmod(const std::string &name_or_path, std::string *why)
{
    std::string reason;
    auto refuse = [&](int rc) {
        if (why)
            *why = reason;
        return rc;
    };
    if (in_timer_ || module_depth_ > 0) {
        fault("insmod from inside a module");
        return -EINVAL;
    }
    auto m = std::make_unique<Module>();
    m->path = module_path(name_or_path);
    m->name = module_name(m->path);
    if (find(m->name)) {
        reason = "a module named " + m->name + " already exists";
        return refuse(-EEXIST);
    }
    std::vector<std::string> undefined;
    if (!code_->inspect(*m, undefined, reason))
        return refuse(std::ifstream(m->path) ? -ENOEXEC : -ENOENT);
    if (!version_matches(*m, reason))
        return refuse(-ENOEXEC);
    if (int rc = resolve_uses(*m, undefined, reason))
        return refuse(rc);
    if (!code_->place(*m, reason))
        return refuse(-ENOEXEC);
    m->id = ++module_seq_;
    modules_.push_back(std::move(m));
    relink();
    if (int rc = start(*modules_.back(), reason))
        return refuse(rc);
    return 0;
}

int Kernel::rmmod(const std::string &name, std::string *why)
{
    auto refuse = [&](int rc, const std::string &reason) {
        if (why)
            *why = reason;
        return rc;
    };
    if (in_timer_ || module_depth_ > 0) {
        fault("rmmod from inside a module");
        return -EINVAL;
    }
    Module *m = find(name);
    if (!m)
        return refuse(-ENOENT, name + " is not loaded");
    for (auto &other : modules_)
        if (std::find(other->uses.begin(), other->uses.end(), name) != other->uses.end())
            return refuse(-EBUSY, name + " is used by " + other->name);
    if (code_->use_count(*m) != 0)
        return refuse(-EBUSY, name + " is in use");
    // Only a module that came up running is cleaned up.
    code_->set_flags(*m, code_->flags(*m) | MOD_DELETED);
    if (code_->flags(*m) & MOD_RUNNING) {
        if (m->cleanup) {
            Impl::Call call(*this, &init_task());
            code_->enter(Code::Entry::Cleanup, m->cleanup);
        }
        code_->set_flags(*m, code_->flags(*m) & ~MOD_RUNNING);
    }
    check_released(*m, "unload");
    drop(*m);
    return 0;
}

// Whatever a module registered must be gone once it is unloaded or its load
// failed.
void Kernel::check_released(Module &m, const char *when)
{
    for (auto &[record, timer] : pending_) {
        bool readable = timer.owner == 0 || find_id(timer.owner);
        if (timer.owner == m.id || (readable && m.contains(code_->timer(record).function)))
            fault(std::string("timer left armed by ") + when + " of " + m.name);
    }
    for (auto &[major, dev] : chrdevs_)
        if (dev->owner == m.id)
            fault("character major " + std::to_string(major) + " left registered by " + when + " of " +
                  m.name);
    for (auto &n : nodes_)
        if (n->owner == m.id)
            fault("devfs node " + n->node.name + " left registered by " + when + " of " + m.name);
    for (auto &[fd, f] : files_)
        if (f->owner == m.id)
            fault("file " + std::to_string(fd) + " still open at " + when + " of " + m.name);
}

void Kernel::drop(Module &m)
{
    auto it = std::find_if(modules_.begin(), modules_.end(), [&](auto &p) { return p.get() == &m; });
    std::unique_ptr<Module> gone = std::move(*it);
    modules_.erase(it);
    relink();
    code_->remove(*gone);
}

// The kernel's list of modules runs from the newest to the oldest, and on to
// the kernel's own record.
void Kernel::relink()
{
    for (size_t i = 0; i < modules_.size(); ++i)
        code_->set_next(*modules_[i], i ? modules_[i - 1].get() : nullptr);
}

bool Kernel::loaded(const std::string &name) const { return find(name) != nullptr; }

std::vector<std::string> Kernel::modules() const
{
    std::vector<std::string> names;
    for (auto &m : modules_)
        names.push_back(m->name);
    return names;
}

int Kernel::use_count(const std::string &name) const
{
    Module *m = find(name);
    return m ? code_->use_count(*m) : -1;
}

unsigned long Kernel::module_flags(const std::string &name) const
{
    Module *m = find(name);
    return m ? code_->flags(*m) : 0;
}

std::optional<uintptr_t> Kernel::module_start(const std::string &name) const
{
    Module *m = find(name);
    if (!m || m->ranges.empty())
        return std::nullopt;
    return std::min_element(m->ranges.begin(), m->ranges.end())->first;
}

std::vector<Kernel::PlacedSection> Kernel::module_sections(const std::string &name) const
{
    std::vector<PlacedSection> out;
    if (Module *m = find(name); m && m->image)
        for (const MipsImage::Section &s : m->image->sections)
            out.push_back({s.name, s.address, s.size});
    return out;
}

std::string Kernel::module_object(const std::string &name) const
{
    Module *m = find(name);
    return m ? m->path : std::string();
}

std::vector<std::string> Kernel::users(const std::string &name) const
{
    std::vector<std::string> out;
    for (auto &other : modules_)
        if (std::find(other->uses.begin(), other->uses.end(), name) != other->uses.end())
            out.push_back(other->name);
    return out;
}

std::vector<std::string> Kernel::exports(const std::string &name) const
{
    Module *m = find(name);
    return m ? m->exports : std::vector<std::string>{};
}

std::vector<std::string> Kernel::offered(const std::string &name) const
{
    Module *m = find(name);
    return m ? m->provides : std::vector<std::string>{};
}

std::vector<std::string> Kernel::tags(const std::string &name) const
{
    Module *m = find(name);
    return m ? m->tags : std::vector<std::string>{};
}

std::optional<uint32_t> Kernel::module_word(const std::string &module, const std::string &symbol)
{
    Module *m = find(module);
    uintptr_t at = m ? code_->symbol(*m, symbol) : 0;
    if (!at)
        return std::nullopt;
    return code_->read_word(at);
}

bool Kernel::set_module_word(const std::string &module, const std::string &symbol, uint32_t value)
{
    Module *m = find(module);
    uintptr_t at = m ? code_->symbol(*m, symbol) : 0;
    if (!at)
        return false;
    code_->write_word(at, value);
    return true;
}

bool Kernel::call(const std::string &module, const std::string &function)
{
    return call_for(&init_task(), module, function);
}

// A call for a task, or for none (a driver's own context).
bool Kernel::call_for(Task *task, const std::string &module, const std::string &function)
{
    if (in_timer_ || module_depth_ > 0) {
        fault("call from inside a module");
        return false;
    }
    Module *m = find(module);
    if (!m)
        return false;
    uintptr_t fn = code_->symbol(*m, function);
    if (!fn || !callable(fn, "function"))
        return false;
    Impl::Call call(*this, task);
    code_->enter(Code::Entry::Function, fn);
    return true;
}

}  // namespace sim
