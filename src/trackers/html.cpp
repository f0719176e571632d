/*
 * Parses an HTML page into a MyHTML tree and answers CSS selector queries on it with Modest.
 * Document::parse builds the tree and all the query machinery up front, and either returns a
 * complete Document or an error. A Node is just a pointer into that tree plus its Document, and
 * select goes back through the Document to reach the compiled selectors, the finder and one
 * reusable result collection. Even const queries therefore change shared state, so a Document and
 * its nodes belong to one thread at a time.
 */
#include "trackers/html.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <modest/finder/finder.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>
#include <mycss/selectors/list.h>
#include <myhtml/myhtml.h>

namespace nemra::trackers::html
{

namespace
{

struct MyhtmlDeleter
{
    void operator()(myhtml_t* p) const { myhtml_destroy(p); }
};
struct TreeDeleter
{
    void operator()(myhtml_tree_t* p) const { myhtml_tree_destroy(p); }
};
// The true passed here and in the deleters below asks the library to free the object itself along
// with its contents.
struct MycssDeleter
{
    void operator()(mycss_t* p) const { mycss_destroy(p, true); }
};
struct EntryDeleter
{
    void operator()(mycss_entry_t* p) const { mycss_entry_destroy(p, true); }
};
struct FinderDeleter
{
    void operator()(modest_finder_t* p) const { modest_finder_destroy(p, true); }
};
struct CollectionDeleter
{
    void operator()(myhtml_collection_t* p) const { myhtml_collection_destroy(p); }
};

// Calls f on every descendant of scope in document order, without recursion: broken pages
// can nest elements deeper than the stack would allow.
template <class F>
void forEachDescendant(myhtml_tree_node_t* scope, F&& f)
{
    // Follows child, sibling and parent links only, so memory use stays constant at any depth. f
    // must leave those links alone, as they are read after it returns.
    myhtml_tree_node_t* node = myhtml_node_child(scope);
    while (node != nullptr)
    {
        f(node);
        if (auto* child = myhtml_node_child(node))
        {
            node = child;
            continue;
        }
        // At a leaf, climb to the nearest ancestor with a next sibling. Stopping at scope keeps
        // the walk out of scope's own siblings. For a scope holding <p>x</p><b></b>, the walk
        // visits p, then x, climbs back to p and steps to b.
        while (node != nullptr && node != scope && myhtml_node_next(node) == nullptr)
            node = myhtml_node_parent(node);
        if (node == nullptr || node == scope)
            break;
        node = myhtml_node_next(node);
    }
}

} // namespace

// Tree building walks the stack of open elements for many tags, so time grows with the square
// of the nesting depth: a few hundred kilobytes of unclosed <div>s take minutes. Pages are fed
// in chunks and refused once they nest deeper than any real page does (browsers flatten at a
// similar depth).
constexpr std::size_t kMaxDepth = 512;
// Depth is checked after each chunk, so this bounds how far nesting can overshoot the limit: 16384
// bytes hold at most 3276 whole "<div>" tags.
constexpr std::size_t kChunk = 16384;

struct Document::Impl
{
    // The parser keeps pointers into its input.
    std::string input;
    // Keep the declaration order: members are destroyed last to first, so the tree goes before the
    // parser it was initialised with, the entry before its mycss, and input after everything that
    // may point into it.
    std::unique_ptr<myhtml_t, MyhtmlDeleter> myhtml;
    std::unique_ptr<myhtml_tree_t, TreeDeleter> tree;
    std::unique_ptr<mycss_t, MycssDeleter> mycss;
    std::unique_ptr<mycss_entry_t, EntryDeleter> entry;
    std::unique_ptr<modest_finder_t, FinderDeleter> finder;
    std::unique_ptr<myhtml_collection_t, CollectionDeleter> collection;
    // Compiled selector lists, owned by entry's selectors object; nullptr for a bad selector.
    std::unordered_map<std::string, mycss_selectors_list_t*> selectors;

    // Runs before the members are destroyed, while entry's selectors object, needed to free the
    // lists, is still there. entry is null if parse gave up before creating it.
    ~Impl()
    {
        if (entry)
        {
            for (auto& [css, list] : selectors)
            {
                if (list != nullptr)
                    mycss_selectors_list_destroy(mycss_entry_selectors(entry.get()), list, true);
            }
        }
    }

