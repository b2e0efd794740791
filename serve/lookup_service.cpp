// SPDX-License-Identifier: Apache-2.0
// The HTTP side of the lookup service, on cpp-httplib: every method and path
// goes to one router, so an unknown path is a 404 and a known path with
// another method a 405, both as JSON error documents.
#include "lookup_service.h"

#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>

#include "audio_body.h"
#include "connection_threads.h"
#include "http_answers.h"
#include "page_routes.h"
#include "routes.h"
#include "safety_headers.h"
#include "service_metrics.h"

namespace brivelstone::serve {

namespace {

// Threads beyond the requests in flight: health checks and "busy" answers
// still get through while every analysis slot is taken.
constexpr unsigned kSpareThreads = 2;
constexpr auto kStopPoll = std::chrono::milliseconds(10);
// ": " and the line end of a header, counted with its name and value.
constexpr size_t kHeaderLineOverhead = 4;
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

thread_local std::chrono::steady_clock::time_point request_start;

// Statuses the library sets itself (a malformed request, a body over the
// limit, a method it does not know) before any route runs.
FailureKind kind_of_status(int status) {
    switch (status) {
        case 404:
            return FailureKind::NotFound;
        case 405:
            return FailureKind::MethodNotAllowed;
        case 413:
            return FailureKind::BodyTooLarge;
        case 503:
            return FailureKind::Unavailable;
        default:
            return status >= 500 ? FailureKind::Internal : FailureKind::BadRequest;
    }
}

// A Content-Length's value, when it is a plain decimal number.
std::optional<uint64_t> declared_length(const std::string& text) {
    uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return length;
}

bool is_track_path(const std::string& path) {
    const size_t prefix = std::strlen(kTrackPrefix);
    return path.rfind(kTrackPrefix, 0) == 0 && path.size() > prefix &&
           path.find('/', prefix) == std::string::npos;
}

class Router {
public:
    Router(const ServiceOptions& options, const Backend& backend, const BearerToken* token,
           const ServiceMetrics& metrics)
        : options_(options),
          backend_(backend),
          context_{options, backend, token},
          metrics_(metrics) {}

    void route(const httplib::Request& request, httplib::Response& response) {
        const std::string& path = request.path;
        const std::string& method = request.method;
        const bool get = method == "GET" || method == "HEAD";
        if (path == "/healthz") {
            if (allow(request, response, "GET, HEAD", get))
                send_json(response, 200, R"({"status":"ok"})");
            return;
        }
        if (path == "/readyz") {
            if (allow(request, response, "GET, HEAD", get))
                answer_ready(response);
            return;
        }
        if (path == "/metrics") {
            if (allow(request, response, "GET, HEAD", get))
                answer_metrics(response);
            return;
        }
        if (path == "/v1/identify") {
            if (allow(request, response, "POST", method == "POST"))
                busy_guarded(response, [&] { answer_identify(context_, request, response); });
            return;
        }
        if (path == "/v1/compare") {
            if (allow(request, response, "POST", method == "POST"))
                busy_guarded(response, [&] { answer_compare(context_, request, response); });
            return;
        }
        if (path == "/v1/stats") {
            if (allow(request, response, "GET, HEAD", get))
                busy_guarded(response, [&] { send_outcome(response, backend_.stats()); });
            return;
        }
        if (path == kTracksPath) {
            if (!allow(request, response, "GET, HEAD, POST", get || method == "POST"))
                return;
            if (get)
                busy_guarded(response, [&] { answer_track_at_path(context_, request, response); });
            else
                busy_guarded(response, [&] { answer_add(context_, request, response); });
            return;
        }
        if (is_track_path(path)) {
            if (!allow(request, response, "GET, HEAD, DELETE", get || method == "DELETE"))
                return;
            if (get)
                busy_guarded(response, [&] { answer_track(context_, request, response); });
            else
                busy_guarded(response, [&] { answer_remove(context_, request, response); });
            return;
        }
        if (const PageFile* file = find_page_file(path)) {
            if (allow(request, response, "GET, HEAD", get))
                send_page_file(response, *file);
            return;
        }
        send_failure(response, FailureKind::NotFound, "no such resource: " + loggable(path));
    }

private:
    static bool allow(const httplib::Request& request, httplib::Response& response,
                      const char* methods, bool allowed) {
        if (allowed)
            return true;
        send_failure(response, FailureKind::MethodNotAllowed,
                     loggable(request.method) + " is not allowed here; allowed: " + methods);
        response.set_header("Allow", methods);
        return false;
    }

