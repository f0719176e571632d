#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

struct myhtml_tree_node;

namespace nemra::trackers::html
{

class Document;

// An element of a parsed Document; valid while the Document lives.
class Node
{
public:
    // Descendants matching a CSS selector list, in document order and each once. An invalid
    // selector matches nothing.
    [[nodiscard]] std::vector<Node> select(std::string_view css) const;
    [[nodiscard]] std::optional<Node> first(std::string_view css) const;
    // The text of every descendant text node, concatenated, as a browser's textContent.
    [[nodiscard]] std::string text() const;
    [[nodiscard]] std::optional<std::string> attr(std::string_view name) const;

private:
    friend class Document;
    Node(const Document* doc, myhtml_tree_node* node)
        : doc_(doc)
        , node_(node)
    {
    }

    const Document* doc_;
    myhtml_tree_node* node_;
};

// An HTML document parsed with Modest on the calling thread. Not safe for concurrent use; each
// search task parses its own.
class Document
{
public:
    // html must be UTF-8 (convert other code pages first). Broken markup is repaired as a
    // browser would; only a failure of the parser itself is an error.
    static Result<Document> parse(std::string_view html);

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    // The document node: selections from it see the whole page.
    [[nodiscard]] Node root() const;
    [[nodiscard]] std::vector<Node> select(std::string_view css) const { return root().select(css); }

private:
    friend class Node;
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

} // namespace nemra::trackers::html
