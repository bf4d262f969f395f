#pragma once

#include <memory>
#include <optional>
#include <string>

#include "features/search/values/SearchDateFilter.h"
#include "features/search/values/SearchFilter.h"
#include "features/search/values/SearchFolderScope.h"
#include "features/search/values/SearchSourceKind.h"

namespace norvale {

// A place the user was before entering a folder from the navigation, kept
// for going back. The navigation only stores routes and hands them back;
// the application gives them meaning. A plain value.
struct FolderNavigationRoute {
  enum class Kind { home, folder, globalFolder, catalog, note, search, recipes, roots };
  // The search a search route goes back to.
  struct Search {
    std::string query;
    SearchFilter filter = SearchFilter::all;
    SearchDateFilter dateFilter;
    SearchFolderScope scope;
    SearchSourceKind sourceKind;
  };

  Kind kind = Kind::roots;
  // home: the list view ("ALL", "MINE", "SHARED", "TRASH"); folder and
  // globalFolder: the folder id; note: the meeting id.
  std::string id;
  // note: "RAW" or "ENHANCED".
  std::string noteKind;
  // catalog: the list page's cursor (none: the first page).
  std::optional<std::string> cursor;
  std::shared_ptr<const Search> search;

  static FolderNavigationRoute home(std::string view) { return of(Kind::home, std::move(view)); }
  static FolderNavigationRoute folder(std::string id) { return of(Kind::folder, std::move(id)); }
  static FolderNavigationRoute globalFolder(std::string id) {
    return of(Kind::globalFolder, std::move(id));
  }
  static FolderNavigationRoute catalog(std::optional<std::string> cursor) {
    FolderNavigationRoute route = of(Kind::catalog);
    route.cursor = std::move(cursor);
    return route;
  }
  static FolderNavigationRoute note(std::string id, std::string kind) {
    FolderNavigationRoute route = of(Kind::note, std::move(id));
    route.noteKind = std::move(kind);
    return route;
  }
  static FolderNavigationRoute searchResults(Search search) {
    FolderNavigationRoute route = of(Kind::search);
    route.search = std::make_shared<const Search>(std::move(search));
    return route;
  }
  static FolderNavigationRoute recipes() { return of(Kind::recipes); }
  static FolderNavigationRoute roots() { return of(Kind::roots); }

 private:
  static FolderNavigationRoute of(Kind kind, std::string id = {}) {
    FolderNavigationRoute route;
    route.kind = kind;
    route.id = std::move(id);
    return route;
  }
};

}  // namespace norvale
