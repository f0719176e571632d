/*
 * Derives a file list, a check for readable files and the first download priorities from
 * libtorrent's metadata, without keeping any state.
 */
#include "engine/metadata.h"

#include <algorithm>

namespace nemra::engine
{

namespace lt = libtorrent;

TorrentInfo describeTorrent(const std::string& hash, const lt::torrent_info& ti)
{
    TorrentInfo info{hash, ti.name(), {}};
    const lt::file_storage& fs = ti.files();
    const std::string prefix = fs.name() + "/";
    for (int i = 0; i < fs.num_files(); ++i)
    {
        const lt::file_index_t fi(i);
        if (fs.pad_file_at(fi))
            continue;
        std::string path = fs.file_path(fi);
        std::ranges::replace(path, '\\', '/');
        // Paths in a multi-file torrent begin with the torrent's name, which is cut off here; the
        // separators must be unified first for the prefix to match.
        if (fs.num_files() > 1 && path.starts_with(prefix))
            path.erase(0, prefix.size());
        info.files.push_back({i, std::move(path), fs.file_size(fi)});
    }
    return info;
}

bool streamableFile(const lt::torrent_info& ti, int file)
{
    return file >= 0 && file < ti.num_files() && !ti.files().pad_file_at(lt::file_index_t(file));
}

std::vector<lt::download_priority_t> headPriorities(const lt::torrent_info& ti)
{
    std::vector<lt::download_priority_t> prio(static_cast<std::size_t>(ti.num_pieces()), lt::dont_download);
    const lt::file_storage& fs = ti.files();
    int largest = -1;
    for (int i = 0; i < fs.num_files(); ++i)
        if (largest < 0 || fs.file_size(lt::file_index_t(i)) > fs.file_size(lt::file_index_t(largest)))
            largest = i;
    if (largest >= 0 && fs.file_size(lt::file_index_t(largest)) > 0 && !prio.empty())
    {
        // Byte offset to piece index: a file at 5000000 with pieces of 1048576 bytes starts in
        // piece 4. The clamp below relies on prio not being empty, as size() - 1 would wrap.
        const auto head = static_cast<std::size_t>(fs.file_offset(lt::file_index_t(largest)) / ti.piece_length());
        prio[std::min(head, prio.size() - 1)] = lt::low_priority;
    }
    return prio;
}

} // namespace nemra::engine
