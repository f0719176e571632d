/*
 * Runs a throwaway download site for the update tests. Keys and signatures come from the release
 * shell script, which exchanges files with this code through the sandbox. The results are served
 * by routes that hold their own copies of the bytes. publish() signs through sign(), and site()
 * hands out the TLS address together with the public half of key, the one key a client is told to
 * trust.
 */
#include "release_site.h"

#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

namespace nemra::test
{

namespace
{

const std::string kTool = std::string(NEMRA_SOURCE_DIR) + "/tools/release-sign.sh";

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

net::ClientOptions clientOptions(const TestTlsFront& tls)
{
    net::ClientOptions o;
    o.caFile = tls.caFile().string();
    return o;
}

} // namespace

// Members are built in declaration order, so tls exists before client needs its CA file, and files
// exists before makeKey() writes into it.
ReleaseSite::ReleaseSite()
    : client(clientOptions(tls))
    , key(makeKey("release"))
    , otherKey(makeKey("other"))
{
}

SigningKey ReleaseSite::makeKey(const std::string& name)
{
    SigningKey k{files / (name + "-private.pem"), {}};
    auto pub = files / (name + "-public.pem");
    run(fmt::format("'{}' keygen '{}' '{}'", kTool, k.privateKey.string(), pub.string()));
    k.publicPem = readFile(pub);
    return k;
}

std::string ReleaseSite::sign(const SigningKey& k, const std::string& bytes)
{
    // Each call reuses this file name, so the signature is returned as bytes, not as a path.
    auto archive = files / "to-sign.zip";
    writeFile(archive, bytes);
    run(fmt::format("'{}' sign '{}' '{}'", kTool, k.privateKey.string(), archive.string()));
    return readFile(archive.string() + ".sig");
}

void ReleaseSite::publishVersion(const std::string& text)
{
    server.route("GET", "/downloads/version.txt", [text](const HttpRequest&) { return HttpResponse::text(200, text); });
}

void ReleaseSite::publish(const std::string& version, const std::string& archive, Signature signature)
{
    auto path = fmt::format("/downloads/{}/{}", version, update::archive());
    server.route("GET", path, [archive](const HttpRequest&) { return HttpResponse::text(200, archive, "application/zip"); });
    std::string sig;
    switch (signature)
    {
    case Signature::Good:
        sig = sign(key, archive);
        break;
    case Signature::OtherKey:
        sig = sign(otherKey, archive);
        break;
    case Signature::OtherBytes:
        // The route above still serves archive without the extra "x", so this signature is genuine
        // but covers different bytes.
        sig = sign(key, archive + "x");
        break;
    case Signature::Missing:
        // Leaves before the ".sig" route is added; the archive itself is already being served.
        return;
    }
    server.route("GET", path + ".sig",
                 [sig](const HttpRequest&) { return HttpResponse::text(200, sig, "application/octet-stream"); });
}

update::Site ReleaseSite::site(const std::filesystem::path& folder) const
{
    update::Site s;
    s.base = tls.url();
    s.publicKey = key.publicPem;
    s.folder = folder;
    return s;
}

} // namespace nemra::test
