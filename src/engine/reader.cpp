#include "engine/reader.h"

#include <algorithm>

namespace nemra::engine
{

using namespace std::chrono_literals;

namespace
{
// How long a read waits on the store before looking around (cancellation is immediate anyway).
constexpr auto pollEvery = 500ms;
// A reader stuck this long on one piece gets a deadline on it: the one case where libtorrent's
// time-critical picking pays off, since it also asks other peers.
constexpr auto stallAfter = 1500ms;
} // namespace

Reader::Reader(std::shared_ptr<ReaderHost> host, ReaderFile file)
    : host_(std::move(host))
    , file_(std::move(file))
{
}

Reader::~Reader()
{
    (void)close();
}

void Reader::setReadahead(std::int64_t bytes)
{
    readahead_ = std::max<std::int64_t>(bytes, 0);
    windowPiece_ = -1; // placed again on the next read
}

Result<std::size_t> Reader::read(const Context& ctx, std::span<char> out)
{
    if (closed_)
        return fail("reader is closed");
    if (auto err = ctx.err())
        return fail(*err);
    std::int64_t pos = pos_.load();
    if (pos >= file_.size || out.empty())
        return 0;

    const std::int64_t pieceLength = file_.pieceLength;
    const std::int64_t fileEnd = file_.offset + file_.size;
    std::size_t total = 0;
    int waitingFor = -1;
    std::chrono::steady_clock::time_point waitStart;
    bool hurried = false;
    bool evictedSeen = false;
    while (total < out.size() && pos < file_.size)
    {
        if (host_->closed())
            return fail("torrent is not open");
        const std::int64_t at = file_.offset + pos;
        const int piece = static_cast<int>(at / pieceLength);
        const int offset = static_cast<int>(at % pieceLength);
        const std::int64_t ra = host_->readahead(readahead_.load());
        if (piece != windowPiece_ || ra != windowRa_)
        {
            host_->setWindow(*this, readaheadWindow(at, ra, fileEnd, pieceLength));
            windowPiece_ = piece;
            windowRa_ = ra;
        }
        const std::size_t want = std::min<std::size_t>(out.size() - total, static_cast<std::size_t>(file_.size - pos));
        // Once some bytes are in hand, take only what is already there.
        const auto timeout = total > 0 ? 0ms : std::chrono::duration_cast<std::chrono::milliseconds>(pollEvery);
        const auto got = host_->readBlocks(piece, offset, out.subspan(total, want), ctx.stopToken(), timeout, !evictedSeen);
        if (got.state == MemStore::Wait::Data)
        {
            total += got.n;
            pos = pos_.fetch_add(static_cast<std::int64_t>(got.n)) + static_cast<std::int64_t>(got.n);
            continue;
        }
        if (total > 0)
            break;
        if (got.state == MemStore::Wait::Stopped || ctx.done())
            return fail(ctx.err().value_or(canceledError()));
        if (got.state == MemStore::Wait::Evicted)
        {
            host_->forget();
            evictedSeen = true; // wait for the recheck instead of asking again at once
            continue;
        }
        evictedSeen = false;
        if (waitingFor != piece)
        {
            waitingFor = piece;
            waitStart = std::chrono::steady_clock::now();
            hurried = false;
        }
        else if (!hurried && std::chrono::steady_clock::now() - waitStart >= stallAfter)
        {
            hurried = true;
            host_->hurry(piece);
        }
    }
    return total;
}

Result<std::int64_t> Reader::seek(std::int64_t offset, Whence whence)
{
    if (closed_)
        return fail("reader is closed");
    std::int64_t base = 0;
    switch (whence)
    {
    case Whence::Start:
        base = 0;
        break;
    case Whence::Current:
        base = pos_.load();
        break;
    case Whence::End:
        base = file_.size;
        break;
    }
    const std::int64_t next = base + offset;
    if (next < 0)
        return fail(Errc::InvalidInput, "negative position");
    pos_.store(next);
    return next;
}

Result<void> Reader::close()
{
    if (closed_)
        return {};
    closed_ = true;
    host_->readerClosed(*this);
    return {};
}

} // namespace nemra::engine
