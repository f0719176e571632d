/*
 * Terminates TLS on a loopback port and relays the decrypted bytes to a plain TCP server on
 * another. The constructor loads the certificates, binds the acceptor, queues the first accept and
 * only then starts the one thread that runs the io_context. A connection becomes a Session that
 * handshakes, connects to the backend and then runs two independent read-then-write loops, one per
 * direction. Handlers share that single thread, so the sessions need no locks.
 */
#include "support/test_tls_front.h"

#include <utility>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include "support/sandbox.h"

namespace nemra::test
{

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace
{

// An authority and a server certificate for 127.0.0.1 it signed, made once per test process
// with the openssl tool; they live as long as the process.
struct Certificates
{
    // Must stay the first member: the initialisers of the three paths below use it.
    Sandbox dir;
    std::filesystem::path ca = dir / "ca.pem";
    std::filesystem::path cert = dir / "server.pem";
    std::filesystem::path key = dir / "server.key";

    Certificates()
    {
        // Written before the commands run because the last one reads it. The subjectAltName entry
        // is what a client matches against the address in the URL.
        writeFile(dir / "ext.cnf", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        const auto d = dir.path().string();
        // -nodes leaves the keys unencrypted, so openssl does not stop to ask for a passphrase.
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // The order matters: the third command signs the request made by the second with the
        // authority made by the first.
        const std::string commands[] = {
            fmt::format("openssl req -x509 {} -keyout '{}/ca.key' -out '{}/ca.pem' -days 2 -subj /CN=nemra-test-ca "
                        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign",
                        ec, d, d),
            fmt::format("openssl req {} -keyout '{}/server.key' -out '{}/server.csr' -subj /CN=127.0.0.1", ec, d, d),
            fmt::format("openssl x509 -req -in '{0}/server.csr' -CA '{0}/ca.pem' -CAkey '{0}/ca.key' -CAcreateserial "
                        "-out '{0}/server.pem' -days 2 -extfile '{0}/ext.cnf'",
                        d),
        };
        // Output is discarded, so the command in the exception is the only clue. A missing openssl
        // also lands here, as the shell then returns a non-zero status.
        for (const auto& c : commands)
            if (std::system((c + " >/dev/null 2>&1").c_str()) != 0)
                throw std::runtime_error("test certificates: failed: " + c);
    }
};

const Certificates& certificates()
{
    // Built on the first call, under the language's thread-safe static initialisation. If the
    // constructor throws, the next call tries again.
    static const Certificates certs;
    return certs;
}

// One relayed connection; kept alive by the handlers that refer to it.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(tcp::socket client, ssl::context& ctx, unsigned short backendPort)
        : client_(std::move(client), ctx)
        , backend_(client_.get_executor())
        , backendPort_(backendPort)
    {
    }

    // Separate from the constructor because shared_from_this() needs a shared_ptr that already
    // owns the object.
    void start()
    {
        // After a failed handshake nothing new is queued, so the last reference goes with this
        // handler and the session is destroyed.
        client_.async_handshake(ssl::stream_base::server,
                                [self = shared_from_this()](const boost::system::error_code& ec)
                                {
                                    if (!ec)
                                        self->connectBackend();
                                });
    }

private:
    void connectBackend()
    {
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), backendPort_);
        backend_.async_connect(ep,
                               [self = shared_from_this()](const boost::system::error_code& ec)
                               {
                                   if (ec)
                                       return self->closeAll();
                                   // Both loops start together, so a response can flow while a
                                   // request is still being sent.
                                   self->toBackend();
                                   self->toClient();
                               });
    }

    void toBackend()
    {
        client_.async_read_some(asio::buffer(up_),
                                [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n)
                                {
                                    if (ec)
                                        return self->closeAll();
                                    // Sends exactly the n bytes read, say 500 of the 16384 in the
                                    // buffer. The next read waits for this write to finish,
                                    // because it would overwrite up_.
                                    asio::async_write(self->backend_, asio::buffer(self->up_, n),
                                                      [self](const boost::system::error_code& wec, std::size_t)
                                                      {
                                                          if (wec)
                                                              return self->closeAll();
                                                          self->toBackend();
                                                      });
                                });
    }

    void toClient()
    {
        backend_.async_read_some(asio::buffer(down_),
                                 [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n)
                                 {
                                     // End of stream arrives as an error too, so the backend's
                                     // normal close takes this path.
                                     if (ec)
                                         return self->closeAll();
                                     asio::async_write(self->client_, asio::buffer(self->down_, n),
                                                       [self](const boost::system::error_code& wec, std::size_t)
                                                       {
                                                           if (wec)
                                                               return self->closeAll();
                                                           self->toClient();
                                                       });
                                 });
    }

    // Either side ending ends both: the client then sees the backend's close as its own.
    void closeAll()
    {
        // Closing aborts the other loop's pending operation, whose handler then calls closeAll()
        // again. The error_code overloads keep that second close from throwing.
        boost::system::error_code ec;
        client_.lowest_layer().close(ec);
        backend_.close(ec);
    }

    ssl::stream<tcp::socket> client_;
    tcp::socket backend_;
    unsigned short backendPort_;
    // One buffer per direction, since both loops can have an operation in flight at once.
    std::array<char, 16384> up_{};
    std::array<char, 16384> down_{};
};

} // namespace

struct TestTlsFront::Impl
{
    // Declared before the io_context so that sessions, freed with it, never outlive it.
    ssl::context ctx{ssl::context::tls_server};
    asio::io_context io;
    // Declared after io, so it is built from a live io_context and destroyed before it.
    tcp::acceptor acceptor{io};
    unsigned short backendPort = 0;
    unsigned short port = 0;
    std::thread thread;

    void accept()
    {
        acceptor.async_accept(
            [this](const boost::system::error_code& ec, tcp::socket sock)
            {
                // An error ends the chain: accept() is not queued again.
                if (ec)
                    return;
                std::make_shared<Session>(std::move(sock), ctx, backendPort)->start();
                accept();
            });
    }
};

TestTlsFront::TestTlsFront(unsigned short backendPort)
    : impl_(std::make_unique<Impl>())
{
    const auto& certs = certificates();
    impl_->ctx.use_certificate_chain_file(certs.cert.string());
    impl_->ctx.use_private_key_file(certs.key.string(), ssl::context::pem);
    impl_->backendPort = backendPort;
    // Port 0 lets the system choose a free port, which can be read back only after bind().
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    // Has to come before run(), which would return at once if it found no work.
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

TestTlsFront::~TestTlsFront()
{
    // stop() makes run() return without waiting for open connections. The join must come before
    // impl_ is freed: the thread uses it, and destroying a joinable std::thread terminates the
    // process.
    impl_->io.stop();
    impl_->thread.join();
}

std::string TestTlsFront::url(std::string_view path) const
{
    return fmt::format("https://127.0.0.1:{}{}", impl_->port, path);
}

const std::filesystem::path& TestTlsFront::caFile() const
{
    // Refers to the process-wide certificates, so the reference outlives this front.
    return certificates().ca;
}

} // namespace nemra::test
