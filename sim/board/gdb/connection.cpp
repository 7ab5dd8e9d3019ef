#include "connection.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gdb {

Client::~Client() { close(fd_); }

std::optional<std::string> Client::read(int timeout_ms)
{
    if (closed_)
        return std::nullopt;
    pollfd p[2] = {{fd_, POLLIN, 0}, {listener_, POLLIN, 0}};
    for (;;) {
        int n = poll(p, 2, timeout_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::string();
        if (p[1].revents) {
            // One client at a time: another is let in and shut out at once.
            int other = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (other >= 0)
                close(other);
        }
        if (p[0].revents)
            break;
    }
    char buf[4096];
    ssize_t got;
    while ((got = ::read(fd_, buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    if (got <= 0) {
        closed_ = true;
        return std::nullopt;
    }
    return std::string(buf, size_t(got));
}

void Client::write(std::string_view bytes)
{
    while (!closed_ && !bytes.empty()) {
        ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            closed_ = true;
            return;
        }
        bytes.remove_prefix(size_t(n));
    }
}

Listener::~Listener()
{
    if (fd_ >= 0)
        close(fd_);
}

bool Listener::listen(const std::string &where, std::string *why)
{
    size_t colon = where.rfind(':');
    std::string host = colon == std::string::npos ? "127.0.0.1" : where.substr(0, colon);
    std::string port = colon == std::string::npos ? where : where.substr(colon + 1);
    if (host.empty())
        host = "127.0.0.1";
    char *end = nullptr;
    unsigned long number = std::strtoul(port.c_str(), &end, 10);
    if (port.empty() || *end || number > 65535) {
        *why = "not a port: '" + port + "'";
        return false;
    }
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
        *why = "cannot find host " + host + ": " + gai_strerror(rc);
        return false;
    }
    sockaddr_in address = *reinterpret_cast<sockaddr_in *>(found->ai_addr);
    freeaddrinfo(found);
    address.sin_port = htons(uint16_t(number));
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd_, 2) != 0) {
        *why = "cannot listen on " + host + ":" + port + ": " + std::strerror(errno);
        return false;
    }
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size);
    port_ = ntohs(address.sin_port);
    host_ = host;
    return true;
}

std::unique_ptr<Client> Listener::accept(int timeout_ms)
{
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return nullptr;
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return nullptr;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::make_unique<Client>(fd, fd_);
}

}  // namespace gdb
