// local_http_server.h - a scripted HTTP server on 127.0.0.1 for the tests of the HTTP client
// and the server browser. Each accepted connection gets the request read up to its blank
// line, then the handler writes whatever reply the test wants; the connection is closed
// when the handler returns.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LocalHttpServer {
public:
    // fd: the connection; request: what the client sent. Return false to keep the
    // connection open until the server stops (a peer that never closes).
    using Handler = std::function<bool(int fd, const std::string& request)>;

    explicit LocalHttpServer(Handler handler) : handler_(std::move(handler))
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        bind(listen_fd_, (sockaddr*)&address, sizeof address);
        listen(listen_fd_, 16);
        socklen_t length = sizeof address;
        getsockname(listen_fd_, (sockaddr*)&address, &length);
        port_ = ntohs(address.sin_port);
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
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&address, sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, (sockaddr*)&address, &length);
    close(fd);
    return ntohs(address.sin_port);
}