    template <typename Answer>
    void busy_guarded(httplib::Response& response, Answer answer) {
        if (const std::optional<std::string> refusal = admit()) {
            send_failure(response, FailureKind::Busy,
                         "the service is busy (" + *refusal + "); try again in " +
                             std::to_string(kRetryAfterSeconds) + " s");
            return;
        }
        struct Release {
            Router& router;
            ~Release() { router.release(); }
        } release{*this};
        answer();
    }

    // A slot among the requests in flight: at once, or after a wait of at
    // most --queue-wait in a queue of at most --max-queued, so a burst is
    // smoothed instead of refused; nothing when admitted, else why not.
    std::optional<std::string> admit() {
        std::unique_lock lock(slots_);
        if (in_flight_.load() < options_.max_in_flight) {
            in_flight_.fetch_add(1);
            return std::nullopt;
        }
        if (options_.queue_wait_ms == 0 || queued_.load() >= options_.max_queued)
            return std::to_string(options_.max_in_flight) + " answered and " +
                   std::to_string(queued_.load()) + " waiting";
        queued_.fetch_add(1);
        const bool admitted =
            freed_.wait_for(lock, std::chrono::milliseconds(options_.queue_wait_ms),
                            [this] { return in_flight_.load() < options_.max_in_flight; });
        queued_.fetch_sub(1);
        if (!admitted)
            return "no request ended within " + std::to_string(options_.queue_wait_ms) + " ms";
        in_flight_.fetch_add(1);
        return std::nullopt;
    }

    void release() {
        {
            std::lock_guard lock(slots_);
            in_flight_.fetch_sub(1);
        }
        freed_.notify_one();
    }

    void answer_ready(httplib::Response& response) {
        const Outcome outcome = backend_.ready();
        if (outcome.failure)
            send_outcome(response, outcome);
        else
            send_json(response, 200, R"({"status":"ready"})");
    }

    void answer_metrics(httplib::Response& response) {
        Gauges gauges;
        gauges.in_flight = in_flight_.load();
        gauges.queued = queued_.load();
        gauges.in_flight_limit = options_.max_in_flight;
        if (backend_.store_use)
            gauges.store = backend_.store_use();
        response.status = 200;
        response.set_content(metrics_.render(gauges), kMetricsType);
        set_data_headers(response);
    }

    const ServiceOptions& options_;
    const Backend& backend_;
    const RouteContext context_;
    const ServiceMetrics& metrics_;
    std::mutex slots_;
    std::condition_variable freed_;
    std::atomic<unsigned> in_flight_{0};
    std::atomic<unsigned> queued_{0};
};

// "2027-01-03T19:22:12.345Z"
std::string utc_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// One line per request on standard error, and the request counted. The
// path without its query string; never a header (the token) or a body.
void log_request(const ServiceOptions& options, ServiceMetrics& metrics,
                 const httplib::Request& request, const httplib::Response& response) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - request_start).count();
    const std::string kind = failure_kind_of(response);
    metrics.record(endpoint_of(request.path), response.status, kind, seconds, response.body.size());
    const double milliseconds = seconds * 1000;
    if (options.log_format == LogFormat::Json) {
        nlohmann::json line = {{"time", utc_now()},
                               {"remote", request.remote_addr},
                               {"method", request.method},
                               {"path", request.path},
                               {"status", response.status},
                               {"bytes", response.body.size()},
                               {"ms", std::round(milliseconds * 10) / 10}};
        if (!kind.empty())
            line["error"] = kind;
        std::fprintf(stderr, "%s\n",
                     line.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace).c_str());
        return;
    }
    std::fprintf(stderr, "brivelstone serve: %s \"%s %s\" %d %zu bytes %.1f ms\n",
                 loggable(request.remote_addr).c_str(), loggable(request.method).c_str(),
                 loggable(request.path).c_str(), response.status, response.body.size(),
                 milliseconds);
}

