/*
 * Writes the entries to a temporary archive with libzip and returns the file's bytes; a failed
 * step throws.
 */
#include "zip_builder.h"

#include <stdexcept>

#include <zip.h>

#include "support/sandbox.h"

namespace nemra::test
{

std::string makeZip(const std::vector<ZipEntry>& entries)
{
    Sandbox dir;
    auto path = dir / "a.zip";
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        throw std::runtime_error("zip_open failed");
    for (const auto& e : entries)
    {
        zip_int64_t index = -1;
        if (e.kind == ZipEntry::Kind::Folder)
            index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        else
        {
            zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
            index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
            // A successful add hands the source over to the archive, so it is freed here only on
            // failure.
            if (index < 0)
                zip_source_free(src);
        }
        if (index < 0)
            throw std::runtime_error("zip: can't add " + e.name + ": " + zip_strerror(z));
        // The Unix mode sits in the upper 16 bits; 0120777 is a symbolic link with full
        // permissions.
        if (e.kind == ZipEntry::Kind::Link)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0120777u << 16);
    }
    // Contents are read only now, from buffers that were not copied, so entries must stay alive
    // until here.
    if (zip_close(z) != 0)
        throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(z));
    return readFile(path);
}

} // namespace nemra::test
