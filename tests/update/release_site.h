#pragma once

#include <filesystem>
#include <string>

#include "core/http_client.h"
#include "support/sandbox.h"
#include "support/test_http_server.h"
#include "support/test_tls_front.h"
#include "update/site.h"

namespace nemra::test
{

// A key pair made with the release tool (tools/release-sign.sh), as a release manager would.
struct SigningKey
{
    std::filesystem::path privateKey;
    std::string publicPem;
};

// The download site on loopback https with an authority of its own, and the keys that sign
// what it publishes.
class ReleaseSite
{
public:
    enum class Signature
    {
        // Signed with the key the program trusts.
        Good,
        // Signed with another key.
        OtherKey,
        // The program's key, but over other bytes.
        OtherBytes,
        // No ".sig" beside the archive.
        Missing,
    };

    ReleaseSite();

    // Serves text as the version file.
    void publishVersion(const std::string& text);
    // Serves archive bytes at version's address, with the signature asked for.
    void publish(const std::string& version, const std::string& archive, Signature signature = Signature::Good);
    // A Site for this site and key, installing into folder.
    [[nodiscard]] update::Site site(const std::filesystem::path& folder) const;

    Sandbox files;
    TestHttpServer server;
    TestTlsFront tls{server.port()};
    net::Client client;
    SigningKey key;
    SigningKey otherKey;

private:
    SigningKey makeKey(const std::string& name);
    std::string sign(const SigningKey& key, const std::string& bytes);
};

} // namespace nemra::test
