// http.cpp - GET requests on one libcurl multi handle shared by every request. The frame
// polls with http_process, which lets libcurl do whatever its sockets allow without waiting;
// name resolution runs on libcurl's own resolver thread.
#include "http.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log.h"

// Runs GET requests without blocking the caller. http_get pairs an http_request with an
// HttpTransfer and adds its easy handle to the shared multi handle. http_process drives that multi
// handle, during which the callbacks collect the headers and body, and finish then turns libcurl's
// result into a final status. Because the handle is shared, polling one pending request advances
// the others as well. The caller ends each request with http_release, which also cancels one still
// running.
int32_t http_time_limit_ms = 15000;

struct HttpTransfer {
    CURL* easy = nullptr;
    bool in_multi = false;
    bool too_large = false;
    bool headers_ended = false; // the blank line after the headers arrived
    std::string url;
    std::vector<char> body;
    char curl_error[CURL_ERROR_SIZE] = {};
    http_request* owner = nullptr;
    curl_slist* request_headers = nullptr; // the Host line, and none of the library's own
};

namespace {

CURLM* multi = nullptr;

bool http_library_ready()
{
    if (multi)
        return true;
    // Kept apart from multi so that a retry after a failed curl_multi_init does not repeat the
    // global initialisation.
    static bool global_done = false;
    if (!global_done) {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            log_error("HTTP: the transfer library did not start");
            return false;
        }
        global_done = true;
    }
    multi = curl_multi_init();
    if (!multi)
        log_error("HTTP: the transfer library did not start");
    return multi != nullptr;
}

// Copies the bytes up to the end of the line (CR or LF) into dest, cut to fit.
void copy_line(char* dest, size_t size, const char* text, size_t length)
{
    size_t end = 0;
    while (end < length && text[end] != '\r' && text[end] != '\n')
        end++;
    // Leaves one byte for the terminating zero, so size must be at least 1.
    if (end > size - 1)
        end = size - 1;
    memcpy(dest, text, end);
    dest[end] = 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = (HttpTransfer*)user;
    size_t bytes = size * count;
    // Checked before the insert, so the stored body cannot exceed the limit even when the server
    // announces no length. A body of exactly the limit passes.
    if (transfer->body.size() + bytes > http_body_limit) {
        transfer->too_large = true;
        return 0; // ends the transfer with a write error
    }
    transfer->body.insert(transfer->body.end(), data, data + bytes);
    return bytes;
}

// One header line at a time. A status line ("HTTP/..." code reason) starts a new reply
// (an interim 100 reply is followed by the real one), so it clears the content type.
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = (HttpTransfer*)user;
    http_request* request = transfer->owner;
    size_t bytes = size * count;
    static const char content_type[] = "Content-Type: ";
    if ((bytes == 2 && data[0] == '\r' && data[1] == '\n') || (bytes == 1 && data[0] == '\n')) {
        transfer->headers_ended = true;
    } else if (bytes >= 5 && !memcmp(data, "HTTP/", 5)) {
        // Cleared again for each status line, so a connection that ends after an interim reply is
        // not taken for a complete one.
        transfer->headers_ended = false;
        request->status_code = 0;
        request->reason_phrase[0] = 0;
        request->content_type[0] = 0;
        // The line has no terminating zero, so each search is bounded by the bytes left. "HTTP/1.1
        // 404 Not Found" has its spaces at 8 and 12, giving code 404 and reason "Not Found".
        // Without a second space the reason stays empty.
        const char* first = (const char*)memchr(data, ' ', bytes);
        if (first) {
            size_t rest = bytes - size_t(first + 1 - data);
            const char* second = (const char*)memchr(first + 1, ' ', rest);
            int code = 0;
            // Stopping once the code reaches 1000 allows four digits at most, so a long run of
            // digits cannot overflow the int.
            for (const char* c = first + 1; c < data + bytes && *c >= '0' && *c <= '9' && code < 1000; c++)
                code = code * 10 + (*c - '0');
            request->status_code = code;
            if (second)
                copy_line(request->reason_phrase, sizeof request->reason_phrase, second + 1,
                          bytes - size_t(second + 1 - data));
        }
    } else if (bytes >= sizeof content_type - 1 && !memcmp(data, content_type, sizeof content_type - 1)) {
        copy_line(request->content_type, sizeof request->content_type, data + sizeof content_type - 1,
                  bytes - (sizeof content_type - 1));
    }
    return bytes;
}

