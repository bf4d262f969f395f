#pragma once

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvale {

// Every reply the service sends about folder documents passes here before
// anything looks at it: one document record, a page of records, one
// document's content reply. A reply is accepted whole or refused whole
// (FolderFilesFailure::invalidResponse; a malformed page cursor throws the
// folders' FolderConfirmationFailure); nothing is repaired. It also projects
// an accepted record into the page's item and words every failure of the
// subsystem as the one sentence the documents screen shows.
//
// Pure functions over values parsed by StrictJSON::parse; any thread.
class FolderFilesHTTP {
 public:
  using json = nlohmann::json;

  FolderFilesHTTP() = delete;

  static constexpr std::int64_t maximumFileBytes = 20971520;

  struct Page {
    std::vector<json> items;
    std::optional<std::string> next;
  };
  struct Content {
    json document;
    std::optional<std::string> text;
  };

  // The thirteen-key record of a document of `folder`, returned unchanged.
  static const json& document(const json& record, std::string_view folder);
  // {"items", "next_cursor"}: at most 100 records of `folder`, distinct ids.
  static Page page(const json& reply, std::string_view folder);
  // {"document", "text", "download_path"} of document `id` of `folder`.
  static Content content(const json& reply, std::string_view folder, std::string_view id);
  // The page's ten-key item of an accepted record.
  static json projected(const json& record);

  // "<operation>を完了できませんでした。<why><check code>". Never throws.
  static std::string failure(const std::exception_ptr& error, std::string_view operation);
  template <class E>
  static std::string failure(const E& error, std::string_view operation) {
    return failure(std::make_exception_ptr(error), operation);
  }
};

}  // namespace norvale