// SIGTERM and SIGINT, whichever thread they reach, write a byte to a pipe;
// one thread waits on it and stops the server: listening ends, the requests
// in flight are finished.
std::atomic<int> stop_pipe_write{-1};

extern "C" void on_stop_signal(int) {
    const int saved = errno;
    const char byte = 1;
    const int fd = stop_pipe_write.load();
    if (fd >= 0)
        (void)!::write(fd, &byte, 1);
    errno = saved;
}

class StopOnSignal {
public:
    explicit StopOnSignal(httplib::Server& server) {
        if (::pipe(pipe_) != 0)
            throw std::runtime_error("cannot make the signal pipe");
        stop_pipe_write.store(pipe_[1]);
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, &previous_term_);
        sigaction(SIGINT, &action, &previous_int_);
        waiter_ = std::thread([this, &server] {
            char byte = 0;
            while (::read(pipe_[0], &byte, 1) < 0 && errno == EINTR) {
            }
            if (done_.load())
                return;
            // The signal may come while the server is still starting.
            while (!done_.load()) {
                if (server.is_running()) {
                    server.stop();
                    // Said once nothing more is accepted.
                    std::fprintf(stderr, "brivelstone serve: stopping\n");
                    return;
                }
                std::this_thread::sleep_for(kStopPoll);
            }
        });
    }
    ~StopOnSignal() {
        done_.store(true);
        const char byte = 0;
        (void)!::write(pipe_[1], &byte, 1);
        waiter_.join();
        sigaction(SIGTERM, &previous_term_, nullptr);
        sigaction(SIGINT, &previous_int_, nullptr);
        stop_pipe_write.store(-1);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

private:
    int pipe_[2] = {-1, -1};
    struct sigaction previous_term_ {};
    struct sigaction previous_int_ {};
    std::atomic<bool> done_{false};
    std::thread waiter_;
};

// Connections: a thread each, the socket's options, and the limits the
// library keeps on reading and writing them.
void configure_connections(httplib::Server& server, const ServiceOptions& options, int& listening) {
    // A thread per connection, idle ones included: many of them, while the
    // router bounds the requests answered at once.
    const unsigned threads =
        std::max(options.max_connections, options.max_in_flight + kSpareThreads);
    server.new_task_queue = [threads] { return new ConnectionThreads(threads); };
    raise_open_file_limit();
    // The library listens with a backlog of a few connections; a burst of
    // clients is kept waiting in the kernel's queue instead of refused.
    server.set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    server.set_payload_max_length(options.max_body_bytes);
    // An answer goes out as its head and its body: without this the body
    // waited for the client's delayed acknowledgement of the head, 40 ms
    // for every request of a client that sends one at a time.
    server.set_tcp_nodelay(true);
    server.set_read_timeout(static_cast<time_t>(options.read_timeout_seconds));
    server.set_write_timeout(static_cast<time_t>(options.write_timeout_seconds));
    server.set_keep_alive_timeout(static_cast<time_t>(options.idle_timeout_seconds));
}

