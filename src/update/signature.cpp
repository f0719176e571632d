/*
 * Checks a signature with OpenSSL's one-shot Ed25519 verification. The PEM text is parsed first,
 * then the key's type and the signature's length are checked, and only then is the data looked at.
 * Success is an empty result, and every other way out returns an error.
 */
#include "update/signature.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace nemra::update
{

namespace
{

constexpr std::size_t kSignatureBytes = 64;

// These deleters let unique_ptr free the OpenSSL objects on every early return.
struct BioFree
{
    void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A refused key or signature leaves reasons in the thread's OpenSSL error queue, where a later
// TLS call on this thread would take them for its own.
struct ClearErrors
{
    ~ClearErrors() { ERR_clear_error(); }
};

} // namespace

Result<void> verifySignature(std::string_view publicKeyPem, std::string_view data, std::string_view signature)
{
    // Declared first, so it is destroyed last and clears the queue after the other objects are
    // freed, whichever return is taken.
    ClearErrors clearErrors;
    // The BIO reads the caller's bytes in place without copying them.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
    if (!bio)
        return fail("release key: out of memory");
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        return fail("release key: not a public key in PEM");
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return fail("release key: not an Ed25519 key");
    if (signature.size() != kSignatureBytes)
        return failf("archive signature: {} bytes instead of {}", signature.size(), kSignatureBytes);

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest stays null because Ed25519 does its own hashing and OpenSSL refuses a separate
    // one.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return fail("archive signature: can't set up the check");
    int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                              reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // A mismatch gives 0 and other errors may give a negative number, so only exactly 1 passes.
    if (ok != 1)
        return fail("archive signature does not match");
    return {};
}

} // namespace nemra::update