void finish(HttpTransfer* transfer, CURLcode result)
{
    http_request* request = transfer->owner;
    curl_multi_remove_handle(multi, transfer->easy);
    transfer->in_multi = false;
    // The zero goes in before data() is taken, because push_back may move the storage. It is not
    // counted: "abc" gives a size of 3. Failed requests get whatever body arrived too.
    transfer->body.push_back(0);
    request->response_data = transfer->body.data();
    request->response_size = int32_t(transfer->body.size() - 1);
    if (result == CURLE_OK && transfer->headers_ended && request->status_code < 300) {
        request->status = http_completed;
        return;
    }
    // Points at a buffer that the branches below fill before the log line reads it.
    const char* detail = request->error; // for the log: the library's own text where it has one
    // Tested ahead of the general libcurl error, which would otherwise hide the size limit behind
    // a write error.
    if (transfer->too_large || result == CURLE_FILESIZE_EXCEEDED)
        snprintf(request->error, sizeof request->error, "the reply is larger than %zu MiB", http_body_limit >> 20);
    else if (result == CURLE_OPERATION_TIMEDOUT)
        snprintf(request->error, sizeof request->error, "no complete reply within %g s",
                 http_time_limit_ms / 1000.0);
    else if (result != CURLE_OK) {
        snprintf(request->error, sizeof request->error, "%s", curl_easy_strerror(result));
        if (transfer->curl_error[0])
            detail = transfer->curl_error;
    } else if (!transfer->headers_ended)
        snprintf(request->error, sizeof request->error, "the reply ended inside its headers");
    else
        snprintf(request->error, sizeof request->error, "HTTP %d %.200s", int(request->status_code),
                 request->reason_phrase);
    request->status = http_failed;
    log_warn("HTTP GET %s failed: %s", transfer->url.c_str(), detail);
}

// The request's header lines: "Host: host:port", the port written out even when it is the
// scheme's own, and an empty "Accept:" that takes the library's away, so that a request reads
// "GET <resource> HTTP/1.0", the Host line and a blank line, whatever sends it.
curl_slist* request_headers_for(const char* url)
{
    CURLU* parts = curl_url();
    char *host = nullptr, *port = nullptr;
    curl_slist* list = nullptr;
    if (parts && curl_url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        std::string line = std::string("Host: ") + host + ":" + port;
        list = curl_slist_append(list, line.c_str());
        if (list)
            if (curl_slist* more = curl_slist_append(list, "Accept:"))
                list = more;
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parts);
    return list;
}

} // namespace

http_request* http_get(const char* url)
{
    if (!url || (strncmp(url, "http://", 7) != 0 && strncmp(url, "https://", 8) != 0)) {
        log_warn("HTTP: not an http:// or https:// address: %s", url ? url : "(none)");
        return nullptr;
    }
    if (!http_library_ready())
        return nullptr;
    auto* request = new http_request;
    auto* transfer = new HttpTransfer;
    request->transfer = transfer;
    transfer->owner = request;
    transfer->url = url;
    transfer->easy = curl_easy_init();
    CURL* easy = transfer->easy;
    transfer->request_headers = request_headers_for(url);
    bool ok = easy != nullptr && transfer->request_headers != nullptr;
    if (ok) {
        // Only these two schemes, never a redirect: a reply of 300 or above is a failure.
        ok = curl_easy_setopt(easy, CURLOPT_URL, url) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, (long)http_time_limit_ms) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)http_body_limit) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->curl_error) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->request_headers) == CURLE_OK;
    }
    if (ok && curl_multi_add_handle(multi, easy) == CURLM_OK)
        transfer->in_multi = true;
    else
        ok = false;
    if (!ok) {
        log_warn("HTTP: cannot start a request for %s", url);
        http_release(request);
        return nullptr;
    }
    return request;
}

int http_process(http_request* request)
{
    if (!request)
        return http_failed;
    // A finished request returns its stored status without touching libcurl.
    if (request->status != http_pending)
        return request->status;
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    // Messages may belong to other requests and are handed out once, so each finished transfer is
    // settled here, found through its private pointer.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        HttpTransfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, (char**)&transfer);
        // The result is passed by value because finish removes the handle, after which message is
        // no longer valid.
        if (transfer)
            finish(transfer, message->data.result);
    }
    return request->status;
}

void http_release(http_request* request)
{
    if (!request)
        return;
    if (HttpTransfer* transfer = request->transfer) {
        if (transfer->in_multi)
            curl_multi_remove_handle(multi, transfer->easy);
        if (transfer->easy)
            curl_easy_cleanup(transfer->easy);
        curl_slist_free_all(transfer->request_headers);
        delete transfer;
    }
    delete request;
}
