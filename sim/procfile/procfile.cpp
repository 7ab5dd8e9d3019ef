/*
 * Serves a directory holding a single file through a FUSE mount and passes reads and writes of
 * that file to the caller's callbacks. The text a write callback produces is kept per open handle
 * and is what later reads on that handle return. Mounting sets up a wake pipe and a non-blocking
 * session; after that either run polls both, or the caller watches the session's descriptor and
 * calls process_pending itself. Stopping writes to the pipe, and destruction unmounts.
 */
#include "procfile.h"

// Has to stand before the include: the libfuse header picks its API by this value.
#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

extern char **environ;

namespace procfile {

namespace {

constexpr fuse_ino_t kRootIno = FUSE_ROOT_ID;
constexpr fuse_ino_t kFileIno = 2;

}  // namespace

// libfuse hands this object back with every request, so the static handlers reach their state
// through of().
struct ProcFile::Impl {
    const Options *options = nullptr;
    fuse_session *se = nullptr;
    fuse_buf buf{};
    // -1 marks an end that was never opened, which the destructor skips when mount fails early.
    int wake[2] = {-1, -1};
    uint64_t next_fh = 1;
    std::map<uint64_t, std::string> replies;  // the last reply of each open file

    static Impl &of(fuse_req_t req) { return *static_cast<Impl *>(fuse_req_userdata(req)); }

    struct stat attr(fuse_ino_t ino) const
    {
        struct stat st {};
        st.st_ino = ino;
        st.st_uid = getuid();
        st.st_gid = getgid();
        if (ino == kRootIno) {
            st.st_mode = S_IFDIR | 0755;
            st.st_nlink = 2;
        } else {
            // Size 0, as proc files report: reads are served directly anyway.
            st.st_mode = S_IFREG | (options->mode & 07777);
            st.st_nlink = 1;
        }
        return st;
    }

    static void lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
    {
        Impl &self = of(req);
        if (parent != kRootIno || self.options->name != name) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        fuse_entry_param e{};
        e.ino = kFileIno;
        e.attr = self.attr(kFileIno);
        fuse_reply_entry(req, &e);  // no caching: timeouts stay 0
    }

    static void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
    {
        if (ino != kRootIno && ino != kFileIno) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        struct stat st = of(req).attr(ino);
        fuse_reply_attr(req, &st, 0);
    }

    // Opening with O_TRUNC asks for a size change: there is nothing to cut.
    static void setattr(fuse_req_t req, fuse_ino_t ino, struct stat *, int, fuse_file_info *fi)
    {
        // Answers with the unchanged attributes, so a truncating open succeeds and nothing is
        // altered.
        getattr(req, ino, fi);
    }

    static void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *)
    {
        if (ino != kRootIno) {
            fuse_reply_err(req, ENOTDIR);
            return;
        }
        Impl &self = of(req);
        const char *names[] = {".", "..", self.options->name.c_str()};
        const fuse_ino_t inos[] = {kRootIno, kRootIno, kFileIno};
        std::string out(size, '\0');
        size_t used = 0;
        // The offset is the index of the next entry, as each entry is stored with i + 1. If a
        // buffer has room for two entries only, the kernel asks again with offset 2 and gets the
        // file's name; at offset 3 the loop adds nothing, and the empty reply ends the listing.
        for (off_t i = off; i < 3; i++) {
            struct stat st {};
            st.st_ino = inos[i];
            st.st_mode = self.attr(inos[i]).st_mode;
            size_t need = fuse_add_direntry(req, out.data() + used, size - used, names[i], &st, i + 1);
            // An entry that does not fit is not written; libfuse only returns the size it would
            // take.
            if (need > size - used)
                break;
            used += need;
        }
        fuse_reply_buf(req, out.data(), used);
    }

    static void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
    {
        if (ino != kFileIno) {
            fuse_reply_err(req, EISDIR);
            return;
        }
        Impl &self = of(req);
        // A fresh number for each open keeps the replies of two simultaneous users apart.
        fi->fh = self.next_fh++;
        fi->direct_io = 1;  // every read() and write() reaches us as it was made
        fi->keep_cache = 0;
        // Creates an empty reply, so a read before any write gets end of file.
        self.replies[fi->fh];
        fuse_reply_open(req, fi);
    }

    static void release(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
    {
        of(req).replies.erase(fi->fh);
        fuse_reply_err(req, 0);
    }

    static void read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info *fi)
    {
        Impl &self = of(req);
        if (self.options->on_read) {
            int err = self.options->on_read(off, size);
            if (err < 0) {
                fuse_reply_err(req, -err);
                return;
            }
        }
        const std::string &reply = self.replies[fi->fh];
        // The offset goes to the callback only; the reply is sent from its start, cut to the size
        // asked for. Of a 10-byte reply, a read of 4 gets the first 4 bytes.
        fuse_reply_buf(req, reply.data(), std::min(size, reply.size()));
    }

    static void write(fuse_req_t req, fuse_ino_t, const char *data, size_t size, off_t off,
                      fuse_file_info *fi)
    {
        Impl &self = of(req);
        std::string reply;
        int err =
            self.options->on_write ? self.options->on_write(std::string_view(data, size), off, reply) : 0;
        // A failed write leaves the handle's earlier reply in place. Without a callback the write
        // succeeds and the reply becomes empty.
        if (err < 0) {
            fuse_reply_err(req, -err);
            return;
        }
        self.replies[fi->fh] = std::move(reply);
        // Reports the whole size as taken, whatever non-negative number the callback returned, so
        // the writer has no remainder to send again.
        fuse_reply_write(req, size);
    }
};

