// loopback_servers.h - what the tests of the HTTP client, the server ping and the server
// browser serve on 127.0.0.1: sockets on ports the system picks, and a scripted HTTP
// server. Each connection it accepts gets the request read up to its blank line, then the
// handler writes whatever reply the test wants; the connection is closed when the handler
// returns.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A socket of the type (SOCK_STREAM, SOCK_DGRAM) bound to 127.0.0.1 on a port the system
// picks; port gets that port.
inline int loopback_socket(int type, int* port)
{
    int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&address, sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, (sockaddr*)&address, &length);
    *port = ntohs(address.sin_port);
    return fd;
}

// Polls predicate every millisecond until it holds (true) or the seconds have passed.
template <class F> bool eventually(F predicate, int seconds = 10)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A game server's UDP port that the test answers by hand.
class UdpPeer {
public:
    UdpPeer() { fd_ = loopback_socket(SOCK_DGRAM, &port_); }
    ~UdpPeer() { close(fd_); }
    int port() const { return port_; }

    // The next datagram (waiting up to 5 s); empty when none came.
    std::string receive()
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return "";
        char data[64];
        socklen_t length = sizeof client_;
        ssize_t n = recvfrom(fd_, data, sizeof data, 0, (sockaddr*)&client_, &length);
        return n > 0 ? std::string(data, size_t(n)) : "";
    }
    // True when no datagram is waiting.
    bool quiet()
    {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
    // Sends to whoever sent the datagram received last.
    void answer(const std::string& bytes)
    {
        sendto(fd_, bytes.data(), bytes.size(), 0, (sockaddr*)&client_, sizeof client_);
    }
    // The same from another socket.
    void answer_from_elsewhere(const std::string& bytes)
    {
        int other = socket(AF_INET, SOCK_DGRAM, 0);
        sendto(other, bytes.data(), bytes.size(), 0, (sockaddr*)&client_, sizeof client_);
        close(other);
    }

private:
    int fd_;
    int port_;
    sockaddr_in client_{};
};

class LocalHttpServer {
public:
    // fd: the connection; request: what the client sent. Return false to keep the
    // connection open until the server stops (a peer that never closes).
    using Handler = std::function<bool(int fd, const std::string& request)>;

    explicit LocalHttpServer(Handler handler) : handler_(std::move(handler))
    {
        listen_fd_ = loopback_socket(SOCK_STREAM, &port_);
        listen(listen_fd_, 16);
        thread_ = std::thread([this] { run(); });
    }
    ~LocalHttpServer()
    {
        stop_ = true;
        thread_.join();
        for (int fd : held_)
            close(fd);
        close(listen_fd_);
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int connections() const { return connections_; }
    std::string last_request()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return last_request_;
    }

    static void send_all(int fd, const std::string& data)
    {
        size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += size_t(n);
        }
    }
    // A handler that sends one fixed reply and closes.
    static Handler reply(std::string text)
    {
        return [text](int fd, const std::string&) {
            send_all(fd, text);
            return true;
        };
    }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            int fd = accept(listen_fd_, nullptr, nullptr);
            if (fd < 0)
                continue;
            connections_++;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd c{fd, POLLIN, 0};
                if (poll(&c, 1, 300) <= 0)
                    break;
                ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, size_t(n));
            }
            {
                std::lock_guard<std::mutex> hold(lock_);
                last_request_ = request;
            }
            if (handler_(fd, request))
                close(fd);
            else
                held_.push_back(fd);
        }
    }

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex lock_;
    std::string last_request_;
    std::vector<int> held_;
    std::thread thread_;
};

// A TCP port on 127.0.0.1 where nothing listens (bound, then closed again).
inline int closed_tcp_port()
{
    int port;
    close(loopback_socket(SOCK_STREAM, &port));
    return port;
}
