// procfile: serves one proc-like file through FUSE.
//
// The file behaves like a command file under /proc: every write() is one
// request, handed whole to a handler that produces the reply; every read()
// returns the reply to the last request made on that open file, whatever the
// file position, so a reader may set the position back to 0 and write again.
//
// The mount is a directory holding the one file. The session is driven either
// by run() on a thread of its own, or by an event loop of the caller: poll
// fd() for input and call process_pending() when it is readable.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct fuse_session;

namespace procfile {

// One write() of `request` at file position `offset` (which proc-file
// semantics ignore; it is told for logging). Returns 0 and sets `reply`, or a
// negative errno, which that write() fails with (the last reply stays).
using WriteHandler = std::function<int(std::string_view request, off_t offset, std::string &reply)>;

// Called before each read(); a negative errno fails that read().
using ReadHook = std::function<int(off_t offset, size_t size)>;

struct Options {
    std::string mount_dir;      // created when missing
    std::string name = "kcmd";  // the file inside it
    mode_t mode = 0666;
    WriteHandler on_write;
    ReadHook on_read;  // optional
};

// Detaches whatever is mounted on `dir` at once, even while it is busy or its
// server is gone: directly as root, else through fusermount3.
void detach(const std::string &dir);

class ProcFile {
public:
    // Mounts the file. A stale mount left on `mount_dir` by a process that was
    // killed is detached first. Returns null, with the reason in `error`,
    // when the mount fails.
    static std::unique_ptr<ProcFile> mount(Options options, std::string *error = nullptr);

    // Unmounts. No run() may be in progress.
    ~ProcFile();

    ProcFile(const ProcFile &) = delete;
    ProcFile &operator=(const ProcFile &) = delete;

    std::string path() const { return options_.mount_dir + "/" + options_.name; }

    // The session's descriptor: readable when requests wait.
    int fd() const;

    // Handles every request waiting, without blocking. Returns how many were
    // handled, or -1 once the file has been unmounted from outside.
    int process_pending();

    // Serves requests until stop() is called (from any thread) or the file is
    // unmounted from outside.
    void run();
    void stop();

    // Used by the FUSE operations.
    struct Impl;

private:
    explicit ProcFile(Options options);

    Options options_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace procfile
