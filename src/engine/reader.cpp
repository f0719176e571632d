#include "engine/engine_impl.h"

namespace nemra::engine
{

namespace lt = libtorrent;
using namespace std::chrono_literals;

namespace
{
// How long a read waits on the store before looking around (cancellation is immediate anyway).
constexpr auto pollEvery = 500ms;
// A reader stuck this long on one piece gets a deadline on it: the one case where libtorrent's
// time-critical picking pays off, since it also asks other peers.
constexpr auto stallAfter = 1500ms;
} // namespace

struct Reader::State
{
    std::atomic<std::int64_t> pos{0};
    std::atomic<std::int64_t> readahead{0};
    bool closed = false;
    int windowPiece = -1;
    std::int64_t windowRa = -1;
};

Reader::Reader(std::shared_ptr<EngineImpl> e, std::shared_ptr<Entry> en, int file, std::string name, std::int64_t offset,
               std::int64_t size)
    : e_(std::move(e))
    , en_(std::move(en))
    , file_(file)
    , name_(std::move(name))
    , offset_(offset)
    , size_(size)
    , s_(std::make_unique<State>())
{
}

Reader::~Reader()
{
    (void)close();
}

std::int64_t Reader::pos() const
{
    return s_->pos.load();
}
const std::string& Reader::hash() const
{
    return en_->hash;
}

void Reader::setReadahead(std::int64_t bytes)
{
    s_->readahead = std::max<std::int64_t>(bytes, 0);
    s_->windowPiece = -1; // placed again on the next read
}

Result<std::size_t> Reader::read(const Context& ctx, std::span<char> out)
{
    if (s_->closed)
        return fail("reader is closed");
    if (auto err = ctx.err())
        return fail(*err);
    std::int64_t pos = s_->pos.load();
    if (pos >= size_ || out.empty())
        return 0;

    const std::int64_t pieceLength = en_->pieceLength;
    std::size_t total = 0;
    int waitingFor = -1;
    Clock::time_point waitStart;
    bool deadlineSet = false;
    bool evictedSeen = false;
    while (total < out.size() && pos < size_)
    {
        if (e_->closed())
            return fail("torrent is not open");
        const std::int64_t at = offset_ + pos;
        const int piece = static_cast<int>(at / pieceLength);
        const int offset = static_cast<int>(at % pieceLength);
        const std::int64_t ra = e_->readerReadahead(s_->readahead.load());
        if (piece != s_->windowPiece || ra != s_->windowRa)
        {
            const Window next = readaheadWindow(at, ra, offset_ + size_, pieceLength);
            e_->setWindow(*en_, this, next);
            s_->windowPiece = piece;
            s_->windowRa = ra;
        }
        const std::size_t want = std::min<std::size_t>(out.size() - total, static_cast<std::size_t>(size_ - pos));
        // Once some bytes are in hand, take only what is already there.
        const auto timeout = total > 0 ? 0ms : std::chrono::duration_cast<std::chrono::milliseconds>(pollEvery);
        const auto got =
            e_->store_->readBlocks(en_->key, piece, offset, out.subspan(total, want), ctx.stopToken(), timeout, !evictedSeen);
        if (got.state == MemStore::Wait::Data)
        {
            total += got.n;
            pos = s_->pos.fetch_add(static_cast<std::int64_t>(got.n)) + static_cast<std::int64_t>(got.n);
            continue;
        }
        if (total > 0)
            break;
        if (got.state == MemStore::Wait::Stopped || ctx.done())
            return fail(ctx.err().value_or(canceledError()));
        if (got.state == MemStore::Wait::Evicted)
        {
            e_->forget(en_);
            evictedSeen = true; // wait for the recheck instead of asking again at once
            continue;
        }
        evictedSeen = false;
        if (waitingFor != piece)
        {
            waitingFor = piece;
            waitStart = Clock::now();
            deadlineSet = false;
        }
        else if (!deadlineSet && Clock::now() - waitStart >= stallAfter)
        {
            deadlineSet = true;
            quietly([&] { en_->h.set_piece_deadline(lt::piece_index_t(piece), 0); });
        }
    }
    return total;
}

Result<std::int64_t> Reader::seek(std::int64_t offset, Whence whence)
{
    if (s_->closed)
        return fail("reader is closed");
    std::int64_t base = 0;
    switch (whence)
    {
    case Whence::Start:
        base = 0;
        break;
    case Whence::Current:
        base = s_->pos.load();
        break;
    case Whence::End:
        base = size_;
        break;
    }
    const std::int64_t next = base + offset;
    if (next < 0)
        return fail(Errc::InvalidInput, "negative position");
    s_->pos.store(next);
    return next;
}

Result<void> Reader::close()
{
    if (!s_ || s_->closed)
        return {};
    s_->closed = true;
    e_->closeReader(this, en_);
    return {};
}

} // namespace nemra::engine
