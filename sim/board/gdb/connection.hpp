// The debugger's socket: a listening TCP socket (127.0.0.1 unless a host is
// named) and the one client connected to it.
#pragma once

#include "stub.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace gdb {

class Client : public Channel {
public:
    // `listener`: where other clients come, refused while this one waits.
    Client(int fd, int listener) : fd_(fd), listener_(listener) {}
    ~Client() override;
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    std::optional<std::string> read(int timeout_ms) override;
    void write(std::string_view bytes) override;
    int fd() const { return fd_; }

private:
    int fd_, listener_;
    bool closed_ = false;
};

class Listener {
public:
    // "[HOST:]PORT": false, with the reason, when it cannot be listened on.
    bool listen(const std::string &where, std::string *why);
    ~Listener();
    int fd() const { return fd_; }
    uint16_t port() const { return port_; }
    const std::string &host() const { return host_; }
    // A client that is connecting, if one is (waits at most `timeout_ms`).
    std::unique_ptr<Client> accept(int timeout_ms);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::string host_;
};

}  // namespace gdb