// What is refused from the request's head alone, before any body is read.
httplib::Server::HandlerResponse refuse_by_head(const ServiceOptions& options,
                                                const httplib::Request& request,
                                                httplib::Response& response) {
    request_start = std::chrono::steady_clock::now();
    // The library limits each header line, not their number: the
    // whole head is held to its own limit before any body is read.
    size_t head_bytes = request.target.size();
    for (const auto& [name, value] : request.headers)
        head_bytes += name.size() + value.size() + kHeaderLineOverhead;
    if (head_bytes > options.max_header_bytes) {
        send_failure(response, FailureKind::HeadersTooLarge,
                     "the request's headers are larger than " +
                         std::to_string(options.max_header_bytes) + " bytes");
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    }
    // A length that is no number is refused at once: the library
    // took it for a body it waited its read timeout for.
    if (request.has_header("Content-Length") &&
        !declared_length(request.get_header_value("Content-Length"))) {
        send_failure(response, FailureKind::BadRequest, "Content-Length is not a length");
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    }
    // The library would inflate a compressed body with no bound on what
    // comes out; the body limit holds for what is sent, so only plain
    // bodies are taken.
    const std::string encoding = request.get_header_value("Content-Encoding");
    if (!encoding.empty() && encoding != "identity") {
        send_failure(response, FailureKind::UnsupportedAudio,
                     "compressed request bodies are not accepted");
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

// Every path goes to the router; the library's own failures, exceptions
// and each finished request are answered and logged in one shape.
void install_handlers(httplib::Server& server, const ServiceOptions& options, Router& router,
                      ServiceMetrics& metrics) {
    const auto handler = [&router](const httplib::Request& request, httplib::Response& response) {
        router.route(request, response);
    };
    const char* const kEveryPath = ".*";
    server.Get(kEveryPath, handler);
    server.Post(kEveryPath, handler);
    server.Put(kEveryPath, handler);
    server.Patch(kEveryPath, handler);
    server.Delete(kEveryPath, handler);
    server.Options(kEveryPath, handler);
    const httplib::Server::HandlerWithResponse on_error = [](const httplib::Request& request,
                                                             httplib::Response& response) {
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        if (is_form(request)) {
            // Over the library's few KiB for forms; it has drained the body.
            send_failure(response, FailureKind::UnsupportedAudio, kFormRefusal);
            return httplib::Server::HandlerResponse::Handled;
        }
        const FailureKind kind = kind_of_status(response.status);
        const int status = response.status;
        send_failure(response, kind,
                     kind == FailureKind::BodyTooLarge ? "the body is larger than the limit"
                                                       : "the request cannot be read");
        response.status = status;
        return httplib::Server::HandlerResponse::Handled;
    };
    server.set_error_handler(on_error);
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
            std::string message = "internal error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& caught) {
                message = caught.what();
            } catch (...) {
            }
            send_failure(response, FailureKind::Internal, message);
        });
    server.set_logger(
        [&options, &metrics](const httplib::Request& request, const httplib::Response& response) {
            log_request(options, metrics, request, response);
        });
}

// Bound to the address asked for (any free port for 0), said on standard
// output, then served until stopped.
int listen_and_serve(httplib::Server& server, const ServiceOptions& options, int listening) {
    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port(options.host);
        if (port < 0) {
            std::fprintf(stderr, "brivelstone serve: cannot listen on %s\n",
                         loggable(options.host).c_str());
            return 1;
        }
    } else if (!server.bind_to_port(options.host, port)) {
        std::fprintf(stderr, "brivelstone serve: cannot listen on %s:%d\n",
                     loggable(options.host).c_str(), port);
        return 1;
    }
    if (listening >= 0)
        (void)::listen(listening, SOMAXCONN);
    const bool v6 = options.host.find(':') != std::string::npos;
    std::printf("listening on %s%s%s:%d\n", v6 ? "[" : "", options.host.c_str(), v6 ? "]" : "",
                port);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}

}  // namespace

int run_service(const ServiceOptions& options, const Backend& backend) {
    std::optional<BearerToken> token;
    if (!options.token_file.empty()) {
        try {
            token.emplace(BearerToken::from_file(options.token_file, backend.content_hash));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "brivelstone serve: --token-file %s\n", error.what());
            return 1;
        }
    }
    httplib::Server server;
    ServiceMetrics metrics;
    Router router(options, backend, token ? &*token : nullptr, metrics);
    int listening = -1;
    configure_connections(server, options, listening);
    server.set_pre_routing_handler(
        [&options](const httplib::Request& request, httplib::Response& response) {
            return refuse_by_head(options, request, response);
        });
    install_handlers(server, options, router, metrics);
    StopOnSignal stop(server);
    return listen_and_serve(server, options, listening);
}

}  // namespace brivelstone::serve