namespace {

const fuse_lowlevel_ops kOps = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = ProcFile::Impl::lookup;
    ops.getattr = ProcFile::Impl::getattr;
    ops.setattr = ProcFile::Impl::setattr;
    ops.readdir = ProcFile::Impl::readdir;
    ops.open = ProcFile::Impl::open;
    ops.release = ProcFile::Impl::release;
    ops.read = ProcFile::Impl::read;
    ops.write = ProcFile::Impl::write;
    return ops;
}();

// A FUSE mount whose server died answers every access with ENOTCONN until it
// is detached.
void detach_stale_mount(const std::string &dir)
{
    struct stat st;
    // A live mount or a plain directory passes stat and is left alone, as is a path that fails for
    // another reason, such as not existing yet.
    if (stat(dir.c_str(), &st) == 0 || errno != ENOTCONN)
        return;
    detach(dir);
}

}  // namespace

void detach(const std::string &dir)
{
    // Unmounting directly needs privilege; without it the fusermount3 helper does the job. Both
    // ways detach lazily, so a directory still in use does not block them.
    if (umount2(dir.c_str(), MNT_DETACH) == 0)
        return;
    const char *argv[] = {"fusermount3", "-uz", dir.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char **>(argv), environ) == 0) {
        int status;
        // Waits so that the helper has finished, and leaves no zombie, before the caller goes on;
        // a signal only restarts the wait.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

ProcFile::ProcFile(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>())
{
    // Points into this very object, so it must stay at one address for as long as requests are
    // served.
    impl_->options = &options_;
}

std::unique_ptr<ProcFile> ProcFile::mount(Options options, std::string *error)
{
    auto fail = [&](std::string why) -> std::unique_ptr<ProcFile> {
        if (error)
            *error = std::move(why);
        return nullptr;
    };

    detach_stale_mount(options.mount_dir);
    if (::mkdir(options.mount_dir.c_str(), 0755) != 0 && errno != EEXIST)
        return fail("cannot create " + options.mount_dir + ": " + strerror(errno));

    // The path has moved into pf by now, so later steps read pf->options_. From here on a failing
    // return destroys pf, which closes the pipe.
    std::unique_ptr<ProcFile> pf(new ProcFile(std::move(options)));
    Impl &impl = *pf->impl_;
    // Non-blocking, so that run can drain the pipe until it is empty and stop cannot hang on a
    // full one.
    if (pipe2(impl.wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(std::string("pipe: ") + strerror(errno));

    const char *argv[] = {"procfile", "-o", "fsname=procfile,subtype=procfile"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
    impl.se = fuse_session_new(&args, &kOps, sizeof kOps, &impl);
    fuse_opt_free_args(&args);
    if (impl.se == nullptr)
        return fail("cannot create the FUSE session");
    if (fuse_session_mount(impl.se, pf->options_.mount_dir.c_str()) != 0) {
        fuse_session_destroy(impl.se);
        // Keeps the destructor from unmounting and destroying the session a second time.
        impl.se = nullptr;
        return fail("cannot mount on " + pf->options_.mount_dir);
    }
    int fd = fuse_session_fd(impl.se);
    // Makes receiving return -EAGAIN once no request is waiting, which is how process_pending
    // knows it is done.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return pf;
}

ProcFile::~ProcFile()
{
    if (impl_->se != nullptr) {
        fuse_session_unmount(impl_->se);
        fuse_session_destroy(impl_->se);
    }
    // libfuse allocates this buffer on the first receive and reuses it, but leaves freeing it to
    // the caller; it is null if nothing was received.
    free(impl_->buf.mem);
    for (int fd : impl_->wake)
        if (fd >= 0)
            close(fd);
}

int ProcFile::fd() const { return fuse_session_fd(impl_->se); }

// Handles requests until none is waiting and returns how many there were, or -1 once the session
// has ended, even if some were handled first.
int ProcFile::process_pending()
{
    int handled = 0;
    for (;;) {
        if (fuse_session_exited(impl_->se))
            return -1;
        int res = fuse_session_receive_buf(impl_->se, &impl_->buf);
        if (res == -EAGAIN)
            return handled;
        if (res == -EINTR)
            continue;
        if (res <= 0)
            return -1;  // unmounted (0) or the device failed
        fuse_session_process_buf(impl_->se, &impl_->buf);
        handled++;
    }
}

void ProcFile::run()
{
    pollfd fds[2] = {{fd(), POLLIN, 0}, {impl_->wake[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe is looked at first, so a stop takes effect even while requests keep
        // coming.
        if (fds[1].revents) {
            char drain[16];
            // Emptying the pipe lets run be called again without returning at once for an old
            // stop.
            while (::read(impl_->wake[0], drain, sizeof drain) > 0) {
            }
            return;
        }
        if (fds[0].revents && process_pending() < 0)
            return;
    }
}

void ProcFile::stop()
{
    char c = 1;
    (void)!::write(impl_->wake[1], &c, 1);
}

}  // namespace procfile
