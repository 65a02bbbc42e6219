// http.h - small non-blocking HTTP GET requests (plain HTTP and HTTPS) over libcurl's multi
// interface. A request is created, polled once per frame until it is no longer pending, then
// released. Every request is bounded: at most http_body_limit bytes of body and
// http_time_limit_ms in all; past either it fails with a log line. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

enum HttpStatus : int32_t { http_pending = 0, http_completed = 1, http_failed = 2 };

inline constexpr size_t http_body_limit = 4u << 20;

// The time limit of every new request, connecting included (15 s; tests shorten it).
extern int32_t http_time_limit_ms;

struct HttpTransfer; // the library's side of a request

struct http_request {
    int32_t status = http_pending;
    int32_t status_code = 0;      // from the last status line received
    char reason_phrase[1024] = {}; // text after the status code
    char content_type[256] = {};   // value of a "Content-Type: " header (exact case); empty if absent
    int32_t response_size = 0;     // body bytes
    const char* response_data = nullptr; // the body, with a 0 byte after it
    char error[256] = {};          // why it failed, for the user (empty while pending or completed)
    HttpTransfer* transfer = nullptr;
};

// Starts a GET of an "http://" or "https://" address. Nothing (null, with a log line) for
// any other scheme or when the transfer cannot be set up. Name resolution and connecting
// happen later, inside http_process, without blocking.
http_request* http_get(const char* url);
// Advances every started transfer without waiting and returns this request's status.
// Completed: the whole body arrived with a status code below 300. Failed: a transport
// error, a refused or timed-out connection, a body past the limit, a truncated reply, or a
// status code of 300 or above (whose body is still kept). Null gives failed.
int http_process(http_request* request);
// Stops the transfer if it still runs and frees the request. Null is ignored.
void http_release(http_request* request);
