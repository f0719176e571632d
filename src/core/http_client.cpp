/*
 * Sends HTTP requests by passing them from the calling threads to one worker thread that drives a
 * libcurl multi handle. A sender builds a Transfer, queues it under the Impl mutex, wakes the
 * worker and blocks on the Transfer's condition variable. The worker starts it, curl's callbacks
 * fill in the response, and finish releases the sender. Cancellations travel through a second
 * queue, so transfers enter and leave the multi handle on the worker alone. The Impl mutex guards
 * the queues and the quitting flag, while each Transfer's own mutex guards its outcome.
 */
#include "core/http_client.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>
#include <fmt/format.h>

namespace nemra::net
{

namespace
{

// A long because curl_easy_setopt is variadic and reads this option as a long; nothing would
// convert an int.
constexpr long kMaxRedirects = 10;

// Folds only A to Z, whatever the locale. The size check has to come first, because this form of
// std::equal would read past the end of a shorter b.
bool equalFold(std::string_view a, std::string_view b)
{
    auto lower = [](char c)
    {
        // 'A' is 65 and 'a' is 97, so adding 32 turns 'G' (71) into 'g' (103).
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The result is a view into the caller's bytes and lasts only as long as they do. A line of
// nothing but blanks gives an empty view.
std::string_view trimLine(std::string_view s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// HTTP/2 and HTTP/3 status lines carry no reason phrase; error messages still want one.
std::string_view standardReason(int status)
{
    switch (status)
    {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 410:
        return "Gone";
    case 413:
        return "Request Entity Too Large";
    case 416:
        return "Requested Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    // An unlisted code gives an empty text, on which send falls back to the bare number.
    default:
        return "";
    }
}

// "Get", "Post": the method as the error texts of the rest of the program spell it.
std::string methodWord(const std::string& method)
{
    std::string out;
    for (std::size_t i = 0; i < method.size(); ++i)
    {
        char c = method[i];
        // The first letter stays as given and later capitals are lowered, so "DELETE" becomes
        // "Delete".
        if (i > 0 && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        out += c;
    }
    return out;
}

// Loopback addresses never go through a proxy named in the environment: the window talks to
// the service on 127.0.0.1 and must reach it even when the user has a proxy set.
std::string noProxyList()
{
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"NO_PROXY", "no_proxy"})
    {
        if (const char* v = std::getenv(name); v != nullptr && v[0] != '\0')
        {
            list += ',';
            list += v;
            break;
        }
    }
    return list;
}

void globalInit()
{
    // The flag is shared by all clients, so constructing several at once still runs the
    // process-wide set-up a single time, and the others wait until it is complete.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::optional<std::string> Response::header(std::string_view name) const
{
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (equalFold(it->name, name))
            return it->value;
    return std::nullopt;
}

// One request in flight: owned jointly by the sending thread and the worker.
struct Transfer
{
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // Must stay unchanged until the transfer ends: libcurl keeps a pointer to the body instead of
    // copying it.
    Request request;
    Response response;
    // The cap in force for this transfer, in bytes; zero means none.
    std::size_t maxBody = 0;
    bool bodyTooLarge = false;
    bool truncated = false;
    // The error a streaming body handler gave, which ended the transfer.
    std::optional<Error> sinkError;
    // libcurl writes its message here while the handle is in use, so the buffer has to live as
    // long as the handle.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Set by the context's stop callback before it queues the cancellation, so a transfer
    // that is still pending when the worker sees the cancellation is never started.
    std::atomic<bool> canceled{false};

    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    // Tells a cancelled context from a client that is shutting down; both end with
    // CURLE_ABORTED_BY_CALLBACK.
    bool removedByCancel = false;
    CURLcode result = CURLE_OK;

    ~Transfer()
    {
        // The handle goes first, because it still refers to the header list, which libcurl does
        // not copy.
        if (easy)
            curl_easy_cleanup(easy);
        if (headerList)
            curl_slist_free_all(headerList);
    }

    // Stores the three outcome fields together under the lock, so a sender that sees done also
    // sees the other two. Call it only when the easy handle is out of the multi handle: the woken
    // sender goes on to query that handle from its own thread.
    void finish(CURLcode code, bool byCancel)
    {
        {
            std::lock_guard lock(mu);
            result = code;
            removedByCancel = byCancel;
            done = true;
        }
        cv.notify_all();
    }

    // libcurl calls this on the worker for each header line, which is not null-terminated. A
    // return value other than size * count would abort the transfer, so lines that are ignored are
    // reported as consumed too.
    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/"))
        {
            // A new status line starts another response (a redirect hop or an interim 1xx):
            // only the last one's status and headers are kept.
            t->response.headers.clear();
            // "HTTP/1.1 404 Not Found" leaves "404 Not Found"; "HTTP/2 404" leaves only "404",
            // which send completes later.
            auto trimmed = trimLine(line);
            auto space = trimmed.find(' ');
            t->response.statusText =
                space == std::string_view::npos ? std::string() : std::string(trimLine(trimmed.substr(space + 1)));
            return size * count;
        }
        auto trimmed = trimLine(line);
        // The blank line that closes a header block. What has been collected stays until another
        // status line arrives.
        if (trimmed.empty())
            return size * count;
        auto colon = trimmed.find(':');
        if (colon != std::string_view::npos)
            t->response.headers.push_back(
                {std::string(trimLine(trimmed.substr(0, colon))), std::string(trimLine(trimmed.substr(colon + 1)))});
        return size * count;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        size_t n = size * count;
        if (t->request.onBody)
        {
            // onHeader stores only the status text, so the number is fetched here for the handler
            // to see. CURLINFO_RESPONSE_CODE writes a long, hence the separate variable.
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            t->response.status = static_cast<int>(status);
            if (auto r = t->request.onBody(t->response, std::string_view(data, n)); !r)
            {
                // The return value can only tell curl to stop, so the reason is kept here for
                // send, which prefers it to curl's write error.
                t->sinkError = r.error();
                return 0;
            }
            return n;
        }
        // With a cap of 10 and 8 bytes held, a piece of 5 would make 13 and goes over; truncation
        // then takes 10 - 8 = 2 bytes of it. A body of exactly 10 bytes passes.
        if (t->maxBody > 0 && t->response.body.size() + n > t->maxBody)
        {
            if (t->request.truncateBody)
            {
                t->response.body.append(data, t->maxBody - t->response.body.size());
                t->truncated = true;
                return 0;
            }
            t->bodyTooLarge = true;
            return 0; // anything short of n aborts the transfer
        }
        t->response.body.append(data, n);
        return n;
    }
};

struct Client::Impl
{
    ClientOptions options;
    // Read when the client is built; later changes to the environment do not reach it.
    std::string noProxy = noProxyList();
    // Used by the worker alone while it runs, except for curl_multi_wakeup, which libcurl allows
    // from other threads.
    CURLM* multi = nullptr;
    std::thread worker;

    std::mutex mu;
    // Guarded by mu, like cancels and quitting. Senders append and the worker takes the whole
    // queue at once.
    std::vector<std::shared_ptr<Transfer>> pending;
    std::vector<std::shared_ptr<Transfer>> cancels;
    bool quitting = false;

    void run();
    // A wakeup sent while the worker is not polling makes its next poll return at once, so none is
    // lost.
    void wake() { curl_multi_wakeup(multi); }
    Result<std::shared_ptr<Transfer>> prepare(Request request);
    Error describe(const Transfer& t) const;
};

// Each pass takes over the queues, starts and cancels transfers, lets curl work, hands out results
// and then sleeps. The active map is local to this thread and needs no lock; its references keep
// the transfers alive while curl holds their handles.
void Client::Impl::run()
{
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;
    for (;;)
    {
        std::vector<std::shared_ptr<Transfer>> adds;
        std::vector<std::shared_ptr<Transfer>> drops;
        bool quit;
        {
            // Only pointers are swapped under the lock. The curl calls follow without it, so
            // senders can queue requests meanwhile.
            std::lock_guard lock(mu);
            adds.swap(pending);
            drops.swap(cancels);
            quit = quitting;
        }
        for (auto& t : adds)
        {
            // The flag can be seen before the cancellation itself is queued. That later entry then
            // finds nothing in active and is skipped.
            if (t->canceled.load())
            {
                t->finish(CURLE_ABORTED_BY_CALLBACK, true);
                continue;
            }
            if (curl_multi_add_handle(multi, t->easy) != CURLM_OK)
            {
                t->finish(CURLE_FAILED_INIT, false);
                continue;
            }
            active.emplace(t->easy, t);
        }
        for (auto& t : drops)
        {
            auto it = active.find(t->easy);
            // Not active: it finished already, or it was never started (handled above).
            if (it == active.end() || it->second != t)
                continue;
            curl_multi_remove_handle(multi, t->easy);
            active.erase(it);
            t->finish(CURLE_ABORTED_BY_CALLBACK, true);
        }
        if (quit)
        {
            // The adds were handled first, so requests taken over in this last pass are failed
            // here as well. Passing false makes send report a closed client instead of a cancelled
            // context.
            for (auto& [easy, t] : active)
            {
                curl_multi_remove_handle(multi, easy);
                t->finish(CURLE_ABORTED_BY_CALLBACK, false);
            }
            return;
        }

        int running = 0;
        // Does what is possible without waiting. The header and body callbacks run inside this
        // call, so a slow body handler holds up the other transfers too.
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
        {
            if (msg->msg != CURLMSG_DONE)
                continue;
            auto it = active.find(msg->easy_handle);
            if (it == active.end())
                continue;
            // Copies the reference before erase drops the map's own. The result is also read
            // early, because msg is no longer valid once the handle is removed.
            auto t = it->second;
            CURLcode code = msg->data.result;
            active.erase(it);
            curl_multi_remove_handle(multi, t->easy);
            t->finish(code, false);
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

// Runs on the sending thread before the worker knows the transfer, so nothing here is locked. On
// an early return the Transfer's destructor frees what was set up.
Result<std::shared_ptr<Transfer>> Client::Impl::prepare(Request request)
{
    auto t = std::make_shared<Transfer>();
    t->request = std::move(request);
    // A streaming handler turns the cap off; otherwise a request's own non-zero cap wins over the
    // client's. A request with 0 under default options gets 64 << 20 = 67108864 bytes.
    t->maxBody = t->request.onBody ? 0 : t->request.maxBodyBytes > 0 ? t->request.maxBodyBytes : options.maxBodyBytes;
    t->easy = curl_easy_init();
    if (!t->easy)
        return fail("http client: can't create a transfer");
    CURL* e = t->easy;
    const Request& r = t->request;

    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    // Signals affect the whole process, so libcurl must not use them for timeouts in a program
    // with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are limited as well, so an answer can't lead the client to a file: or ftp:
    // address.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    if (!options.userAgent.empty())
        curl_easy_setopt(e, CURLOPT_USERAGENT, options.userAgent.c_str());
    auto timeout = r.timeout.count() > 0 ? r.timeout : options.timeout;
    if (timeout.count() > 0)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (!options.caFile.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
    // Lets curl refuse a body whose announced length is over the cap; one without a length is
    // caught in onBody. It is left out when truncating, since the first bytes are wanted then.
    if (t->maxBody > 0 && !r.truncateBody)
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->maxBody));

    // HEAD needs NOBODY: sent as a custom method, curl would wait for a body that never comes.
    if (r.method == "GET")
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    else if (r.method == "HEAD")
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    else
    {
        // POSTFIELDS below already makes the request a POST; CUSTOMREQUEST only replaces the
        // method's word, so PUT or DELETE also carry the stored body.
        if (r.method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
        // Without a size libcurl would measure the data with strlen and cut it at the first zero
        // byte.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }

    for (const auto& h : r.headers)
    {
        // "Name;" is curl's way to send a header with an empty value; "Name:" would remove it.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        t->headerList = curl_slist_append(t->headerList, line.c_str());
    }
    // Waiting for "100 Continue" before sending a body only adds a round trip.
    t->headerList = curl_slist_append(t->headerList, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
    return t;
}

// Reads the easy handle and the error buffer, so it may run only after finish. Causes with a
// message of their own are tested before curl's general text is used.
Error Client::Impl::describe(const Transfer& t) const
{
    std::string prefix = fmt::format("{} \"{}\"", methodWord(t.request.method), t.request.url);
    if (t.bodyTooLarge || t.result == CURLE_FILESIZE_EXCEEDED)
        return Error(fmt::format("{}: response body larger than {} bytes", prefix, t.maxBody));
    if (t.result == CURLE_OPERATION_TIMEDOUT)
    {
        // Must choose as prepare does, or the message would name a limit that was not in force.
        auto timeout = t.request.timeout.count() > 0 ? t.request.timeout : options.timeout;
        return Error(Errc::DeadlineExceeded,
                     fmt::format("{}: timeout: no complete answer within {} ms", prefix, timeout.count()));
    }
    if (t.result == CURLE_TOO_MANY_REDIRECTS)
        return Error(fmt::format("{}: stopped after {} redirects", prefix, kMaxRedirects));
    std::string detail = t.errorBuffer[0] != '\0' ? std::string(t.errorBuffer) : std::string(curl_easy_strerror(t.result));
    long osErrno = 0;
    if (curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno != 0)
    {
        // curl says "Couldn't connect to server"; the system's word ("Connection refused") is
        // what tells a stopped service from a slow one.
        std::string sys = std::strerror(static_cast<int>(osErrno));
        if (detail.find(sys) == std::string::npos)
            detail += fmt::format(" ({})", sys);
    }
    return Error(fmt::format("{}: {}", prefix, detail));
}

Client::Client(ClientOptions options)
    : impl_(std::make_unique<Impl>())
{
    // libcurl's global set-up must precede its other calls, and multi must be in place before the
    // thread starts, because run uses it at once. The raw pointer given to the thread holds
    // because the destructor joins it before impl_ goes.
    globalInit();
    impl_->options = std::move(options);
    impl_->multi = curl_multi_init();
    impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

Client::~Client()
{
    {
        std::lock_guard lock(impl_->mu);
        impl_->quitting = true;
    }
    // Comes after the flag is set: a worker woken earlier could go back to its poll for up to a
    // second.
    impl_->wake();
    impl_->worker.join();
    // Requests queued after the worker's last look are failed here, so no sender waits forever.
    for (auto& t : impl_->pending)
        t->finish(CURLE_ABORTED_BY_CALLBACK, false);
    curl_multi_cleanup(impl_->multi);
}

const ClientOptions& Client::options() const
{
    return impl_->options;
}

Result<Response> Client::get(const Context& ctx, std::string url, std::vector<Header> headers)
{
    Request r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    return send(ctx, std::move(r));
}

Result<Response> Client::send(const Context& ctx, Request request)
{
    if (auto err = ctx.err())
        return fail(*err);
    auto prepared = impl_->prepare(std::move(request));
    if (!prepared)
        return fail(prepared.error());
    std::shared_ptr<Transfer> t = *prepared;

    {
        std::lock_guard lock(impl_->mu);
        // Tested under the lock that guards pending, so a request is either refused here or queued
        // in time for the worker or the destructor to finish it.
        if (impl_->quitting)
            return fail("http client: closed");
        impl_->pending.push_back(t);
    }
    impl_->wake();

    {
        Impl* impl = impl_.get();
        // On a context that is already stopped, the callback runs right here in the constructor,
        // so impl's mutex must not be held at this point. Leaving the block unregisters it and
        // waits for one running on another thread.
        std::stop_callback onStop(ctx.stopToken(),
                                  [impl, t]
                                  {
                                      t->canceled = true;
                                      {
                                          std::lock_guard lock(impl->mu);
                                          impl->cancels.push_back(t);
                                      }
                                      impl->wake();
                                  });
        std::unique_lock lock(t->mu);
        // The predicate covers a finish that came before the wait as well as spurious wakeups.
        t->cv.wait(lock, [&] { return t->done; });
    }

    if (t->removedByCancel)
        return fail(ctx.err().value_or(canceledError()));
    if (t->result == CURLE_ABORTED_BY_CALLBACK)
        return fail(fmt::format("{} \"{}\": http client closed", methodWord(t->request.method), t->request.url));
    // The write callback's refusal of the bytes past a truncating cap ends the transfer early,
    // not in failure.
    if (t->sinkError)
        return fail(*t->sinkError);
    bool cutShort = t->truncated && t->result == CURLE_WRITE_ERROR;
    if (t->result != CURLE_OK && !cutShort)
        return fail(impl_->describe(*t));

    Response res = std::move(t->response);
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    res.status = static_cast<int>(status);
    // A text without a blank has no reason in it: "404" becomes "404 Not Found", and an unlisted
    // 599 becomes just "599".
    if (res.statusText.empty() || res.statusText.find(' ') == std::string::npos)
    {
        auto reason = standardReason(res.status);
        res.statusText = reason.empty() ? std::to_string(res.status) : fmt::format("{} {}", res.status, reason);
    }
    // The string belongs to the easy handle, so it is copied into the response before the Transfer
    // goes.
    char* effective = nullptr;
    if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        res.url = effective;
    else
        res.url = t->request.url;
    return res;
}

} // namespace nemra::net
