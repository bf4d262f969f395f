#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "features/folders/rules/FolderNodeKind.h"

namespace norvale {

// Both ends of one read of the folder catalogue that the navigation tree and
// its popup page through: the request that renders the query, and the strict
// reader that turns a reply into a page of folders or refuses it as a whole.
// Plus the value checks the navigation slot reuses, and the sentence a failed
// read shows.
//
// Plain values and pure functions; callable from any thread.
class FolderNavigationHTTP {
 public:
  FolderNavigationHTTP() = delete;

  // The top-level folders of the workspace's space, or the direct children
  // of one top-level folder.
  enum class Scope { roots, children };

  // Why a read ended without a page. Only `invalidResponse` comes from the
  // readers here; `retired` is for the reader's owner, when nobody wants the
  // read any more.
  class Failure : public std::exception {
   public:
    enum class Kind { invalidResponse, retired };
    explicit Failure(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override {
      return kind_ == Kind::invalidResponse ? "folder catalogue reply invalid"
                                            : "folder catalogue read retired";
    }

   private:
    Kind kind_;
  };

  struct Request {
    std::string workspace;
    Scope scope = Scope::roots;
    // The folder whose children are read; none for roots.
    std::optional<std::string> parent;
    // An opaque cursor from an earlier page; none for the first page.
    std::optional<std::string> cursor;
    // A folder this application just created in the scope, so that the
    // service returns the page that holds it.
    std::optional<std::string> seek;

    // The first page of the same scope.
    Request first() const;
    // The page at `cursor` of the same scope.
    Request page(std::string cursor) const;
    // workspace_id, scope, limit, then parent_id, cursor and seek_id when
    // present.
    std::vector<std::pair<std::string, std::string>> query() const;
    bool operator==(const Request&) const = default;
  };

  struct Node {
    std::string id;
    FolderNodeKind kind = FolderNodeKind::folder;
    // As received, untrimmed.
    std::string name;
    std::int64_t version = 0;
    std::optional<std::string> space;
    std::optional<std::string> parent;
    std::optional<std::string> icon;
    bool operator==(const Node&) const = default;
  };

  struct Page {
    Scope scope = Scope::roots;
    // The space for roots, the parent folder for children; none only for an
    // empty roots page.
    std::optional<Node> container;
    std::vector<Node> items;
    // How many folders of the scope the user can see in all.
    std::int64_t count = 0;
    std::optional<std::string> previous;
    std::optional<std::string> next;
    bool operator==(const Page&) const = default;
  };

  // The folders a page holds at most.
  static constexpr std::size_t pageLimit = 25;

  static const char* rawValue(Scope scope);
  static std::optional<Scope> scope(std::string_view raw);

  // The page `reply` gives for `request`; throws Failure(invalidResponse).
  static Page decode(const nlohmann::json& reply, const Request& request);
  static Node node(const nlohmann::json& value);
  // Null gives none; three non-empty dot-separated parts of ASCII letters,
  // digits, "_" and "-", 1 to 4096 bytes in all, give the cursor; anything
  // else throws.
  static std::optional<std::string> cursor(const nlohmann::json* value);

  // A 36-byte lower-case canonical UUID string.
  static bool uuid(const nlohmann::json* value);
  // A string of `minimum` to `maximum` scalars, at most 4 x `maximum` bytes,
  // with no U+0000.
  static bool text(const nlohmann::json* value, std::int64_t minimum, std::int64_t maximum);
  // text(), with no C0 or C1 control either.
  static bool label(const nlohmann::json* value, std::int64_t minimum, std::int64_t maximum);

  // The sentence a failed read leaves in its page; `reset` when the cursor
  // no longer fits the list and reading starts over from the first page.
  static std::string message(const std::exception_ptr& error, bool reset);
};

}  // namespace norvale