    // Compiles a selector once per Document and keeps the result under its text. A bad selector is
    // remembered as nullptr, so repeating it costs a lookup, not another parse. The list stays
    // owned by the cache; callers must not destroy it.
    mycss_selectors_list_t* compiled(std::string_view css)
    {
        auto key = std::string(css);
        if (auto it = selectors.find(key); it != selectors.end())
            return it->second;
        mystatus_t status = MyCORE_STATUS_OK;
        mycss_selectors_list_t* list =
            mycss_selectors_parse(mycss_entry_selectors(entry.get()), MyENCODING_UTF_8, css.data(), css.size(), &status);
        // The parser can return a list and still mark it bad. It is freed here and stored as
        // nullptr, which the destructor skips.
        if (list != nullptr && (status != MyCORE_STATUS_OK || (list->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD)))
        {
            mycss_selectors_list_destroy(mycss_entry_selectors(entry.get()), list, true);
            list = nullptr;
        }
        selectors.emplace(std::move(key), list);
        return list;
    }
};

Document::Document(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}
// Defined here because Impl is incomplete in the header. A Node stores the address of its
// Document, so nodes taken before a move do not follow it to the new object; take them again from
// there.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Result<Document> Document::parse(std::string_view html)
{
    auto impl = std::make_unique<Impl>();

    impl->myhtml.reset(myhtml_create());
    if (!impl->myhtml || myhtml_init(impl->myhtml.get(), MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK)
        return fail("html parser: cannot initialise");
    impl->tree.reset(myhtml_tree_create());
    if (!impl->tree || myhtml_tree_init(impl->tree.get(), impl->myhtml.get()) != MyHTML_STATUS_OK)
        return fail("html parser: cannot initialise the tree");
    // Must be filled before the first chunk and left untouched afterwards, since a reallocation
    // would strand the parser's pointers.
    impl->input.assign(html);
    myhtml_tree_t* tree = impl->tree.get();
    myhtml_encoding_set(tree, MyENCODING_UTF_8);
    // The chunk parser needs at least one chunk, even an empty one, before its end.
    for (std::size_t off = 0; off == 0 || off < impl->input.size(); off += kChunk)
    {
        // The last chunk takes what is left: 40000 bytes go in as 16384, 16384 and 7232.
        auto n = std::min(kChunk, impl->input.size() - off);
        if (auto st = myhtml_parse_chunk(tree, impl->input.data() + off, n); st != MyHTML_STATUS_OK)
            return failf("html parser: status {:#x}", static_cast<unsigned>(st));
        // Counts the elements still open at the end of this chunk; nesting that opened and closed
        // within it does not show.
        if (tree->open_elements != nullptr && tree->open_elements->length > kMaxDepth)
            return failf("html parser: elements nested more than {} deep", kMaxDepth);
    }
    if (auto st = myhtml_parse_chunk_end(tree); st != MyHTML_STATUS_OK)
        return failf("html parser: status {:#x}", static_cast<unsigned>(st));

    // The CSS side is set up only once the page has been accepted, so a refused page doesn't pay
    // for it.
    impl->mycss.reset(mycss_create());
    if (!impl->mycss || mycss_init(impl->mycss.get()) != MyCSS_STATUS_OK)
        return fail("css parser: cannot initialise");
    impl->entry.reset(mycss_entry_create());
    if (!impl->entry || mycss_entry_init(impl->mycss.get(), impl->entry.get()) != MyCSS_STATUS_OK)
        return fail("css parser: cannot initialise the entry");
    impl->finder.reset(modest_finder_create_simple());
    if (!impl->finder)
        return fail("css finder: cannot initialise");
    mystatus_t status = MyCORE_STATUS_OK;
    impl->collection.reset(myhtml_collection_create(64, &status));
    if (!impl->collection || status != MyCORE_STATUS_OK)
        return fail("css finder: cannot allocate");
    return Document(std::move(impl));
}

Node Document::root() const
{
    return Node(this, myhtml_tree_get_document(impl_->tree.get()));
}

std::vector<Node> Node::select(std::string_view css) const
{
    std::vector<Node> out;
    // The unique_ptr gives a mutable Impl even through a const Document, which is what lets a
    // const select fill the cache and reuse the collection.
    auto& impl = *doc_->impl_;
    mycss_selectors_list_t* list = impl.compiled(css);
    if (list == nullptr || node_ == nullptr)
        return out;

    myhtml_collection_t* found = impl.collection.get();
    // Empties the results of the previous select, which were already copied into its own Nodes.
    myhtml_collection_clean(found);
    if (modest_finder_by_selectors_list(impl.finder.get(), node_, list, &found) != MyCORE_STATUS_OK || found == nullptr)
        return out;
    if (found != impl.collection.get())
    {
        // The finder grew the collection by replacing it.
        impl.collection.release();
        impl.collection.reset(found);
    }

    // A single match needs neither sorting nor deduplication, so the walk is skipped. The scope
    // itself is dropped to agree with the walk, which visits descendants only.
    if (found->length == 1)
    {
        if (found->list[0] != node_)
            out.push_back(Node(doc_, found->list[0]));
        return out;
    }
    // The finder answers selector by selector, so "a, b" comes back grouped and an element
    // matching both twice: restore document order with one walk over the scope.
    std::unordered_set<myhtml_tree_node_t*> matched(found->list, found->list + found->length);
    // For "a, td" on a cell holding a link, the finder lists the link first; the walk puts the
    // cell before it.
    forEachDescendant(node_,
                      [&](myhtml_tree_node_t* n)
                      {
                          if (matched.contains(n))
                              out.push_back(Node(doc_, n));
                      });
    return out;
}

std::optional<Node> Node::first(std::string_view css) const
{
    // Collects every match before taking the earliest, so it costs as much as select.
    auto all = select(css);
    if (all.empty())
        return std::nullopt;
    return all.front();
}

std::string Node::text() const
{
    std::string out;
    if (node_ == nullptr)
        return out;
    // Pieces are joined with nothing between them: <b>a</b><i>b</i> gives "ab". Callers that need
    // a gap must select the parts separately.
    forEachDescendant(node_,
                      [&](myhtml_tree_node_t* n)
                      {
                          if (myhtml_node_tag_id(n) != MyHTML_TAG__TEXT)
                              return;
                          std::size_t len = 0;
                          const char* t = myhtml_node_text(n, &len);
                          if (t != nullptr)
                              out.append(t, len);
                      });
    return out;
}

std::optional<std::string> Node::attr(std::string_view name) const
{
    if (node_ == nullptr)
        return std::nullopt;
    myhtml_tree_attr_t* a = myhtml_attribute_by_key(node_, name.data(), name.size());
    if (a == nullptr)
        return std::nullopt;
    std::size_t len = 0;
    const char* v = myhtml_attribute_value(a, &len);
    // An attribute without a value gives an empty string, which keeps it distinct from a missing
    // one, reported as nullopt above.
    return v == nullptr ? std::string() : std::string(v, len);
}

} // namespace nemra::trackers::html
